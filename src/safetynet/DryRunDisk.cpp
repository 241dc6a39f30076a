/*
 * Stands in for a device and keeps everything written to it in memory, while the device below is
 * only read. A written sector goes into a store of fixed blocks, and an index sorted by sector
 * number tells its slot. Reads look in the index first or lay the kept sectors over what the
 * device gave, so a run sees its own writes. At the end the kept sectors are compared with the
 * device, and those that differ make up the printed summary.
 */
#include "safetynet/DryRunDisk.h"

#include "safetynet/SectorNamer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

DryRunDisk::DryRunDisk(const RCPtr<RawDisk>& device) : fDevice(device) {}

DryRunDisk::~DryRunDisk() = default;

namespace {

// Lets lower_bound compare an index entry with a bare sector number, without building an entry to
// search for.
struct BySector {
    template <class E> bool operator()(const E& entry, unsigned sector) const {
        return entry.fSector < sector;
    }
};

} // namespace

// Slot 5000 is in block 2 at place 904 (5000 - 2 * 2048). Blocks stay where they are when the list
// of them grows, so earlier pointers into the store remain valid.
unsigned char* DryRunDisk::Slot(uint32_t slot) const {
    return fBlocks[slot / eBlockSectors].get() + size_t(slot % eBlockSectors) * eSectorSize;
}

const unsigned char* DryRunDisk::Kept(unsigned sector) const {
    const auto entry = std::lower_bound(fIndex.begin(), fIndex.end(), sector, BySector());
    // The search gives the first entry not below the sector, which may be a later sector or the
    // end, so both are checked.
    return entry != fIndex.end() && entry->fSector == sector ? Slot(entry->fSlot) : nullptr;
}

void DryRunDisk::Keep(unsigned sector, const unsigned char* bytes) {
    static_assert(sizeof(Entry) + eSectorSize == eBytesPerSector, "the memory --help states");
    // Writes mostly go on upwards: the new sector then ends the index.
    auto entry = !fIndex.empty() && fIndex.back().fSector < sector
                     ? fIndex.end()
                     : std::lower_bound(fIndex.begin(), fIndex.end(), sector, BySector());
    // A sector written again keeps its slot and is overwritten there; only a new one takes memory.
    if (entry == fIndex.end() || entry->fSector != sector) {
        // True at slots 0, 2048, 4096 and so on, when the blocks so far are full. The block must
        // exist before Slot is asked for an address in it.
        if (fSlots % eBlockSectors == 0) {
            fBlocks.emplace_back(new unsigned char[size_t(eBlockSectors) * eSectorSize]);
        }
        // Inserting at the place found keeps the index sorted, which each search relies on. The
        // returned iterator replaces the old one, which the insertion may have made invalid.
        entry = fIndex.insert(entry, Entry{uint32_t(sector), fSlots++});
    }
    std::memcpy(Slot(entry->fSlot), bytes, eSectorSize);
}

bool DryRunDisk::ReadSector(unsigned sector, void* buffer) {
    if (const unsigned char* kept = Kept(sector)) {
        std::memcpy(buffer, kept, eSectorSize);
        return true;
    }
    return fDevice->ReadSector(sector, buffer);
}

bool DryRunDisk::ReadSectorFromMedium(unsigned sector, void* buffer) {
    // A kept sector never reached the medium, so memory must answer here too; otherwise reading
    // back a write would give the old content.
    if (const unsigned char* kept = Kept(sector)) {
        std::memcpy(buffer, kept, eSectorSize);
        return true;
    }
    return fDevice->ReadSectorFromMedium(sector, buffer);
}

bool DryRunDisk::WriteSector(unsigned sector, const void* buffer) {
    if (sector >= GetNumberOfSectors()) {
        std::printf("writing sector %u failed\n", sector);
        return false;
    }
    Keep(sector, static_cast<const unsigned char*>(buffer));
    return true;
}

