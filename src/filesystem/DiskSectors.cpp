#include "filesystem/DiskSectors.h"

#include "disk/DurorIver.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kStandardSectors = 720;
constexpr unsigned kEnhancedSectors = 1040;

unsigned FullSectorSize(Density density) {
    switch (density) {
    case eSD:
    case eED:
        return 128;
    case eDD:
        return 256;
    case eQD:
        return 512;
    default:
        return 0;
    }
}

} // namespace

bool DiskSectors::ReadSector(unsigned sector, unsigned char* buf) {
    if (sector == 0 || sector > fSectorCount) {
        return false;
    }
    const unsigned length = AtariSectorSize(fDensity, sector);
    if (length < fSectorSize) {
        std::memset(buf + length, 0, fSectorSize - length);
    }
    return fPartition ? fDisk->ReadPartitionSector(fNumber, sector, fDensity, buf)
                      : fDisk->ReadImageSector(fNumber, sector, fDensity, buf);
}

bool DiskSectors::OpenPartition(DurorIver& disk, unsigned partition) {
    if (!disk.IsValidPartitionNumber(partition) || !disk.IsPartitionActive(partition)) {
        std::printf("partition %u is inactive/invalid\n", partition);
        return false;
    }
    const Density density = disk.GetPartitionDensity(partition);
    const unsigned count = disk.GetNumberOfPartitionSectors(partition);
    if (FullSectorSize(density) == 0) {
        std::printf("partition %u has an unknown density\n", partition);
        return false;
    }
    if (count == 0) {
        std::printf("partition %u has no sectors\n", partition);
        return false;
    }
    fDisk = &disk;
    fPartition = true;
    fNumber = partition;
    fDensity = density;
    fSectorSize = FullSectorSize(density);
    fSectorCount = count < kMaxFileSystemSectors ? count : kMaxFileSystemSectors;
    return true;
}

bool DiskSectors::OpenImageSlot(DurorIver& disk, unsigned slot) {
    ImageInfo info;
    if (!disk.IsValidImageNumber(slot) || !disk.GetImageInfo(slot, info)) {
        std::printf("cannot get info of image %u\n", slot);
        return false;
    }
    unsigned count;
    Density density;
    switch (info.fDensity) {
    case eSD:
        density = eSD;
        count = kStandardSectors;
        break;
    case eED:
        density = eSD;
        count = kEnhancedSectors;
        break;
    case eDD:
        density = eDD;
        count = kStandardSectors;
        break;
    default:
        std::printf("image slot %u holds no image\n", slot);
        return false;
    }
    if (info.fName[0] == 0) {
        std::printf("image slot %u holds no image\n", slot);
        return false;
    }
    const unsigned slotSectors = disk.GetNumberOfImageSectors();
    fDisk = &disk;
    fPartition = false;
    fNumber = slot;
    fDensity = density;
    fSectorSize = FullSectorSize(density);
    fSectorCount = count < slotSectors ? count : slotSectors;
    return true;
}
