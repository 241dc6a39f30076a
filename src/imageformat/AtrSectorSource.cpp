/*
 * Serves one sector per call from the open file. The sector number is turned into a file offset
 * from density and layout, and the stream is moved only when fNextSector, the sector at the
 * current position, is not the one wanted. A failed read sets fNextSector to 0, so the next valid
 * request seeks again.
 */
#include "imageformat/AtrSectorSource.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr uint64_t kMaxFileOffset = 0x7FFFFFFF;

} // namespace

AtrSectorSource::AtrSectorSource(FileHandle file, long dataStart, Density density, unsigned sectors,
                                 SectorLayout layout)
    : SectorSource(density, sectors), fFile(std::move(file)), fDataStart(dataStart),
      fLayout(layout) {
    assert(fFile);
}

bool AtrSectorSource::ReadSector(unsigned sector, unsigned char* buffer) {
    if (sector < 1 || sector > GetSectors()) {
        return false;
    }
    const Density density = GetDensity();
    fReadErrno = 0;
    if (sector != fNextSector) {
        // Cleared first so that a failed seek leaves no stale position. With data from byte 16, DD
        // sector 4 starts at 784 in the full-sector layout and at 400 in the standard one.
        fNextSector = 0;
        const uint64_t offset =
            fDataStart + (fLayout == eFullDdSectors ? uint64_t(sector - 1) * kDdSectorSize
                                                    : ImageDataSize(density, sector - 1));
        if (offset > kMaxFileOffset) {
            return false;
        }
        if (std::fseek(fFile.get(), long(offset), SEEK_SET) != 0) {
            fReadErrno = errno;
            return false;
        }
    }
    // The bytes after the data of a full-sector DD boot sector are read and dropped.
    const unsigned length = AtariSectorSize(density, sector);
    const unsigned stored = FileSectorSize(density, fLayout, sector);
    unsigned char full[kDdSectorSize];
    // The caller's buffer need only hold `length` bytes, so a longer stored sector goes through
    // `full`.
    unsigned char* target = stored > length ? full : buffer;
    if (std::fread(target, 1, stored, fFile.get()) < stored) {
        if (std::ferror(fFile.get())) {
            fReadErrno = errno;
        }
        fNextSector = 0;
        return false;
    }
    if (target != buffer) {
        std::memcpy(buffer, full, length);
    }
    fNextSector = sector + 1;
    return true;
}
