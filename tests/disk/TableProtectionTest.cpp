#include "disk/Disk.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Tables whose first partition starts on the table's own sectors. Writes through the
// partition must leave those sectors alone; the sectors after them are written.
struct ProtectionCase {
    const char* label;
    std::vector<Bytes> table;
    unsigned tableSectors;  // physical sectors 0 .. tableSectors - 1 hold the table
    unsigned firstWritable; // the first Atari sector of partition 1 that may be written
};

void PrintTo(const ProtectionCase& c, std::ostream* os) {
    *os << c.label;
}

std::vector<Bytes> ChsFromCylinderZero() {
    ChsTable table;
    table.cylinders = 8;
    table.heads = 1;
    table.sectorsPerTrack = 4;
    table.partitions = 1;
    table.driveBits = 0x01;
    table.imageStart = 0;
    table.entries = {{1, 0, 2, 0x00, "LOW"}};
    return {MakeChsTable(table)};
}

std::vector<Bytes> LbaFromSectorZero() {
    LbaTable table;
    table.totalSectors = 32;
    table.entrySectors = 1;
    table.partitions = 1;
    table.entries = {{0, 20, 0x01, 0x03, 1}};
    return MakeLbaTable(table);
}

class DiskTableProtection : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(DiskTableProtection, PartitionWritesNeverReachTheTable) {
    const ProtectionCase& c = GetParam();
    MemoryRawDisk* device = new MemoryRawDisk(32);
    RCPtr<RawDisk> holder(device);
    PutTableSectors(*device, c.table);
    RCPtr<Disk> disk(new Disk(holder));
    ASSERT_TRUE(disk->ReadPartitionTable());
    const Bytes before = device->fData;

    const Bytes data(128, 0x5A);
    for (unsigned sector = 1; sector < c.firstWritable; sector++) {
        EXPECT_FALSE(disk->WritePartitionSector(1, sector, eSD, data.data())) << sector;
    }
    EXPECT_EQ(device->fWrites, 0u);
    EXPECT_TRUE(BytesEqual(before, device->fData));
    for (unsigned physical = 0; physical < c.tableSectors; physical++) {
        EXPECT_TRUE(disk->HoldsPartitionTable(physical)) << physical;
    }
    EXPECT_FALSE(disk->HoldsPartitionTable(c.tableSectors));

    EXPECT_TRUE(disk->WritePartitionSector(1, c.firstWritable, eSD, data.data()));
    EXPECT_EQ(device->fWrites, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    DiskObject, DiskTableProtection,
    ::testing::Values(
        // Sector 1 of a partition on cylinder 0 is physical sector 0.
        ProtectionCase{"ChsPartitionOnCylinderZero", ChsFromCylinderZero(), 1, 2},
        // Sector s of an LBA partition is its start + s: sector 1 is
        // the further table sector.
        ProtectionCase{"LbaPartitionOnTheTable", LbaFromSectorZero(), 2, 2}),
    [](const testing::TestParamInfo<ProtectionCase>& p) { return p.param.label; });

} // namespace
