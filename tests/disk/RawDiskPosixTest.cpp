/*
 * Checks that RawDiskPosix counts, reads and writes the 512-byte sectors of a plain image file,
 * and refuses what it cannot do. Most tests create an image in the fixture's temporary directory,
 * open a disk on it and call it; several then compare the file's bytes through separate helpers,
 * so a mistake shared by the disk's reads and writes still shows. Messages are part of what is
 * checked: stdout is captured around failing calls and compared whole. A failed transfer returns
 * false, while a failed open throws FileOpenError.
 */
#include "disk/RawDiskPosix.h"
#include "common/ErrorObject.h"
#include "common/RCPtr.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fills one sector with bytes that climb by one from seed * 13 and wrap at 256: Pattern(2) starts
// 26, 27, 28 and reaches 0 at index 230. Another seed shifts the sequence, so data from a wrong or
// untouched sector does not match.
Bytes Pattern(unsigned seed) {
    Bytes data(512);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<unsigned char>(seed * 13 + i);
    }
    return data;
}

// Reads through its own descriptor, independent of the disk under test. The checks are EXPECT
// because ASSERT returns without a value, which a function returning Bytes cannot do.
Bytes ReadAt(const std::string& path, off_t offset, size_t length) {
    Bytes data(length, 0);
    const int file = open(path.c_str(), O_RDONLY);
    EXPECT_GE(file, 0);
    EXPECT_EQ(pread(file, data.data(), length, offset), static_cast<ssize_t>(length));
    close(file);
    return data;
}

// Extending an empty file with ftruncate writes no data: the added range reads as zeros and takes
// little space where the file system supports holes. That makes images of gigabytes practical.
void MakeSparseFile(const std::string& path, off_t bytes) {
    const int file = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, bytes), 0);
    close(file);
}

class RawDiskPosixImage : public ::testing::Test {
protected:
    TempDir fDir;
    // Must stay below fDir, since members are initialised in declaration order and this one uses
    // it. Only the name is made here; a test that needs the file creates it.
    std::string fPath = fDir.File("disk.img");
};

TEST_F(RawDiskPosixImage, CountsWholeSectorsOfTheFile) {
    WriteFileBytes(fPath, Bytes(4 * 512 + 100, 0));
    RawDiskPosix disk(fPath.c_str());
    EXPECT_FALSE(disk.IsReadOnly());
    EXPECT_FALSE(disk.IsBlockDevice());
    // 2148 bytes hold four full sectors; the 100 bytes left over do not count.
    EXPECT_EQ(disk.GetNumberOfSectors(), 4u);
}

TEST_F(RawDiskPosixImage, SectorCountBeyondThirtyTwoBitsIsClamped) {
    // 4294967297 sectors, two more than an unsigned 32-bit count can hold. Truncation would give
    // 1, so the expected maximum tells clamping from wrapping.
    MakeSparseFile(fPath, off_t(0x100000001ull) * 512);
    RawDiskPosix disk(fPath.c_str());
    EXPECT_EQ(disk.GetNumberOfSectors(), 4294967295u);
}

TEST_F(RawDiskPosixImage, WritesAndReadsWholeSectorsInPlace) {
    WriteFileBytes(fPath, Bytes(4 * 512, 0));
    {
        RawDiskPosix disk(fPath.c_str());
        const Bytes data = Pattern(2);
        ASSERT_TRUE(disk.WriteSector(2, data.data()));
        Bytes back(512, 0);
        ASSERT_TRUE(disk.ReadSector(2, back.data()));
        EXPECT_TRUE(BytesEqual(data, back));
        EXPECT_TRUE(disk.Flush());
    }
    Bytes expected(4 * 512, 0);
    const Bytes data = Pattern(2);
    // Sectors are numbered from 0, so sector 2 starts at byte 2 * 512 = 1024. Comparing the whole
    // file also covers the neighbouring sectors and the file size.
    std::copy(data.begin(), data.end(), expected.begin() + 1024);
    EXPECT_TRUE(BytesEqual(expected, ReadFileBytes(fPath)));
}

