#pragma once

// A volume in memory for the writer tests: the sectors of a MemorySectors that can also be
// written, and a cut after a chosen number of writes.

#include "filesystem/FileSystem.h"
#include "filesystem/FsBuilders.h"
#include "filesystem/VolumeWriter.h"

#include <map>
#include <memory>
#include <string>

class WritableMemory : public WritableSectors {
public:
    explicit WritableMemory(const MemorySectors& disk) : fDisk(disk) {}
    WritableMemory(unsigned size, unsigned count) : fDisk(size, count) {}

    unsigned SectorSize() const override { return fDisk.SectorSize(); }
    unsigned SectorCount() const override { return fDisk.SectorCount(); }
    bool ReadSector(unsigned sector, unsigned char* buf) override {
        return fDisk.ReadSector(sector, buf);
    }
    // Only the first 128 bytes of the boot sectors of a 256-byte disk are kept. A write
    // after the cut fails and changes nothing, as if the run had stopped before it.
    bool WriteSector(unsigned sector, const unsigned char* buf) override;

    MemorySectors& Disk() { return fDisk; }
    Bytes Contents() const;

    // Writes allowed before every further write fails (unlimited: -1).
    long fWritesLeft = -1;
    unsigned fWrites = 0;
    // Writes outside 1..SectorCount() (none may happen).
    unsigned fOutside = 0;

private:
    MemorySectors fDisk;
};

// The check of the volume, its fault texts one per line ("" when clean).
std::string CheckFaults(WritableSectors& sectors, bool leftoversToo = true);

// Every file of the volume with its bytes (directories as "<dir>"), as the readers see it;
// a damaged file as "damaged: ...".
std::map<std::string, std::string> ReadAll(AtariSectors& sectors);
