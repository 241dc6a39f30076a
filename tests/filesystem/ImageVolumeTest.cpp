#include "filesystem/ImageVolume.h"

#include "common/RCPtr.h"
#include "safetynet/VerifyingDisk.h"
#include "support/Bytes.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr unsigned kSectors = 80; // QD: 512-byte sectors, each across two pieces of the file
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

// A file read from start to end is read in runs that grow; what the volume writes over
// pieces it has read ahead is what it reads back, also after the pieces left its hold.
TEST_P(ImageVolumeRuns, ReadsAheadInRunsAndReadsBackWhatItWrote) {
    ImageDevice d;
    Open(d, GetParam());
    const unsigned readsBefore = d.device->fReads;
    Bytes back(512, 0);
    for (unsigned s = 1; s <= kSectors; s++) {
        ASSERT_TRUE(d.volume.ReadSector(s, back.data()));
        const auto at = d.file.begin() + kHeader + (s - 1) * 512;
        ASSERT_TRUE(BytesEqual(Bytes(at, at + 512), back)) << "sector " << s;
    }
    EXPECT_EQ(d.device->fReads - readsBefore, kSectors + 1); // every piece once
    if (GetParam()) {
        EXPECT_LE(d.device->fRunReads, 8u);
    }

    for (unsigned s = 3; s <= 7; s++) {
        ASSERT_TRUE(d.volume.ReadSector(s, back.data())); // read ahead: pieces 5-8
    }
    Write(d, 8, 0x88);
    Write(d, 6, 0x66); // before sector 8: sector 8 goes to the device
    ASSERT_TRUE(d.volume.ReadSector(8, back.data()));
    EXPECT_TRUE(BytesEqual(Bytes(512, 0x88), back));
    ASSERT_TRUE(d.volume.SettleWrites());
    EXPECT_TRUE(BytesEqual(d.file, DeviceFile(d)));
}

INSTANTIATE_TEST_SUITE_P(Device, ImageVolumeRuns, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "MovesRuns" : "SectorBySector");
                         });

// Under -V the pieces of a file written from start to end are read before the write and
// checked after it in runs from the medium; a piece that the medium did not keep in the
// middle of a run is named by the Atari sectors it holds.
TEST(ImageVolume, ChecksInRunsAndNamesAPieceTheMediumDidNotKeep) {
    ImageDevice d;
    Open(d, true);
    d.device->fMediumRuns = true;
    d.device->fLieWrite = 40; // the file's bytes 20480-20991: Atari sectors 40 and 41
    RCPtr<VerifyingDisk> verifier(new VerifyingDisk(RCPtr<RawDisk>(d.device)));
    verifier->Enable();
    std::string reason;
    ImageVolume volume;
    ASSERT_TRUE(volume.Open(verifier, d.file.size(), reason)) << reason;
    verifier->SetNames(&volume);
    for (unsigned s = 1; s <= kSectors; s++) {
        ASSERT_TRUE(volume.WriteSector(s, Bytes(512, static_cast<unsigned char>(s)).data()));
    }
    // One by one: the header at the open, the first piece and the short last one.
    EXPECT_EQ(d.device->fMediumReads, 3u);
    EXPECT_LE(d.device->fMediumRunReads, 8u);
    const unsigned runReads = d.device->fMediumRunReads;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(volume.SettleWrites());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "verifying sector 40 (Atari sectors 40-41) failed: the disk holds other data "
              "than was written\n");
    EXPECT_EQ(d.device->fMediumReads, 3u);
    EXPECT_EQ(d.device->fMediumRunReads - runReads, 1u);
    verifier->SetNames(nullptr);
}

} // namespace
