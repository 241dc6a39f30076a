#pragma once

#include "device/RawDisk.h"

#include <cstdio>
#include <cstring>
#include <vector>

// An in-memory device for tests. It can be told to fail reading or writing one chosen
// sector, and it prints the same messages as the real device when it fails. It can also
// lie about one sector: writes of it, alone or in a run, are acknowledged and the sector
// keeps what it held.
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
    // Runs fail quietly, like a device, when they hold the failing sector or go past the
    // end; fMovesRuns = false makes the disk decline every run, like a device without them.
    // fReads and fWrites count the sectors of the runs that succeed, fRunReads and
    // fRunWrites every run asked for.
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override {
        ++fRunReads;
        fLongestRun = count > fLongestRun ? count : fLongestRun;
        if (!fMovesRuns || !RunFits(first, count, fFailRead)) {
            return false;
        }
        std::memcpy(buffer, &fData[size_t(first) * 512], size_t(count) * 512);
        fReads += count;
        return true;
    }
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override {
        ++fRunWrites;
        fLongestRun = count > fLongestRun ? count : fLongestRun;
        if (!fMovesRuns || !RunFits(first, count, fFailWrite)) {
            // A device may have written part of a failed run.
            if (fMovesRuns && first < fFailWrite && fFailWrite - first < count) {
                Store(first, fFailWrite - first, buffer);
            }
            return false;
        }
        Store(first, count, buffer);
        fWrites += count;
        return true;
    }
    unsigned GetNumberOfSectors() override { return unsigned(fData.size() / 512); }
    // The memory is the medium too. fMediumRuns makes the disk take runs read from the
    // medium (without it, it declines them, like a device that does not take such runs);
    // fMediumReads and fMediumRunReads count what was asked of the medium.
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override {
        ++fMediumReads;
        return ReadSector(sector, buffer);
    }
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override {
        ++fMediumRunReads;
        return fMediumRuns && ReadSectors(first, count, buffer);
    }

    unsigned char* Sector(unsigned sector) { return &fData[size_t(sector) * 512]; }

    std::vector<unsigned char> fData;
    unsigned fFailRead = kNoSector;
    unsigned fFailWrite = kNoSector;
    unsigned fLieWrite = kNoSector;
    unsigned fReads = 0;
    unsigned fWrites = 0;
    bool fMovesRuns = true;
    unsigned fRunReads = 0;
    unsigned fRunWrites = 0;
    unsigned fLongestRun = 0;
    bool fMediumRuns = false;
    unsigned fMediumReads = 0;
    unsigned fMediumRunReads = 0;

private:
    // The sector it lies about keeps what it held, inside a run as well.
    void Store(unsigned first, unsigned count, const void* buffer) {
        const bool lies = first <= fLieWrite && fLieWrite - first < count;
        const std::vector<unsigned char> kept =
            lies ? std::vector<unsigned char>(Sector(fLieWrite), Sector(fLieWrite) + 512)
                 : std::vector<unsigned char>();
        std::memcpy(&fData[size_t(first) * 512], buffer, size_t(count) * 512);
        if (lies) {
            std::memcpy(Sector(fLieWrite), kept.data(), 512);
        }
    }
    bool RunFits(unsigned first, unsigned count, unsigned failing) const {
        return count >= 1 && count <= eMaxRunSectors &&
               (size_t(first) + count) * 512 <= fData.size() &&
               !(first <= failing && failing - first < count);
    }
};
