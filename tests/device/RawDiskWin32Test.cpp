/*
 * Checks RawDiskWin32 against real files and devices of the running system. Its sector arithmetic
 * is tested alone on made-up geometries, and the shared RawDiskContract tests run on it twice,
 * once constructed directly and once through OpenRawDisk. The remaining tests cover what is
 * particular to Windows: the error texts printed before a FileOpenError, exclusive use of an image
 * file, read-only files, and devices without a size. Expected messages are built with
 * SystemErrorText, so they follow the language of the system.
 */
#include "device/RawDiskWin32.h"
#include "common/ErrorObject.h"
#include "common/RCPtr.h"
#include "device/RawDiskContract.h"
#include "host/SystemErrorWin32.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <cstdint>
#include <string>

namespace {

// Starts from a zeroed structure, so no field reaches the code under test uninitialised.
DISK_GEOMETRY Geometry(LONGLONG cylinders, DWORD heads, DWORD sectors, DWORD bytes) {
    DISK_GEOMETRY geometry = {};
    geometry.Cylinders.QuadPart = cylinders;
    geometry.MediaType = FixedMedia;
    geometry.TracksPerCylinder = heads;
    geometry.SectorsPerTrack = sectors;
    geometry.BytesPerSector = bytes;
    return geometry;
}

struct GeometryCase {
    const char* name;
    DISK_GEOMETRY geometry;
    unsigned sectors;
};

class Win32RawDiskGeometry : public ::testing::TestWithParam<GeometryCase> {};

// The count is cylinders * heads * sectors per track, cut to 32 bits: 1024 * 16 * 63 = 1032192. In
// the large case 16777216 * 255 * 63 is 2^24 * 16065; modulo 2^32 that leaves 2^24 * 193 =
// 3238002688. The sector size has no part in it, so 4096 gives the same count as 512.
TEST_P(Win32RawDiskGeometry, CountsWholeCylindersInThirtyTwoBits) {
    EXPECT_EQ(RawDiskWin32::SectorsFromGeometry(GetParam().geometry), GetParam().sectors);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, Win32RawDiskGeometry,
    ::testing::Values(GeometryCase{"Plain", Geometry(1024, 16, 63, 512), 1032192u},
                      GeometryCase{"BytesPerSectorIgnored", Geometry(1024, 16, 63, 4096), 1032192u},
                      GeometryCase{"LowBitsOfALargeProduct", Geometry(16777216, 255, 63, 512),
                                   3238002688u}),
    [](const testing::TestParamInfo<GeometryCase>& param) { return param.param.name; });

// The tests themselves come with RawDiskContract.h; this only supplies the backends, each a name
// and a function that opens a path. A new way of opening a disk is put under the same tests by
// adding an entry here.
INSTANTIATE_TEST_SUITE_P(Win32, RawDiskContract,
                         ::testing::Values(RawDiskBackend{"RawDiskWin32",
                                                          [](const char* path) -> RawDisk* {
                                                              // The lambda states its return type because it would
                                                              // otherwise be deduced as RawDiskWin32*.
                                                              return new RawDiskWin32(path);
                                                          }},
                                           RawDiskBackend{"OpenRawDisk",
                                                          [](const char* path) {
                                                              return OpenRawDisk(
                                                                  path, RawDisk::eReadWrite);
                                                          }}),
                         RawDiskBackendName);

class Win32RawDiskImage : public ::testing::Test {
protected:
    TempDir fDir;
    // Uses fDir, so it has to be declared after it: members are initialised in the order of their
    // declaration.
    std::string fPath = fDir.File("disk.img");
};

TEST_F(Win32RawDiskImage, MissingPathPrintsTheReasonThenThrows) {
    const std::string missing = fDir.File("missing.img");
    testing::internal::CaptureStdout();
    try {
        RawDiskWin32 disk(missing.c_str());
        // Reached only when the constructor does not throw, which would otherwise let the test go
        // on to the output check without a word about the real failure.
        ADD_FAILURE() << "opened a missing file";
    } catch (const FileOpenError& error) {
        EXPECT_EQ(std::string(error.GetErrorMessage()), "error opening " + missing);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), SystemErrorText(ERROR_FILE_NOT_FOUND) + "\n");
}

