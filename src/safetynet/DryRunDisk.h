#pragma once

#include "common/RCPtr.h"
#include "device/RawDisk.h"

#include <array>
#include <map>
#include <string>
#include <vector>

class SectorNamer;

// A device whose writes are kept in memory instead of reaching the device below, so a
// run can show what it would change. Later reads see the kept sectors; memory grows by
// one sector for every sector written.
class DryRunDisk : public RawDisk {
public:
    explicit DryRunDisk(const RCPtr<RawDisk>& device);
    ~DryRunDisk() override;

    bool ReadSector(unsigned sector, void* buffer) override;
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override;
    // Fails, like the device would, for a sector past its end.
    bool WriteSector(unsigned sector, const void* buffer) override;
    // Runs as the one-sector operations: the kept sectors over the device's.
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override;
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override;
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override;
    unsigned GetNumberOfSectors() override;
    bool Flush() override { return true; }

    // The sectors whose kept content differs from what the device holds (or that the
    // device cannot read), ascending.
    std::vector<unsigned> ChangedSectors();

    // What the run would have changed: the sectors, named through the disk when it has a
    // partition table, and the host files.
    void PrintSummary(SectorNamer* names, const std::vector<std::string>& files);

private:
    using Sector = std::array<unsigned char, eSectorSize>;

    // Copies the kept content of the sector; false when it was not written.
    bool ReadKept(unsigned sector, void* buffer) const;
    // Puts the kept sectors of the run over what the device read; true.
    bool Overlay(unsigned first, unsigned count, void* buffer) const;

    RCPtr<RawDisk> fDevice;
    std::map<unsigned, Sector> fWritten;
    bool fSizeKnown = false;
    unsigned fSectors = 0;
};
