// Every command that reads or writes the disk, run against a device that fails the
// first, a middle and the last sector access of the command's run. The run must end
// with its message and status 1, the disk must hold exactly what was written before
// the failure, and every host file must be either as it was or complete.

#include "hardening/HardeningSupport.h"

#include "common/RCPtr.h"
#include "support/Bytes.h"
#include "support/Cli.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct MatrixCase {
    const char* name;
    MatrixDiskKind disk;
    std::vector<std::string> args;
    DirectoryState existing; // host files that are there before the run
    // The status after a failed read and after a failed write, past the start-up.
    int readFailStatus = 1;
    int writeFailStatus = 1;
};

void PrintTo(const MatrixCase& c, std::ostream* out) {
    *out << c.name;
}

const Bytes kEarlier = {'E', 'A', 'R', 'L', 'I', 'E', 'R'};

std::vector<MatrixCase> Cases() {
    return {
        {"ListTable", eChsDisk, {"dev", "-l"}, {}},
        // The slot listing reports an unreadable slot and goes on with the next one.
        {"ListSlots", eChsDisk, {"dev", "-L"}, {}, 0, 1},
        {"BackupPartition",
         eChsDisk,
         {"dev", "-p", "2", "-s", "40", "-b", "out.atr"},
         {{"out.atr", kEarlier}}},
        {"BackupAllPartitions",
         eChsDisk,
         {"dev", "-p", "1", "-s", "12", "-B"},
         {{"partition2.atr", kEarlier}}},
        {"BackupQdPartition", eChsDisk, {"dev", "-p", "3", "-s", "6", "-b", "qd-out.atr"}, {}},
        {"BackupImage", eChsDisk, {"dev", "-i", "1", "-b", "out.atr"}, {{"out.atr", kEarlier}}},
        {"BackupAllImages", eChsDisk, {"dev", "-i", "1", "-B"}, {{"DEMO.atr", kEarlier}}},
        {"WritePartition", eChsDisk, {"dev", "-p", "2", "-w", "dd.atr"}, {}},
        {"WritePackedQdPartition", eLbaDisk, {"dev", "-p", "1", "-w", "qd.atr"}, {}},
        {"BackupPackedQdPartition",
         eLbaDisk,
         {"dev", "-p", "1", "-s", "5", "-b", "out.atr"},
         {{"out.atr", kEarlier}}},
        {"WriteImage", eChsDisk, {"dev", "-i", "3", "-w", "sd.atr"}, {}},
        {"WriteImageManagerImage", eChsDisk, {"dev", "-I", "-w", "sd.atr"}, {}},
        {"ScanImageSlots", eChsDisk, {"dev", "-Ii"}, {}},
        // The outcome of a sort does not decide the run (a failed one changes nothing); the
        // store at the end does.
        {"SortByName", eChsDisk, {"dev", "-Isn"}, {}, 0, 1},
        {"ListImageManager", eChsDisk, {"dev", "-IL"}, {}},
        {"ClearImageInfo", eChsDisk, {"dev", "-e", "1-2"}, {}},
        // -W reports a failed table write but does not decide the run.
        {"RewriteTable", eChsDisk, {"dev", "-W"}, {}, 1, 0},
        {"Movie", eChsDisk, {"dev", "-m", "150", "video.bin", "audio.bin"}, {}},
        {"CompactFlashMovie",
         eChsDisk,
         {"dev", "-ma", "0", "-mv", "2", "-mc", "150", "video.bin"},
         {}},
        {"CreateTable", eBlankDisk, {"--create-partition-table", "dev", "-l"}, {}},
    };
}

DirectoryState Before(const MatrixCase& c) {
    DirectoryState files = MatrixInputFiles();
    files.insert(c.existing.begin(), c.existing.end());
    return files;
}

