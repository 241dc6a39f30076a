#include "filesystem/DiskSectors.h"

#include "disk/Disk.h"
#include "transfer/ImageCommands.h"

#include <cstdio>
#include <cstring>

namespace {

// Bytes of the sectors after the boot sectors, the size of every sector handed out.
unsigned FullSectorSize(Density density) {
    return AtariSectorSize(density, kShortDdSectors + 1);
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

bool DiskSectors::WriteSector(unsigned sector, const unsigned char* buf) {
    if (sector == 0 || sector > fSectorCount) {
        return false;
    }
    return fPartition ? fDisk->WritePartitionSector(fNumber, sector, fDensity, buf)
                      : fDisk->WriteImageSector(fNumber, sector, fDensity, buf);
}

bool DiskSectors::OpenPartition(Disk& disk, unsigned partition) {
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
    Select(disk, true, partition, density,
           count < kMaxFileSystemSectors ? count : kMaxFileSystemSectors);
    return true;
}

bool DiskSectors::OpenImageSlot(Disk& disk, unsigned slot) {
    ImageInfo info;
    if (!disk.IsValidImageNumber(slot) || !disk.GetImageInfo(slot, info)) {
        std::printf("cannot get info of image %u\n", slot);
        return false;
    }
    Density density;
    unsigned count;
    if (info.fName[0] == 0 || !SlotImageGeometry(info.fDensity, density, count)) {
        std::printf("image slot %u holds no image\n", slot);
        return false;
    }
    const unsigned slotSectors = disk.GetNumberOfImageSectors();
    Select(disk, false, slot, density, count < slotSectors ? count : slotSectors);
    return true;
}

void DiskSectors::Select(Disk& disk, bool partition, unsigned number, Density density,
                         unsigned count) {
    fDisk = &disk;
    fPartition = partition;
    fNumber = number;
    fDensity = density;
    fSectorSize = FullSectorSize(density);
    fSectorCount = count;
}
