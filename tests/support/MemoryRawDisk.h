#pragma once

#include "disk/RawDisk.h"

#include <cstdio>
#include <cstring>
#include <vector>

// An in-memory device for tests. It can be told to fail reading or writing one chosen
// sector, and it prints the same messages as the real device when it fails. It can also
// lie about one sector: writes of it are acknowledged and the sector keeps what it held.
class MemoryRawDisk : public RawDisk {
public:
    static constexpr unsigned kNoSector = 0xFFFFFFFFu;

    explicit MemoryRawDisk(unsigned sectors) : fData(size_t(sectors) * 512, 0) {}

    bool ReadSector(unsigned sector, void* buffer) override {
        ++fReads;
        if (sector == fFailRead || size_t(sector) * 512 >= fData.size()) {
            std::printf("reading sector %d failed\n", sector);
            return false;
        }
        std::memcpy(buffer, &fData[size_t(sector) * 512], 512);
        return true;
    }
    bool WriteSector(unsigned sector, const void* buffer) override {
        ++fWrites;
        if (sector == fFailWrite || size_t(sector) * 512 >= fData.size()) {
            std::printf("writing sector %d failed\n", sector);
            return false;
        }
        if (sector != fLieWrite) {
            std::memcpy(&fData[size_t(sector) * 512], buffer, 512);
        }
        return true;
    }
    unsigned GetNumberOfSectors() override { return unsigned(fData.size() / 512); }

    unsigned char* Sector(unsigned sector) { return &fData[size_t(sector) * 512]; }

    std::vector<unsigned char> fData;
    unsigned fFailRead = kNoSector;
    unsigned fFailWrite = kNoSector;
    unsigned fLieWrite = kNoSector;
    unsigned fReads = 0;
    unsigned fWrites = 0;
};
