/*
 * Checks the partition table a disk gets by default: its bytes on the device, the mapping it
 * gives, the disk sizes it is refused for, and whether it reads back as the same model. The tests
 * put a Disk on a memory device and capture what it prints. CreateDefaultPartitionTable changes
 * only the model in memory, so WritePartitionTable has to follow before the device holds the table
 * and a second Disk can read it.
 */
#include "disk/Disk.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A memory device that claims a size of its own, so that large disks need no memory.
class SizedRawDisk : public MemoryRawDisk {
public:
    // Only the stored sectors have memory behind them, so a test must keep its transfers below
    // that number whatever size is reported. Four are enough here, because the default table takes
    // sectors 0 and 1.
    SizedRawDisk(unsigned stored, unsigned reported) : MemoryRawDisk(stored), fReported(reported) {}
    unsigned GetNumberOfSectors() override { return fReported; }

private:
    unsigned fReported;
};

Bytes SectorBytes(MemoryRawDisk& disk, unsigned sector) {
    return Bytes(disk.Sector(sector), disk.Sector(sector) + 512);
}

// Must not be called while a test is capturing stdout itself, since googletest allows one capture
// at a time.
std::string Listing(Disk& disk) {
    testing::internal::CaptureStdout();
    disk.PrintPartitionTable();
    return testing::internal::GetCapturedStdout();
}

