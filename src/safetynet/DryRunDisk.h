#pragma once

#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "safetynet/SectorNamer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a dry run would have changed: the sector ranges (named when the run could name
// them) and the host files it would have written.
struct DryRunSummary {
    bool fNamed = false;
    std::vector<NamedSectorRange> fSectors;
    std::vector<std::string> fFiles;
};

// A device whose writes are kept in memory instead of reaching the device below, so a
// run can show what it would change. Later reads see the kept sectors. They are kept in
// one store of blocks of eBlockSectors sectors, each sector once, in the order first
// written, with an index of 8 bytes per sector (its number and its place in the store,
// sorted by number): memory grows by 520 bytes for every sector written.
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
    // partition table, and the host files; returns what it printed.
    DryRunSummary PrintSummary(SectorNamer* names, const std::vector<std::string>& files);

    enum { eBlockSectors = 2048 }; // 1 MiB
    // Bytes of memory for each sector written: its content and its index entry.
    enum { eBytesPerSector = eSectorSize + 8 };

private:
    struct Entry {
        uint32_t fSector;
        uint32_t fSlot; // its place in the store
    };

    // The kept content of the sector, or null when it was not written.
    const unsigned char* Kept(unsigned sector) const;
    unsigned char* Slot(uint32_t slot) const;
    void Keep(unsigned sector, const unsigned char* bytes);
    // Puts the kept sectors of the run over what the device read; true.
    bool Overlay(unsigned first, unsigned count, void* buffer) const;

    RCPtr<RawDisk> fDevice;
    std::vector<std::unique_ptr<unsigned char[]>> fBlocks; // the store
    uint32_t fSlots = 0;                                   // sectors in the store
    std::vector<Entry> fIndex;                             // by sector number
    bool fSizeKnown = false;
    unsigned fSectors = 0;
};
