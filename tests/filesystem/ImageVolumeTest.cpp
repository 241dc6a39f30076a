#include "filesystem/ImageVolume.h"

#include "common/RCPtr.h"
#include "support/Bytes.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr unsigned kSectors = 40; // QD: 512-byte sectors, each across two pieces of the file
constexpr unsigned kHeader = 16;

struct ImageDevice {
    MemoryRawDisk* device;
    ImageVolume volume;
    Bytes file; // what the file should hold
};

void Open(ImageDevice& d, bool movesRuns) {
    d.file = MakeAtr(eQD, kSectors);
    d.device = new MemoryRawDisk(unsigned((d.file.size() + 511) / 512));
    d.device->fMovesRuns = movesRuns;
    std::copy(d.file.begin(), d.file.end(), d.device->fData.begin());
    std::string reason;
    ASSERT_TRUE(d.volume.Open(RCPtr<RawDisk>(d.device), d.file.size(), reason)) << reason;
}

void Write(ImageDevice& d, unsigned sector, unsigned char fill) {
    const Bytes data(512, fill);
    ASSERT_TRUE(d.volume.WriteSector(sector, data.data()));
    std::copy(data.begin(), data.end(), d.file.begin() + kHeader + (sector - 1) * 512);
}

Bytes DeviceFile(ImageDevice& d) {
    return Bytes(d.device->fData.begin(), d.device->fData.begin() + long(d.file.size()));
}

class ImageVolumeRuns : public ::testing::TestWithParam<bool> {};

// Sectors that follow each other share the pieces of the file between them: the pieces
// are held and written once, in one call where the device takes runs, before any write
// elsewhere; reads through the volume see them before they are written.
TEST_P(ImageVolumeRuns, WritesEachPieceOnceAndInTheOrderOfTheWrites) {
    ImageDevice d;
    Open(d, GetParam());
    const unsigned writesBefore = d.device->fWrites;
    for (unsigned s = 5; s <= 12; s++) {
        Write(d, s, static_cast<unsigned char>(s));
    }
    Bytes back(512, 0);
    ASSERT_TRUE(d.volume.ReadSector(7, back.data()));
    EXPECT_TRUE(BytesEqual(Bytes(512, 7), back));

    Write(d, 30, 0x30);      // elsewhere: sectors 5-12 go to the device first
    Bytes expected = d.file; // sector 30 is held: the device has its old bytes
    const Bytes original = MakeAtr(eQD, kSectors);
    std::copy(original.begin() + kHeader + 29 * 512, original.begin() + kHeader + 30 * 512,
              expected.begin() + kHeader + 29 * 512);
    EXPECT_TRUE(BytesEqual(expected, DeviceFile(d)));
    EXPECT_EQ(d.device->fWrites - writesBefore, 9u); // 8 sectors of 512 bytes in 9 pieces

    ASSERT_TRUE(d.volume.SettleWrites());
    EXPECT_TRUE(BytesEqual(d.file, DeviceFile(d)));
    EXPECT_EQ(d.device->fWrites - writesBefore, 11u);
    if (GetParam()) {
        EXPECT_EQ(d.device->fLongestRun, 9u);
    }
}

INSTANTIATE_TEST_SUITE_P(Device, ImageVolumeRuns, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "MovesRuns" : "SectorBySector");
                         });

} // namespace