// Two runs on one image file would both write it; the second is refused while the
// first holds it, and gets it once the first has let go.
TEST_F(Win32RawDiskImage, ImageFileIsHeldExclusivelyWhileOpen) {
    WriteFileBytes(fPath, Bytes(2 * 512, 0));
    {
        // The inner block limits the life of this disk: its end closes the file, and only then can
        // the file be opened again below.
        RawDiskWin32 first(fPath.c_str());
        testing::internal::CaptureStdout();
        try {
            RawDiskWin32 second(fPath.c_str());
            ADD_FAILURE() << "opened an image file twice";
        } catch (const FileOpenError& error) {
            EXPECT_EQ(std::string(error.GetErrorMessage()), "error opening " + fPath);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  SystemErrorText(ERROR_SHARING_VIOLATION) +
                      " (the image file is in use by another program)\n");
    }
    RawDiskWin32 again(fPath.c_str());
    // Two sectors for the 1024 bytes written above: the file is not only opened again but also
    // usable.
    EXPECT_EQ(again.GetNumberOfSectors(), 2u);
}

// A read-only file is read; every write is refused with the reason.
TEST_F(Win32RawDiskImage, ReadOnlyImageOpensButRefusesWrites) {
    WriteFileBytes(fPath, Bytes(2 * 512, 0x22));
    ASSERT_TRUE(SetFileAttributesA(fPath.c_str(), FILE_ATTRIBUTE_READONLY));
    // Tries whether the attribute has any effect for this user. If the file can be opened for
    // writing regardless, there is no refusal to observe and the test is skipped.
    const HANDLE writable =
        CreateFileA(fPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (writable != INVALID_HANDLE_VALUE) {
        CloseHandle(writable);
        // The attribute is taken off again on both ways out, because Windows does not delete a
        // read-only file and the temporary directory has to be removed.
        SetFileAttributesA(fPath.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this user may write a read-only file";
    }
    {
        // The disk is closed at the end of this block, before the file is read back for the
        // comparison.
        RawDiskWin32 disk(fPath.c_str());
        Bytes buffer(512, 0);
        EXPECT_TRUE(disk.ReadSector(1, buffer.data()));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(disk.WriteSector(1, SectorPattern(1).data()));
        // The reason from the system comes first and the line naming the sector second.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  SystemErrorText(ERROR_ACCESS_DENIED) + "\nwriting sector 1 failed\n");
    }
    SetFileAttributesA(fPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(BytesEqual(Bytes(2 * 512, 0x22), ReadFileBytes(fPath)));
}

// A device that is neither a drive nor a plain file has no size: the geometry message
// carries the system's error code. So has a path in the device namespace.
class Win32RawDiskDevice : public ::testing::TestWithParam<const char*> {};

// Opening the device succeeds; it is asking for the size that fails, and this yields 0 and a
// message instead of an exception.
TEST_P(Win32RawDiskDevice, SizeOfACharacterDeviceIsUnknown) {
    RawDiskWin32 disk(GetParam());
    testing::internal::CaptureStdout();
    EXPECT_EQ(disk.GetNumberOfSectors(), 0u);
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string prefix = "getting size of disk drive failed: ";
    EXPECT_EQ(output.compare(0, prefix.size(), prefix), 0) << output;
    EXPECT_EQ(output.back(), '\n');
    // The error text depends on the system, so only its presence is required: the output must be
    // longer than the prefix and the line end together.
    EXPECT_GT(output.size(), prefix.size() + 1) << output;
}

INSTANTIATE_TEST_SUITE_P(Win32, Win32RawDiskDevice, ::testing::Values("NUL", "\\\\.\\NUL"));

} // namespace
