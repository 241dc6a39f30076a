#pragma once

#include "common/RCPtr.h"
#include "device/RawDisk.h"

#include <array>
#include <map>

class SectorNamer;

// A device that, once enabled, checks every write: the written sectors are kept, and
// after the device below has flushed them (at the latest every eBatchSectors sectors and
// at each Flush) they are read back past the system's cache and compared. A difference
// is reported with what the sector belongs to and fails the write or flush that found
// it. While enabled, reads come from the medium too, so a second read of a backup shows
// what the disk really holds.
class VerifyingDisk : public RawDisk {
public:
    enum { eBatchSectors = 2048 };

    explicit VerifyingDisk(const RCPtr<RawDisk>& device);
    ~VerifyingDisk() override;

    void Enable() { fEnabled = true; }
    bool IsEnabled() const { return fEnabled; }
    // The disk whose partition table names the sectors in messages; it must outlive the
    // writes (null: sectors are named by number only).
    void SetNames(SectorNamer* names) { fNames = names; }

    bool ReadSector(unsigned sector, void* buffer) override;
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override;
    bool WriteSector(unsigned sector, const void* buffer) override;
    // Runs go to the device below until the checks are enabled; then they are declined,
    // so every sector is checked, and named, on its own.
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override;
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override;
    unsigned GetNumberOfSectors() override;
    bool Flush() override;

private:
    using Sector = std::array<unsigned char, eSectorSize>;

    // Flushes the device and compares the kept sectors with what it holds.
    bool VerifyPending();

    RCPtr<RawDisk> fDevice;
    bool fEnabled = false;
    SectorNamer* fNames = nullptr;
    std::map<unsigned, Sector> fPending;
};
