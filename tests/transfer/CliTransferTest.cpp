// The transfer options of the program, run on disk-image files.

#include "support/Cli.h"
#include "support/ImageBuilders.h"
#include "transfer/AtrTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace atrtest;

namespace {

// Partitions 1 SD (16 sectors), 2 DD (64), 3 packed QD (32), 4 inactive; image slots
// 1 "Demo" (SD), 2 empty, 3 "Work" (DD).
constexpr unsigned kPartitionFirst[] = {0, 1 * kSectorsPerCylinder, 2 * kSectorsPerCylinder,
                                        6 * kSectorsPerCylinder};

// Builds the disk through Disk's own write calls and returns a copy of its bytes, which outlives
// the local TestDisk. Partition 1 and partition 3 are left zero, and so is slot 2.
Bytes MakeBaseDisk() {
    ChsTable table = ImageTable();
    table.partitions = 4;
    table.driveBits = 0x07;
    // Drive, first cylinder, end cylinder (exclusive) and density code. Partition 2 spans
    // cylinders 2 to 5, so 4 * 16 = 64 DD sectors; partition 3 has as many physical sectors, but
    // packed QD takes two for each Atari sector, leaving 32.
    const unsigned entries[][4] = {
        {1, 1, 2, 0x00}, {2, 2, 6, 0x01}, {3, 6, 10, 0x02}, {4, 10, 11, 0x00}};
    for (const auto& e : entries) {
        ChsEntry entry;
        entry.drive = e[0];
        entry.start = e[1];
        entry.end = e[2];
        entry.code = e[3];
        table.entries.push_back(entry);
    }
    // The table has three slots, so the position of sector 1 in a fourth serves as a size that
    // holds them all.
    TestDisk t = MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(table)});
    // Replaces the garbage behind the table sector with zeros. Slot 2 then counts as empty, and a
    // backup of partition 3 gives zero sectors, as BackupConsecutivePartitions expects.
    std::fill(t.raw->fData.begin() + 512, t.raw->fData.end(), 0);
    // Writes the info first and then 720 patterned sectors. `recorded` is the density noted in the
    // info, `density` the one the sectors are stored in; both calls below pass the same value for
    // the two.
    auto fill = [&](unsigned slot, const char* name, Density recorded, Density density) {
        ImageInfo info;
        // Zeroed first so that the fields not set below have a known value.
        std::memset(&info, 0, sizeof info);
        std::strcpy(info.fName, name);
        info.fDensity = recorded;
        EXPECT_TRUE(t.disk->SetImageInfo(slot, info));
        for (unsigned i = 1; i <= 720; i++) {
            EXPECT_TRUE(
                t.disk->WriteImageSector(slot, i, density, AtrSectorPattern(density, i).data()));
        }
    };
    fill(1, "Demo", eSD, eSD);
    fill(3, "Work", eDD, eDD);
    // The same pattern MakeAtr uses, which lets a backup of partition 2 be compared with
    // DdPartitionFile.
    for (unsigned i = 1; i <= 64; i++) {
        EXPECT_TRUE(t.disk->WritePartitionSector(2, i, eDD, AtrSectorPattern(eDD, i).data()));
    }
    return t.raw->fData;
}

// A single-density DCM archive: sector 2 all $5A, every other sector zero; without its
// last pass when not complete.
Bytes SmallDcm(bool complete = true) {
    return DcmBuilder(0x00).Pass(2).Record(0x43, {0, 128, 0x5A}).Build(complete);
}

// Built on the first call and shared by the cases after it. It is const because each case must
// work on its own file copy; WriteDamagedDcmChangesNothing also compares against it.
const Bytes& BaseDisk() {
    static const Bytes base = MakeBaseDisk();
    return base;
}

// The disk file after the run, as a device to look at.
struct DiskFile {
    // The device starts empty and takes over the file's bytes. It is a snapshot, so create it
    // after the program has run.
    explicit DiskFile(const std::string& path) : raw(0) { raw.fData = ReadFileBytes(path); }
    MemoryRawDisk raw;
};

