/*
 * Runs ListDrives against a made-up directory tree and checks its return status, the text it
 * prints and the entries it hands back. The fixture builds empty roots before each test, tests add
 * devices to them, and List captures standard output into fOutput for comparison. Two hooks in the
 * shared fRoots steer the run: one answers the geometry query from the node's content, the other
 * replaces the open so that a chosen errno can be returned. Devices and hooks must therefore be
 * set before List is called. The parameterized suite at the end reuses the fixture for failures to
 * open a node.
 */
#include "app/DriveListingLinux.h"

#include "report/Payload.h"
#include "support/Bytes.h"
#include "support/JsonSchema.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory tree standing in for /sys/block and /dev: each device has a size file in
// 512-byte units, and a regular file as its node. The stand-in geometry query reports
// the "heads sectors" written in the node, so that every line of the listing can be set.
class DriveListingTree : public ::testing::Test {
protected:
    void SetUp() override {
        fRoots.fSysBlock = fDir.File("sys-block");
        fRoots.fDev = fDir.File("dev");
        ASSERT_EQ(mkdir(fRoots.fSysBlock.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(fRoots.fDev.c_str(), 0755), 0);
        fRoots.fGetGeometry = GeometryFromNode;
    }

    // node: the node's content, or nullptr for a device without a node.
    void AddDevice(const std::string& name, const std::string& size, const char* node,
                   const std::string& nodePath = "") {
        const std::string dir = fRoots.fSysBlock + "/" + name;
        // Fails when a name is added twice. The assertion leaves only this helper, so the test
        // itself goes on.
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        WriteFileBytes(dir + "/size", Bytes(size.begin(), size.end()));
        // An empty string still creates a node, one that opens but holds no geometry; only nullptr
        // leaves it out.
        if (node) {
            const std::string text = node;
            WriteFileBytes(fRoots.fDev + "/" + (nodePath.empty() ? name : nodePath),
                           Bytes(text.begin(), text.end()));
        }
    }

    std::string Dev(const std::string& name) const { return fRoots.fDev + "/" + name; }

    int List() {
        testing::internal::CaptureStdout();
        const int status = ListDrives(fRoots);
        fOutput = testing::internal::GetCapturedStdout();
        return status;
    }

    static bool GeometryFromNode(int fd, unsigned& heads, unsigned& sectorsPerTrack) {
        // O_RDONLY is one value of the access mode field, not a flag bit, so the mode is masked
        // out and compared.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY) << "device opened for writing";
        // Zero filling and reading one byte less than the size keep the text terminated for
        // sscanf.
        char text[32] = {};
        if (pread(fd, text, sizeof(text) - 1, 0) <= 0) {
            return false;
        }
        // "0 0" counts as a successful query with zero geometry, unlike an empty node, which fails
        // above.
        return std::sscanf(text, "%u %u", &heads, &sectorsPerTrack) == 2;
    }

    TempDir fDir;
    DriveListingRoots fRoots;
    std::string fOutput;
};

TEST_F(DriveListingTree, ListsTheDisksByName) {
    AddDevice("sdb", "16450560\n", "255 63"); // 8422686720 bytes
    // 1032692 / (16 * 63) leaves 1024 whole cylinders and 500 sectors over, which the listing
    // drops.
    AddDevice("sda", "1032692\n", "16 63");   // past the last whole cylinder
    AddDevice("loop0", "0\n", nullptr);       // no backing file: not listed, not opened
    AddDevice("sdc", "2048\n", "0 0");        // the kernel knows no geometry
    // The '!' in the sysfs name stands for a '/' in the node's path, so the subdirectory must
    // exist before the node is written.
    ASSERT_EQ(mkdir(Dev("cciss").c_str(), 0755), 0);
    AddDevice("cciss!c0d0", "4096\n", "1 32", "cciss/c0d0");
    const Bytes node = ReadFileBytes(Dev("sdb"));

    EXPECT_EQ(List(), 0);
    // The order is by path, not the order of adding. For sdb, 16450560 / (255 * 63) = 1024
    // cylinders, and 8422686720 / 1048576 is cut to 8032MB.
    EXPECT_EQ(fOutput, Dev("cciss/c0d0") + ": 128/1/32 C/H/S, 2MB\n" + Dev("sda") +
                           ": 1024/16/63 C/H/S, 504MB\n" + Dev("sdb") +
                           ": 1024/255/63 C/H/S, 8032MB\n" + Dev("sdc") +
                           ": reading drive geometry failed\n");
    EXPECT_TRUE(BytesEqual(node, ReadFileBytes(Dev("sdb"))));
}

// --json: the drives as data, with the numbers and paths of the text lines.
TEST_F(DriveListingTree, DataHoldsTheNumbersOfTheLines) {
    AddDevice("sdb", "16450560\n", "255 63");
    AddDevice("sdc", "2048\n", "0 0");
    EXPECT_EQ(List(), 0);
    std::vector<DriveEntry> drives;
    testing::internal::CaptureStdout();
    // Given a vector, ListDrives fills it and prints nothing; the List call before supplies the
    // text to compare with.
    EXPECT_EQ(ListDrives(fRoots, &drives), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const Payload payload = Describe(drives);
    std::string lines;
    for (const auto& d : payload.fData) {
        lines += d["path"].get<std::string>() + ": ";
        // Stays as it is for sdc, whose geometry is 0 0, so both forms of line are rebuilt.
        char size[96] = "reading drive geometry failed";
        if (d["geometry"].get<bool>()) {
            std::snprintf(size, sizeof size, "%ld/%ld/%ld C/H/S, %ldMB", d["cylinders"].get<long>(),
                          d["heads"].get<long>(), d["sectors_per_track"].get<long>(),
                          d["megabytes"].get<long>());
        }
        lines += std::string(size) + "\n";
    }
    EXPECT_EQ(lines, fOutput);
    // The payload is wrapped in a complete document because the schema check takes a whole one;
    // the data sits under a key named after its kind.
    const Json document = {{"schema", 1},
                           {"program", "vuverorov"},
                           {"version", "1.0.0"},
                           {"device", nullptr},
                           {"results",
                            {{{"texts", {"--list"}},
                              {"kind", payload.fKind},
                              {"ok", true},
                              {"messages", Json::array()},
                              {payload.fKind, payload.fData}}}},
                           {"messages", Json::array()},
                           {"exit_status", 0}};
    EXPECT_TRUE(FollowsSchema(document.dump()));
}

TEST_F(DriveListingTree, GoesOnAfterAFailedGeometryQuery) {
    // The kernel's own query: a regular file has no disk geometry.
    fRoots.fGetGeometry = nullptr;
    AddDevice("sda", "1000\n", "");
    AddDevice("sdb", "1000\n", "");
    // A failed query costs only that drive its numbers: the next one is still listed and the
    // status stays 0.
    EXPECT_EQ(List(), 0);
    EXPECT_EQ(fOutput, Dev("sda") + ": reading drive geometry failed\n" + Dev("sdb") +
                           ": reading drive geometry failed\n");
}

TEST_F(DriveListingTree, EmptyHostListsNothing) {
    EXPECT_EQ(List(), 0);
    EXPECT_EQ(fOutput, "");
}

TEST_F(DriveListingTree, MissingBlockDeviceList) {
    // This path is never created, unlike the empty directory of the test above, which counts as
    // success.
    fRoots.fSysBlock = fDir.File("none");
    EXPECT_EQ(List(), 1);
    EXPECT_EQ(fOutput, "error opening " + fRoots.fSysBlock + "\n");
}

// sdb cannot be opened: the listing ends there, after sda's line.
struct OpenFailureCase {
    const char* label;
    int error; // injected errno; 0: sdb's node is missing
    bool denied;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const OpenFailureCase& c, std::ostream* os) {
    *os << c.label;
}

class DriveListingOpenFailure : public DriveListingTree,
                                public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(DriveListingOpenFailure, EndsTheListing) {
    const OpenFailureCase& c = GetParam();
    AddDevice("sda", "2016\n", "16 63");
    AddDevice("sdb", "2016\n", c.error ? "16 63" : nullptr);
    AddDevice("sdc", "2016\n", "16 63");
    const std::string failing = Dev("sdb");
    // Without root, removing all permission bits makes the real open fail with EACCES, so no hook
    // is needed.
    if (c.error == EACCES && geteuid() != 0) {
        ASSERT_EQ(chmod(failing.c_str(), 0), 0);
    } else if (c.error) {
        // Root opens any file: the refusal is injected at the open.
        const int error = c.error;
        // The lambda holds copies of the path and errno, and opens every other node normally, so
        // sda is still listed.
        fRoots.fOpen = [failing, error](const char* path) {
            if (failing == path) {
                errno = error;
                return -1;
            }
            return open(path, O_RDONLY);
        };
    }
    EXPECT_EQ(List(), 1);
    // sda has 2016 / (16 * 63) = 2 cylinders; its 1032192 bytes fall short of 1048576, hence 0MB.
    // No line for sdc shows that the listing stopped.
    EXPECT_EQ(fOutput, Dev("sda") + ": 2/16/63 C/H/S, 0MB\n" +
                           (c.denied ? "error - need admin privileges to access phyiscal drives!\n"
                                     : "error opening " + failing + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DriveListingOpenFailure,
                         ::testing::Values(OpenFailureCase{"AccessDenied", EACCES, true},
                                           OpenFailureCase{"NotPermitted", EPERM, true},
                                           OpenFailureCase{"NoDeviceNode", 0, false},
                                           OpenFailureCase{"NoMedium", ENOMEDIUM, false}),
                         [](const testing::TestParamInfo<OpenFailureCase>& p) {
                             // The label becomes part of the test's name, so it must be unique and
                             // hold only letters, digits or underscores.
                             return p.param.label;
                         });

} // namespace
