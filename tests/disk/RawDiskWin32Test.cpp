/*
 * Checks RawDiskWin32 in three settings: drive geometry turned into a sector count, plain image
 * files, and devices that have no size. The geometry cases need no device, because they pass
 * filled structures to a static function. The image tests create a file in a temporary directory,
 * open a disk on it, and compare results, captured stdout and often the file's final bytes. Tests
 * that depend on the file system or on the user's rights skip themselves when the machine cannot
 * provide the condition.
 */
#include "disk/RawDiskWin32.h"
#include "common/ErrorObject.h"
#include "common/RCPtr.h"
#include "common/SystemErrorWin32.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

// The byte at index i is seed * 13 + i, cut to eight bits: Pattern(7) starts 91, 92, 93. The
// values repeat after 256 bytes, so both halves of the sector are equal, while the seeds used here
// give different sectors.
Bytes Pattern(unsigned seed) {
    Bytes data(512);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<unsigned char>(seed * 13 + i);
    }
    return data;
}

// Goes through a stream instead of the disk under test, so a wrong offset in the disk cannot hide
// itself. A short read shows in gcount, and the part of the buffer that was not filled stays zero.
Bytes ReadAt(const std::string& path, uint64_t offset, size_t length) {
    Bytes data(length, 0);
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(length));
    EXPECT_EQ(in.gcount(), std::streamsize(length));
    return data;
}

// A sparse file of the given size; false when the file system cannot hold it.
bool MakeSparseFile(const std::string& path, uint64_t bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // DeviceIoControl needs somewhere to store the byte count when it is called without an
    // OVERLAPPED structure, even though the value is not used.
    DWORD returned = 0;
    // The sparse attribute has to be set before the file is extended, so that the new range needs
    // no disk space. The result is not checked here; whether the size can be set decides the
    // return value.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER size;
    size.QuadPart = static_cast<LONGLONG>(bytes);
    // SetEndOfFile cuts or extends the file at the current file pointer, so the pointer has to be
    // moved first; if the move fails, the size is left alone.
    const bool done = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    // The file was opened with share mode 0, so the handle must be closed before a disk can open
    // the same path.
    CloseHandle(file);
    return done;
}

// Cylinders is a 64-bit LARGE_INTEGER while the other factors are DWORDs, so the product of a
// large geometry can exceed 32 bits.
DISK_GEOMETRY Geometry(LONGLONG cylinders, DWORD heads, DWORD sectors, DWORD bytes) {
    DISK_GEOMETRY geometry = {};
    geometry.Cylinders.QuadPart = cylinders;
    geometry.MediaType = FixedMedia;
    geometry.TracksPerCylinder = heads;
    geometry.SectorsPerTrack = sectors;
    geometry.BytesPerSector = bytes;
    return geometry;
}

// One row of the geometry table. The name becomes the test's suffix, so it must be unique and hold
// only letters, digits and underscores.
struct GeometryCase {
    const char* name;
    DISK_GEOMETRY geometry;
    unsigned sectors;
};

class Win32RawDiskGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Win32RawDiskGeometry, CountsWholeCylindersInThirtyTwoBits) {
    EXPECT_EQ(RawDiskWin32::SectorsFromGeometry(GetParam().geometry), GetParam().sectors);
}

// 1024 * 16 * 63 = 1032192, and a sector size of 4096 does not change it. For the last row,
// 16777216 * 255 * 63 is 2^24 * 16065; the low 32 bits keep 16065 mod 256 = 193, giving 193 * 2^24
// = 3238002688. Geometry therefore wraps, whereas the size of an image file is clamped.
INSTANTIATE_TEST_SUITE_P(
    Win32, Win32RawDiskGeometry,
    ::testing::Values(GeometryCase{"Plain", Geometry(1024, 16, 63, 512), 1032192u},
                      GeometryCase{"BytesPerSectorIgnored", Geometry(1024, 16, 63, 4096), 1032192u},
                      GeometryCase{"LowBitsOfALargeProduct", Geometry(16777216, 255, 63, 512),
                                   3238002688u}),
    [](const testing::TestParamInfo<GeometryCase>& param) { return param.param.name; });

class Win32RawDiskImage : public ::testing::Test {
protected:
    TempDir fDir;
    // Depends on fDir being declared first, because members are initialised in declaration order.
    std::string fPath = fDir.File("disk.img");
};

