#include "safetynet/DryRunDisk.h"

#include "safetynet/SectorNamer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

DryRunDisk::DryRunDisk(const RCPtr<RawDisk>& device) : fDevice(device) {}

DryRunDisk::~DryRunDisk() = default;

bool DryRunDisk::ReadKept(unsigned sector, void* buffer) const {
    const auto kept = fWritten.find(sector);
    if (kept == fWritten.end()) {
        return false;
    }
    std::memcpy(buffer, kept->second.data(), eSectorSize);
    return true;
}

bool DryRunDisk::ReadSector(unsigned sector, void* buffer) {
    return ReadKept(sector, buffer) || fDevice->ReadSector(sector, buffer);
}

bool DryRunDisk::ReadSectorFromMedium(unsigned sector, void* buffer) {
    return ReadKept(sector, buffer) || fDevice->ReadSectorFromMedium(sector, buffer);
}

bool DryRunDisk::WriteSector(unsigned sector, const void* buffer) {
    if (sector >= GetNumberOfSectors()) {
        std::printf("writing sector %u failed\n", sector);
        return false;
    }
    Sector& kept = fWritten[sector];
    std::memcpy(kept.data(), buffer, eSectorSize);
    return true;
}

bool DryRunDisk::ReadSectors(unsigned first, unsigned count, void* buffer) {
    return fDevice->ReadSectors(first, count, buffer) && Overlay(first, count, buffer);
}

bool DryRunDisk::ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) {
    return fDevice->ReadSectorsFromMedium(first, count, buffer) && Overlay(first, count, buffer);
}

bool DryRunDisk::Overlay(unsigned first, unsigned count, void* buffer) const {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    const uint64_t end = uint64_t(first) + count;
    for (auto kept = fWritten.lower_bound(first); kept != fWritten.end() && kept->first < end;
         ++kept) {
        std::memcpy(bytes + size_t(kept->first - first) * eSectorSize, kept->second.data(),
                    eSectorSize);
    }
    return true;
}

bool DryRunDisk::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    if (uint64_t(first) + count > GetNumberOfSectors()) {
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    for (unsigned k = 0; k < count; k++) {
        std::memcpy(fWritten[first + k].data(), bytes + size_t(k) * eSectorSize, eSectorSize);
    }
    return true;
}

unsigned DryRunDisk::GetNumberOfSectors() {
    // Asked once: a device that cannot tell its size says so once.
    if (!fSizeKnown) {
        fSectors = fDevice->GetNumberOfSectors();
        fSizeKnown = true;
    }
    return fSectors;
}

std::vector<unsigned> DryRunDisk::ChangedSectors() {
    std::vector<unsigned> changed;
    Sector old;
    for (const auto& kept : fWritten) {
        if (!fDevice->ReadSector(kept.first, old.data()) || old != kept.second) {
            changed.push_back(kept.first);
        }
    }
    return changed;
}

void DryRunDisk::PrintSummary(SectorNamer* names, const std::vector<std::string>& files) {
    const std::vector<unsigned> changed = ChangedSectors();
    std::puts("dry run: nothing was written");
    if (changed.empty()) {
        std::puts("sectors the run would change: none");
    } else {
        std::puts("sectors the run would change:");
        PrintSectorRanges(names, changed);
    }
    if (files.empty()) {
        std::puts("files the run would write: none");
    } else {
        std::puts("files the run would write:");
        for (const std::string& file : files) {
            std::printf("  %s\n", file.c_str());
        }
    }
}
