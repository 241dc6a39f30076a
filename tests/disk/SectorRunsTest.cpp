#include "disk/Disk.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

namespace {

// The device holds 0xEE where nothing was written, so cleared bytes show.
constexpr unsigned char kNoise = 0xEE;

struct DiskOnMemory {
    MemoryRawDisk* device;
    RCPtr<Disk> disk;
};

DiskOnMemory MakeDisk(unsigned deviceSectors, const std::vector<Bytes>& table) {
    DiskOnMemory d;
    d.device = new MemoryRawDisk(deviceSectors);
    std::fill(d.device->fData.begin(), d.device->fData.end(), kNoise);
    PutTableSectors(*d.device, table);
    d.disk = new Disk(RCPtr<RawDisk>(d.device));
    EXPECT_TRUE(d.disk->ReadPartitionTable());
    return d;
}

// LBA: partition 1 SD, 2 DD, 3 packed QD, 4 plain QD of 2500 Atari sectors each, more
// than the longest run takes; the image slots come from a CHS table.
constexpr unsigned kLbaSectors = 13000;

std::vector<Bytes> LbaTable4() {
    LbaTable table;
    table.partitions = 4;
    table.entries = {{100, 2501, 0x01, 0x03, 1},
                     {2700, 2501, 0x02, 0x03, 2},
                     {5300, 5002, 0x83, 0x03, 3},
                     {10400, 2501, 0x03, 0x03, 4}};
    table.totalSectors = kLbaSectors;
    return MakeLbaTable(table);
}

constexpr unsigned kChsCylinders = 256 + 3 * 12;

std::vector<Bytes> ChsSlots() {
    ChsTable table;
    table.cylinders = kChsCylinders;
    table.sectorsPerTrack = 64;
    table.imageStart = 1;         // cylinder 256
    table.cylindersPerImage = 12; // 767 sectors a slot
    return {MakeChsTable(table)};
}

struct RunCase {
    const char* label;
    bool partition;
    unsigned number;
    Density density;
    unsigned sectors;
    unsigned longestRun; // physical sectors in one device call (packed: a part of a run)
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.label;
}

Bytes Pattern(unsigned length, unsigned seed) {
    Bytes data(length);
    for (unsigned i = 0; i < length; i++) {
        data[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
    }
    return data;
}

class SectorRuns : public ::testing::TestWithParam<RunCase> {
protected:
    DiskOnMemory Make() {
        const RunCase& c = GetParam();
        return c.partition ? MakeDisk(kLbaSectors, LbaTable4())
                           : MakeDisk(kChsCylinders * 64, ChsSlots());
    }
    unsigned RunLength(DiskOnMemory& d, unsigned first, unsigned count) {
        const RunCase& c = GetParam();
        return c.partition ? d.disk->PartitionRunLength(c.number, first, count, c.density)
                           : d.disk->ImageRunLength(c.number, first, count, c.density);
    }
};

// Runs put every byte where the one-sector transfers put it, and read it back the same.
TEST_P(SectorRuns, MoveTheBytesOfOneSectorTransfers) {
    const RunCase& c = GetParam();
    DiskOnMemory byRuns = Make();
    DiskOnMemory bySectors = Make();
    std::vector<Bytes> data;
    for (unsigned s = 1; s <= c.sectors; s++) {
        data.push_back(Pattern(AtariSectorSize(c.density, s), s));
        const bool written =
            c.partition
                ? bySectors.disk->WritePartitionSector(c.number, s, c.density, data.back().data())
                : bySectors.disk->WriteImageSector(c.number, s, c.density, data.back().data());
        ASSERT_TRUE(written) << s;
    }
    for (unsigned s = 1; s <= c.sectors;) {
        const unsigned length = RunLength(byRuns, s, c.sectors - s + 1);
        ASSERT_GT(length, 1u) << s;
        Bytes run;
        for (unsigned k = 0; k < length; k++) {
            run.insert(run.end(), data[s + k - 1].begin(), data[s + k - 1].end());
        }
        const bool written =
            c.partition
                ? byRuns.disk->WritePartitionSectors(c.number, s, length, c.density, run.data())
                : byRuns.disk->WriteImageSectors(c.number, s, length, c.density, run.data());
        ASSERT_TRUE(written) << s;
        Bytes back(run.size(), 0);
        const bool read =
            c.partition
                ? byRuns.disk->ReadPartitionSectors(c.number, s, length, c.density, back.data())
                : byRuns.disk->ReadImageSectors(c.number, s, length, c.density, back.data());
        ASSERT_TRUE(read) << s;
        EXPECT_EQ(back, run) << "run from sector " << s;
        s += length;
    }
    EXPECT_TRUE(byRuns.device->fData == bySectors.device->fData);
    EXPECT_EQ(byRuns.device->fLongestRun, c.longestRun);
}

INSTANTIATE_TEST_SUITE_P(Disk, SectorRuns,
                         ::testing::Values(RunCase{"SdPartition", true, 1, eSD, 2500, 512},
                                           RunCase{"DdPartition", true, 2, eDD, 2500, 512},
                                           RunCase{"PackedQdPartition", true, 3, eQD, 2500, 512},
                                           RunCase{"PlainQdPartition", true, 4, eQD, 2500, 2048},
                                           RunCase{"SdSlot", false, 2, eSD, 720, 512},
                                           RunCase{"DdSlot", false, 3, eDD, 720, 512}),
                         [](const ::testing::TestParamInfo<RunCase>& p) {
                             return std::string(p.param.label);
                         });

// Whether a run from first of the given length keeps to the sectors it may take.
void ExpectRunKeepsOff(Disk& disk, unsigned partition, unsigned first, unsigned length,
                       unsigned deviceSectors) {
    for (unsigned k = 0; k < length; k++) {
        unsigned physical = 0;
        ASSERT_TRUE(disk.MapPartitionSector(partition, first + k, physical));
        EXPECT_FALSE(disk.HoldsPartitionTable(physical)) << "sector " << first + k;
        EXPECT_LT(physical, deviceSectors) << "sector " << first + k;
    }
}

// A partition laid over the table's own sectors: runs start only after them.
TEST(SectorRunLimits, NeverCrossTheTableSectors) {
    LbaTable table;
    table.totalSectors = 64;
    table.entrySectors = 1;
    table.partitions = 1;
    table.entries = {{0, 40, 0x01, 0x03, 1}};
    DiskOnMemory d = MakeDisk(64, MakeLbaTable(table));
    const unsigned count = d.disk->GetNumberOfPartitionSectors(1);
    for (unsigned first = 1; first <= count; first++) {
        const unsigned length = d.disk->PartitionRunLength(1, first, count - first + 1, eSD);
        ExpectRunKeepsOff(*d.disk, 1, first, length, 64);
        unsigned physical = 0;
        ASSERT_TRUE(d.disk->MapPartitionSector(1, first, physical));
        EXPECT_EQ(length == 0, d.disk->HoldsPartitionTable(physical)) << first;
    }
    // The table is written past by neither runs nor their fallback.
    const Bytes before(d.device->fData.begin(), d.device->fData.begin() + 2 * 512);
    const Bytes data(40 * 128, 0x5A);
    unsigned first = 1;
    while (d.disk->PartitionRunLength(1, first, 1, eSD) == 0) {
        first++;
    }
    const unsigned length = d.disk->PartitionRunLength(1, first, count - first + 1, eSD);
    EXPECT_EQ(first + length - 1, count);
    EXPECT_TRUE(d.disk->WritePartitionSectors(1, first, length, eSD, data.data()));
    EXPECT_TRUE(Bytes(d.device->fData.begin(), d.device->fData.begin() + 2 * 512) == before);
}

// A table that places a partition past the end of the device: runs stop before the end,
// so the sector past it is tried on its own and fails with the device's message.
TEST(SectorRunLimits, StopBeforeTheEndOfTheDevice) {
    for (const bool packed : {false, true}) {
        LbaTable table;
        table.partitions = 1;
        table.entries = {{10, 401, packed ? 0x83u : 0x03u, 0x03, 1}};
        table.totalSectors = 4096;
        const unsigned deviceSectors = 301; // an odd end cuts a packed pair
        DiskOnMemory d = MakeDisk(deviceSectors, MakeLbaTable(table));
        const unsigned count = d.disk->GetNumberOfPartitionSectors(1);
        unsigned first = 1;
        unsigned length = 0;
        while ((length = d.disk->PartitionRunLength(1, first, count - first + 1, eQD)) > 0) {
            ExpectRunKeepsOff(*d.disk, 1, first, length, deviceSectors);
            const unsigned step = packed ? 2 : 1;
            EXPECT_LE(length * step, unsigned(RawDisk::eMaxRunSectors));
            first += length;
        }
        unsigned physical = 0;
        ASSERT_TRUE(d.disk->MapPartitionSector(1, first, physical));
        EXPECT_GT(physical + (packed ? 2 : 1), deviceSectors) << "packed " << packed;
        EXPECT_GT(first, 1u);
    }
}

// A device that moves no runs declines them, and says nothing.
TEST(SectorRunLimits, DeviceWithoutRunsDeclinesQuietly) {
    DiskOnMemory d = MakeDisk(3500, LbaTable4());
    d.device->fMovesRuns = false;
    Bytes data(16 * 128, 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(d.disk->WritePartitionSectors(1, 1, 16, eSD, data.data()));
    EXPECT_FALSE(d.disk->ReadPartitionSectors(1, 1, 16, eSD, data.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(d.device->fWrites, 0u);
}

} // namespace
