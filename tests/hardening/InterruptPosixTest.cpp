// Ctrl-C, SIGTERM and SIGHUP in the middle of a run: the run stops at the next sector
// boundary with a word about where, returns 128 + the signal, leaves no temporary file,
// and what was written before the signal reaches the device; the program then dies by the
// signal, so that the shell that started it sees the signal.

#include "hardening/HardeningSupport.h"

#include "common/RCPtr.h"
#include "filesystem/FsBuilders.h"
#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/CliPosix.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct SignalCase {
    const char* name;
    std::vector<std::string> args;
    DirectoryState existing; // host files that are there before the run
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

const Bytes kEarlier = {'E', 'A', 'R', 'L', 'I', 'E', 'R'};

std::vector<SignalCase> Cases() {
    return {
        {"BackupPartition", {"dev", "-p", "2", "-b", "out.atr"}, {{"out.atr", kEarlier}}},
        {"BackupAllPartitions", {"dev", "-p", "1", "-s", "12", "-B"}, {}},
        {"BackupImage", {"dev", "-i", "1", "-b", "out.atr"}, {{"out.atr", kEarlier}}},
        {"BackupAllImages", {"dev", "-i", "1", "-B"}, {}},
        {"WritePartition", {"dev", "-p", "2", "-w", "dd.atr"}, {}},
        {"WriteImage", {"dev", "-i", "3", "-w", "sd.atr"}, {}},
        // The catalogue is not stored after a signal.
        {"WriteImageManagerImage", {"dev", "-I", "-w", "sd.atr"}, {}},
        {"Movie", {"dev", "-m", "150", "video.bin", "audio.bin"}, {}},
        // Between texts: the run stops before the next one.
        {"ClearImageInfo", {"dev", "-e", "1-2", "-l"}, {}},
    };
}

DirectoryState Before(const SignalCase& c) {
    DirectoryState files = MatrixInputFiles();
    files.insert(c.existing.begin(), c.existing.end());
    return files;
}

// The matrix disk with the 720 sectors of 128 bytes of volume in partition 1, packed.
Bytes MatrixDiskWithVolume(MemorySectors& volume) {
    Bytes image = MatrixChsDisk();
    for (unsigned s = 1; s <= 720; s++) {
        Bytes data(volume.Sector(s), volume.Sector(s) + 128);
        data.resize(256, 0);
        const Bytes packed = PackSector(data);
        std::copy(packed.begin(), packed.end(), image.begin() + long(16 + s - 1) * 512);
    }
    return image;
}

class HardeningSignalMatrix : public ::testing::TestWithParam<SignalCase> {};

TEST_P(HardeningSignalMatrix, SignalInTheMiddleOfTheRun) {
    const SignalCase& c = GetParam();
    const Bytes original = MatrixChsDisk();
    TempDir dir;
    SetDirectory(dir.Path(), Before(c));
    RCPtr<FaultyDisk> clean(new FaultyDisk(original));
    const MatrixRunResult cleanRun = RunWithDisk(clean, c.args, dir.Path());
    ASSERT_EQ(cleanRun.status, 0) << cleanRun.output;
    const DirectoryState after = ReadDirectory(dir.Path());
    const std::vector<DiskAccess>& log = clean->fLog;
    ASSERT_GT(log.size(), 2u);

    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const DirectoryState before = Before(c);
        SetDirectory(dir.Path(), before);
        RCPtr<FaultyDisk> disk(new FaultyDisk(original));
        disk->fSignalAt = unsigned(log.size() / 2);
        disk->fSignal = signal;
        const MatrixRunResult run = RunWithDisk(disk, c.args, dir.Path());

        EXPECT_EQ(run.status, 128 + signal) << run.output;
        const bool transfer = run.output.find(" interrupted at sector ") != std::string::npos;
        EXPECT_TRUE(transfer || run.output.substr(run.output.size() - 12) == "interrupted\n")
            << run.output;
        EXPECT_EQ(run.output.find(" OK\n", run.output.find("interrupted")), std::string::npos)
            << run.output;
        // The run did what the whole run does, up to the sector it was at.
        ASSERT_LT(disk->fLog.size(), log.size()) << run.output;
        Bytes expected = original;
        for (size_t i = 0; i < disk->fLog.size(); i++) {
            const DiskAccess& access = log[i];
            EXPECT_EQ(disk->fLog[i].sector, access.sector);
            if (access.write) {
                std::copy(access.data.begin(), access.data.end(),
                          expected.begin() + long(access.sector) * 512);
            }
        }
        EXPECT_TRUE(BytesEqual(expected, disk->fData));
        EXPECT_GE(disk->fFlushes, 1u);

        // Every host file is as it was or as the complete run left it; no temporary file.
        ExpectAsBeforeOrComplete(dir.Path(), before, after);
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, HardeningSignalMatrix, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SignalCase>& p) {
                             return std::string(p.param.name);
                         });

