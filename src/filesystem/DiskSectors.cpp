/*
 * Gives access to a partition or image slot as Atari sectors, with a read-ahead buffer in front of
 * the disk. OpenPartition or OpenImageSlot must succeed first, as both end in Select, which sets
 * the disk, density and range that the reads and writes use. ReadSector tries the buffered run,
 * then has ReadRun fetch a new one, and at last reads the single sector. fRunFirst alone tells
 * whether the buffer is valid.
 */
#include "filesystem/DiskSectors.h"

#include "disk/Disk.h"
#include "transfer/ImageCommands.h"

#include <algorithm>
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
    // The run keeps a short boot sector with its 128 bytes only, so FromRun does not fill the rest
    // of buf; it has to be cleared here.
    if (length < fSectorSize) {
        std::memset(buf + length, 0, fSectorSize - length);
    }
    if (FromRun(sector, buf)) {
        return true;
    }
    // Reads that go on from the run before read further ahead.
    const bool goesOn = fRunFirst != 0 && sector == fRunFirst + fRunOffsets.size() - 1;
    // fRunOffsets holds one entry more than the run has sectors. A run of 8 from sector 4 has 9
    // offsets, so sector 12 goes on from it and the length doubles to 16; any other sector outside
    // the run sets it back to 8.
    fAhead = goesOn ? std::min(2 * fAhead, unsigned(eMaxReadAhead)) : unsigned(eMinReadAhead);
    if (ReadRun(sector)) {
        return FromRun(sector, buf);
    }
    // A sector that no run can take, or a run the device cannot read: the sector alone,
    // which names the one that fails.
    return fPartition ? fDisk->ReadPartitionSector(fNumber, sector, fDensity, buf)
                      : fDisk->ReadImageSector(fNumber, sector, fDensity, buf);
}

bool DiskSectors::FromRun(unsigned sector, unsigned char* buf) const {
    // The last offset marks the end and starts no sector. In a run of 8 from sector 4, sector 11
    // gives 8 < 9 and is found, while sector 12 gives 9 and is not.
    if (fRunFirst == 0 || sector < fRunFirst || sector - fRunFirst + 1 >= fRunOffsets.size()) {
        return false;
    }
    const size_t at = fRunOffsets[sector - fRunFirst];
    std::memcpy(buf, fRun.Data() + at, fRunOffsets[sector - fRunFirst + 1] - at);
    return true;
}

bool DiskSectors::ReadRun(unsigned sector) {
    // The old run is made invalid before the buffer changes, so a failed read cannot leave stale
    // sectors to be served.
    fRunFirst = 0;
    // ReadSector has checked that sector lies in 1..fSectorCount, so this cannot wrap. From sector
    // 715 of 720 at most 6 are left.
    const unsigned limit = std::min(fSectorCount - sector + 1, fAhead);
    const unsigned length = fPartition ? fDisk->PartitionRunLength(fNumber, sector, limit, fDensity)
                                       : fDisk->ImageRunLength(fNumber, sector, limit, fDensity);
    if (length < 2) {
        return false;
    }
    fRunOffsets.assign(1, 0);
    for (unsigned k = 0; k < length; k++) {
        // Sectors 2, 3 and 4 of a 256-byte disk take 128, 128 and 256 bytes, which gives the
        // offsets 0, 128, 256 and 512.
        fRunOffsets.push_back(fRunOffsets.back() + AtariSectorSize(fDensity, sector + k));
    }
    fRun.Reserve(fRunOffsets.back()); // the run before goes first: no copy of it is kept
    const bool read =
        fPartition ? fDisk->ReadPartitionSectors(fNumber, sector, length, fDensity, fRun.Data())
                   : fDisk->ReadImageSectors(fNumber, sector, length, fDensity, fRun.Data());
    fRunFirst = read ? sector : 0;
    return read;
}

bool DiskSectors::WriteSector(unsigned sector, const unsigned char* buf) {
    if (sector == 0 || sector > fSectorCount) {
        return false;
    }
    // Dropped before the write and whatever its result, so that no later read returns the bytes
    // from before it.
    fRunFirst = 0;
    return fPartition ? fDisk->WritePartitionSector(fNumber, sector, fDensity, buf)
                      : fDisk->WriteImageSector(fNumber, sector, fDensity, buf);
}

bool DiskSectors::SettleWrites() {
    // With no disk selected there is nothing to verify, which counts as success.
    return !fDisk || fDisk->VerifyWritten();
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
    // The recorded density may give more sectors than a slot has room for, so the smaller count is
    // used.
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
    fRunFirst = 0;
    fAhead = eMinReadAhead;
}
