// The safety net of the program, run on disk-image files: --dry-run shows what a run
// would change and changes nothing; --undo-file keeps what a run overwrites, and --undo
// puts it back.

#include "hardening/HardeningSupport.h"
#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/VhdBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kDisk[] = "disk.img";

struct WritingCase {
    const char* name;
    MatrixDiskKind disk;
    std::vector<std::string> args; // the device is kDisk; leading texts go in front
    // What the dry run lists as the changed sectors (empty: not compared line by line).
    std::string summary;
};

void PrintTo(const WritingCase& c, std::ostream* out) {
    *out << c.name;
}

// Every command that writes the disk or a host file, on the disks of the fault matrix.
std::vector<WritingCase> WritingCases() {
    return {
        {"CreateTable",
         eBlankDisk,
         {"--create-partition-table", kDisk},
         "  0: the partition table\n"},
        {"RewriteTable", eChsDisk, {kDisk, "-W"}, ""},
        {"ClearImageInfo",
         eChsDisk,
         {kDisk, "-e", "1-2"},
         "  5151: slot 1 image info\n  6207: slot 2 image info\n"},
        {"WritePartition",
         eChsDisk,
         {kDisk, "-p", "2", "-w", "dd.atr"},
         "  736-1455: partition 2 sectors 1-720\n"},
        {"WritePackedQdPartition",
         eLbaDisk,
         {kDisk, "-p", "1", "-w", "qd.atr"},
         "  4-23: partition 1 sectors 1-10\n"},
        // The listing after the write shows the new slot in the dry run too.
        {"WriteImage", eChsDisk, {kDisk, "-i", "3", "-w", "sd.atr", "-L"}, ""},
        {"WriteImageManagerImage",
         eChsDisk,
         {kDisk, "-I", "-w", "sd.atr"},
         "  6208-6297: slot 3 sectors 1-90\n  7263: slot 3 image info\n"
         "  8320: the Image Manager data in slot 5\n  8323: the Image Manager data in slot 5\n"},
        {"ScanImageSlots", eChsDisk, {kDisk, "-Ii"}, ""},
        {"SortByName", eChsDisk, {kDisk, "-Isn"}, ""},
        {"Movie",
         eChsDisk,
         {kDisk, "-m", "150", "video.bin", "audio.bin"},
         "  2400-2459: cylinders 150-153\n"},
        {"CompactFlashMovie",
         eChsDisk,
         {kDisk, "-ma", "0", "-mv", "2", "-mc", "150", "video.bin"},
         ""},
        {"BackupPartition", eChsDisk, {kDisk, "-p", "2", "-s", "40", "-b", "out.atr"}, ""},
        {"BackupAllImages", eChsDisk, {kDisk, "-i", "1", "-B"}, ""},
    };
}

DirectoryState Before(const WritingCase& c) {
    DirectoryState files = MatrixInputFiles();
    files[kDisk] = MatrixDisk(c.disk);
    // A backup may replace a file of the same name.
    files["out.atr"] = Bytes{'E', 'A', 'R', 'L', 'I', 'E', 'R'};
    return files;
}

std::vector<std::string> With(std::vector<std::string> leading,
                              const std::vector<std::string>& args) {
    leading.insert(leading.end(), args.begin(), args.end());
    return leading;
}

// The physical sectors in which two disk images differ.
std::set<unsigned> ChangedSectors(const Bytes& before, const Bytes& after) {
    std::set<unsigned> changed;
    for (size_t at = 0; at < std::max(before.size(), after.size()); at += 512) {
        const auto sector = [at](const Bytes& image) {
            return at >= image.size()
                       ? Bytes()
                       : Bytes(image.begin() + long(at), image.begin() + long(at + 512));
        };
        if (sector(before) != sector(after)) {
            changed.insert(unsigned(at / 512));
        }
    }
    return changed;
}

struct Summary {
    std::string sectorLines;
    std::set<unsigned> sectors;
    std::set<std::string> files;
};

// The part of the output after "dry run: nothing was written".
Summary ParseSummary(const std::string& output) {
    Summary summary;
    const size_t start = output.find("dry run: nothing was written\n");
    EXPECT_NE(start, std::string::npos) << output;
    std::istringstream lines(output.substr(start));
    std::string line;
    bool inFiles = false;
    while (std::getline(lines, line)) {
        if (line.rfind("files the run would write", 0) == 0) {
            inFiles = true;
        } else if (line.rfind("  ", 0) == 0 && inFiles) {
            summary.files.insert(line.substr(2));
        } else if (line.rfind("  ", 0) == 0) {
            summary.sectorLines += line + "\n";
            unsigned first = 0;
            unsigned last = 0;
            const int fields = std::sscanf(line.c_str(), "  %u-%u", &first, &last);
            for (unsigned s = first; s <= (fields == 2 ? last : first); s++) {
                summary.sectors.insert(s);
            }
        }
    }
    return summary;
}

