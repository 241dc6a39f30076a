#include "safetynet/DryRunDisk.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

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

} // namespace
