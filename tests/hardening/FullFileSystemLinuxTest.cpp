// Commands that write a host file, against a file system that is full: a 64 KiB tmpfs
// where the program's temporary file itself runs out of room (root only). The run ends
// with a message and status 1, the disk is not touched, and an earlier file of the same
// name is intact. A link to /dev/full is a device, which no backup is written to.

#include "hardening/HardeningSupport.h"

#include "common/RCPtr.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct FullCase {
    const char* name;
    std::vector<std::string> args;
};

// The first file each of them writes is larger than 64 KiB.
std::vector<FullCase> Cases() {
    return {
        {"BackupPartition", {"dev", "-p", "2", "-b", "out.atr"}},
        {"BackupAllPartitions", {"dev", "-p", "1", "-B"}},
        {"BackupImage", {"dev", "-i", "2", "-b", "out.atr"}},
        {"BackupAllImages", {"dev", "-i", "1", "-B"}},
    };
}

void PrintTo(const FullCase& c, std::ostream* out) {
    *out << c.name;
}

const Bytes kEarlier(1024, 0xEE);

// A tmpfs of 64 KiB mounted on a directory for the life of the object.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string& dir) : fDir(dir) {
        fs::create_directory(dir);
        fMounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        fError = errno;
    }
    ~SmallTmpfs() {
        if (fMounted) {
            umount2(fDir.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return fMounted; }
    int Error() const { return fError; }

private:
    std::string fDir;
    bool fMounted = false;
    int fError = 0;
};

class HardeningFullFileSystem : public ::testing::TestWithParam<FullCase> {};

TEST_P(HardeningFullFileSystem, TemporaryFileRunsOutOfRoom) {
    const FullCase& c = GetParam();
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    TempDir dir;
    SmallTmpfs full(dir.File("full"));
    if (!full.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(full.Error());
    }
    const std::string work = dir.File("full");
    // Every name a run of these commands could write holds an earlier file.
    const DirectoryState before = {
        {"out.atr", kEarlier}, {"partition1.atr", kEarlier}, {"GAME.atr", kEarlier}};
    SetDirectory(work, before);
    const Bytes original = MatrixChsDisk();
    RCPtr<FaultyDisk> disk(new FaultyDisk(original));
    const MatrixRunResult run = RunWithDisk(disk, c.args, work);

    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(" error writing ATR file\n"), std::string::npos) << run.output;
    EXPECT_TRUE(BytesEqual(original, disk->fData));
    // The earlier files are intact and no temporary file is left.
    EXPECT_EQ(ReadDirectory(work), before);
}

TEST_P(HardeningFullFileSystem, LinkToDevFullIsRefused) {
    const FullCase& c = GetParam();
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    TempDir dir;
    for (const char* name : {"out.atr", "partition1.atr", "GAME.atr"}) {
        fs::create_symlink("/dev/full", dir.File(name));
    }
    const Bytes original = MatrixChsDisk();
    RCPtr<FaultyDisk> disk(new FaultyDisk(original));
    const MatrixRunResult run = RunWithDisk(disk, c.args, dir.Path());

    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(" is a device\ncannot create "), std::string::npos) << run.output;
    EXPECT_TRUE(BytesEqual(original, disk->fData));
    // The links and the device are still there, and nothing was added beside them.
    struct stat info;
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    size_t entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path())) {
        EXPECT_TRUE(entry.is_symlink()) << entry.path();
        entries++;
    }
    EXPECT_EQ(entries, 3u);
}

INSTANTIATE_TEST_SUITE_P(Hardening, HardeningFullFileSystem, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FullCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
