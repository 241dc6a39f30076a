/*
 * Puts every backend through the same checks of sector counts, transfers and behaviour at the end
 * of the image. Each test first creates the image, then opens it through the backend given as
 * parameter. Where contents matter, the file is read back with ordinary file access, so an error
 * that cancels out between the backend's own write and read still shows. Messages belong to the
 * contract as well: a failed transfer of one sector prints a line, a failed run prints nothing.
 */
#include "device/RawDiskContract.h"

#include "common/RCPtr.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace {

// Reads just the wanted range, as the images may be sparse files of several gigabytes. A short
// read fails the test but still returns length bytes, the rest being zero.
Bytes ReadAt(const std::string& path, uint64_t offset, size_t length) {
    Bytes data(length, 0);
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(length));
    EXPECT_EQ(in.gcount(), std::streamsize(length));
    return data;
}

// An image file has no drive geometry: its size gives the sector count, without a
// message, so that a default table can be created on it.
TEST_P(RawDiskContract, CountsWholeSectorsOfTheFileSilently) {
    // 2148 bytes: four whole sectors and 100 bytes that must not count as a fifth.
    WriteFileBytes(fPath, Bytes(4 * 512 + 100, 0));
    RCPtr<RawDisk> disk(Open());
    testing::internal::CaptureStdout();
    EXPECT_EQ(disk->GetNumberOfSectors(), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_P(RawDiskContract, SectorCountBeyondThirtyTwoBitsIsClamped) {
    // 4294967297 sectors, one more than 32 bits can tell from 0: a plain cast would report 1.
    if (!MakeSparseFile(fPath, 0x100000001ull * 512)) {
        GTEST_SKIP() << "the file system cannot hold a 2 TiB sparse file";
    }
    RCPtr<RawDisk> disk(Open());
    EXPECT_EQ(disk->GetNumberOfSectors(), 4294967295u);
}

TEST_P(RawDiskContract, WritesAndReadsWholeSectorsInPlace) {
    WriteFileBytes(fPath, Bytes(4 * 512, 0));
    const Bytes data = SectorPattern(2);
    {
        // The disk is released at the end of this block, before the file behind it is compared.
        RCPtr<RawDisk> disk(Open());
        ASSERT_TRUE(disk->WriteSector(2, data.data()));
        Bytes back(512, 0);
        ASSERT_TRUE(disk->ReadSector(2, back.data()));
        EXPECT_TRUE(BytesEqual(data, back));
        EXPECT_TRUE(disk->Flush());
    }
    // Sector 2 starts at byte 1024. Comparing the whole file also shows writes that strayed into
    // its neighbours.
    Bytes expected(4 * 512, 0);
    std::copy(data.begin(), data.end(), expected.begin() + 1024);
    EXPECT_TRUE(BytesEqual(expected, ReadFileBytes(fPath)));
}

TEST_P(RawDiskContract, OffsetsDoNotWrapAtFourGigabytes) {
    const unsigned sector = 8388608; // byte 4294967296
    // One sector beyond the offset, so that the sector under test is the last whole one.
    if (!MakeSparseFile(fPath, (uint64_t(sector) + 1) * 512)) {
        GTEST_SKIP() << "the file system cannot hold a 4 GiB sparse file";
    }
    const Bytes data = SectorPattern(7);
    {
        RCPtr<RawDisk> disk(Open());
        ASSERT_TRUE(disk->WriteSector(sector, data.data()));
        Bytes back(512, 0);
        ASSERT_TRUE(disk->ReadSector(sector, back.data()));
        EXPECT_TRUE(BytesEqual(data, back));
    }
    EXPECT_TRUE(BytesEqual(data, ReadAt(fPath, 4294967296ull, 512)));
    // An offset cut to 32 bits would turn 4294967296 into 0 and put the data here, and reading
    // back through the same disk would not notice.
    EXPECT_TRUE(BytesEqual(Bytes(512, 0), ReadAt(fPath, 0, 512)));
}

TEST_P(RawDiskContract, ShortReadPastTheEndFailsAndTheDeviceStaysUsable) {
    WriteFileBytes(fPath, Bytes(2 * 512 + 100, 0x11));
    RCPtr<RawDisk> disk(Open());
    Bytes buffer(512, 0);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(disk->ReadSector(2, buffer.data())); // only 100 bytes there
    EXPECT_FALSE(disk->ReadSector(3, buffer.data())); // nothing there
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "reading sector 2 failed\nreading sector 3 failed\n");
    // A failed read must not spoil the next one, such as by leaving the position or an error state
    // behind.
    EXPECT_TRUE(disk->ReadSector(1, buffer.data()));
    EXPECT_TRUE(BytesEqual(Bytes(512, 0x11), buffer));
}

TEST_P(RawDiskContract, WritePastTheEndFailsInsteadOfGrowingTheImage) {
    WriteFileBytes(fPath, Bytes(2 * 512 + 100, 0x11));
    {
        RCPtr<RawDisk> disk(Open());
        const Bytes data = SectorPattern(3);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(disk->WriteSector(2, data.data())); // the partial last sector
        EXPECT_FALSE(disk->WriteSector(40, data.data()));
        // 4294967041 is 2^32 - 255 and would appear as -255 if printed as a signed number.
        EXPECT_FALSE(disk->WriteSector(4294967041u, data.data())); // never printed negative
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "writing sector 2 failed\nwriting sector 40 failed\n"
                  "writing sector 4294967041 failed\n");
        // Sector 1 is the last whole one and stays writable.
        EXPECT_TRUE(disk->WriteSector(1, data.data()));
    }
    EXPECT_EQ(ReadFileBytes(fPath).size(), 2u * 512 + 100);
}

