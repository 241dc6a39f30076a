/*
 * Runs the same write or backup twice on in-memory devices, once sector by sector and once with
 * runs allowed, and requires equal results. Both tests take a RunFaultCase through MakeTarget,
 * which builds the disk, and through Write or Backup, which arm the fault, copy and gather an
 * Outcome. The order inside those helpers matters: a backup's source data must be on the disk
 * before the read fault is armed, and the counters are read after the copy.
 */
#include "imageformat/AtrUtils.h"
#include "imageformat/ImageFile.h"
#include "transfer/AtrTestSupport.h"
#include "transfer/BackupSettings.h"
#include "transfer/CopyEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

using namespace atrtest;

namespace {

// The copy engine moves runs of sectors where the device can. Whatever fails where,
// the output and what ends up on the disk and in the file are those of a device that
// moves one sector per call.
struct RunFaultCase {
    const char* label;
    bool partition; // else image slot 2
    Density density;
    bool packedQD;
    unsigned sectors;  // in the target and in the ATR file
    unsigned failing;  // the Atari sector the device refuses, 0 for none
    unsigned fileData; // sectors the ATR file really holds (it declares `sectors`)
};

void PrintTo(const RunFaultCase& c, std::ostream* os) {
    *os << c.label;
}

// A fresh disk with the partition or slot to copy. `first` and `step` turn an Atari sector number
// into the physical one at which a fault is armed.
struct Target {
    TestDisk t;
    unsigned number;
    unsigned first; // physical sector of Atari sector 1
    unsigned step;
};

Target MakeTarget(const RunFaultCase& c, bool movesRuns) {
    Target target;
    if (c.partition) {
        PartitionPlace place;
        target.t = PartitionDisk(true, c.density, c.packedQD, c.sectors, place);
        target.number = 2;
        target.first = place.first;
        target.step = place.step;
    } else {
        target.t = MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(ImageTable())});
        target.number = 2;
        target.first = ImageSectorPhysical(2, 1);
        target.step = 1;
    }
    target.t.raw->fMovesRuns = movesRuns;
    return target;
}

// What one copy left behind. Write leaves `file` empty, and Backup fills it only on success;
// `runs` counts run writes or run reads accordingly.
struct Outcome {
    bool ok;
    std::string output;
    Bytes disk;
    Bytes file;
    unsigned runs;
};

Outcome Write(const RunFaultCase& c, bool movesRuns) {
    Target target = MakeTarget(c, movesRuns);
    if (c.failing != 0) {
        // For the SD partition `first` is 41, so failing sector 2300 becomes physical 2340. Packed
        // QD starts at 42 with step 2, so sector 200 becomes 42 + 199 * 2 = 440.
        target.t.raw->fFailWrite = target.first + (c.failing - 1) * target.step;
    }
    TempDir dir;
    const std::string in = dir.File("in.atr");
    WriteFileBytes(in, MakeAtr(c.density, c.fileData, c.sectors));
    Outcome outcome;
    outcome.output = Captured([&] {
        if (c.fileData == c.sectors) {
            RCPtr<SectorSource> source = OpenImageFile(in.c_str(), false);
            // A file that cannot be opened gives a null source and counts as a failed copy.
            outcome.ok = source && CopyImageToDisk(*target.t.disk, c.partition, target.number,
                                                   c.sectors, *source);
            return;
        }
        // Data that ends before the count its header declares.
        FileHandle file = OpenFile(in.c_str(), "rb");
        // Skips the 16-byte ATR header, as CopyAtrToDisk is handed the stream at the first
        // sector's data.
        EXPECT_EQ(std::fseek(file.get(), 16, SEEK_SET), 0);
        outcome.ok = CopyAtrToDisk(*target.t.disk, c.partition, target.number, c.density, c.sectors,
                                   c.sectors, std::move(file));
    });
    outcome.disk = target.t.raw->fData;
    outcome.runs = target.t.raw->fRunWrites;
    return outcome;
}

Outcome Backup(const RunFaultCase& c, bool movesRuns) {
    Target target = MakeTarget(c, movesRuns);
    for (unsigned i = 1; i <= c.sectors; i++) {
        const Bytes data = AtrSectorPattern(c.density, i);
        EXPECT_TRUE(
            c.partition
                ? target.t.disk->WritePartitionSector(target.number, i, c.density, data.data())
                : target.t.disk->WriteImageSector(target.number, i, c.density, data.data()));
    }
    // Counts from here on, so that `runs` tells about the copy alone.
    target.t.raw->fRunReads = 0;
    if (c.failing != 0) {
        target.t.raw->fFailRead = target.first + (c.failing - 1) * target.step;
    }
    TempDir dir;
    const std::string out = dir.File("out.atr");
    Outcome outcome;
    outcome.output = Captured([&] {
        outcome.ok = CopyDiskToAtr(*target.t.disk, c.partition, target.number, c.density, c.sectors,
                                   out.c_str(), BackupSettings());
    });
    // The path differs between the two runs.
    const size_t at = outcome.output.find(out);
    // Each run has its own temporary directory, so a path in the output would make equal outputs
    // look different.
    if (at != std::string::npos) {
        outcome.output.replace(at, out.size(), "out.atr");
    }
    if (outcome.ok) {
        outcome.file = ReadFileBytes(out);
    }
    outcome.disk = target.t.raw->fData;
    outcome.runs = target.t.raw->fRunReads;
    return outcome;
}