bool DryRunDisk::ReadSectors(unsigned first, unsigned count, void* buffer) {
    // The order matters: the device fills the whole buffer, then the kept sectors replace their
    // parts of it.
    return fDevice->ReadSectors(first, count, buffer) && Overlay(first, count, buffer);
}

bool DryRunDisk::ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) {
    return fDevice->ReadSectorsFromMedium(first, count, buffer) && Overlay(first, count, buffer);
}

bool DryRunDisk::Overlay(unsigned first, unsigned count, void* buffer) const {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    // Added in 64 bits, so that a run near the highest sector number does not wrap to a small end.
    const uint64_t end = uint64_t(first) + count;
    for (auto entry = std::lower_bound(fIndex.begin(), fIndex.end(), first, BySector());
         entry != fIndex.end() && entry->fSector < end; ++entry) {
        std::memcpy(bytes + size_t(entry->fSector - first) * eSectorSize, Slot(entry->fSlot),
                    eSectorSize);
    }
    return true;
}

bool DryRunDisk::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    // The whole run is checked before anything is kept, so a refused run leaves no part behind. On
    // 720 sectors, 2 from 718 fit and 3 do not.
    if (uint64_t(first) + count > GetNumberOfSectors()) {
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    for (unsigned k = 0; k < count; k++) {
        Keep(first + k, bytes + size_t(k) * eSectorSize);
    }
    return true;
}

// A separate flag marks the size as known, so an answer of 0 is remembered too.
unsigned DryRunDisk::GetNumberOfSectors() {
    // Asked once: a device that cannot tell its size says so once.
    if (!fSizeKnown) {
        fSectors = fDevice->GetNumberOfSectors();
        fSizeKnown = true;
    }
    return fSectors;
}

// A sector rewritten with the content it already had is not reported. The result is ascending
// because the index is.
std::vector<unsigned> DryRunDisk::ChangedSectors() {
    std::vector<unsigned> changed;
    std::vector<unsigned char> device(size_t(eMaxRunSectors) * eSectorSize);
    // Consecutive kept sectors are compared with the device in runs.
    for (size_t at = 0; at < fIndex.size();) {
        const unsigned first = fIndex[at].fSector;
        size_t length = 1;
        // Sectors 5, 6, 7 and 20 make runs of 3 and 1. The length limit keeps a run within the
        // buffer.
        while (length < eMaxRunSectors && at + length < fIndex.size() &&
               fIndex[at + length].fSector == first + length) {
            length++;
        }
        // Asks the device directly; this object's own ReadSectors would return the kept sectors
        // and find no difference.
        const bool read = fDevice->ReadSectors(first, unsigned(length), device.data());
        for (size_t k = 0; k < length; k++) {
            unsigned char* old = &device[k * eSectorSize];
            // One at a time where the run cannot be read, so that the device names the
            // sector it cannot read.
            if ((!read && !fDevice->ReadSector(first + unsigned(k), old)) ||
                std::memcmp(old, Slot(fIndex[at + k].fSlot), eSectorSize) != 0) {
                // Also reached when the sector cannot be read, in which case the comparison is
                // skipped.
                changed.push_back(first + unsigned(k));
            }
        }
        at += length;
    }
    return changed;
}

DryRunSummary DryRunDisk::PrintSummary(SectorNamer* names, const std::vector<std::string>& files) {
    DryRunSummary summary;
    summary.fNamed = names != nullptr;
    // The ranges are worked out once, so the printed text and the returned summary agree.
    summary.fSectors = NameSectorRanges(names, ChangedSectors());
    summary.fFiles = files;
    std::puts("dry run: nothing was written");
    if (summary.fSectors.empty()) {
        std::puts("sectors the run would change: none");
    } else {
        std::puts("sectors the run would change:");
        PrintSectorRanges(summary.fSectors, summary.fNamed);
    }
    if (files.empty()) {
        std::puts("files the run would write: none");
    } else {
        std::puts("files the run would write:");
        for (const std::string& file : files) {
            std::printf("  %s\n", file.c_str());
        }
    }
    return summary;
}
