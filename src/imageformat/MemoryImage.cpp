/*
 * Serves sectors by copying them out of one byte vector that it owns.
 */
#include "imageformat/MemoryImage.h"

#include <cassert>
#include <cstring>
#include <utility>

MemoryImage::MemoryImage(Density density, unsigned sectors, std::vector<unsigned char> data)
    : SectorSource(density, sectors), fData(std::move(data)) {
    assert(fData.size() == ImageDataSize(density, sectors));
}

bool MemoryImage::ReadSector(unsigned sector, unsigned char* buffer) {
    if (sector < 1 || sector > GetSectors()) {
        return false;
    }
    // The size of the sectors before this one is its offset: DD sector 4 starts at 3 * 128 = 384.
    const uint64_t offset = ImageDataSize(GetDensity(), sector - 1);
    std::memcpy(buffer, fData.data() + offset, AtariSectorSize(GetDensity(), sector));
    return true;
}