// The catalogue store at the end is a few sectors and is not cut short: a signal in it
// leaves the whole catalogue, and the status still says that a signal came.
TEST(HardeningSignal, SignalDuringTheCatalogueStoreLetsItFinish) {
    const std::vector<std::string> args = {"dev", "-I", "-w", "sd.atr"};
    TempDir dir;
    SetDirectory(dir.Path(), MatrixInputFiles());
    RCPtr<FaultyDisk> clean(new FaultyDisk(MatrixChsDisk()));
    ASSERT_EQ(RunWithDisk(clean, args, dir.Path()).status, 0);
    RCPtr<FaultyDisk> disk(new FaultyDisk(MatrixChsDisk()));
    disk->fSignalAt = unsigned(clean->fLog.size());
    disk->fSignal = SIGINT;
    const MatrixRunResult run = RunWithDisk(disk, args, dir.Path());

    EXPECT_EQ(run.status, 130) << run.output;
    const std::string end = "writing Image Manager information: OK\n";
    EXPECT_EQ(run.output.substr(run.output.size() - end.size()), end) << run.output;
    EXPECT_TRUE(BytesEqual(clean->fData, disk->fData));
}

// -x stops at the file a signal comes in: that file is not extracted (no temporary file is
// left of it), the files before it are complete, and no file after it is begun.
TEST(HardeningSignal, ExtractionStopsAtTheFileTheSignalCameIn) {
    Dos2Builder dos(Dos2Builder::eDos2, 128, 720);
    for (unsigned i = 0; i < 3; i++) {
        dos.AddFile(std::string(1, char('A' + i)) + ".COM", Pattern(2000, i));
    }
    const Bytes image = MatrixDiskWithVolume(dos.Disk());
    TempDir dir;
    const std::string out = dir.File("out");
    const std::vector<std::string> args = {"dev", "-p", "1", "-x", "out"};
    RCPtr<FaultyDisk> clean(new FaultyDisk(image));
    const MatrixRunResult cleanRun = RunWithDisk(clean, args, dir.Path());
    ASSERT_EQ(cleanRun.status, 0) << cleanRun.output;
    const DirectoryState complete = ReadDirectory(out);
    ASSERT_EQ(complete.size(), 3u) << cleanRun.output;

    for (unsigned at = 1; at <= clean->fLog.size(); at++) {
        SCOPED_TRACE("signal in access " + std::to_string(at));
        std::filesystem::remove_all(out);
        RCPtr<FaultyDisk> disk(new FaultyDisk(image));
        disk->fSignalAt = at;
        disk->fSignal = SIGINT;
        const MatrixRunResult run = RunWithDisk(disk, args, dir.Path());

        EXPECT_EQ(run.status, 130) << run.output;
        EXPECT_NE(run.output.find("interrupted"), std::string::npos) << run.output;
        const DirectoryState extracted =
            std::filesystem::exists(out) ? ReadDirectory(out) : DirectoryState();
        EXPECT_LT(extracted.size(), complete.size()) << run.output;
        for (const auto& file : extracted) {
            ASSERT_EQ(complete.count(file.first), 1u) << file.first;
            EXPECT_TRUE(BytesEqual(complete.at(file.first), file.second)) << file.first;
        }
    }
}