TEST(DefaultTable, WritesTheExpectedTableSectors) {
    SizedRawDisk* device = new SizedRawDisk(4, 1000000);
    RCPtr<Disk> disk(new Disk(device));

    testing::internal::CaptureStdout();
    ASSERT_TRUE(disk->CreateDefaultPartitionTable());
    // A megabyte is 2048 sectors and the fraction is dropped: 1000000 / 2048 = 488.28, printed as
    // 488.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "detected disk size: 1000000 sectors (488 MB)\n");
    EXPECT_EQ(device->fWrites, 0u);

    ASSERT_TRUE(disk->WritePartitionTable());
    EXPECT_EQ(device->fWrites, 2u);

    Bytes data(256, 0);
    // Numbers are stored low byte first: 0x000F4240 is the 1000000 sectors of the disk.
    const unsigned char header[] = {0x40, 0x42, 0x0F, 0x00, 0xCC, 0xC2, 0xC1, 0x10,
                                    0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Starts at sector 2, right behind the table, with 0x05A2 = 1442 sectors: 721 pairs, as 0x83
    // is packed quad density with two physical sectors per Atari sector.
    const unsigned char first[] = {0x02, 0x00, 0x00, 0x00, 0xA2, 0x05, 0x00, 0x00,
                                   0x83, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Starts at 0x05A4 = 1444 = 2 + 1442, where the first partition ends, with 0x02D1 = 721
    // sectors of plain quad density.
    const unsigned char second[] = {0xA4, 0x05, 0x00, 0x00, 0xD1, 0x02, 0x00, 0x00,
                                    0x03, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::copy(std::begin(header), std::end(header), data.begin());
    std::copy(std::begin(first), std::end(first), data.begin() + 16);
    std::copy(std::begin(second), std::end(second), data.begin() + 32);
    EXPECT_TRUE(BytesEqual(PackSector(data), SectorBytes(*device, 0)));
    EXPECT_TRUE(BytesEqual(Bytes(512, 0), SectorBytes(*device, 1)));
}

TEST(DefaultTable, HoldsTwoQuadDensityPartitions) {
    SizedRawDisk* device = new SizedRawDisk(4, 1000000);
    RCPtr<Disk> disk(new Disk(device));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(disk->CreateDefaultPartitionTable());
    testing::internal::GetCapturedStdout();

    EXPECT_FALSE(disk->IsCHS());
    EXPECT_FALSE(disk->ImageSpaceEnabled());
    EXPECT_EQ(disk->GetMaxPartitions(), 31u);
    unsigned physical = 0;
    EXPECT_EQ(disk->GetPartitionDensity(1), eQD);
    EXPECT_EQ(disk->GetNumberOfPartitionSectors(1), 720u);
    // The first place of a partition is not addressable, which leaves 720 of 721. Sector 720 lies
    // at 2 + 2 * 720 = 1442 here, and at 1444 + 720 = 2164 in the unpacked partition 2.
    ASSERT_TRUE(disk->MapPartitionSector(1, 720, physical));
    EXPECT_EQ(physical, 1442u); // and 1443, the last sector of partition 1
    EXPECT_EQ(disk->GetPartitionDensity(2), eQD);
    EXPECT_EQ(disk->GetNumberOfPartitionSectors(2), 720u);
    ASSERT_TRUE(disk->MapPartitionSector(2, 720, physical));
    EXPECT_EQ(physical, 2164u);
    for (unsigned p = 3; p <= 31; p++) {
        EXPECT_FALSE(disk->IsPartitionActive(p)) << p;
    }
}

struct SizeCase {
    unsigned sectors;
    bool accepted;
    const char* output;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.sectors << " sectors";
}

class DefaultTableSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DefaultTableSize, RefusesDisksTooSmallForTheFirstPartition) {
    const SizeCase& c = GetParam();
    SizedRawDisk* device = new SizedRawDisk(4, c.sectors);
    RCPtr<Disk> disk(new Disk(device));
    // A table read earlier is replaced even when the call fails.
    PutTableSectors(*device, {MakeChsTable(ChsTable())});
    // Installs a CHS model first, so that IsCHS() being false below shows that it was replaced.
    ASSERT_TRUE(disk->ReadPartitionTable());

    testing::internal::CaptureStdout();
    EXPECT_EQ(disk->CreateDefaultPartitionTable(), c.accepted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_FALSE(disk->IsCHS());
    EXPECT_EQ(disk->GetMaxPartitions(), c.accepted ? 31u : 0u);
    EXPECT_EQ(device->fWrites, 0u);
}

// The limit is the end of partition 1: it covers sectors 2 to 1443, so 1444 sectors are the least
// accepted. Size 0 fails without printing a size. The largest 32-bit count must not wrap in the
// conversion: 4294967295 / 2048 gives 2097151.
INSTANTIATE_TEST_SUITE_P(
    DefaultTable, DefaultTableSize,
    ::testing::Values(SizeCase{0, false, ""},
                      SizeCase{1443, false,
                               "detected disk size: 1443 sectors (0 MB)\n"
                               "disk too small - cannot create default partition table\n"},
                      SizeCase{1444, true, "detected disk size: 1444 sectors (0 MB)\n"},
                      SizeCase{4096, true, "detected disk size: 4096 sectors (2 MB)\n"},
                      SizeCase{4294967295u, true,
                               "detected disk size: 4294967295 sectors (2097151 MB)\n"}));

TEST(DefaultTable, ReadsBackAsTheSameModel) {
    // Both partitions fit, as the second ends at sector 2164.
    MemoryRawDisk* device = new MemoryRawDisk(2200);
    RCPtr<Disk> created(new Disk(device));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(created->CreateDefaultPartitionTable());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(created->WritePartitionTable());
    const Bytes written = device->fData;

    RCPtr<Disk> reread(new Disk(device));
    ASSERT_TRUE(reread->ReadPartitionTable());
    EXPECT_FALSE(reread->IsCHS());
    EXPECT_FALSE(reread->ImageSpaceEnabled());
    EXPECT_EQ(Listing(*reread), Listing(*created));
    for (unsigned p = 1; p <= 31; p++) {
        EXPECT_EQ(reread->IsPartitionActive(p), created->IsPartitionActive(p)) << p;
        EXPECT_EQ(reread->GetPartitionDensity(p), created->GetPartitionDensity(p)) << p;
        EXPECT_EQ(reread->GetNumberOfPartitionSectors(p), created->GetNumberOfPartitionSectors(p))
            << p;
    }

    // Writing the model that was read must reproduce the whole device byte for byte, so nothing in
    // the table gets lost in reading.
    ASSERT_TRUE(reread->WritePartitionTable());
    EXPECT_TRUE(BytesEqual(written, device->fData));
}

} // namespace
