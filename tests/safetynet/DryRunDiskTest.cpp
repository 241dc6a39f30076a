#include "safetynet/DryRunDisk.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Runs written to a dry run are kept like single sectors: the device below is left as it
// was, and a run read later sees the kept sectors among the device's.
TEST(DryRunDiskRuns, KeepWrittenRunsAndReadThemBackAmongTheDevicesSectors) {
    MemoryRawDisk* device = new MemoryRawDisk(16);
    for (unsigned s = 0; s < 16; s++) {
        std::fill(device->Sector(s), device->Sector(s) + 512, static_cast<unsigned char>(s));
    }
    const std::vector<unsigned char> before = device->fData;
    RCPtr<DryRunDisk> dry(new DryRunDisk(RCPtr<RawDisk>(device)));

    const std::vector<unsigned char> run(3 * 512, 0xAB);
    const std::vector<unsigned char> one(512, 0xCD);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dry->WriteSectors(4, 3, run.data()));
    EXPECT_TRUE(dry->WriteSector(9, one.data()));
    EXPECT_FALSE(dry->WriteSectors(14, 3, run.data())); // past the end of the device
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(device->fData == before);

    std::vector<unsigned char> back(8 * 512, 0);
    ASSERT_TRUE(dry->ReadSectors(3, 8, back.data()));
    for (unsigned s = 3; s < 11; s++) {
        const unsigned char expected = s >= 4 && s <= 6 ? 0xAB
                                       : s == 9         ? 0xCD
                                                        : static_cast<unsigned char>(s);
        EXPECT_EQ(back[(s - 3) * 512], expected) << "sector " << s;
        EXPECT_EQ(back[(s - 3) * 512 + 511], expected) << "sector " << s;
    }
    EXPECT_EQ(dry->ChangedSectors(), (std::vector<unsigned>{4, 5, 6, 9}));
}

// The kept sectors, written in any order and again, are compared with the device in runs
// of consecutive sectors; a run the device cannot read is read one sector at a time, and
// the sector it cannot read counts as changed, with the device's message.
TEST(DryRunDiskRuns, ComparesTheKeptSectorsWithTheDeviceInRuns) {
    constexpr unsigned kSectors = 2 * RawDisk::eMaxRunSectors + 100;
    MemoryRawDisk* device = new MemoryRawDisk(kSectors);
    for (unsigned s = 0; s < kSectors; s++) {
        std::fill(device->Sector(s), device->Sector(s) + 512, static_cast<unsigned char>(s));
    }
    RCPtr<DryRunDisk> dry(new DryRunDisk(RCPtr<RawDisk>(device)));
    std::vector<unsigned char> same(RawDisk::eMaxRunSectors * 512);
    std::copy(device->Sector(2000), device->Sector(2000) + same.size(), same.begin());
    const std::vector<unsigned char> other(512, 0xF0);
    // Sectors 2000-4047 as the device holds them, but 2500 and 4000 changed; 10 and 9
    // before them, 2500 written twice, back to what the device holds.
    ASSERT_TRUE(dry->WriteSectors(2000, RawDisk::eMaxRunSectors, same.data()));
    ASSERT_TRUE(dry->WriteSector(2500, other.data()));
    ASSERT_TRUE(dry->WriteSector(4000, other.data()));
    ASSERT_TRUE(dry->WriteSector(10, other.data()));
    ASSERT_TRUE(dry->WriteSector(9, device->Sector(9)));
    ASSERT_TRUE(dry->WriteSector(2500, device->Sector(2500)));
    std::vector<unsigned char> back(512);
    ASSERT_TRUE(dry->ReadSector(4000, back.data()));
    EXPECT_TRUE(back == other);
    ASSERT_TRUE(dry->ReadSector(10, back.data()));
    EXPECT_TRUE(back == other);

    device->fRunReads = 0;
    EXPECT_EQ(dry->ChangedSectors(), (std::vector<unsigned>{10, 4000}));
    EXPECT_EQ(device->fRunReads, 2u); // 9-10, 2000-4047
    device->fFailRead = 3000;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dry->ChangedSectors(), (std::vector<unsigned>{10, 3000, 4000}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading sector 3000 failed\n");
}

} // namespace
