/*
 * Writes ATR files into partitions of small test disks and saves partitions as ATR files, then
 * checks the raw sectors, the exact console text and the files left behind. Tables of cases drive
 * the round trips and the refusals; a refusal must print its reason and leave the disk as it was.
 * The refusal and backup-all tests build their own partition tables, so their results hang on the
 * cylinder ranges, sector counts and drive bits set there. Each test makes a new disk, so none
 * depends on the run of another.
 */
#include "transfer/PartitionCommands.h"
#include "support/Assertions.h"
#include "transfer/AtrTestSupport.h"
#include "transfer/BackupSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace atrtest;

namespace {

// Has to exceed the 40 sectors of the short file, so that there is something to pad, and the limit
// of 63, so that a limit can cut off a single sector.
constexpr unsigned kTargetSectors = 64;

struct RoundTripCase {
    const char* label;
    bool lba;
    Density density;
    bool packedQD;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.label;
}

class PartitionCommandsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The order of the two writes matters: the full file fills all 64 sectors with the pattern, so
// zeros in sectors 41 to 64 afterwards prove that the second write padded them and didn't just
// skip them.
TEST_P(PartitionCommandsRoundTrip, WritesPackedSectorsAndSavesThemAgain) {
    const RoundTripCase& c = GetParam();
    PartitionPlace place;
    TestDisk t = PartitionDisk(c.lba, c.density, c.packedQD, kTargetSectors, place);
    TempDir dir;
    const std::string full = dir.File("full.atr");
    const std::string part = dir.File("part.atr");
    WriteFileBytes(full, MakeAtr(c.density, kTargetSectors));
    WriteFileBytes(part, MakeAtr(c.density, 40));
    bool ok = false;

    // A file of the partition's size: no padding.
    std::string out = Captured([&] { ok = WritePartition(*t.disk, 2, full.c_str(), false); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "writing " + full + " to partition 2: " + FullProgress(10) + " OK\n");

    // A shorter one: the rest of the partition becomes zero.
    out = Captured([&] { ok = WritePartition(*t.disk, 2, part.c_str(), false); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "writing " + part +
                       " to partition 2:  only 40 sectors, padding to partition size\n" +
                       FullProgress(10) + " OK\n");
    for (unsigned i = 1; i <= kTargetSectors; i++) {
        const Bytes data = i <= 40 ? AtrSectorPattern(c.density, i) : ZeroSector(c.density, i);
        ASSERT_TRUE(
            HoldsSector(*t.raw, place.first + (i - 1) * place.step, c.density, c.packedQD, data))
            << "sector " << i;
    }
    // Neighbours untouched.
    EXPECT_EQ(t.raw->Sector(place.first - 1)[0], kGarbage);
    // The last sector starts at first + 63 * step, so this is the first position past the
    // partition. Padding that ran on too far would overwrite its fill byte.
    EXPECT_EQ(t.raw->Sector(place.first + kTargetSectors * place.step)[0], kGarbage);

    // A maxSectors of 0 means no limit, and a limit above the partition's size is cut to that
    // size: 65535 saves 64 sectors.
    struct Limit {
        unsigned maxSectors;
        unsigned saved;
    };
    for (const Limit& limit :
         {Limit{0, kTargetSectors}, Limit{10, 10}, Limit{63, 63},
          Limit{kTargetSectors, kTargetSectors}, Limit{65535, kTargetSectors}}) {
        const std::string saved = dir.File("saved" + std::to_string(limit.maxSectors) + ".atr");
        out = Captured([&] {
            ok = BackupPartition(*t.disk, 2, saved.c_str(), limit.maxSectors, BackupSettings());
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, "writing partition 2 to " + saved + ": " + FullProgress(10) + " OK\n");
        // Sectors 1 to 40 hold the pattern and the rest are zero, so a save of 63 has 40 pattern
        // and 23 zero sectors, while a save of 10 has pattern sectors alone. The header is
        // compared too.
        EXPECT_TRUE(
            BytesEqual(PaddedAtr(c.density, limit.saved, limit.saved < 40 ? limit.saved : 40),
                       ReadFileBytes(saved)))
            << "-s " << limit.maxSectors;
    }
}

INSTANTIATE_TEST_SUITE_P(PartitionCommands, PartitionCommandsRoundTrip,
                         ::testing::Values(RoundTripCase{"ChsSD", false, eSD, false},
                                           RoundTripCase{"ChsDD", false, eDD, false},
                                           RoundTripCase{"ChsQD", false, eQD, false},
                                           RoundTripCase{"ChsPackedQD", false, eQD, true},
                                           RoundTripCase{"LbaSD", true, eSD, false},
                                           RoundTripCase{"LbaDD", true, eDD, false},
                                           RoundTripCase{"LbaQD", true, eQD, false},
                                           RoundTripCase{"LbaPackedQD", true, eQD, true}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& p) {
                             return std::string(p.param.label);
                         });

// CHS: 1 SD (16 sectors), 2 DD (64 sectors), 3 inactive, 4 active with an unknown
// density code, 5 active without sectors, 6 SD on cylinders 9-11 of a disk of 10.
TestDisk RefusalChsDisk() {
    ChsTable t;
    t.cylinders = 10;
    t.heads = 1;
    t.sectorsPerTrack = kSectorsPerCylinder;
    t.imageStart = 0;
    t.partitions = 6;
    // 0x3B is binary 111011. Bit p - 1 belongs to drive p, so of the six drives just number 3 is
    // off.
    t.driveBits = 0x3B;
    auto entry = [](unsigned drive, unsigned start, unsigned end, unsigned code) {
        ChsEntry e;
        e.drive = drive;
        e.start = start;
        e.end = end;
        e.code = code;
        return e;
    };
    // The end cylinder isn't part of the partition: 2 to 6 gives 4 cylinders, or 4 * 16 = 64
    // sectors, and 8 to 8 gives none. Partition 6 covers sectors 144 to 191, while the disk stops
    // at 159.
    t.entries = {entry(1, 1, 2, 0x00), entry(2, 2, 6, 0x01), entry(3, 6, 7, 0x00),
                 entry(4, 7, 8, 0x05), entry(5, 8, 8, 0x00), entry(6, 9, 12, 0x00)};
    return MakeDisk(t.cylinders * kSectorsPerCylinder, {MakeChsTable(t)});
}

// LBA: 1 SD with 70000 usable sectors (the device holds only its first ones), 2 SD
// without usable sectors.
TestDisk RefusalLbaDisk() {
    LbaTable t;
    t.partitions = 2;
    LbaEntry big;
    big.start = 10;
    // One sector of the count isn't usable, so 70001 leaves 70000, which is above the limit of
    // 65535. By the same rule a count of 1 leaves none.
    big.count = 70001;
    // SD in the LBA table; the same value means DD in a CHS entry.
    big.code = 0x01;
    big.flags = 1;
    LbaEntry empty;
    empty.start = 150;
    empty.count = 1;
    empty.code = 0x01;
    empty.flags = 1;
    t.entries = {big, empty};
    return MakeDisk(200, MakeLbaTable(t));
}

enum FileKind { eNoFile, eNotAtr, eTruncatedDD, eSD1, eSD16, eDD65, eSD65536 };

void MakeInput(FileKind kind, const std::string& path) {
    switch (kind) {
    case eNoFile:
        break;
    case eNotAtr:
        WriteFileBytes(path, Bytes(100, 0));
        break;
    case eTruncatedDD:
        // Holds 10 sectors under a header that announces 20.
        WriteFileBytes(path, MakeAtr(eDD, 10, 20));
        break;
    case eSD1:
        WriteFileBytes(path, MakeAtr(eSD, 1));
        break;
    case eSD16:
        WriteFileBytes(path, MakeAtr(eSD, 16));
        break;
    case eDD65:
        WriteFileBytes(path, MakeAtr(eDD, 65));
        break;
    case eSD65536: {
        // Header and a sparse body of 65536 SD sectors.
        WriteFileBytes(path, MakeAtr(eSD, 1, 65536));
        // Grows the file to 16 + 8388608 = 8388624 bytes, the size its header announces.
        // resize_file adds zeros, so no buffer of that size is needed.
        std::filesystem::resize_file(path, 16 + 65536ull * 128);
        break;
    }
    }
}

// Exactly one of `after` and `before` is set, and it tells how far the command got: `before` is
// for checks on the partition made ahead of the "writing" line, `after` for those that come later.
struct WriteRefusal {
    const char* label;
    bool lba;
    unsigned partition;
    FileKind file;
    const char* after; // printed after "writing <path> to partition <n>: "; null: nothing
                       // at all is printed but `before`
    const char* before;
};

void PrintTo(const WriteRefusal& c, std::ostream* os) {
    *os << c.label;
}

class PartitionCommandsWriteRefusal : public ::testing::TestWithParam<WriteRefusal> {};

TEST_P(PartitionCommandsWriteRefusal, PrintsTheReasonAndWritesNothing) {
    const WriteRefusal& c = GetParam();
    TestDisk t = c.lba ? RefusalLbaDisk() : RefusalChsDisk();
    TempDir dir;
    const std::string path = dir.File("in.atr");
    MakeInput(c.file, path);
    bool ok = true;
    const std::string out =
        Captured([&] { ok = WritePartition(*t.disk, c.partition, path.c_str(), false); });
    EXPECT_FALSE(ok);
    std::string expected;
    if (c.after) {
        expected = "writing " + path + " to partition " + std::to_string(c.partition) + ": ";
        std::string after = c.after;
        const size_t at = after.find("%s");
        if (at != std::string::npos) {
            after.replace(at, 2, path);
        }
        expected += after;
    } else {
        expected = c.before;
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(t.raw->fWrites, 0u);
}

// Partition 6 is SD with 48 sectors, so the 16-sector file passes the density and size checks, and
// its own data would fit in sectors 144 to 159. It is refused all the same, because the
// partition's end at sector 191 is what counts. A partition without sectors finds even a
// one-sector file too big. The 65536-sector file is turned away for the size of the partition, not
// for its own.
INSTANTIATE_TEST_SUITE_P(
    PartitionCommands, PartitionCommandsWriteRefusal,
    ::testing::Values(
        WriteRefusal{"Inactive", false, 3, eSD16, nullptr, "partition 3 is inactive/invalid\n"},
        WriteRefusal{"NumberZero", false, 0, eSD16, nullptr, "partition 0 is inactive/invalid\n"},
        WriteRefusal{"NumberTooHigh", false, 16, eSD16, nullptr,
                     "partition 16 is inactive/invalid\n"},
        WriteRefusal{"MissingFile", false, 2, eNoFile,
                     "No such file or directory\ncannot open %s\n", nullptr},
        WriteRefusal{"NotAnAtr", false, 2, eNotAtr, "not an ATR-Image\n", nullptr},
        WriteRefusal{"Truncated", false, 2, eTruncatedDD, "truncated ATR file\n", nullptr},
        WriteRefusal{"DensityDiffers", false, 2, eSD16,
                     "ATR file density doesn't match partition density\n", nullptr},
        WriteRefusal{"UnknownPartitionDensity", false, 4, eSD16,
                     "ATR file density doesn't match partition density\n", nullptr},
        WriteRefusal{"TooBig", false, 2, eDD65, "ATR file too big for partition\n", nullptr},
        WriteRefusal{"NoSectors", false, 5, eSD1, "ATR file too big for partition\n", nullptr},
        WriteRefusal{"PastTheEndOfTheDisk", false, 6, eSD16,
                     "the partition runs past the end of the disk (it ends at sector 191, the "
                     "disk has 160 sectors)\n",
                     nullptr},
        WriteRefusal{"PartitionOfMoreThan65535Sectors", true, 1, eSD1, nullptr,
                     "partition 1 has more than 65535 sectors and cannot be written\n"},
        WriteRefusal{"FileOfMoreThan65535Sectors", true, 1, eSD65536, nullptr,
                     "partition 1 has more than 65535 sectors and cannot be written\n"}),
    [](const ::testing::TestParamInfo<WriteRefusal>& p) { return std::string(p.param.label); });

struct BackupRefusal {
    const char* label;
    bool lba;
    unsigned partition;
    unsigned maxSectors;
    const char* output;
};

void PrintTo(const BackupRefusal& c, std::ostream* os) {
    *os << c.label;
}

class PartitionCommandsBackupRefusal : public ::testing::TestWithParam<BackupRefusal> {};

// `output` is the whole text, as these refusals come ahead of the "writing" line. They also come
// before the file is created, so the directory must stay empty.
TEST_P(PartitionCommandsBackupRefusal, PrintsTheReasonAndCreatesNoFile) {
    const BackupRefusal& c = GetParam();
    TestDisk t = c.lba ? RefusalLbaDisk() : RefusalChsDisk();
    TempDir dir;
    const std::string path = dir.File("out.atr");
    bool ok = true;
    const std::string out = Captured([&] {
        ok = BackupPartition(*t.disk, c.partition, path.c_str(), c.maxSectors, BackupSettings());
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(t.raw->fReads, 0u);
    EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
}

// A limit helps just when it brings the count down to 65535 or less: 70000 on the partition of
// 70000 sectors changes nothing and gives the same message as no limit. An empty partition is
// refused with a limit as well as without.
INSTANTIATE_TEST_SUITE_P(
    PartitionCommands, PartitionCommandsBackupRefusal,
    ::testing::Values(
        BackupRefusal{"Inactive", false, 3, 0, "partition 3 is inactive/invalid\n"},
        BackupRefusal{"NumberZero", false, 0, 0, "partition 0 is inactive/invalid\n"},
        BackupRefusal{"UnknownDensity", false, 4, 0, "partition 4 has an unknown density\n"},
        BackupRefusal{"NoSectors", false, 5, 0, "partition 5 has no sectors\n"},
        BackupRefusal{"NoSectorsWithLimit", false, 5, 10, "partition 5 has no sectors\n"},
        BackupRefusal{"LbaNoSectors", true, 2, 0, "partition 2 has no sectors\n"},
        BackupRefusal{"MoreThan65535Sectors", true, 1, 0,
                      "partition 1 has more than 65535 sectors, use -s to save fewer\n"},
        BackupRefusal{"LimitAbove65535", true, 1, 70000,
                      "partition 1 has more than 65535 sectors, use -s to save fewer\n"}),
    [](const ::testing::TestParamInfo<BackupRefusal>& p) { return std::string(p.param.label); });

// A null name ends the program through an assertion instead of returning false, so EXPECT_DEATH
// runs the call in a child process. GoogleTest runs suites whose names end in DeathTest first.
TEST(PartitionCommandsDeathTest, BackupWithoutAFileNameStops) {
    TestDisk t = RefusalChsDisk();
    EXPECT_DEATH(BackupPartition(*t.disk, 1, nullptr, 0, BackupSettings()),
                 AssertionReport("filename"));
}

// The limit of 100 gets the partition of 70000 sectors past the 65535 check and keeps the reads
// within the 200 sectors of the device.
TEST(PartitionCommandsBackup, ALimitMakesALargePartitionSavable) {
    TestDisk t = RefusalLbaDisk();
    TempDir dir;
    const std::string path = dir.File("first.atr");
    bool ok = false;
    const std::string out =
        Captured([&] { ok = BackupPartition(*t.disk, 1, path.c_str(), 100, BackupSettings()); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "writing partition 1 to " + path + ": " + FullProgress(10) + " OK\n");
    Bytes expected = MakeAtr(eSD, 100);
    // Nothing was written to this disk, so the body is the fill byte; the 16 header bytes stay as
    // they are.
    std::fill(expected.begin() + 16, expected.end(), kGarbage);
    EXPECT_TRUE(BytesEqual(expected, ReadFileBytes(path)));
}

// Without force the same input is refused as truncated. With it the 10 sectors present count, not
// the 20 announced, and the other 54 become zero.
TEST(PartitionCommandsWrite, ForceAcceptsATruncatedFile) {
    TestDisk t = RefusalChsDisk();
    TempDir dir;
    const std::string path = dir.File("cut.atr");
    MakeInput(eTruncatedDD, path);
    bool ok = false;
    const std::string out = Captured([&] { ok = WritePartition(*t.disk, 2, path.c_str(), true); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "writing " + path +
                       " to partition 2:  only 10 sectors, padding to partition size\n" +
                       FullProgress(10) + " OK\n");
    // Partition 2 starts at cylinder 2, so it covers physical sectors 32 to 95, one for each DD
    // sector.
    const unsigned first = 2 * kSectorsPerCylinder;
    for (unsigned i = 1; i <= 64; i++) {
        const Bytes data = i <= 10 ? AtrSectorPattern(eDD, i) : ZeroSector(eDD, i);
        ASSERT_TRUE(HoldsSector(*t.raw, first + i - 1, eDD, false, data)) << "sector " << i;
    }
}

// CHS: SD partitions of 16 sectors on cylinders 1 to 5; 2 and 4 inactive.
TestDisk BackupAllDisk() {
    ChsTable t;
    t.cylinders = 7;
    t.heads = 1;
    t.sectorsPerTrack = kSectorsPerCylinder;
    t.imageStart = 0;
    t.partitions = 5;
    // 0x15 is binary 10101: drives 1, 3 and 5 are on.
    t.driveBits = 0x15;
    for (unsigned p = 1; p <= 5; p++) {
        ChsEntry e;
        // Partition 2 is off by its drive bit alone, while partition 4 also has no drive number,
        // so the tests skip both kinds.
        e.drive = p == 4 ? 0 : p;
        e.start = p;
        e.end = p + 1;
        e.code = 0x00;
        t.entries.push_back(e);
    }
    TestDisk disk = MakeDisk(t.cylinders * kSectorsPerCylinder, {MakeChsTable(t)});
    // Partition 1 gets the pattern while 3 and 5 keep the fill byte, so the saved files show
    // whether partition 1 was mixed up with another.
    for (unsigned i = 1; i <= 16; i++) {
        EXPECT_TRUE(disk.disk->WritePartitionSector(1, i, eSD, AtrSectorPattern(eSD, i).data()));
    }
    disk.raw->fWrites = 0;
    return disk;
}

Bytes GarbagePartitionFile() {
    Bytes file = MakeAtr(eSD, 16);
    std::fill(file.begin() + 16, file.end(), kGarbage);
    return file;
}

// The file name has no directory, which is why the tests change into the temporary one first.
std::string SavedLine(unsigned p) {
    return "writing partition " + std::to_string(p) + " to partition" + std::to_string(p) +
           ".atr: " + FullProgress(10) + " OK\n";
}

TEST(PartitionCommandsBackupAll, SavesEveryActivePartitionFromTheFirstOn) {
    TestDisk t = BackupAllDisk();
    TempDir dir;
    CurrentDirectory cd(dir.Path());
    WriteFileBytes("partition1.atr", Bytes(3, 1)); // replaced
    bool ok = false;
    std::string out = Captured([&] { ok = BackupAllPartitions(*t.disk, 1, 0, BackupSettings()); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, SavedLine(1) + SavedLine(3) + SavedLine(5));
    EXPECT_EQ(DirectoryEntries("."),
              (std::vector<std::string>{"partition1.atr", "partition3.atr", "partition5.atr"}));
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes("partition1.atr")));
    EXPECT_TRUE(BytesEqual(GarbagePartitionFile(), ReadFileBytes("partition3.atr")));
    EXPECT_TRUE(BytesEqual(GarbagePartitionFile(), ReadFileBytes("partition5.atr")));

    // From partition 3 on, with a limit.
    out = Captured([&] { ok = BackupAllPartitions(*t.disk, 3, 4, BackupSettings()); });
    EXPECT_TRUE(ok);
    // Four sectors jump over some steps.
    const std::string four = "  0%\b\b\b\b 30%\b\b\b\b 50%\b\b\b\b 80%\b\b\b\b100% OK\n";
    const std::string line3 = "writing partition 3 to partition3.atr: " + four;
    const std::string line5 = "writing partition 5 to partition5.atr: " + four;
    // One of four sectors is 25% and shows as 30%, three are 75% and show as 80%.
    EXPECT_EQ(out, line3 + line5);
    // 16 + 512 = 528 bytes, down from 2064 in the first run, so the old file must be cut and not
    // just overwritten at its start.
    EXPECT_EQ(ReadFileBytes("partition3.atr").size(), 16u + 4 * 128);

    // An empty range.
    out = Captured([&] { ok = BackupAllPartitions(*t.disk, 16, 0, BackupSettings()); });
    // A start beyond the last partition isn't an error: nothing is done and the result is true.
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
}

TEST(PartitionCommandsBackupAll, StopsAtTheFirstFailingPartition) {
    TestDisk t = BackupAllDisk();
    const unsigned failing = 3 * kSectorsPerCylinder; // partition 3, sector 1
    t.raw->fFailRead = failing;
    TempDir dir;
    CurrentDirectory cd(dir.Path());
    bool ok = true;
    const std::string out =
        Captured([&] { ok = BackupAllPartitions(*t.disk, 1, 0, BackupSettings()); });
    EXPECT_FALSE(ok);
    // The read error breaks into the progress line right after 0%. The finished file of partition
    // 1 stays, no file remains for partition 3, and partition 5 isn't tried.
    EXPECT_EQ(out, SavedLine(1) + "writing partition 3 to partition3.atr:   0%reading sector " +
                       std::to_string(failing) + " failed\n error reading partition sector!\n");
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"partition1.atr"});
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 16), ReadFileBytes("partition1.atr")));
}

} // namespace
