// How ATR files are created and read on a POSIX host: permissions, links, devices and
// streams that cannot seek.

#include "atr/AtrTestSupport.h"
#include "atr/AtrUtils.h"
#include "atr/BackupSettings.h"
#include "atr/CopyEngine.h"
#include "common/ErrorObject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace atrtest;

namespace {

// Each test starts with sectors 1 to 16 of partition 2 holding AtrSectorPattern, so a correct
// backup equals MakeAtr(eSD, 16).
class CopyEngineFiles : public ::testing::Test {
protected:
    void SetUp() override {
        t = PartitionDisk(false, eSD, false, 16, place);
        for (unsigned i = 1; i <= 16; i++) {
            ASSERT_TRUE(t.disk->WritePartitionSector(2, i, eSD, AtrSectorPattern(eSD, i).data()));
        }
    }

    // Returns the result of the copy and leaves what it printed in out, replacing the text of an
    // earlier call.
    bool Backup(const std::string& path, std::string& out) {
        bool ok = false;
        out = Captured(
            [&] { ok = CopyDiskToAtr(*t.disk, true, 2, eSD, 16, path.c_str(), BackupSettings()); });
        return ok;
    }

    // The mask limits a real mode to 07777, so 0xFFFF for a path that stat cannot read never
    // equals an expected mode.
    static unsigned Mode(const std::string& path) {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0xFFFFu;
    }

    PartitionPlace place;
    TestDisk t;
    TempDir dir;
};

TEST_F(CopyEngineFiles, NewFileGetsThePermissionsOfAnyCreatedFile) {
    // The umask belongs to the whole process, so it is put back before anything is checked. A file
    // created with 0666 gets 0666 & ~027 = 0640.
    const mode_t previous = umask(027);
    std::string out;
    const bool ok = Backup(dir.File("new.atr"), out);
    umask(previous);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(Mode(dir.File("new.atr")), 0640u);
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes(dir.File("new.atr"))));
}

TEST_F(CopyEngineFiles, ReplacedFileKeepsItsPermissions) {
    const std::string path = dir.File("old.atr");
    WriteFileBytes(path, Bytes(10, 1));
    // 0604 is not what a common umask leaves: 022 would give 0644. A new file put in place of the
    // old one without copying its mode would show.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    std::string out;
    EXPECT_TRUE(Backup(path, out)) << out;
    EXPECT_EQ(Mode(path), 0604u);
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes(path)));
    // A temporary file left beside the result would appear in this listing.
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"old.atr"});
}

TEST_F(CopyEngineFiles, ThroughASymbolicLinkTheLinkedFileIsReplaced) {
    ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
    const std::string real = dir.File("real/disk.atr");
    WriteFileBytes(real, Bytes(10, 1));
    // A relative target is resolved from the directory of the link, not from the current
    // directory.
    ASSERT_EQ(symlink("real/disk.atr", dir.File("link.atr").c_str()), 0);
    std::string out;
    EXPECT_TRUE(Backup(dir.File("link.atr"), out)) << out;
    struct stat info;
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat(dir.File("link.atr").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes(real)));
    EXPECT_EQ(DirectoryEntries(dir.File("real")), std::vector<std::string>{"disk.atr"});
}

TEST_F(CopyEngineFiles, ADeviceIsWrittenInPlaceAndAFullOneFails) {
    std::string out;
    EXPECT_FALSE(Backup("/dev/full", out));
    // The failure is reported after the progress has reached 100%, so the full progress text comes
    // first.
    EXPECT_EQ(out, "writing partition 2 to /dev/full: " + FullProgress(10) +
                       " error writing ATR file\n");
    struct stat info;
    ASSERT_EQ(stat("/dev/full", &info), 0);
    // A replacement by renaming would have left a regular file under this path.
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_TRUE(Backup("/dev/null", out)) << out;
}

TEST(AtrHeaderStream, AStreamThatCannotSeekIsRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const Bytes atr = MakeAtr(eSD, 1);
    // Nobody reads the pipe yet, so the image must fit in its buffer or this write would block;
    // one sector does.
    ASSERT_EQ(write(fds[1], atr.data(), atr.size()), ssize_t(atr.size()));
    close(fds[1]);
    // The stream takes over the read end, so the fclose below closes the descriptor too.
    FILE* f = fdopen(fds[0], "rb");
    ASSERT_TRUE(f);
    unsigned sectors = 0;
    Density density = eInvalidDensity;
    SectorLayout layout;
    try {
        ReadAtrHeader(f, sectors, density, layout, false);
        ADD_FAILURE() << "a pipe was accepted";
    } catch (const ErrorObject& e) {
        EXPECT_STREQ(e.GetErrorMessage(), "seeking to end of file failed");
    }
    std::fclose(f);
}

} // namespace
