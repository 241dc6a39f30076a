/*
 * Checks what the CHS and LBA partition tables share through their common base: density names,
 * drive bits and the queries that tell the two layouts apart. Density names need no table at all,
 * while the drive bit tests first parse a sector made by MakeChsTable or MakeLbaTable and then
 * query the model.
 */
#include "partition/ChsPartitionTable.h"
#include "partition/LbaPartitionTable.h"
#include "partition/PartitionTable.h"

#include "common/RCPtr.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DensityNameCase {
    Density density;
    bool packed;
    const char* name;
};

class PartitionModelDensityName : public ::testing::TestWithParam<DensityNameCase> {};

TEST_P(PartitionModelDensityName, NamesTheFourPartitionDensities) {
    const DensityNameCase& c = GetParam();
    EXPECT_STREQ(PartitionTable::GetDensityName(c.density, c.packed), c.name)
        << c.density << " " << c.packed;
}

INSTANTIATE_TEST_SUITE_P(
    PartitionModel, PartitionModelDensityName,
    ::testing::Values(DensityNameCase{eSD, false, "SD"}, DensityNameCase{eSD, true, "SD"},
                      DensityNameCase{eDD, false, "DD"}, DensityNameCase{eDD, true, "DD"},
                      DensityNameCase{eQD, false, "QD"}, DensityNameCase{eQD, true, "qd"},
                      DensityNameCase{eED, false, "??"}, DensityNameCase{eED, true, "??"},
                      DensityNameCase{eInvalidDensity, false, "??"},
                      DensityNameCase{eInvalidDensity, true, "??"},
                      DensityNameCase{static_cast<Density>(7), true, "??"}));

struct DriveBitsCase {
    unsigned driveBits;
    std::string set; // drives 0 to 9, '1' where set
};

class PartitionModelDriveBits : public ::testing::TestWithParam<DriveBitsCase> {};

TEST_P(PartitionModelDriveBits, OneBitPerDriveOneToEight) {
    ChsTable table;
    table.driveBits = GetParam().driveBits;
    const Bytes data = MakeChsTable(table);
    ChsPartitionTable model;
    ASSERT_TRUE(model.ParseTableSector(data.data()));
    std::string set;
    // Drives 0 and 9 have no bit and must read as clear, even when all eight bits are set.
    for (unsigned drive = 0; drive <= 9; drive++) {
        set += model.IsDriveBitSet(drive) ? '1' : '0';
    }
    EXPECT_EQ(set, GetParam().set);
}

// Drive d belongs to bit d - 1: 0x04 is bit 2 and so drive 3, and 0x81 sets drives 1 and 8.
INSTANTIATE_TEST_SUITE_P(PartitionModel, PartitionModelDriveBits,
                         ::testing::Values(DriveBitsCase{0x00, "0000000000"},
                                           DriveBitsCase{0x04, "0001000000"},
                                           DriveBitsCase{0x81, "0100000010"},
                                           DriveBitsCase{0xFF, "0111111110"}));

TEST(PartitionModelDriveBits, StayClearForAnLbaTable) {
    LbaTable table;
    // All option bits are set, so an option byte mistaken for drive bits would be noticed.
    table.optionByte = 0xFF;
    table.entries = {{2, 100, 0x01, 0x03, 1}};
    LbaPartitionTable model;
    ASSERT_TRUE(model.ParseTableSector(MakeLbaTable(table)[0].data()));
    for (unsigned drive = 0; drive <= 9; drive++) {
        EXPECT_FALSE(model.IsDriveBitSet(drive)) << drive;
    }
}

// Through the interface, as the disk object holds either layout.
TEST(PartitionModelInterface, TellsTheLayoutsApart) {
    // Both models are held as the base type, so the calls below reach the derived classes only by
    // virtual dispatch.
    RCPtr<PartitionTable> chs(new ChsPartitionTable());
    RCPtr<PartitionTable> lba(new LbaPartitionTable());
    EXPECT_TRUE(chs->IsCHS());
    EXPECT_FALSE(chs->IsLBA());
    EXPECT_FALSE(lba->IsCHS());
    EXPECT_TRUE(lba->IsLBA());

    // An empty LBA model has no partitions at all.
    EXPECT_EQ(lba->GetMaxPartitions(), 0u);
    EXPECT_FALSE(lba->IsValidPartitionNumber(1));
    EXPECT_FALSE(lba->ImageSpaceEnabled());
}

} // namespace