class SafetyNetCommand : public ::testing::TestWithParam<WritingCase> {};

// A dry run leaves the disk and the directory as they were, ends as the real run does,
// and names exactly the sectors and files the real run then changes.
TEST_P(SafetyNetCommand, DryRunChangesNothingAndForetellsTheRealRun) {
    const WritingCase& c = GetParam();
    TempDir dir;
    const DirectoryState before = Before(c);
    SetDirectory(dir.Path(), before);

    const CliResult dry = RunCli(With({"--dry-run"}, c.args), dir.Path());
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_TRUE(ReadDirectory(dir.Path()) == before) << "the dry run changed the directory";
    const Summary summary = ParseSummary(dry.output);
    if (!c.summary.empty()) {
        EXPECT_EQ(summary.sectorLines, c.summary) << dry.output;
    }

    const CliResult real = RunCli(c.args, dir.Path());
    EXPECT_EQ(real.status, 0) << real.output;
    // Apart from the summary, the dry run prints what the real run prints.
    EXPECT_EQ(dry.output.substr(0, dry.output.find("dry run: nothing was written\n")), real.output);
    const DirectoryState after = ReadDirectory(dir.Path());
    EXPECT_EQ(summary.sectors, ChangedSectors(before.at(kDisk), after.at(kDisk))) << dry.output;
    std::set<std::string> written;
    for (const auto& file : after) {
        const auto old = before.find(file.first);
        if (file.first != kDisk && (old == before.end() || old->second != file.second)) {
            written.insert(file.first);
        }
    }
    EXPECT_EQ(summary.files, written) << dry.output;
}

// A run that fails ends the same way in a dry run: its messages, its status, and the
// sectors written up to the failure.
TEST(SafetyNetDryRun, FailsWhereTheRealRunFails) {
    const std::vector<std::vector<std::string>> runs = {
        {kDisk, "-p", "2", "-b", "missing/out.atr"},
        {kDisk, "-e", "1", "-p", "1", "-w", "dd.atr"},
        {kDisk, "-i", "2", "-w", "missing.atr"},
        {"--undo-file", "missing/u", kDisk, "-e", "1"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[2] + " " + args.back());
        TempDir dir;
        const DirectoryState before = MatrixInputFiles();
        DirectoryState files = before;
        files[kDisk] = MatrixChsDisk();
        SetDirectory(dir.Path(), files);
        const CliResult dry = RunCli(With({"--dry-run"}, args), dir.Path());
        EXPECT_TRUE(ReadDirectory(dir.Path()) == files);
        const CliResult real = RunCli(args, dir.Path());
        EXPECT_EQ(real.status, 1) << real.output;
        EXPECT_EQ(dry.status, 1) << dry.output;
        const size_t summary = dry.output.find("dry run: nothing was written\n");
        ASSERT_NE(summary, std::string::npos) << dry.output;
        EXPECT_EQ(dry.output.substr(0, summary), real.output);
        EXPECT_EQ(ParseSummary(dry.output).sectors,
                  ChangedSectors(files.at(kDisk), ReadDirectory(dir.Path()).at(kDisk)));
    }
}

// The leading texts need their arguments and something after them.
TEST(SafetyNetDryRun, WithoutADeviceIsAUsageError) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--dry-run"},
                                                 {"--undo-file", "u"},
                                                 {"--undo-file"},
                                                 {"--undo", "u"},
                                                 {"--dry-run", "--undo"},
                                                 {"--undo-file", "u", "--undo-file", "v", kDisk}}) {
        const CliResult result = RunCli(args);
        EXPECT_EQ(result.output, Banner() + UsageText()) << args.back();
        EXPECT_EQ(result.status, 1);
    }
}

struct UndoDisk {
    TempDir dir;
    Bytes original = MatrixChsDisk();
    UndoDisk() {
        DirectoryState files = MatrixInputFiles();
        files[kDisk] = original;
        SetDirectory(dir.Path(), files);
    }
    CliResult Run(const std::vector<std::string>& args) { return RunCli(args, dir.Path()); }
    Bytes Disk() { return ReadFileBytes(dir.File(kDisk)); }
};