// A disk-image file has no drive geometry: its size gives the sector count, without the
// geometry message, so that a default table can be created on it.
TEST_F(Win32RawDiskImage, CountsWholeSectorsOfTheFileSilently) {
    WriteFileBytes(fPath, Bytes(4 * 512 + 100, 0));
    RawDiskWin32 disk(fPath.c_str());
    // Capture starts after the open, so the silence checked here is that of the size query alone.
    testing::internal::CaptureStdout();
    EXPECT_EQ(disk.GetNumberOfSectors(), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Win32RawDiskImage, SectorCountBeyondThirtyTwoBitsIsClamped) {
    // The file is 2^32 + 1 sectors long. A count cut to 32 bits would be 1, which cannot be
    // mistaken for the clamped maximum.
    if (!MakeSparseFile(fPath, 0x100000001ull * 512)) {
        GTEST_SKIP() << "the file system cannot hold a 2 TiB sparse file";
    }
    RawDiskWin32 disk(fPath.c_str());
    EXPECT_EQ(disk.GetNumberOfSectors(), 4294967295u);
}

TEST_F(Win32RawDiskImage, WritesAndReadsWholeSectorsInPlace) {
    WriteFileBytes(fPath, Bytes(4 * 512, 0));
    const Bytes data = Pattern(2);
    {
        RawDiskWin32 disk(fPath.c_str());
        ASSERT_TRUE(disk.WriteSector(2, data.data()));
        Bytes back(512, 0);
        ASSERT_TRUE(disk.ReadSector(2, back.data()));
        EXPECT_TRUE(BytesEqual(data, back));
        EXPECT_TRUE(disk.Flush());
    }
    Bytes expected(4 * 512, 0);
    // Sector 2 covers bytes 1024 to 1535; everything around it must still be zero.
    std::copy(data.begin(), data.end(), expected.begin() + 1024);
    EXPECT_TRUE(BytesEqual(expected, ReadFileBytes(fPath)));
}

TEST_F(Win32RawDiskImage, OffsetsDoNotWrapAtFourGigabytes) {
    const unsigned sector = 8388608; // byte 4294967296
    // The extra sector makes 8388608 the last valid number, so the write stays inside the image
    // and is not refused as past the end.
    if (!MakeSparseFile(fPath, (uint64_t(sector) + 1) * 512)) {
        GTEST_SKIP() << "the file system cannot hold a 4 GiB sparse file";
    }
    const Bytes data = Pattern(7);
    {
        RawDiskWin32 disk(fPath.c_str());
        ASSERT_TRUE(disk.WriteSector(sector, data.data()));
        Bytes back(512, 0);
        ASSERT_TRUE(disk.ReadSector(sector, back.data()));
        EXPECT_TRUE(BytesEqual(data, back));
    }
    EXPECT_TRUE(BytesEqual(data, ReadAt(fPath, 4294967296ull, 512)));
    // Sector 0 is where an offset wrapped to 32 bits would have put the data, so it must still be
    // zero.
    EXPECT_TRUE(BytesEqual(Bytes(512, 0), ReadAt(fPath, 0, 512)));
}

TEST_F(Win32RawDiskImage, ShortReadPastTheEndFailsAndTheDeviceStaysUsable) {
    WriteFileBytes(fPath, Bytes(2 * 512 + 100, 0x11));
    RawDiskWin32 disk(fPath.c_str());
    Bytes buffer(512, 0);

    testing::internal::CaptureStdout();
    // The image has 1124 bytes. Sector 2 starts at 1024 and is cut short, while sector 3 would
    // start at 1536, past the end; both count as failures.
    EXPECT_FALSE(disk.ReadSector(2, buffer.data())); // only 100 bytes there
    EXPECT_FALSE(disk.ReadSector(3, buffer.data())); // nothing there
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "reading sector 2 failed\nreading sector 3 failed\n");
    EXPECT_TRUE(disk.ReadSector(1, buffer.data()));
    EXPECT_TRUE(BytesEqual(Bytes(512, 0x11), buffer));
}

TEST_F(Win32RawDiskImage, WritePastTheEndFailsInsteadOfGrowingTheImage) {
    WriteFileBytes(fPath, Bytes(2 * 512 + 100, 0x11));
    {
        RawDiskWin32 disk(fPath.c_str());
        const Bytes data = Pattern(3);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(disk.WriteSector(2, data.data())); // the partial last sector
        EXPECT_FALSE(disk.WriteSector(40, data.data()));
        // Taken as a signed 32-bit number this would be -255.
        EXPECT_FALSE(disk.WriteSector(4294967041u, data.data())); // never printed negative
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "writing sector 2 failed\nwriting sector 40 failed\n"
                  "writing sector 4294967041 failed\n");
        EXPECT_TRUE(disk.WriteSector(1, data.data()));
    }
    // Still 1124 bytes: the refused writes neither completed the partial sector nor extended the
    // file, and the accepted one stayed within sector 1.
    EXPECT_EQ(ReadFileBytes(fPath).size(), 2u * 512 + 100);
}

