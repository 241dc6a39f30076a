#pragma once

// Atari disks with file systems, built in memory for the reader tests.

#include "filesystem/AtariSectors.h"
#include "support/Bytes.h"

#include <map>
#include <string>
#include <vector>

// Sectors 1..n of one size in memory. Reading counts, and fails on a chosen sector.
class MemorySectors : public AtariSectors {
public:
    MemorySectors(unsigned size, unsigned count)
        : fSize(size), fCount(count), fData(size_t(size) * count, 0) {}

    unsigned SectorSize() const override { return fSize; }
    unsigned SectorCount() const override { return fCount; }
    bool ReadSector(unsigned sector, unsigned char* buf) override;

    unsigned char* Sector(unsigned sector) { return &fData[size_t(sector - 1) * fSize]; }
    // The disk as an ATR file (the boot sectors of 256-byte disks stored short, or
    // padded to 256 bytes).
    Bytes ToAtr(bool paddedBoot = false) const;

    unsigned fFailRead = 0;
    unsigned fReads = 0;

private:
    unsigned fSize;
    unsigned fCount;
    Bytes fData;
};

// A formatted disk of the DOS 2 family. Files get consecutive free sectors from 4 on.
class Dos2Builder {
public:
    enum Kind { eDos2, eDos25, eMyDos };
    static constexpr unsigned kRoot = 361;

    Dos2Builder(Kind kind, unsigned size, unsigned count);

    // Adds a file to the directory whose first sector is `directory`; returns the first
    // data sector. 16-bit links when the status has bit $04.
    unsigned AddFile(const std::string& name, const Bytes& data, unsigned directory = kRoot,
                     unsigned char status = 0x42);
    // Adds an empty subdirectory (MyDOS); returns its first sector.
    unsigned AddDirectory(const std::string& name, unsigned directory = kRoot);
    // Where the next file starts.
    void SetNextSector(unsigned sector) { fNext = sector; }
    // The 16 bytes of entry `index` of a directory.
    unsigned char* Entry(unsigned directory, unsigned index);
    // The data sectors of the file that starts at `first`, in order.
    std::vector<unsigned> Chain(unsigned first, bool longLinks = false);

    MemorySectors& Disk();

private:
    unsigned Allocate();
    void MarkUsed(unsigned sector);
    unsigned FreeEntry(unsigned directory);

    Kind fKind;
    MemorySectors fDisk;
    unsigned fNext = 4;
    unsigned fVtocSectors = 1;
    std::vector<bool> fUsed;
};

// A SpartaDOS disk: the bitmap from sector 4 (2 on 512-byte disks), then maps and data.
// Directories are written by Disk().
class SpartaBuilder {
public:
    static constexpr unsigned kRoot = 0; // the root directory, for AddFile

    SpartaBuilder(unsigned size, unsigned count, unsigned char version = 0x20);

    // Adds a file to a directory (kRoot, or a map AddDirectory gave); returns its first
    // map sector.
    unsigned AddFile(const std::string& name, const Bytes& data, unsigned directory = kRoot,
                     unsigned char status = 0x08);
    unsigned AddDirectory(const std::string& name, unsigned directory = kRoot);
    // The record of entry `index` (from 1) of a directory, to damage before Disk().
    Bytes& Record(unsigned directory, unsigned index);
    unsigned RootMap() const { return fRootMap; }
    // Writes the directories and the volume table.
    MemorySectors& Disk();
    // The maps and data sectors of a chain written by AddFile.
    std::vector<unsigned> Maps(unsigned firstMap);

private:
    unsigned Allocate();
    // Writes data through a new chain of maps whose first one is firstMap.
    void WriteChain(unsigned firstMap, const Bytes& data);
    Bytes Header(unsigned directory) const;

    MemorySectors fDisk;
    unsigned char fVersion;
    unsigned fNext;
    unsigned fBitmapFirst;
    unsigned fBitmapCount;
    unsigned fRootMap;
    std::vector<bool> fUsed;
    std::map<unsigned, std::vector<Bytes>> fDirectories; // map -> records after the header
    std::map<unsigned, unsigned> fParents;
    std::map<unsigned, std::string> fNames;
};

// 8-byte name and 3-byte extension, blank padded, from "NAME.EXT".
void PutName(unsigned char* at, const std::string& name);
// Bytes whose byte i is (i * 7 + seed) & 0xFF.
Bytes Pattern(size_t length, unsigned seed = 0);
