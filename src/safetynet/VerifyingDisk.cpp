#include "safetynet/VerifyingDisk.h"

#include "safetynet/SectorNamer.h"

#include <cstdio>
#include <cstring>
#include <string>

VerifyingDisk::VerifyingDisk(const RCPtr<RawDisk>& device) : fDevice(device) {}

VerifyingDisk::~VerifyingDisk() = default;

bool VerifyingDisk::ReadSector(unsigned sector, void* buffer) {
    return fEnabled ? fDevice->ReadSectorFromMedium(sector, buffer)
                    : fDevice->ReadSector(sector, buffer);
}

bool VerifyingDisk::ReadSectorFromMedium(unsigned sector, void* buffer) {
    return fDevice->ReadSectorFromMedium(sector, buffer);
}

bool VerifyingDisk::WriteSector(unsigned sector, const void* buffer) {
    if (!fDevice->WriteSector(sector, buffer)) {
        return false;
    }
    if (!fEnabled) {
        return true;
    }
    std::memcpy(fPending[sector].data(), buffer, eSectorSize);
    return fPending.size() < eBatchSectors || VerifyPending();
}

bool VerifyingDisk::ReadSectors(unsigned first, unsigned count, void* buffer) {
    return !fEnabled && fDevice->ReadSectors(first, count, buffer);
}

bool VerifyingDisk::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    return !fEnabled && fDevice->WriteSectors(first, count, buffer);
}

unsigned VerifyingDisk::GetNumberOfSectors() {
    return fDevice->GetNumberOfSectors();
}

bool VerifyingDisk::Flush() {
    return fPending.empty() ? fDevice->Flush() : VerifyPending();
}

bool VerifyingDisk::VerifyPending() {
    // Only the first few differences are told one by one; the rest are counted.
    constexpr unsigned kReported = 8;
    bool flushed = fDevice->Flush();
    unsigned differing = 0;
    Sector medium;
    for (const auto& written : fPending) {
        const unsigned sector = written.first;
        const bool read = fDevice->ReadSectorFromMedium(sector, medium.data());
        if (read && medium == written.second) {
            continue;
        }
        if (++differing > kReported) {
            continue;
        }
        std::string what;
        if (fNames && fNames->CanNameSectors()) {
            fNames->NameSectors(sector, sector, what);
            what = " (" + what + ")";
        }
        std::printf("verifying sector %u%s failed: %s\n", sector, what.c_str(),
                    read ? "the disk holds other data than was written" : "it cannot be read");
    }
    if (differing > kReported) {
        std::printf("verifying failed for %u more sectors\n", differing - kReported);
    }
    fPending.clear();
    return flushed && differing == 0;
}