// The original disk with the writes of the log that come before access number failAt.
Bytes WrittenBefore(const Bytes& original, const std::vector<DiskAccess>& log, size_t failAt) {
    Bytes image = original;
    for (size_t i = 0; i + 1 < failAt && i < log.size(); i++) {
        if (log[i].write) {
            std::copy(log[i].data.begin(), log[i].data.end(),
                      image.begin() + long(log[i].sector) * 512);
        }
    }
    return image;
}

class HardeningFaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(HardeningFaultMatrix, DeviceFailureAtFirstMiddleAndLastAccess) {
    const MatrixCase& c = GetParam();
    const Bytes original = MatrixDisk(c.disk);
    TempDir dir;

    // The run without a failure: what it touches and what it leaves.
    SetDirectory(dir.Path(), Before(c));
    RCPtr<FaultyDisk> clean(new FaultyDisk(original));
    const MatrixRunResult cleanRun = RunWithDisk(clean, c.args, dir.Path());
    ASSERT_EQ(cleanRun.status, 0) << cleanRun.output;
    ASSERT_FALSE(clean->fLog.empty());
    const DirectoryState after = ReadDirectory(dir.Path());
    const std::vector<DiskAccess>& log = clean->fLog;

    const size_t positions[] = {1, (log.size() + 1) / 2, log.size()};
    for (size_t failAt : positions) {
        const DiskAccess& failing = log[failAt - 1];
        SCOPED_TRACE("failing access " + std::to_string(failAt) + " of " +
                     std::to_string(log.size()) + ": " + (failing.write ? "write" : "read") +
                     " of sector " + std::to_string(failing.sector));
        const DirectoryState before = Before(c);
        SetDirectory(dir.Path(), before);
        RCPtr<FaultyDisk> disk(new FaultyDisk(original));
        disk->fFailAt = unsigned(failAt);
        const MatrixRunResult run = RunWithDisk(disk, c.args, dir.Path());

        // Past the table read at start-up, the command says what it could not do.
        const bool tableRead = failAt == 1 && !failing.write;
        const int expectedStatus = tableRead       ? 1
                                   : failing.write ? c.writeFailStatus
                                                   : c.readFailStatus;
        EXPECT_EQ(run.status, expectedStatus) << run.output;
        const std::string deviceMessage = std::string(failing.write ? "writing" : "reading") +
                                          " sector " + std::to_string(failing.sector) + " failed\n";
        const size_t at = run.output.find(deviceMessage);
        ASSERT_NE(at, std::string::npos) << run.output;
        if (!tableRead && expectedStatus != 0) {
            EXPECT_NE(run.output.substr(at + deviceMessage.size()), "") << run.output;
        }
        // The device saw exactly the accesses up to the failing one (nothing after a
        // failure, unless the command goes on by design).
        if (expectedStatus != 0) {
            EXPECT_EQ(disk->fLog.size(), failAt) << run.output;
        }
        EXPECT_TRUE(BytesEqual(WrittenBefore(original, log, failAt), disk->fData));

        // Every host file is as it was or as the complete run left it; nothing else.
        ExpectAsBeforeOrComplete(dir.Path(), before, after);
        for (const auto& file : before) {
            EXPECT_TRUE(FileExists(dir.File(file.first))) << file.first << " is gone";
        }
    }
}

// Writes that do not reach the medium fail the run, after everything else went well.
TEST_P(HardeningFaultMatrix, UnflushedWritesFailTheRun) {
    const MatrixCase& c = GetParam();
    TempDir dir;
    SetDirectory(dir.Path(), Before(c));
    RCPtr<FaultyDisk> disk(new FaultyDisk(MatrixDisk(c.disk)));
    disk->fFailFlush = true;
    const MatrixRunResult run = RunWithDisk(disk, c.args, dir.Path());
    bool written = false;
    for (const DiskAccess& access : disk->fLog) {
        written = written || access.write;
    }
    EXPECT_GE(disk->fFlushes, 1u);
    if (written) {
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("flushing device failed"), std::string::npos) << run.output;
    } else {
        EXPECT_EQ(run.status, 0) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, HardeningFaultMatrix, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