// --add stops at the sector a signal comes in: the file being written is taken back (its
// sectors get their earlier bytes, the last one first) and no further file is begun. The
// files before it are on the volume, whole; the volume is exactly what adding only them
// makes, so the check finds it clean.
TEST(HardeningSignal, AddStopsPartWayAndTakesTheFileBack) {
    Dos2Builder dos(Dos2Builder::eDos2, 128, 720);
    const Bytes image = MatrixDiskWithVolume(dos.Disk());
    TempDir dir;
    const std::vector<std::string> files = {"a.bin", "b.bin", "c.bin"};
    for (unsigned i = 0; i < files.size(); i++) {
        WriteFileBytes(dir.File(files[i]), Pattern(2000, i));
    }
    // The disk after adding the first n files, n = 0..3.
    std::vector<Bytes> added = {image};
    for (size_t n = 1; n <= files.size(); n++) {
        std::vector<std::string> args = {"dev", "-p", "1", "--add"};
        args.insert(args.end(), files.begin(), files.begin() + long(n));
        RCPtr<FaultyDisk> clean(new FaultyDisk(image));
        ASSERT_EQ(RunWithDisk(clean, args, dir.Path()).status, 0);
        added.push_back(clean->fData);
    }
    const std::vector<std::string> args = {"dev", "-p", "1", "--add", "a.bin", "b.bin", "c.bin"};
    RCPtr<FaultyDisk> clean(new FaultyDisk(image));
    ASSERT_EQ(RunWithDisk(clean, args, dir.Path()).status, 0);

    const auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            n++;
        }
        return n;
    };
    std::set<size_t> stoppedIn; // the files that a signal stopped part-way
    for (unsigned at = 1; at <= clean->fLog.size(); at++) {
        if (!clean->fLog[at - 1].write) {
            continue;
        }
        SCOPED_TRACE("signal in access " + std::to_string(at));
        RCPtr<FaultyDisk> disk(new FaultyDisk(image));
        disk->fSignalAt = at;
        disk->fSignal = SIGINT;
        const MatrixRunResult run = RunWithDisk(disk, args, dir.Path());

        EXPECT_EQ(run.status, 130) << run.output;
        const size_t ok = count(run.output, ": OK\n");
        ASSERT_LE(ok, files.size()) << run.output;
        if (ok < files.size()) {
            EXPECT_EQ(count(run.output, ": interrupted, not written\n"), 1u) << run.output;
            stoppedIn.insert(ok);
        }
        EXPECT_TRUE(BytesEqual(added[ok], disk->fData)) << run.output;
        RCPtr<FaultyDisk> after(new FaultyDisk(disk->fData));
        const MatrixRunResult check = RunWithDisk(after, {"dev", "-p", "1", "--check"}, dir.Path());
        EXPECT_NE(check.output.find("no faults found\n"), std::string::npos) << check.output;
    }
    // Every file was stopped part-way by some signal, the first one too.
    EXPECT_EQ(stoppedIn, (std::set<size_t>{0, 1, 2}));

    // A file that replaces one stopped part-way: the file it replaces is back, whole, in
    // the sectors the new one had begun to take.
    std::filesystem::create_directory(dir.File("new"));
    WriteFileBytes(dir.File("new/a.bin"), Pattern(3000, 7));
    const std::vector<std::string> replace = {"dev", "-p", "1", "--replace", "--add", "new/a.bin"};
    RCPtr<FaultyDisk> replaced(new FaultyDisk(added[1]));
    ASSERT_EQ(RunWithDisk(replaced, replace, dir.Path()).status, 0);
    unsigned lastWrite = 0;
    for (unsigned at = 1; at <= replaced->fLog.size(); at++) {
        lastWrite = replaced->fLog[at - 1].write ? at : lastWrite;
    }
    for (unsigned at = 1; at <= replaced->fLog.size(); at++) {
        if (!replaced->fLog[at - 1].write) {
            continue;
        }
        SCOPED_TRACE("replace, signal in access " + std::to_string(at));
        RCPtr<FaultyDisk> disk(new FaultyDisk(added[1]));
        disk->fSignalAt = at;
        disk->fSignal = SIGINT;
        const MatrixRunResult run = RunWithDisk(disk, replace, dir.Path());
        EXPECT_EQ(run.status, 130) << run.output;
        // A signal in the last write comes when there is nothing left to stop.
        const bool whole = at == lastWrite;
        EXPECT_NE(run.output.find(whole ? "adding new/a.bin as A.BIN: OK\n"
                                        : "adding new/a.bin as A.BIN: interrupted, not written\n"),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(BytesEqual(whole ? replaced->fData : added[1], disk->fData)) << run.output;
    }
}

// The built program, given a signal by another process while it copies a partition of
// 60000 QD sectors.
constexpr unsigned kBigSectors = 60000;
constexpr unsigned kBigStart = 2;

Bytes BigQdDisk() {
    LbaTable t;
    t.totalSectors = kBigStart + kBigSectors + 1;
    t.partitions = 1;
    t.boot = 1;
    t.entries = {{kBigStart, kBigSectors + 1, 0x03, 3, 1}};
    return MakeDiskImage(t.totalSectors, MakeLbaTable(t));
}

struct SignalledRun {
    std::string output;
    int status = -1; // the exit status, -1 when the program did not exit
    int signal = 0;  // the signal that ended the program
};