TEST_F(Win32RawDiskImage, MissingPathPrintsTheReasonThenThrows) {
    const std::string missing = fDir.File("missing.img");
    testing::internal::CaptureStdout();
    try {
        RawDiskWin32 disk(missing.c_str());
        ADD_FAILURE() << "opened a missing file";
    } catch (const FileOpenError& error) {
        EXPECT_EQ(std::string(error.GetErrorMessage()), "error opening " + missing);
    }
    // Only the system's text is printed; the path is carried by the exception.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), SystemErrorText(ERROR_FILE_NOT_FOUND) + "\n");
}

// Two runs on one image file would both write it; the second is refused while the
// first holds it, and gets it once the first has let go.
TEST_F(Win32RawDiskImage, ImageFileIsHeldExclusivelyWhileOpen) {
    WriteFileBytes(fPath, Bytes(2 * 512, 0));
    {
        RawDiskWin32 first(fPath.c_str());
        testing::internal::CaptureStdout();
        try {
            RawDiskWin32 second(fPath.c_str());
            ADD_FAILURE() << "opened an image file twice";
        } catch (const FileOpenError& error) {
            EXPECT_EQ(std::string(error.GetErrorMessage()), "error opening " + fPath);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  SystemErrorText(ERROR_SHARING_VIOLATION) + "\n");
    }
    // Works only because the first disk was destroyed at the end of the block, which closed its
    // handle.
    RawDiskWin32 again(fPath.c_str());
    EXPECT_EQ(again.GetNumberOfSectors(), 2u);
}

// A read-only file is read; every write is refused with the reason.
TEST_F(Win32RawDiskImage, ReadOnlyImageOpensButRefusesWrites) {
    WriteFileBytes(fPath, Bytes(2 * 512, 0x22));
    ASSERT_TRUE(SetFileAttributesA(fPath.c_str(), FILE_ATTRIBUTE_READONLY));
    // Tries a real open for writing, since the attribute alone does not show whether this user is
    // held back by it.
    const HANDLE writable =
        CreateFileA(fPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (writable != INVALID_HANDLE_VALUE) {
        CloseHandle(writable);
        SetFileAttributesA(fPath.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this user may write a read-only file";
    }
    {
        RawDiskWin32 disk(fPath.c_str());
        Bytes buffer(512, 0);
        EXPECT_TRUE(disk.ReadSector(1, buffer.data()));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(disk.WriteSector(1, Pattern(1).data()));
        // The access error is expected with the write, not with the open, which happened before
        // capture began.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  SystemErrorText(ERROR_ACCESS_DENIED) + "\nwriting sector 1 failed\n");
    }
    // Windows refuses to delete a file that has the read-only attribute, so it is taken off before
    // the test ends, as on the skip path above.
    SetFileAttributesA(fPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(BytesEqual(Bytes(2 * 512, 0x22), ReadFileBytes(fPath)));
}

TEST_F(Win32RawDiskImage, OpenRawDiskGivesTheImage) {
    WriteFileBytes(fPath, Bytes(3 * 512, 0));
    RCPtr<RawDisk> disk(OpenRawDisk(fPath.c_str(), RawDisk::eReadWrite));
    EXPECT_EQ(disk->GetNumberOfSectors(), 3u);
}

// A device that is neither a drive nor a plain file has no size: the geometry message
// carries the system's error code. So has a path in the device namespace.
class Win32RawDiskDevice : public ::testing::TestWithParam<const char*> {};

TEST_P(Win32RawDiskDevice, SizeOfACharacterDeviceIsUnknown) {
    RawDiskWin32 disk(GetParam());
    testing::internal::CaptureStdout();
    EXPECT_EQ(disk.GetNumberOfSectors(), 0u);
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string prefix = "getting size of disk drive failed: ";
    EXPECT_EQ(output.compare(0, prefix.size(), prefix), 0) << output;
    EXPECT_EQ(output.back(), '\n');
    // More than the prefix and the newline must be there, which shows that some error detail
    // follows without fixing its wording.
    EXPECT_GT(output.size(), prefix.size() + 1) << output;
}

// The second literal spells \\.\NUL once its backslashes are unescaped. No name generator is
// given, so the cases are numbered; the paths hold characters that test names may not contain.
INSTANTIATE_TEST_SUITE_P(Win32, Win32RawDiskDevice, ::testing::Values("NUL", "\\\\.\\NUL"));

} // namespace
