// How ATR files are created and read on a POSIX host: permissions, links, devices and
// streams that cannot seek.

#include "common/ErrorObject.h"
#include "imageformat/AtrUtils.h"
#include "support/CliPosix.h"
#include "transfer/AtrTestSupport.h"
#include "transfer/BackupSettings.h"
#include "transfer/CopyEngine.h"
#include "transfer/PartitionCommands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace atrtest;

namespace {

// Gives each test a partition of 16 patterned sectors and an empty temporary directory. The tests
// back up partition 2 to some path and compare the file with MakeAtr(eSD, 16), then look at what
// happened to the file's mode, owner or directory.
class CopyEngineFiles : public ::testing::Test {
protected:
    void SetUp() override {
        t = PartitionDisk(false, eSD, false, 16, place);
        // Partition sectors count from 1, and each gets a pattern made from its number, so a
        // swapped or missing sector shows in the comparison.
        for (unsigned i = 1; i <= 16; i++) {
            ASSERT_TRUE(t.disk->WritePartitionSector(2, i, eSD, AtrSectorPattern(eSD, i).data()));
        }
    }

    bool Backup(const std::string& path, std::string& out) {
        bool ok = false;
        out = Captured(
            [&] { ok = CopyDiskToAtr(*t.disk, true, 2, eSD, 16, path.c_str(), BackupSettings()); });
        return ok;
    }

    static unsigned Mode(const std::string& path) {
        struct stat info;
        // The failure value lies outside 07777, so it cannot equal a mode that a test expects.
        return stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0xFFFFu;
    }

    // The backup as a user without privileges: in a child process that gives up root when
    // the tests run as root. The child's output comes back through a pipe.
    bool BackupUnprivileged(const std::string& path, std::string& out) {
        // Without root there are no rights to give up, so the backup runs in this process.
        if (geteuid() != 0) {
            return Backup(path, out);
        }
        int channel[2];
        if (pipe(channel) != 0) {
            return false;
        }
        // The child works on its own copy of memory, so nothing it sets reaches the parent. The
        // text travels through the pipe and the result as the exit status.
        const pid_t pid = fork();
        if (pid == 0) {
            close(channel[0]);
            // The group has to change first: once the user id is given up, the process may no
            // longer change its group.
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                _exit(2);
            }
            std::string text;
            const bool ok = Backup(path, text);
            const ssize_t written = write(channel[1], text.data(), text.size());
            // Leaves with _exit so that the child does not return into the test and run the
            // fixture's cleanup a second time. Status 1 covers a failed backup as well as output
            // that was not passed on whole.
            _exit(ok && written == ssize_t(text.size()) ? 0 : 1);
        }
        // The parent's copy of the writing end must be closed, or the read below would never see
        // the end of the stream.
        close(channel[1]);
        out.clear();
        char buffer[4096];
        ssize_t n;
        // Reads to the end before waiting; a child with more output than the pipe holds would
        // otherwise block while the parent waits for it.
        while ((n = read(channel[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, size_t(n));
        }
        close(channel[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal counts as a failed backup too.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Serves as both user and group id for the child that gives up root.
    static constexpr uid_t kNobody = 65534;

    PartitionPlace place;
    TestDisk t;
    TempDir dir;
};

// A file that the user could not open for writing is not replaced either.
TEST_F(CopyEngineFiles, WriteProtectedFileIsRefused) {
    // Everyone may create files in the directory, so the refusal can only come from the mode of
    // the file itself.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const std::string path = dir.File("old.atr");
    WriteFileBytes(path, Bytes(10, 1));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The file goes to the user the child becomes, so even its owner is refused while the mode is
    // 0444.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
    std::string out;
    EXPECT_FALSE(BackupUnprivileged(path, out));
    EXPECT_EQ(out, "writing partition 2 to " + path + ": " + std::strerror(EACCES) +
                       "\ncannot create " + path + "\n");
    EXPECT_TRUE(BytesEqual(Bytes(10, 1), ReadFileBytes(path)));
    EXPECT_EQ(Mode(path), 0444u);
}

// Where no temporary file can be made, a writable file is written in place.
TEST_F(CopyEngineFiles, WritableFileInADirectoryTheUserCannotWrite) {
    const std::string path = dir.File("old.atr");
    WriteFileBytes(path, Bytes(10, 1));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // Under root the directory stays root's and 0755 shuts out the child's user. Otherwise the
    // tester owns the directory, and 0555 takes away the owner's own right to write.
    ASSERT_EQ(chmod(dir.Path().c_str(), geteuid() == 0 ? 0755 : 0555), 0);
    std::string out;
    const bool ok = BackupUnprivileged(path, out);
    // Writing is allowed again before the checks, so that the directory can be emptied afterwards
    // whatever their result.
    chmod(dir.Path().c_str(), 0700);
    EXPECT_TRUE(ok) << out;
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes(path)));
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"old.atr"});
}

// Names up to the longest the file system takes, new or replacing a file.
TEST_F(CopyEngineFiles, LongestNamesAreWritten) {
    for (const size_t length : {249u, 255u}) {
        for (const bool existing : {false, true}) {
            // The extension counts towards the length: 255 is 251 letters and ".atr".
            const std::string name = std::string(length - 4, 'n') + ".atr";
            const std::string path = dir.File(name);
            if (existing) {
                WriteFileBytes(path, Bytes(10, 1));
            }
            std::string out;
            EXPECT_TRUE(Backup(path, out)) << length << ": " << out;
            EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes(path))) << length;
            EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{name});
            // Each round must start with an empty directory, because the listing above expects
            // exactly one name.
            std::remove(path.c_str());
        }
    }
}