// Runs the program in dir and sends it the signal once its display shows 1 percent.
SignalledRun RunAndSignal(const std::vector<std::string>& args, const std::string& dir,
                          int signal) {
    SignalledRun result;
    int out[2];
    if (pipe(out) != 0) {
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        ExecCli(args, dir);
    }
    close(out[1]);
    bool sent = false;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        result.output.append(buffer, size_t(n));
        if (!sent && result.output.find("  1%") != std::string::npos) {
            kill(pid, signal);
            sent = true;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// The signal is sent when the parent sees 1 percent; on a busy machine the run may be done
// before the signal reaches it. Such a run says nothing about a signal in the middle of a
// run, so it is made again from the same files (prepare), a few times at most.
SignalledRun RunAndSignalMidway(const std::function<void()>& prepare,
                                const std::vector<std::string>& args, const std::string& dir,
                                int signal) {
    SignalledRun run;
    for (int attempt = 0; attempt < 5; attempt++) {
        prepare();
        run = RunAndSignal(args, dir, signal);
        if (!(run.signal == 0 && run.status == 0)) {
            break;
        }
    }
    return run;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& file : ReadDirectory(dir)) {
        names.push_back(file.first);
    }
    return names;
}

// The sector number in " interrupted at sector N", 0 when there is none.
unsigned InterruptedAt(const std::string& output) {
    const std::string word = " interrupted at sector ";
    const size_t at = output.find(word);
    return at == std::string::npos ? 0 : unsigned(std::stoul(output.substr(at + word.size())));
}

TEST(HardeningSignal, BackupStopsAndLeavesTheEarlierFile) {
    TempDir dir;
    Bytes disk = BigQdDisk();
    for (unsigned s = 1; s <= kBigSectors; s++) {
        disk[size_t(kBigStart + s) * 512] = static_cast<unsigned char>(s);
    }
    const SignalledRun run = RunAndSignalMidway(
        [&] {
            WriteFileBytes(dir.File("disk.img"), disk);
            WriteFileBytes(dir.File("out.atr"), kEarlier);
        },
        {"disk.img", "-p", "1", "-b", "out.atr"}, dir.Path(), SIGINT);

    EXPECT_EQ(run.signal, SIGINT) << run.output;
    EXPECT_EQ(run.status, -1) << run.output;
    const unsigned at = InterruptedAt(run.output);
    EXPECT_GT(at, 1u) << run.output;
    EXPECT_LT(at, kBigSectors) << run.output;
    const std::string end = " interrupted at sector " + std::to_string(at) + "\n";
    EXPECT_EQ(run.output.substr(run.output.size() - end.size()), end);
    EXPECT_EQ(run.output.substr(0, Banner().size()), Banner());
    // The earlier file is intact and no temporary file is left.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"disk.img", "out.atr"}));
    EXPECT_TRUE(BytesEqual(kEarlier, ReadFileBytes(dir.File("out.atr"))));
}

TEST(HardeningSignal, WriteStopsWithTheSectorsBeforeItWritten) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        TempDir dir;
        const Bytes disk = BigQdDisk();
        const Bytes atr = MakeAtr(eQD, kBigSectors);
        const SignalledRun run = RunAndSignalMidway(
            [&] {
                WriteFileBytes(dir.File("disk.img"), disk);
                WriteFileBytes(dir.File("qd.atr"), atr);
            },
            {"disk.img", "-p", "1", "-w", "qd.atr"}, dir.Path(), signal);

        EXPECT_EQ(run.signal, signal) << run.output;
        EXPECT_EQ(run.status, -1) << run.output;
        const unsigned at = InterruptedAt(run.output);
        EXPECT_GT(at, 1u) << run.output;
        EXPECT_LT(at, kBigSectors) << run.output;
        const std::string end = " interrupted at sector " + std::to_string(at) + "\n";
        EXPECT_EQ(run.output.substr(run.output.size() - end.size()), end);
        // Sectors 1 to at - 1 are the file's, the others as they were.
        const Bytes after = ReadFileBytes(dir.File("disk.img"));
        ASSERT_EQ(after.size(), disk.size());
        for (unsigned s = 1; s <= kBigSectors; s += s < at + 2 ? 1 : 997) {
            const size_t offset = size_t(kBigStart + s) * 512;
            const Bytes stored(after.begin() + long(offset), after.begin() + long(offset) + 512);
            const Bytes wanted =
                s < at ? AtrSectorPattern(eQD, s)
                       : Bytes(disk.begin() + long(offset), disk.begin() + long(offset) + 512);
            ASSERT_TRUE(BytesEqual(wanted, stored)) << "sector " << s;
        }
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"disk.img", "qd.atr"}));
    }
}

} // namespace