// Runs move whole sectors in one call (or are declined by a device that cannot); one that
// reaches past the end of the image, or into its partial last sector, fails without a
// word and without growing the file.
TEST_P(RawDiskContract, RunsMoveWholeSectorsAndFailQuietlyPastTheEnd) {
    WriteFileBytes(fPath, Bytes(8 * 512 + 100, 0x11));
    Bytes data;
    // Seeds 0, 1 and 2 start with bytes 0, 13 and 26, so sectors moved in the wrong order are
    // noticed.
    for (unsigned k = 0; k < 3; k++) {
        const Bytes sector = SectorPattern(k);
        data.insert(data.end(), sector.begin(), sector.end());
    }
    const bool moves = GetParam().fMovesRuns;
    {
        RCPtr<RawDisk> disk(Open());
        Bytes back(data.size(), 0);
        testing::internal::CaptureStdout();
        // Sectors 5 to 7 are the last three whole ones. A backend that declines runs must return
        // false here, also without a message.
        EXPECT_EQ(disk->WriteSectors(5, 3, data.data()), moves);
        EXPECT_EQ(disk->ReadSectors(5, 3, back.data()), moves);
        if (moves) {
            EXPECT_TRUE(BytesEqual(data, back));
        }
        // This run ends in sector 8, of which only 100 bytes exist.
        EXPECT_FALSE(disk->WriteSectors(6, 3, data.data()));
        EXPECT_FALSE(disk->ReadSectors(6, 3, back.data()));
        // 4294967294 + 2 is 0 in 32 bits, so a check of first + count against the size would let
        // this run through.
        EXPECT_FALSE(disk->WriteSectors(4294967294u, 2, data.data()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(ReadFileBytes(fPath).size(), 8u * 512 + 100);
    if (moves) {
        EXPECT_TRUE(BytesEqual(data, ReadAt(fPath, 5 * 512, data.size())));
    }
}

} // namespace

Bytes SectorPattern(unsigned seed) {
    Bytes data(512);
    for (size_t i = 0; i < data.size(); i++) {
        // Byte i is (seed * 13 + i) modulo 256: seed 2 gives 26, 27 and so on. Seeds 0 to 255 all
        // differ, seed 256 repeats seed 0, and the second half of a sector equals its first half.
        data[i] = static_cast<unsigned char>(seed * 13 + i);
    }
    return data;
}

std::string RawDiskBackendName(const ::testing::TestParamInfo<RawDiskBackend>& info) {
    return info.param.fName;
}