// One run of the program: the files it finds, its arguments, and what it must print, return and
// leave behind.
struct CliCase {
    const char* label;
    std::map<std::string, Bytes> files; // created in the directory first
    std::vector<std::string> args;      // after the disk file
    std::string output;                 // after the banner; "%10" and "%1" stand for progress
    int status;
    // May be null when output and status say enough, as in the cases that stop with an error
    // message.
    std::function<void(const TempDir&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the label when a case fails, in
// place of a dump of the object's bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.label;
}

// Replaces each "%10" with the eleven steps from 0 to 100 percent. The search restarts at the
// beginning each time, which still ends because every percent sign in the inserted text is
// followed by a backspace or by the text after the placeholder, so no new "%10" arises within it.
std::string Expand(std::string text) {
    for (size_t at; (at = text.find("%10")) != std::string::npos;) {
        text.replace(at, 3, FullProgress(10));
    }
    return text;
}

class CliTransfer : public ::testing::TestWithParam<CliCase> {};

// Sets up a fresh directory with a copy of the base disk and the case's files, runs the program
// inside it, and then compares the output, the status and the files.
TEST_P(CliTransfer, PrintsAndTransfers) {
    const CliCase& c = GetParam();
    const Bytes& base = BaseDisk();
    TempDir dir;
    WriteFileBytes(dir.File("disk.img"), base);
    for (const auto& file : c.files) {
        WriteFileBytes(dir.File(file.first), file.second);
    }
    // Names are relative because the program runs with the temporary directory as its current one.
    // This also keeps random paths out of the expected output.
    std::vector<std::string> args = {"disk.img"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args, dir.Path());
    EXPECT_EQ(r.output, Banner() + Expand(c.output));
    EXPECT_EQ(r.status, c.status);
    // Holds for the failing cases too: their messages are expected in the normal output.
    EXPECT_EQ(r.errors, "");
    if (c.check) {
        c.check(dir);
    }
}

// What a backup of the first sectors of partition 2 must give, as MakeBaseDisk stored this pattern
// there.
Bytes DdPartitionFile(unsigned sectors) {
    return MakeAtr(eDD, sectors);
}

// Lists the whole directory, so a check also notices files that should not have been created.
std::vector<std::string> Entries(const TempDir& dir) {
    return DirectoryEntries(dir.Path());
}

// Each case starts again from the base disk, so their order does not matter. The label becomes
// part of the test name and must therefore be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    CliTransfer, CliTransfer,
    ::testing::Values(
        CliCase{"WritePartition",
                {{"game.atr", MakeAtr(eDD, 40)}},
                {"-p", "2", "-w", "game.atr"},
                "writing game.atr to partition 2:  only 40 sectors, padding to partition size\n"
                "%10 OK\n",
                0,
                [](const TempDir& dir) {
                    DiskFile d(dir.File("disk.img"));
                    // Sector i lies at 32 + i - 1, so the padding starts with sector 41 at
                    // physical 72 and ends with sector 64 at 95. The partition was full of pattern
                    // data before, so zeros there show that the padding was really written.
                    for (unsigned i = 1; i <= 64; i++) {
                        const Bytes data = i <= 40 ? AtrSectorPattern(eDD, i) : ZeroSector(eDD, i);
                        EXPECT_TRUE(
                            HoldsSector(d.raw, kPartitionFirst[2] + i - 1, eDD, false, data));
                    }
                }},
        // Every sector in 256 bytes: only the first 128 of sectors 1-3 are data, and the
        // backup is in the standard layout again.
        CliCase{"WriteFullSectorDdPartition",
                {{"full.atr", MakeFullSectorDdAtr(64)}},
                {"-p", "2", "-w", "full.atr", "-p", "2", "-b", "back.atr"},
                "writing full.atr to partition 2: %10 OK\n"
                "writing partition 2 to back.atr: %10 OK\n",
                0,
                [](const TempDir& dir) {
                    EXPECT_TRUE(BytesEqual(MakeAtr(eDD, 64), ReadFileBytes(dir.File("back.atr"))));
                }},
        CliCase{"WriteFullSectorDdImage",
                {{"full.atr", MakeFullSectorDdAtr(720)}},
                {"-i", "2", "-w", "full.atr", "-i", "2", "-b", "back.atr"},
                "writing full.atr to image 2: %10 OK\n"
                "writing image 2 to back.atr: %10 OK\n",
                0,
                [](const TempDir& dir) {
                    // Slot 2 starts out empty, and a backup of an empty slot is refused for want
                    // of a density. The second step can thus succeed only if the write recorded
                    // one.
                    EXPECT_TRUE(BytesEqual(MakeAtr(eDD, 720), ReadFileBytes(dir.File("back.atr"))));
                }},
        CliCase{"WriteDensityMismatchStops",
                {{"sd.atr", MakeAtr(eSD, 16)}, {"dd.atr", MakeAtr(eDD, 64)}},
                {"-w", "-p", "2", "sd.atr", "dd.atr"},
                "writing sd.atr to partition 2: ATR file density doesn't match partition density\n",
                1,
                nullptr},
        CliCase{"WriteTruncatedNeedsForce",
                {{"cut.atr", MakeAtr(eDD, 10, 20)}},
                {"-p", "2", "-w", "cut.atr", "-f", "cut.atr"},
                "writing cut.atr to partition 2: truncated ATR file\n",
                1,
                nullptr},
        CliCase{"WriteTruncatedForced",
                {{"cut.atr", MakeAtr(eDD, 10, 20)}},
                {"-p", "2", "-w", "-f", "cut.atr"},
                "writing cut.atr to partition 2:  only 10 sectors, padding to partition size\n"
                "%10 OK\n",
                0,
                [](const TempDir& dir) {
                    // The header declares 20 sectors but the data ends after 10. Sector 10 at
                    // physical 41 must come from the file, while sector 11 at 42 must already be
                    // padding, despite the declared count.
                    DiskFile d(dir.File("disk.img"));
                    EXPECT_TRUE(HoldsSector(d.raw, kPartitionFirst[2] + 9, eDD, false,
                                            AtrSectorPattern(eDD, 10)));
                    EXPECT_TRUE(HoldsSector(d.raw, kPartitionFirst[2] + 10, eDD, false,
                                            ZeroSector(eDD, 11)));
                }},
        CliCase{"BackupConsecutivePartitions",
                {},
                {"-p", "2", "a.atr", "b.atr"},
                "writing partition 2 to a.atr: %10 OK\nwriting partition 3 to b.atr: %10 OK\n",
                0,
                [](const TempDir& dir) {
                    // The second file name moves on to partition 3, which the base disk leaves
                    // zero: its backup is a header followed by 32 zero QD sectors.
                    EXPECT_TRUE(BytesEqual(DdPartitionFile(64), ReadFileBytes(dir.File("a.atr"))));
                    EXPECT_TRUE(
                        BytesEqual(PaddedAtr(eQD, 32, 0), ReadFileBytes(dir.File("b.atr"))));
                }},
        CliCase{"BackupWithSectorLimit",
                {},
                {"-s", "10", "-p", "2", "-b", "ten.atr"},
                "writing partition 2 to ten.atr: %10 OK\n",
                0,
                [](const TempDir& dir) {
                    // The result must equal a complete image of 10 sectors, so the header too must
                    // declare 10 and not the partition's 64.
                    EXPECT_TRUE(
                        BytesEqual(DdPartitionFile(10), ReadFileBytes(dir.File("ten.atr"))));
                }},
        CliCase{"BackupInactivePartition",
                {},
                {"-p", "4", "x.atr"},
                "partition 4 is inactive/invalid\n",
                1,
                [](const TempDir& dir) {
                    // A refused backup must not leave an empty x.atr behind.
                    EXPECT_EQ(Entries(dir), std::vector<std::string>{"disk.img"});
                }},
        CliCase{"BackupAllPartitions",
                {{"partition2.atr", Bytes(5, 1)}},
                {"-p", "1", "-B"},
                "writing partition 1 to partition1.atr: %10 OK\n"
                "writing partition 2 to partition2.atr: %10 OK\n"
                "writing partition 3 to partition3.atr: %10 OK\n",
                0,
                [](const TempDir& dir) {
                    // Partition 4 is inactive, so it gets no file and, unlike in a backup that
                    // names it, causes no error.
                    EXPECT_EQ(Entries(dir),
                              (std::vector<std::string>{"disk.img", "partition1.atr",
                                                        "partition2.atr", "partition3.atr"}));
                    // The five bytes that were in partition2.atr before the run must be gone.
                    EXPECT_TRUE(
                        BytesEqual(DdPartitionFile(64), ReadFileBytes(dir.File("partition2.atr"))));
                }},
        CliCase{"WriteImageAndList",
                {{"new game.atr", MakeAtr(eSD, 800)}},
                {"-i", "2", "-w", "new game.atr", "-L"},
                "writing new game.atr to image 2:  only 800 sectors, padding to image slot size\n"
                "%10 OK\n\nImage slot information:\n slot# dn name\n    1: SD Demo\n"
                "    2: ED new game\n    3: DD Work\n\n",
                0,
                [](const TempDir& dir) {
                    // 800 sectors exceed the 720 of an SD image, so the slot is padded to 1040 and
                    // listed as ED. Sector 800 is the last from the file, 1040 the last of the
                    // padding.
                    DiskFile d(dir.File("disk.img"));
                    EXPECT_TRUE(HoldsSector(d.raw, ImageSectorPhysical(2, 800), eSD, false,
                                            AtrSectorPattern(eSD, 800)));
                    EXPECT_TRUE(HoldsSector(d.raw, ImageSectorPhysical(2, 1040), eSD, false,
                                            ZeroSector(eSD, 1040)));
                }},
        CliCase{"WriteNonStandardImage",
                {{"big.atr", MakeAtr(eDD, 721)}},
                {"-i", "2", "-w", "big.atr"},
                "writing big.atr to image 2: ERROR: non-standard format 721 sectors DD\n",
                1,
                nullptr},
        CliCase{"WriteNonStandardImageForced",
                {{"big.atr", MakeAtr(eDD, 721)}},
                {"-f", "-i", "2", "-w", "big.atr"},
                "writing big.atr to image 2: WARNING: forcing write of 721 sectors DD image\n"
                "%10 OK\n",
                0,
                [](const TempDir& dir) {
                    // Sector 721 is the one beyond the standard 720, so it is the one that shows
                    // the forced size was honoured.
                    DiskFile d(dir.File("disk.img"));
                    EXPECT_TRUE(HoldsSector(d.raw, ImageSectorPhysical(2, 721), eDD, false,
                                            AtrSectorPattern(eDD, 721)));
                }},
        CliCase{"WriteQdImage",
                {{"qd.atr", MakeAtr(eQD, 10)}},
                {"-i", "2", "-w", "qd.atr"},
                "writing qd.atr to image 2: only SD and DD currently supported\n",
                1,
                nullptr},
        CliCase{"BackupImages",
                {},
                {"-i", "1", "-B", "given.atr"},
                "writing image 1 to Demo.atr: %10 OK\n"
                "writing image 3 to Work.atr: %10 OK\n"
                "writing image 1 to given.atr: %10 OK\n",
                0,
                [](const TempDir& dir) {
                    // Slot 2 is empty and gets no file. The list is in byte order, which puts
                    // capitals before small letters.
                    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"Demo.atr", "Work.atr",
                                                                      "disk.img", "given.atr"}));
                    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 720), ReadFileBytes(dir.File("Demo.atr"))));
                    // The backup of all images leaves the current slot at 1, so given.atr holds
                    // the same image as Demo.atr.
                    EXPECT_TRUE(
                        BytesEqual(MakeAtr(eSD, 720), ReadFileBytes(dir.File("given.atr"))));
                    EXPECT_TRUE(BytesEqual(MakeAtr(eDD, 720), ReadFileBytes(dir.File("Work.atr"))));
                }},
        // Slots 1 and 2 both hold "Demo": the file the run wrote for slot 1 stays, slot 2
        // gets a name of its own. Demo.atr itself was there before the run and is replaced.
        CliCase{"BackupAllKeepsWhatTheRunWrote",
                {{"Demo.atr", MakeAtr(eSD, 90)}},
                {"-i", "2", "-w", "Demo.atr", "-i", "1", "-B"},
                "writing Demo.atr to image 2:  only 90 sectors, padding to image slot size\n"
                "%10 OK\n"
                "writing image 1 to Demo.atr: %10 OK\n"
                "writing image 2 to Demo_2.atr: %10 OK\n"
                "writing image 3 to Work.atr: %10 OK\n",
                0,
                [](const TempDir& dir) {
                    // The old Demo.atr is first read into slot 2 and only then replaced by the
                    // backup of slot 1, so the order of the options matters here.
                    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"Demo.atr", "Demo_2.atr",
                                                                      "Work.atr", "disk.img"}));
                    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 720), ReadFileBytes(dir.File("Demo.atr"))));
                    // Slot 2 holds the 90 sectors of the old file and 720 - 90 = 630 zero sectors
                    // of padding.
                    EXPECT_TRUE(
                        BytesEqual(PaddedAtr(eSD, 720, 90), ReadFileBytes(dir.File("Demo_2.atr"))));
                }},
        CliCase{"BackupAllSkipsAnEmptySlotANamedBackupRefusesIt",
                {},
                {"-i", "2", "-B", "-b", "x.atr"},
                "writing image 3 to Work.atr: %10 OK\n"
                "cannot determine density of image 2 - skipping\n",
                1,
                [](const TempDir& dir) {
                    // The backup of all images passes over slot 2 and goes on to slot 3. The named
                    // backup of the same slot fails the run and must not create x.atr.
                    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"Work.atr", "disk.img"}));
                }},
        CliCase{"WriteXfdAndDcmImages",
                {{"Game.XFD", MakeXfd(eSD, 1040)}, {"demo.dcm", SmallDcm()}},
                {"-i", "2", "-w", "Game.XFD", "-i", "1", "demo.dcm", "-L"},
                "writing Game.XFD to image 2: %10 OK\n"
                "writing demo.dcm to image 1: %10 OK\n"
                "\nImage slot information:\n slot# dn name\n    1: SD demo\n"
                "    2: ED Game\n    3: DD Work\n\n",
                0,
                [](const TempDir& dir) {
                    // 1040 SD sectors fill an ED image exactly, so there is no padding message and
                    // sector 1040 still comes from the file.
                    DiskFile d(dir.File("disk.img"));
                    EXPECT_TRUE(HoldsSector(d.raw, ImageSectorPhysical(2, 1040), eSD, false,
                                            AtrSectorPattern(eSD, 1040)));
                    EXPECT_TRUE(HoldsSector(d.raw, ImageSectorPhysical(1, 2), eSD, false,
                                            Bytes(128, 0x5A)));
                    // Slot 1 held pattern data before, so a zero sector 3 shows that the archive's
                    // empty sectors are written and not skipped.
                    EXPECT_TRUE(HoldsSector(d.raw, ImageSectorPhysical(1, 3), eSD, false,
                                            ZeroSector(eSD, 3)));
                }},
        CliCase{"WriteDamagedDcmChangesNothing",
                {{"cut.dcm", SmallDcm(false)}},
                {"-i", "1", "-w", "cut.dcm"},
                "writing cut.dcm to image 1: incomplete DCM image: the last pass is missing (the "
                "parts of a multi-file archive must be joined into one file)\n",
                1,
                [](const TempDir& dir) {
                    // Compares the whole disk, table and slot information included: the missing
                    // last pass must be noticed before the first sector is written.
                    EXPECT_TRUE(BytesEqual(BaseDisk(), ReadFileBytes(dir.File("disk.img"))));
                }},
        CliCase{"BackupToXfd",
                {},
                {"-V", "-i", "3", "work.xfd", "-p", "2", "part.xfd"},
                "writing image 3 to work.xfd: %10 OK\n"
                "verifying work.xfd against image 3: %10 OK\n"
                "writing partition 2 to part.xfd: an XFD image cannot hold 64 DD sectors\n",
                1,
                [](const TempDir& dir) {
                    // The failure of the second backup leaves the finished work.xfd in place, and
                    // part.xfd is not created.
                    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"disk.img", "work.xfd"}));
                    EXPECT_TRUE(BytesEqual(MakeXfd(eDD, 720), ReadFileBytes(dir.File("work.xfd"))));
                }}),
    [](const ::testing::TestParamInfo<CliCase>& p) { return std::string(p.param.label); });

} // namespace