// The replaced file keeps its owner, group and mode (what writing it in place did).
TEST_F(CopyEngineFiles, ReplacedFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    const std::string path = dir.File("old.atr");
    WriteFileBytes(path, Bytes(10, 1));
    // The group differs from the user id, so mixing up the two would be noticed.
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody + 1), 0);
    // Set after chown, which may clear the set-group-ID bit that this mode includes.
    ASSERT_EQ(chmod(path.c_str(), 02640), 0);
    std::string out;
    EXPECT_TRUE(Backup(path, out)) << out;
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_gid, kNobody + 1);
    EXPECT_EQ(info.st_mode & 07777, 02640u);
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes(path)));
}

// A new file should get 0666 less the umask: with 027 that leaves 0640.
TEST_F(CopyEngineFiles, NewFileGetsThePermissionsOfAnyCreatedFile) {
    const mode_t previous = umask(027);
    std::string out;
    const bool ok = Backup(dir.File("new.atr"), out);
    // The umask belongs to the whole process, so it is put back before anything else creates
    // files.
    umask(previous);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(Mode(dir.File("new.atr")), 0640u);
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes(dir.File("new.atr"))));
}

TEST_F(CopyEngineFiles, ReplacedFileKeepsItsPermissions) {
    const std::string path = dir.File("old.atr");
    WriteFileBytes(path, Bytes(10, 1));
    // An unusual mode on purpose: a freshly created file under the common umask 022 would have
    // 0644, so 0604 shows that the old mode was carried over.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    std::string out;
    EXPECT_TRUE(Backup(path, out)) << out;
    EXPECT_EQ(Mode(path), 0604u);
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes(path)));
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"old.atr"});
}

TEST_F(CopyEngineFiles, ThroughASymbolicLinkTheLinkedFileIsReplaced) {
    ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
    const std::string real = dir.File("real/disk.atr");
    WriteFileBytes(real, Bytes(10, 1));
    // The target is relative to the directory of the link, not to the working directory of the
    // tests.
    ASSERT_EQ(symlink("real/disk.atr", dir.File("link.atr").c_str()), 0);
    std::string out;
    EXPECT_TRUE(Backup(dir.File("link.atr"), out)) << out;
    struct stat info;
    // lstat looks at the link itself; stat would follow it and could not tell whether a regular
    // file had taken its place.
    ASSERT_EQ(lstat(dir.File("link.atr").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes(real)));
    EXPECT_EQ(DirectoryEntries(dir.File("real")), std::vector<std::string>{"disk.atr"});
}

// A backup never goes to a device, directly or through a link, before a sector is read.
TEST_F(CopyEngineFiles, ADeviceIsRefused) {
    ASSERT_EQ(symlink("/dev/null", dir.File("link.atr").c_str()), 0);
    for (const std::string& path :
         {std::string("/dev/full"), std::string("/dev/null"), dir.File("link.atr")}) {
        SCOPED_TRACE(path);
        std::string out;
        // Remembers the read count so that the check below can prove the refusal came before the
        // partition was touched.
        const unsigned reads = t.raw->fReads;
        EXPECT_FALSE(Backup(path, out));
        EXPECT_EQ(out, "writing partition 2 to " + path + ": " + path +
                           " is a device\ncannot create " + path + "\n");
        EXPECT_EQ(t.raw->fReads, reads);
    }
    struct stat info;
    // The device node must still be a character device; a backup that replaced its target by
    // renaming would have left a regular file here.
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// Opening a FIFO for reading normally waits for a writer, so the time limit catches code that
// opens the path before looking at its type. The directory covers a path that exists but holds no
// file data. In both cases the disk must see no write.
TEST(AtrInputFiles, AnythingButARegularFileIsRefusedAtOnce) {
    PartitionPlace place;
    TestDisk t = PartitionDisk(false, eSD, false, 16, place);
    TempDir dir;
    const std::string fifo = dir.File("pipe.atr");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string directory = dir.File("folder.atr");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    PipeWriterOnce writer(fifo);
    for (const std::string& path : {fifo, directory}) {
        bool ok = true;
        const auto start = std::chrono::steady_clock::now();
        const std::string out =
            Captured([&] { ok = WritePartition(*t.disk, 2, path.c_str(), false); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "writing " + path + " to partition 2: not a regular file\ncannot open " +
                           path + "\n");
        EXPECT_EQ(t.raw->fWrites, 0u);
    }
}

TEST(AtrHeaderStream, AStreamThatCannotSeekIsRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const Bytes atr = MakeAtr(eSD, 1);
    // The small image fits into the pipe's buffer, so this write finishes although nobody is
    // reading yet.
    ASSERT_EQ(write(fds[1], atr.data(), atr.size()), ssize_t(atr.size()));
    // With the writing end closed, a reader gets the end of the stream instead of waiting for
    // more.
    close(fds[1]);
    FILE* f = fdopen(fds[0], "rb");
    ASSERT_TRUE(f);
    unsigned sectors = 0;
    Density density = eInvalidDensity;
    SectorLayout layout;
    try {
        ReadAtrHeader(f, sectors, density, layout, false);
        // Reached only when ReadAtrHeader returns without throwing.
        ADD_FAILURE() << "a pipe was accepted";
    } catch (const ErrorObject& e) {
        EXPECT_STREQ(e.GetErrorMessage(), "seeking to end of file failed");
    }
    // Also closes the reading end of the pipe, which fdopen handed over to the stream.
    std::fclose(f);
}

} // namespace
