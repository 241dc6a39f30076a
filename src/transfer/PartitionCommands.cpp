/*
 * Moves whole partitions between a disk and ATR files. In both directions the cheap checks come
 * first (active partition, density, sector count), and only then does the copy engine get the
 * partition and the number of sectors to move. A check that fails returns false before the copy
 * starts.
 */
#include "transfer/PartitionCommands.h"

#include "disk/Disk.h"
#include "imageformat/AtrUtils.h"
#include "imageformat/ImageFile.h"
#include "transfer/CopyEngine.h"

#include <cassert>
#include <cstdio>
#include <string>
#include <utility>

namespace {

bool IsTransferDensity(Density density) {
    return density == eSD || density == eDD || density == eQD;
}

} // namespace

bool WritePartition(Disk& disk, unsigned partition, const char* path, bool force,
                    ChangeLog* changes) {
    if (!disk.IsPartitionActive(partition)) {
        std::printf("partition %d is inactive/invalid\n", partition);
        return false;
    }
    // An ATR image holds at most 65535 sectors, and the whole partition is written.
    const unsigned partitionSectors = disk.GetNumberOfPartitionSectors(partition);
    if (partitionSectors > kMaxAtariSectors) {
        std::printf("partition %d has more than 65535 sectors and cannot be written\n", partition);
        return false;
    }
    std::printf("writing %s to partition %d: ", path, partition);
    // The entry is added before the image is opened, so a write refused below keeps its entry,
    // without a sector count.
    ChangeRecord* record =
        RecordChange(changes, "write", path, "partition " + std::to_string(partition), path);
    RCPtr<SectorSource> image = OpenImageFile(path, force);
    if (!image) {
        return false;
    }
    const unsigned sectors = image->GetSectors();
    const Density density = image->GetDensity();
    if (disk.GetPartitionDensity(partition) != density) {
        std::puts("ATR file density doesn't match partition density");
        return false;
    }
    // A smaller image passes: with a partition of 1040 sectors, an image of 720 goes on and one of
    // 1041 is refused.
    if (sectors > partitionSectors) {
        std::puts("ATR file too big for partition");
        return false;
    }
    if (!TargetFitsDevice(disk, true, partition, partitionSectors)) {
        return false;
    }
    unsigned written = 0;
    const bool ok = CopyImageToDisk(disk, true, partition, partitionSectors, *image, &written);
    // The count is stored whatever ok says, so a copy that fails still records what it reported as
    // written.
    if (record) {
        record->fHasSectors = true;
        record->fSectors = written;
        record->fOk = ok;
    }
    return ok;
}

bool BackupPartition(Disk& disk, unsigned partition, const char* filename, unsigned maxSectors,
                     const BackupSettings& settings) {
    assert(filename);
    if (!disk.IsPartitionActive(partition)) {
        std::printf("partition %d is inactive/invalid\n", partition);
        return false;
    }
    const Density density = disk.GetPartitionDensity(partition);
    unsigned count = disk.GetNumberOfPartitionSectors(partition);
    if (!IsTransferDensity(density)) {
        std::printf("partition %d has an unknown density\n", partition);
        return false;
    }
    if (count == 0) {
        std::printf("partition %d has no sectors\n", partition);
        return false;
    }
    // 0 means no limit, and the limit only lowers the count: of 1000 sectors, 720 saves 720 and
    // 2000 saves 1000. It must come before the 65535 check, so that a partition of 70000 sectors
    // can be saved in part.
    if (maxSectors != 0 && maxSectors < count) {
        count = maxSectors;
    }
    if (count > kMaxAtariSectors) {
        std::printf("partition %d has more than 65535 sectors, use -s to save fewer\n", partition);
        return false;
    }
    return CopyDiskToAtr(disk, true, partition, density, count, filename, settings);
}

bool BackupAllPartitions(Disk& disk, unsigned first, unsigned maxSectors,
                         const BackupSettings& settings) {
    const unsigned last = disk.GetMaxPartitions();
    for (unsigned i = first; i <= last; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "partition%d.atr", i);
        // Skipped here because BackupPartition returns false for an inactive partition, which
        // would end the loop.
        if (!disk.IsPartitionActive(i)) {
            continue;
        }
        // The first failure ends the run: later partitions are not tried, and the files already
        // saved stay.
        if (!BackupPartition(disk, i, name, maxSectors, settings)) {
            return false;
        }
    }
    return true;
}
