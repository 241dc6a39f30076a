/*
 * Puts a name to a run of physical sectors by listing the regions on the disk and looking up the
 * run's first sector in that list. RegionsOf rebuilds the list for each call, in order of
 * precedence: the table, then partitions by number, then image slots. NamePhysicalSectors takes
 * the first region that holds the sector, cuts the run where that region stops owning it, and
 * RegionText words the result. Disk::NameSectors hands its arguments straight on.
 */
#include "disk/SectorNames.h"

#include "disk/Disk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// Physical sectors [fFirst, fLast] of one thing on the disk. Earlier regions of the list
// win where regions overlap.
struct Region {
    enum Kind { eTable, ePartition, eImageInfo, eImage, eImageManager };
    Kind fKind;
    unsigned fNumber; // partition or slot
    unsigned fFirst;
    unsigned fLast;
    unsigned fPerSector; // physical sectors per partition or slot sector
};

void AddRegion(std::vector<Region>& regions, Region::Kind kind, unsigned number, unsigned first,
               uint64_t count, unsigned perSector) {
    // With a count of 0 the subtraction below would give a last sector before first, or wrap when
    // first is 0.
    if (count == 0) {
        return;
    }
    // The sum is made in 64 bits so that it cannot wrap: first 4294967290 with count 10 gives
    // 4294967299, which is cut to 4294967295.
    const uint64_t last = std::min<uint64_t>(uint64_t(first) + count - 1, UINT32_MAX);
    regions.push_back(Region{kind, number, first, unsigned(last), perSector});
}

std::vector<Region> RegionsOf(Disk& disk) {
    std::vector<Region> regions;
    unsigned tableSectors = 1;
    // Sector 0 counts as table without being asked. The test for 0 ends the loop if the counter
    // wraps.
    while (tableSectors != 0 && disk.HoldsPartitionTable(tableSectors)) {
        tableSectors++;
    }
    AddRegion(regions, Region::eTable, 0, 0, tableSectors, 1);
    for (unsigned p = 1; p <= disk.GetMaxPartitions(); p++) {
        unsigned first;
        if (!disk.IsValidPartitionNumber(p) || !disk.MapPartitionSector(p, 1, first)) {
            continue;
        }
        // A partition sector takes two physical sectors here, so 100 partition sectors cover 200
        // physical ones.
        const unsigned per = disk.IsPartitionPackedQD(p) ? 2 : 1;
        AddRegion(regions, Region::ePartition, p, first,
                  uint64_t(disk.GetNumberOfPartitionSectors(p)) * per, per);
    }
    if (!disk.ImageSpaceEnabled()) {
        return regions;
    }
    const unsigned images = disk.GetNumberOfImages();
    const unsigned imageSectors = disk.GetNumberOfImageSectors();
    for (unsigned i = 1; i <= images; i++) {
        unsigned info;
        unsigned first;
        if (!disk.MapImageInfoSector(i, info) || !disk.MapImageSector(i, 1, first)) {
            continue;
        }
        // The Image Manager keeps its catalogue in the last slot.
        const Region::Kind infoKind = i == images ? Region::eImageManager : Region::eImageInfo;
        const Region::Kind dataKind = i == images ? Region::eImageManager : Region::eImage;
        AddRegion(regions, infoKind, i, info, 1, 1);
        AddRegion(regions, dataKind, i, first, imageSectors, 1);
    }
    return regions;
}

std::string Numbers(const char* what, unsigned first, unsigned last) {
    char text[64];
    if (first == last) {
        std::snprintf(text, sizeof text, "%s %u", what, first);
    } else {
        std::snprintf(text, sizeof text, "%ss %u-%u", what, first, last);
    }
    return text;
}

std::string RegionText(const Region& r, unsigned first, unsigned last) {
    const std::string number = std::to_string(r.fNumber);
    switch (r.fKind) {
    case Region::eTable:
        return "the partition table";
    case Region::ePartition:
        // Physical offsets become sector numbers from 1. With fFirst 100 and fPerSector 2,
        // physical 103-106 gives 3 / 2 + 1 = 2 and 6 / 2 + 1 = 4, so "sectors 2-4".
        return "partition " + number + " " +
               Numbers("sector", (first - r.fFirst) / r.fPerSector + 1,
                       (last - r.fFirst) / r.fPerSector + 1);
    case Region::eImageInfo:
        return "slot " + number + " image info";
    case Region::eImage:
        return "slot " + number + " " +
               Numbers("sector", first - r.fFirst + 1, last - r.fFirst + 1);
    case Region::eImageManager:
        return "the Image Manager data in slot " + number;
    }
    return std::string();
}

} // namespace

// Expects first <= last. The result is then never below first, so a caller that goes on at the
// result plus one makes progress.
unsigned NamePhysicalSectors(Disk& disk, unsigned first, unsigned last, std::string& text) {
    const std::vector<Region> regions = RegionsOf(disk);
    const Region* owner = nullptr;
    // Without an owner this stays at the list's size, so the loop that shortens the run checks
    // every region.
    size_t ownerIndex = regions.size();
    for (size_t i = 0; i < regions.size() && !owner; i++) {
        if (regions[i].fFirst <= first && first <= regions[i].fLast) {
            owner = &regions[i];
            ownerIndex = i;
        }
    }
    unsigned end = owner ? std::min(last, owner->fLast) : last;
    // A region that wins over the owner (or any region, outside all of them) ends the run.
    for (size_t i = 0; i < ownerIndex; i++) {
        // Regions starting at or before first need no check, as one reaching first would be the
        // owner. If the owner is 10-99 and an earlier region is 50-60, a run from 20 to 80 ends at
        // 49.
        if (regions[i].fFirst > first && regions[i].fFirst <= end) {
            end = regions[i].fFirst - 1;
        }
    }
    if (owner) {
        text = RegionText(*owner, first, end);
        return end;
    }
    unsigned firstCylinder;
    unsigned lastCylinder;
    if (disk.SectorToCylinder(first, firstCylinder) && disk.SectorToCylinder(end, lastCylinder)) {
        text = Numbers("cylinder", firstCylinder, lastCylinder);
    } else {
        text = "outside the partitions and slots";
    }
    return end;
}

unsigned Disk::NameSectors(unsigned first, unsigned last, std::string& text) {
    return NamePhysicalSectors(*this, first, last, text);
}
