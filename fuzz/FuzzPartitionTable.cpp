// Physical sector 0 and the further LBA table sectors through layout recognition,
// parsing, every question of the model, listing and serialising.
//
// Input: the data bytes of sectors 0, 1, 2, ... (256 each, stored packed).

#include "FuzzSupport.h"

#include "common/ErrorObject.h"
#include "common/RCPtr.h"
#include "disk/Disk.h"
#include "disk/ImageInfo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kDiskSectors = 1u << 22;
constexpr size_t kPackedSize = 256;
constexpr unsigned kMaxTableSectors = 64;

SparseRawDisk* MakeDisk(const uint8_t* data, size_t size) {
    SparseRawDisk* disk = new SparseRawDisk(kDiskSectors);
    for (unsigned s = 0; size_t(s) * kPackedSize < size && s < kMaxTableSectors; s++) {
        const size_t offset = size_t(s) * kPackedSize;
        const size_t length = size - offset < kPackedSize ? size - offset : kPackedSize;
        disk->Put(s, data + offset, length, true);
    }
    return disk;
}

void AskEverything(Disk& disk) {
    disk.IsCHS();
    const unsigned maxPartitions = disk.GetMaxPartitions();
    for (unsigned p = 0; p <= maxPartitions + 1 && p < 300; p++) {
        if (!disk.IsValidPartitionNumber(p)) {
            continue;
        }
        disk.IsPartitionActive(p);
        const unsigned sectors = disk.GetNumberOfPartitionSectors(p);
        disk.GetPartitionDensity(p);
        const unsigned probes[] = {0, 1, 2, sectors, sectors + 1};
        for (unsigned sector : probes) {
            disk.IsValidPartitionSectorNumber(p, sector);
            unsigned physical = 0;
            disk.MapPartitionSector(p, sector, physical);
        }
        // The sectors of a partition follow each other: nothing wraps around to the
        // start of the disk.
        unsigned first = 0;
        unsigned last = 0;
        if (disk.MapPartitionSector(p, 1, first) && disk.MapPartitionSector(p, sectors, last) &&
            last < first) {
            std::abort();
        }
    }
    disk.ImageSpaceEnabled();
    const unsigned images = disk.GetNumberOfImages();
    const unsigned imageSectors = disk.GetNumberOfImageSectors();
    const unsigned slots[] = {0, 1, 2, images, images + 1};
    for (unsigned i : slots) {
        disk.IsValidImageNumber(i);
        unsigned physical = 0;
        disk.MapImageInfoSector(i, physical);
        const unsigned probes[] = {0, 1, imageSectors, imageSectors + 1};
        for (unsigned s : probes) {
            disk.IsValidImageSectorNumber(s);
            disk.MapImageSector(i, s, physical);
        }
        unsigned first = 0;
        unsigned last = 0;
        unsigned info = 0;
        if (disk.MapImageSector(i, 1, first) && disk.MapImageSector(i, imageSectors, last) &&
            disk.MapImageInfoSector(i, info) && !(first <= last && last < info)) {
            std::abort();
        }
        ImageInfo imageInfo;
        if (disk.GetImageInfo(i, imageInfo)) {
            PrintImageInfo(imageInfo, i);
        }
    }
    unsigned cylinder = 0;
    unsigned physical = 0;
    disk.SectorToCylinder(kDiskSectors - 1, cylinder);
    disk.CylinderToSector(cylinder, physical);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (SilenceStdout(), true);
    (void)quiet;

    RCPtr<SparseRawDisk> raw(MakeDisk(data, size));
    RCPtr<Disk> disk(new Disk(RCPtr<RawDisk>(raw)));
    bool ok = false;
    try {
        ok = disk->ReadPartitionTable();
    } catch (const ErrorObject&) {
        return 0;
    }
    if (!ok) {
        return 0;
    }
    disk->PrintPartitionTable();
    AskEverything(*disk);

    // Writing the table and reading it back must give the same sectors when written
    // again: the serialised form is stable.
    RCPtr<SparseRawDisk> first(new SparseRawDisk(kDiskSectors));
    for (unsigned s = 0; s < kMaxTableSectors; s++) {
        // start from the same bytes so that only what the writer stores differs
        if (const unsigned char* p = raw->Find(s)) {
            first->Put(s, p, 512, false);
        }
    }
    RCPtr<Disk> firstDisk(new Disk(RCPtr<RawDisk>(first)));
    if (!firstDisk->ReadPartitionTable() || !firstDisk->WritePartitionTable()) {
        std::abort();
    }
    RCPtr<SparseRawDisk> second(new SparseRawDisk(kDiskSectors));
    for (const auto& entry : first->Contents()) {
        second->Put(entry.first, entry.second.data(), 512, false);
    }
    RCPtr<Disk> secondDisk(new Disk(RCPtr<RawDisk>(second)));
    bool reread = false;
    try {
        reread = secondDisk->ReadPartitionTable();
    } catch (const ErrorObject&) {
        std::abort(); // what the writer stored must be recognised again
    }
    if (!reread || !secondDisk->WritePartitionTable()) {
        std::abort();
    }
    if (first->Contents() != second->Contents()) {
        std::abort();
    }
    secondDisk->PrintPartitionTable();
    return 0;
}
