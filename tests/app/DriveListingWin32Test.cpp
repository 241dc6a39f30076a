/*
 * Checks the text of the Windows drive listing in two ways. The parameterised suite hands
 * PrintDriveGeometry made-up geometries and compares the captured output with an exact line, so
 * the arithmetic and the 32-bit limits are covered without a real drive. The other test runs
 * ListDrives on whatever drives the host has and reads the captured output line by line, holding
 * it to the format, the numbering and the returned status.
 */
#include "app/DriveListingWin32.h"
#include "app/DriveListing.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

struct DriveLineCase {
    const char* name;
    LONGLONG cylinders;
    DWORD heads;
    DWORD sectors;
    DWORD bytes;
    const char* line;
};

class Win32DriveGeometry : public ::testing::TestWithParam<DriveLineCase> {};

// The first case gives 1024 * 255 * 63 * 512 = 8422686720 bytes, which is 8032.5MB and prints as
// 8032. In the third, 2^32 * 256 * 2048 bytes are 2^31MB, one more than a signed 32-bit number
// holds, so the line shows -2147483648.
TEST_P(Win32DriveGeometry, PrintsChsAndRoundedDownMegabytes) {
    const DriveLineCase& c = GetParam();
    DISK_GEOMETRY geometry = {};
    geometry.Cylinders.QuadPart = c.cylinders;
    geometry.MediaType = FixedMedia;
    geometry.TracksPerCylinder = c.heads;
    geometry.SectorsPerTrack = c.sectors;
    geometry.BytesPerSector = c.bytes;
    testing::internal::CaptureStdout();
    PrintDriveGeometry(geometry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
}

// Sizes and cylinder counts are shown as the low 32 bits of the numbers, read as signed.
INSTANTIATE_TEST_SUITE_P(
    Win32, Win32DriveGeometry,
    ::testing::Values(DriveLineCase{"EightGigabytes", 1024, 255, 63, 512,
                                    "1024/255/63 C/H/S, 8032MB\n"},
                      DriveLineCase{"CylindersBeyond32Bits", 0x100000000ll, 1, 1, 512,
                                    "0/1/1 C/H/S, 2097152MB\n"},
                      DriveLineCase{"MegabytesBeyond31Bits", 0x100000000ll, 256, 1, 2048,
                                    "0/256/1 C/H/S, -2147483648MB\n"},
                      DriveLineCase{"HighCylinderCount", 0x80000001ll, 1, 1, 512,
                                    "-2147483647/1/1 C/H/S, 1048576MB\n"}),
    [](const testing::TestParamInfo<DriveLineCase>& param) { return param.param.name; });

// What drives the host has is not known here; the listing must still keep its format:
// consecutive drive numbers from 0, each with a geometry or the failure text, and a
// status that matches how it ended.
TEST(Win32DriveListing, ListsConsecutiveDrivesInTheListingFormat) {
    testing::internal::CaptureStdout();
    const int status = ListDrives();
    const std::string output = testing::internal::GetCapturedStdout();

    const std::regex drive(R"(\\\\\.\\PhysicalDrive(\d+): )"
                           R"((-?\d+/-?\d+/-?\d+ C/H/S, -?\d+MB|reading drive geometry failed))");
    std::istringstream lines(output);
    std::string line;
    // The number the next drive line must have, and the number an open error must name.
    int next = 0;
    bool endedWithError = false;
    while (std::getline(lines, line)) {
        ASSERT_FALSE(endedWithError) << "output after the error line: " << line;
        std::smatch match;
        if (std::regex_match(line, match, drive)) {
            EXPECT_EQ(std::stoi(match[1]), next) << line;
            next++;
            continue;
        }
        // A line that is no drive line may only be one of these two texts, and the loop lets
        // nothing follow it.
        const bool adminError = line == "error - need admin privileges to access phyiscal drives!";
        const bool openError = line == "error opening \\\\.\\PhysicalDrive" + std::to_string(next);
        EXPECT_TRUE(adminError || openError) << "unexpected line: " << line;
        endedWithError = true;
    }
    EXPECT_EQ(status, endedWithError ? 1 : 0) << output;
    // getline also returns a last line that has no newline, so the newline is checked on the whole
    // output.
    EXPECT_TRUE(output.empty() || output.back() == '\n') << output;
}

} // namespace