class CopyEngineRuns : public ::testing::TestWithParam<RunFaultCase> {};

// Success is expected only without a fault and with a complete file. On failure the disks must
// still match, so the sectors before the fault have to be written in both modes.
TEST_P(CopyEngineRuns, WriteActsAsOneSectorPerCall) {
    const RunFaultCase& c = GetParam();
    const Outcome bySectors = Write(c, false);
    const Outcome byRuns = Write(c, true);
    EXPECT_EQ(byRuns.ok, c.failing == 0 && c.fileData == c.sectors);
    EXPECT_EQ(byRuns.ok, bySectors.ok);
    EXPECT_EQ(byRuns.output, bySectors.output);
    EXPECT_TRUE(BytesEqual(bySectors.disk, byRuns.disk));
    // Without this the comparison would prove nothing if the copy had moved single sectors both
    // times.
    EXPECT_GT(byRuns.runs, 0u);
    if (c.failing != 0) {
        // The newline ends the number, so that sector 3 is not found in a message about sector 30.
        EXPECT_NE(byRuns.output.find(" sector " + std::to_string(c.failing) + "\n"),
                  std::string::npos)
            << byRuns.output;
    }
}

// fileData plays no part here, so SdPartitionFileEndsMidRun is a fault-free backup of 640 sectors.
TEST_P(CopyEngineRuns, BackupActsAsOneSectorPerCall) {
    const RunFaultCase& c = GetParam();
    const Outcome bySectors = Backup(c, false);
    const Outcome byRuns = Backup(c, true);
    EXPECT_EQ(byRuns.ok, c.failing == 0);
    EXPECT_EQ(byRuns.ok, bySectors.ok);
    EXPECT_EQ(byRuns.output, bySectors.output);
    EXPECT_TRUE(BytesEqual(bySectors.file, byRuns.file));
    if (byRuns.ok) {
        // Ties the result to an independently built file, since two equal but wrong backups would
        // pass the comparison above.
        EXPECT_TRUE(BytesEqual(MakeAtr(c.density, c.sectors), byRuns.file));
    }
    EXPECT_GT(byRuns.runs, 0u);
}

// Every case feeds both tests. In the last one the device refuses sector 290 before the data ends
// at 300, so the message must name sector 290.
INSTANTIATE_TEST_SUITE_P(
    CopyEngine, CopyEngineRuns,
    ::testing::Values(
        // Runs of 2048 physical sectors (1 MiB): sector 2300 lies inside the second run,
        // 2048 ends the first, 2049 starts the second.
        RunFaultCase{"SdPartitionWhole", true, eSD, false, 2600, 0, 2600},
        RunFaultCase{"SdPartitionMidRun", true, eSD, false, 2600, 2300, 2600},
        RunFaultCase{"SdPartitionRunEnd", true, eSD, false, 2600, 2048, 2600},
        RunFaultCase{"SdPartitionRunStart", true, eSD, false, 2600, 2049, 2600},
        RunFaultCase{"SdPartitionLastSector", true, eSD, false, 2600, 2600, 2600},
        RunFaultCase{"DdPartitionBootSector", true, eDD, false, 640, 3, 640},
        RunFaultCase{"DdPartitionMidRun", true, eDD, false, 640, 100, 640},
        RunFaultCase{"PackedQdPartitionMidRun", true, eQD, true, 400, 200, 400},
        RunFaultCase{"PlainQdPartitionMidRun", true, eQD, false, 640, 500, 640},
        RunFaultCase{"DdSlotWhole", false, eDD, false, 720, 0, 720},
        RunFaultCase{"SdSlotMidRun", false, eSD, false, 1040, 1000, 1040},
        // The file ends in the middle of a run: the sectors before it are written.
        RunFaultCase{"SdPartitionFileEndsMidRun", true, eSD, false, 640, 0, 300},
        RunFaultCase{"DdPartitionFailsBeforeTheFileEnds", true, eDD, false, 640, 290, 300}),
    [](const ::testing::TestParamInfo<RunFaultCase>& p) { return std::string(p.param.label); });

} // namespace