TEST_F(RawDiskPosixImage, ReadsWhatWasWrittenFromTheMedium) {
    WriteFileBytes(fPath, Bytes(4 * 512, 0));
    RawDiskPosix disk(fPath.c_str());
    const Bytes data = Pattern(3);
    ASSERT_TRUE(disk.WriteSector(3, data.data()));
    ASSERT_TRUE(disk.Flush());
    Bytes back(512, 0);
    ASSERT_TRUE(disk.ReadSectorFromMedium(3, back.data()));
    EXPECT_TRUE(BytesEqual(data, back));
    testing::internal::CaptureStdout();
    // Sectors 0 to 3 exist, so 4 is the first past the end. The message has the same form as the
    // one from ReadSector.
    EXPECT_FALSE(disk.ReadSectorFromMedium(4, back.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading sector 4 failed\n");
}

// A dry run opens the device for reading only.
TEST_F(RawDiskPosixImage, OpenedForReadingOnlyRefusesWrites) {
    WriteFileBytes(fPath, Bytes(4 * 512, 0));
    RawDiskPosix disk(fPath.c_str(), RawDisk::eReadOnly);
    EXPECT_TRUE(disk.IsReadOnly());
    const Bytes data = Pattern(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(disk.WriteSector(1, data.data()));
    // No system error text comes before this line, unlike a write refused because of the file's
    // permissions.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing sector 1 failed\n");
    EXPECT_TRUE(BytesEqual(Bytes(4 * 512, 0), ReadFileBytes(fPath)));
}

// A 32-bit byte offset would turn 2^32 into 0. The write would land in sector 0 and the disk's own
// read, wrapping the same way, would still match; hence the separate reads of both places at the
// end.
TEST_F(RawDiskPosixImage, OffsetsDoNotWrapAtFourGigabytes) {
    const unsigned sector = 8388608; // byte 4294967296
    MakeSparseFile(fPath, (off_t(sector) + 1) * 512);
    const Bytes data = Pattern(7);
    {
        RawDiskPosix disk(fPath.c_str());
        ASSERT_TRUE(disk.WriteSector(sector, data.data()));
        Bytes back(512, 0);
        ASSERT_TRUE(disk.ReadSector(sector, back.data()));
        EXPECT_TRUE(BytesEqual(data, back));
    }
    EXPECT_TRUE(BytesEqual(data, ReadAt(fPath, off_t(4294967296ull), 512)));
    EXPECT_TRUE(BytesEqual(Bytes(512, 0), ReadAt(fPath, 0, 512)));
}

TEST_F(RawDiskPosixImage, ShortReadPastTheEndFailsAndTheDeviceStaysUsable) {
    WriteFileBytes(fPath, Bytes(2 * 512 + 100, 0x11));
    RawDiskPosix disk(fPath.c_str());
    Bytes buffer(512, 0);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(disk.ReadSector(2, buffer.data())); // only 100 bytes there
    EXPECT_FALSE(disk.ReadSector(3, buffer.data())); // nothing there
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "reading sector 2 failed\nreading sector 3 failed\n");
    // A failed transfer must not spoil the next one: sector 1 is complete and has to read normally
    // after two failures.
    EXPECT_TRUE(disk.ReadSector(1, buffer.data()));
    EXPECT_TRUE(BytesEqual(Bytes(512, 0x11), buffer));
}

TEST_F(RawDiskPosixImage, WritePastTheEndFailsInsteadOfGrowingTheImage) {
    WriteFileBytes(fPath, Bytes(2 * 512 + 100, 0x11));
    {
        RawDiskPosix disk(fPath.c_str());
        const Bytes data = Pattern(3);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(disk.WriteSector(2, data.data())); // the partial last sector
        EXPECT_FALSE(disk.WriteSector(40, data.data()));
        // This number is 2^32 - 255, so a signed conversion in the message would print -255.
        EXPECT_FALSE(disk.WriteSector(4294967041u, data.data())); // never printed negative
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "writing sector 2 failed\nwriting sector 40 failed\n"
                  "writing sector 4294967041 failed\n");
        EXPECT_TRUE(disk.WriteSector(1, data.data()));
    }
    EXPECT_EQ(ReadFileBytes(fPath).size(), 2u * 512 + 100);
}

TEST_F(RawDiskPosixImage, MissingPathPrintsTheReasonThenThrows) {
    const std::string missing = fDir.File("missing.img");
    testing::internal::CaptureStdout();
    try {
        RawDiskPosix disk(missing.c_str());
        FAIL() << "opened a missing file";
    } catch (const FileOpenError& error) {
        EXPECT_EQ(std::string(error.GetErrorMessage()), "error opening " + missing);
    }
    // The reason goes to stdout and the path goes into the exception, so each is checked where it
    // belongs.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(std::strerror(ENOENT)) + "\n");
}

TEST_F(RawDiskPosixImage, DirectoryIsRefused) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(RawDiskPosix disk(fDir.Path().c_str()), FileOpenError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not a block device or disk image file\n");
}

// Two runs on one image file would both write it; the second is refused while the
// first holds it, and gets it once the first has let go.
TEST_F(RawDiskPosixImage, ImageFileIsHeldExclusivelyWhileOpen) {
    WriteFileBytes(fPath, Bytes(2 * 512, 0));
    {
        RawDiskPosix first(fPath.c_str());
        testing::internal::CaptureStdout();
        try {
            RawDiskPosix second(fPath.c_str());
            ADD_FAILURE() << "opened an image file twice";
        } catch (const FileOpenError& error) {
            EXPECT_EQ(std::string(error.GetErrorMessage()), "error opening " + fPath);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(std::strerror(EWOULDBLOCK)) +
                      " (the image file is in use by another program)\n");
    }
    // The end of the block destroyed the first disk and so released its hold; this open must not
    // throw.
    RawDiskPosix again(fPath.c_str());
    EXPECT_EQ(again.GetNumberOfSectors(), 2u);
}

TEST_F(RawDiskPosixImage, OpenRawDiskGivesTheImage) {
    WriteFileBytes(fPath, Bytes(3 * 512, 0));
    RCPtr<RawDisk> disk(OpenRawDisk(fPath.c_str(), RawDisk::eReadWrite));
    EXPECT_EQ(disk->GetNumberOfSectors(), 3u);
}

TEST_F(RawDiskPosixImage, ReadOnlyImageOpensButRefusesWrites) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not restrict root";
    }
    WriteFileBytes(fPath, Bytes(2 * 512, 0x22));
    ASSERT_EQ(chmod(fPath.c_str(), 0444), 0);
    // The default mode is used, yet the disk reports itself read-only because the file's
    // permissions allow no more.
    RawDiskPosix disk(fPath.c_str());
    EXPECT_TRUE(disk.IsReadOnly());
    Bytes buffer(512, 0);
    EXPECT_TRUE(disk.ReadSector(1, buffer.data()));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(disk.WriteSector(1, Pattern(1).data()));
    // Capture began after the open, so the permission reason has to be printed by the refused
    // write itself.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(std::strerror(EACCES)) + "\nwriting sector 1 failed\n");
    EXPECT_TRUE(disk.Flush());
    EXPECT_TRUE(BytesEqual(Bytes(2 * 512, 0x22), ReadFileBytes(fPath)));
}

} // namespace