// A sector changed after the run is reported, and nothing is written unless -f says so.
TEST(SafetyNetUndo, SectorsChangedSinceTheRunAreKeptUnlessForced) {
    UndoDisk d;
    ASSERT_EQ(d.Run({"--undo-file", "u", kDisk, "-e", "1-2"}).status, 0);
    ASSERT_EQ(d.Run({kDisk, "-e", "1", "-i", "1", "-w", "sd.atr"}).status, 0);
    const Bytes later = d.Disk();
    const CliResult refused = d.Run({"--undo", "u", kDisk});
    EXPECT_EQ(refused.output, Banner() + "sectors changed since the run that made u:\n" +
                                  "  5151: slot 1 image info\n" +
                                  "nothing was written; -f writes the saved sectors back all the "
                                  "same\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(BytesEqual(later, d.Disk()));
    const CliResult forced = d.Run({"--undo", "u", kDisk, "-f"});
    EXPECT_EQ(forced.status, 0) << forced.output;
    Bytes expected = later;
    for (unsigned sector : {5151u, 6207u}) {
        std::copy_n(d.original.begin() + long(sector) * 512, 512,
                    expected.begin() + long(sector) * 512);
    }
    EXPECT_TRUE(BytesEqual(expected, d.Disk()));
}

// An undo file is made for one disk, and an earlier one is never replaced.
TEST(SafetyNetUndo, FilesOfOtherDisksAndEarlierFilesAreLeftAlone) {
    UndoDisk d;
    ASSERT_EQ(d.Run({"--undo-file", "u", kDisk, "-e", "1"}).status, 0);
    const Bytes undoFile = ReadFileBytes(d.dir.File("u"));
    const CliResult again = d.Run({"--undo-file", "u", kDisk, "-e", "2"});
    EXPECT_EQ(again.output, Banner() + "the undo file u exists already and is not replaced\n");
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(BytesEqual(undoFile, ReadFileBytes(d.dir.File("u"))));

    WriteFileBytes(d.dir.File("other.img"), Bytes(4096 * 512, 0));
    const CliResult other = d.Run({"--undo", "u", "other.img"});
    EXPECT_EQ(other.output, Banner() + "u was made for a device of " +
                                std::to_string(d.original.size() / 512) +
                                " sectors, this one has 4096\n");
    EXPECT_EQ(other.status, 1);
    const CliResult garbage = d.Run({"--undo", "sd.atr", kDisk});
    EXPECT_EQ(garbage.output, Banner() + "sd.atr cannot be used: it is not an undo file\n");
    EXPECT_EQ(garbage.status, 1);
    // A run killed before its undo file had a header wrote nothing.
    WriteFileBytes(d.dir.File("empty"), Bytes());
    const Bytes before = d.Disk();
    const CliResult empty = d.Run({"--undo", "empty", kDisk});
    EXPECT_EQ(empty.output,
              Banner() + "nothing to undo: empty is empty, the run it belongs to wrote nothing\n");
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE(BytesEqual(before, d.Disk()));
    const CliResult option = d.Run({"--undo", "u", kDisk, "-l"});
    EXPECT_EQ(option.output, Banner() + "illegal option -l\n" + UsageText());
    EXPECT_EQ(option.status, 1);
}

// No file that the run writes goes onto its own device, however the device is named, nor
// onto any other device: the backup, the directory of -x and the undo file are refused
// before the disk is read for them, and nothing changes.
TEST(SafetyNetDeviceTargets, NoFileOfTheRunGoesOntoADevice) {
    struct Case {
        const char* name;
        const char* device;
        std::vector<std::string> args;
        std::string output; // up to the summary of a dry run
    };
    const std::string refusedBackup =
        "disk.img is the device of this run\ncannot create disk.img\n";
    const std::vector<Case> cases = {
        {"Backup",
         kDisk,
         {kDisk, "-p", "1", "-b", kDisk},
         "writing partition 1 to disk.img: " + refusedBackup},
        {"BackupOtherwiseSpelt",
         kDisk,
         {kDisk, "-i", "1", "-b", "./disk.img"},
         "writing image 1 to ./disk.img: ./disk.img is the device of this run\ncannot create "
         "./disk.img\n"},
        {"DryRunBackup",
         kDisk,
         {"--dry-run", kDisk, "-p", "1", kDisk},
         "writing partition 1 to disk.img: " + refusedBackup},
        {"BackupOntoTheVhd",
         "disk.vhd",
         {"disk.vhd", "-p", "2", "-b", "disk.vhd"},
         "writing partition 2 to disk.vhd: disk.vhd is the device of this run\ncannot create "
         "disk.vhd\n"},
        {"BackupOfEveryPartition",
         "partition1.atr",
         {"partition1.atr", "-p", "1", "-B"},
         "writing partition 1 to partition1.atr: partition1.atr is the device of this "
         "run\ncannot create partition1.atr\n"},
        {"Extract",
         kDisk,
         {kDisk, "-p", "1", "-x", kDisk},
         "disk.img is the device of this run\ncannot extract into disk.img\n"},
        {"UndoFile",
         kDisk,
         {"--undo-file", "./disk.img", kDisk, "-e", "1"},
         "the undo file ./disk.img cannot be made: ./disk.img is the device of this run\n"},
#ifndef _WIN32
        {"BackupToADevice",
         kDisk,
         {kDisk, "-p", "1", "/dev/null"},
         "writing partition 1 to /dev/null: /dev/null is a device\ncannot create /dev/null\n"},
        {"ExtractIntoADevice",
         kDisk,
         {"--extract", "sd.atr", "/dev/null"},
         "/dev/null is a device\ncannot extract into /dev/null\n"},
        {"UndoFileOnADevice",
         kDisk,
         {"--undo-file", "/dev/null", kDisk, "-e", "1"},
         "the undo file /dev/null cannot be made: /dev/null is a device\n"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DirectoryState files = MatrixInputFiles();
        const std::string device = c.device;
        files[device] = device.size() > 4 && device.substr(device.size() - 4) == ".vhd"
                            ? MakeFixedVhd(MatrixChsDisk())
                            : MatrixChsDisk();
        SetDirectory(dir.Path(), files);
        const CliResult r = RunCli(c.args, dir.Path());
        EXPECT_EQ(r.output.substr(0, r.output.find("dry run:")), Banner() + c.output);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(ReadDirectory(dir.Path()), files);
    }
}

// A backup of the run never replaces the run's undo file, however it is named; the dry
// run refuses it as well.
TEST(SafetyNetUndo, NoBackupReplacesTheUndoFile) {
    for (const std::vector<std::string>& leading :
         {std::vector<std::string>{"--undo-file", "u.atr"},
          {"--dry-run", "--undo-file", "u.atr"}}) {
        UndoDisk d;
        const CliResult r =
            d.Run(With(leading, {kDisk, "-e", "1", "-p", "2", "-s", "40", "-b", "./u.atr"}));
        const bool dry = leading[0] == "--dry-run";
        EXPECT_EQ(r.output.substr(0, r.output.find("dry run:")),
                  Banner() +
                      "erasing image info of slot 1: OK\n"
                      "writing partition 2 to ./u.atr: ./u.atr is the undo file of this run\n"
                      "cannot create ./u.atr\n");
        EXPECT_EQ(r.status, 1);
        if (dry) {
            EXPECT_FALSE(std::filesystem::exists(d.dir.File("u.atr")));
            continue;
        }
        const CliResult undo = d.Run({"--undo", "u.atr", kDisk});
        EXPECT_EQ(undo.status, 0) << undo.output;
        EXPECT_TRUE(BytesEqual(d.original, d.Disk()));
    }
}

// The undo file of a run gives back the exact bytes of the disk; taking the run back
// again finds nothing to do.
TEST_P(SafetyNetCommand, UndoGivesBackTheDiskAsItWas) {
    const WritingCase& c = GetParam();
    TempDir dir;
    const DirectoryState before = Before(c);
    SetDirectory(dir.Path(), before);
    const CliResult real = RunCli(With({"--undo-file", "run.undo"}, c.args), dir.Path());
    EXPECT_EQ(real.status, 0) << real.output;
    const bool changed = ReadDirectory(dir.Path()).at(kDisk) != before.at(kDisk);

    const CliResult undo = RunCli({"--undo", "run.undo", kDisk}, dir.Path());
    EXPECT_EQ(undo.status, 0) << undo.output;
    EXPECT_TRUE(BytesEqual(before.at(kDisk), ReadDirectory(dir.Path()).at(kDisk)));
    const std::string nothing =
        "nothing to undo: the sectors the run wrote hold their old content\n";
    if (changed) {
        EXPECT_EQ(undo.output.substr(0, Banner().size() + 13), Banner() + "writing back ");
    } else {
        EXPECT_EQ(undo.output, Banner() + nothing);
    }
    const CliResult again = RunCli({"--undo", "run.undo", kDisk}, dir.Path());
    EXPECT_EQ(again.output, Banner() + nothing);
    EXPECT_EQ(again.status, 0);
}

INSTANTIATE_TEST_SUITE_P(SafetyNet, SafetyNetCommand, ::testing::ValuesIn(WritingCases()),
                         [](const ::testing::TestParamInfo<WritingCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
