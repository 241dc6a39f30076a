// The writer of the DOS 2 family: formats of every kind and size class, round trips,
// refusals that write nothing, runs cut off after every write, and the peer-made images.

#include "filesystem/DiskSectors.h"
#include "filesystem/Dos2FileSystem.h"
#include "filesystem/FsBuilders.h"
#include "filesystem/FsCard.h"
#include "filesystem/VolumeCommands.h"
#include "filesystem/VolumeWriter.h"
#include "filesystem/WritableMemory.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Formats volumes in memory with FormatVolume, changes them through the VolumeWriter that
// OpenVolumeWriter returns, and judges the result with CheckFaults, ReadAll and direct looks at
// directory and VTOC bytes. The small helpers build names, paths, files and writers, and report
// their own failures to GoogleTest. WritableMemory counts the writes made and can stop after a
// given number of them; the refusal tests use the count, and the cut-off tests use the limit. One
// further test fails single physical sectors of a card, and the last ones cover image files,
// damaged volumes, host names and line ends.
AtariFileName Name(const std::string& text) {
    AtariFileName name;
    std::string problem;
    NameRules rules;
    rules.underscore = true;
    EXPECT_TRUE(ParseAtariName(text, rules, name, problem)) << problem;
    return name;
}

// The root directory is the empty path, which the tests write as {}. Each part goes through Name,
// so small letters reach the same directory as capitals.
VolumePath Path(const std::vector<std::string>& names) {
    VolumePath path;
    for (const std::string& n : names) {
        path.push_back(Name(n));
    }
    return path;
}

// The result is null when the volume cannot be opened. The failure is recorded but the test goes
// on, so a caller that cannot be sure of its volume has to check before using the pointer. The
// writer works on the sectors passed in, which must outlive it.
std::unique_ptr<VolumeWriter> Writer(WritableSectors& sectors) {
    std::string problem;
    std::unique_ptr<VolumeWriter> writer = OpenVolumeWriter(sectors, problem);
    EXPECT_TRUE(writer) << problem;
    return writer;
}

// The same length and seed give the same data, so a test can call Pattern again for the
// comparison. An existing name is refused unless replace is set.
NewFile File(const std::string& name, size_t length, unsigned seed = 1, bool replace = false) {
    NewFile file;
    file.name = Name(name);
    file.data = Pattern(length, seed);
    file.replace = replace;
    return file;
}

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The format's own writes are included in fWrites. A test that counts the writes of a later
// operation has to note the count first or set it to 0.
WritableMemory Formatted(VolumeKind kind, unsigned size, unsigned count) {
    WritableMemory volume(size, count);
    std::string problem;
    EXPECT_TRUE(FormatVolume(volume, kind, problem)) << problem;
    return volume;
}

// --- Formats --------------------------------------------------------------------------

struct FormatCase {
    const char* label;
    VolumeKind kind;
    unsigned size;
    unsigned count;
    const char* fsKind;
    // For MyDOS this is count less 3 boot sectors, 8 directory sectors and the VTOC: 943 - 12 =
    // 931, and 944 - 13 = 931 as well, because the 944th sector costs a second VTOC sector. DOS
    // 2.0 does not use sector 720, so it has 719 - 12 = 707. DOS 2.5 adds sectors 721 to 1023,
    // which gives 707 + 303 = 1010.
    unsigned total; // sectors for files, all free
    unsigned code;  // VTOC byte 0
    unsigned vtocSectors;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.label;
}

class Format : public ::testing::TestWithParam<FormatCase> {};

// Format, fill the volume but for three sectors, check, read back, delete, check: the
// counts are the DOS's own at each step.
TEST_P(Format, MakesAnEmptyVolumeThatTakesAFileAndGivesItBack) {
    const FormatCase& c = GetParam();
    WritableMemory volume = Formatted(c.kind, c.size, c.count);
    MemorySectors& disk = volume.Disk();
    EXPECT_EQ(disk.Sector(360)[0], c.code);
    EXPECT_EQ(disk.Sector(360)[1] | disk.Sector(360)[2] << 8, c.total);
    std::unique_ptr<FileSystem> fs;
    ASSERT_EQ(DetectFileSystem(volume, fs), Detection::eFound);
    EXPECT_EQ(fs->Kind(), c.fsKind);
    EXPECT_EQ(fs->FreeSectors(), c.total);
    EXPECT_EQ(CheckFaults(volume), "");
    // Boot sector 1: 3 boot sectors loaded at $0700, a jump to the code at $0714 that says
    // the disk is no boot disk.
    const unsigned char boot[] = {0x00, 0x03, 0x00, 0x07, 0x33, 0x07, 0x4C, 0x14, 0x07};
    // Byte 0 depends on the kind and is checked on its own below, so this comparison starts at
    // byte 1 and covers the other 8.
    EXPECT_EQ(std::memcmp(disk.Sector(1) + 1, boot + 1, sizeof boot - 1), 0);
    EXPECT_EQ(disk.Sector(1)[0], c.kind == VolumeKind::eMyDos ? 'M' : 0);
    EXPECT_EQ(disk.Sector(1)[0x33], 0x60);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.Sector(1)) + 0x34, 36),
              "THIS IS A DATA DISK, NOT A BOOT DISK");

    std::unique_ptr<VolumeWriter> writer = Writer(volume);
    ASSERT_TRUE(writer);
    // total - 4 full sectors and one byte more. For DOS 2.0S that is 703 * 125 + 1 = 87876 bytes
    // in 704 sectors, so the last sector holds a single byte and rounding down would be noticed.
    const size_t length = size_t(c.total - 4) * (c.size - 3) + 1; // total - 3 sectors
    const NewFile big = File("BIG.DAT", length, 3);
    const NewFile empty = File("EMPTY", 0);
    std::string problem;
    ASSERT_TRUE(writer->Add({}, big, problem)) << problem;
    ASSERT_TRUE(writer->Add({}, empty, problem)) << problem;
    // An empty file still takes one sector, so of the three sectors left by BIG.DAT two remain.
    EXPECT_EQ(writer->FreeSectors(), 2u);
    EXPECT_EQ(CheckFaults(volume), "");
    const std::map<std::string, std::string> files = ReadAll(volume);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.at("BIG.DAT") == Text(big.data));
    EXPECT_EQ(files.at("EMPTY"), "");
    // The status the DOS gives the file: DOS 2.5 above sector 719, MyDOS with 16-bit links.
    const unsigned char status = disk.Sector(361)[0];
    // The first choice is by kind, the second by VTOC code: MyDosDd1500 has code 3 and gives 0x46,
    // while MyDosDd1023 has code 2 and keeps the 0x42 of DOS 2.0.
    EXPECT_EQ(status, c.kind == VolumeKind::eDos25 ? 0x03 : c.code > 2 ? 0x46 : 0x42);
    EXPECT_EQ(disk.Sector(361)[1] | disk.Sector(361)[2] << 8, c.total - 3);

    ASSERT_TRUE(writer->Delete({}, big.name, problem)) << problem;
    ASSERT_TRUE(writer->Delete({}, empty.name, problem)) << problem;
    EXPECT_EQ(writer->FreeSectors(), c.total);
    // DOS 2.5 counts in these two bytes the free sectors below 720 alone. The other 303 are
    // counted apart from them, while FreeSectors above gives the sum of both, 1010.
    EXPECT_EQ(disk.Sector(360)[3] | disk.Sector(360)[4] << 8,
              c.kind == VolumeKind::eDos25 ? 707 : c.total);
    EXPECT_EQ(CheckFaults(volume), "");
}

// The MyDOS sizes lie on both sides of the limits where the layout changes: 943 and 944 sectors of
// 128 bytes for the second VTOC sector, 1023 and 1500 of 256 bytes for the change of links, and
// 65535 for the largest volume.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Format,
    ::testing::Values(
        FormatCase{"Dos20S", VolumeKind::eDos2, 128, 720, "Atari DOS 2.0S", 707, 2, 1},
        FormatCase{"Dos20D", VolumeKind::eDos2, 256, 720, "Atari DOS 2.0D", 707, 2, 1},
        FormatCase{"Dos25", VolumeKind::eDos25, 128, 1040, "Atari DOS 2.5", 1010, 2, 1},
        FormatCase{"MyDosSd720", VolumeKind::eMyDos, 128, 720, "MyDOS 4.5", 708, 2, 1},
        FormatCase{"MyDosSd943", VolumeKind::eMyDos, 128, 943, "MyDOS 4.5", 931, 2, 1},
        FormatCase{"MyDosSd944", VolumeKind::eMyDos, 128, 944, "MyDOS 4.5", 931, 3, 2},
        FormatCase{"MyDosSd1040", VolumeKind::eMyDos, 128, 1040, "MyDOS 4.5", 1027, 3, 2},
        FormatCase{"MyDosDd720", VolumeKind::eMyDos, 256, 720, "MyDOS 4.5", 708, 2, 1},
        FormatCase{"MyDosDd1023", VolumeKind::eMyDos, 256, 1023, "MyDOS 4.5", 1011, 2, 1},
        FormatCase{"MyDosDd1500", VolumeKind::eMyDos, 256, 1500, "MyDOS 4.5", 1488, 3, 1},
        FormatCase{"MyDosDd1968", VolumeKind::eMyDos, 256, 1968, "MyDOS 4.5", 1955, 4, 2},
        FormatCase{"MyDosDd4000", VolumeKind::eMyDos, 256, 4000, "MyDOS 4.5", 3987, 4, 2},
        FormatCase{"MyDosSd65535", VolumeKind::eMyDos, 128, 65535, "MyDOS 4.5", 65458, 35, 66},
        FormatCase{"MyDosDd65535", VolumeKind::eMyDos, 256, 65535, "MyDOS 4.5", 65491, 35, 33}));

TEST(Format, RefusesSizesTheDosDoesNotHaveAndWritesNothing) {
    // problem is a part of the message, or the whole of it when it contains ", not ". The 719 and
    // 1040 cases need the whole message: the hint at dos25 and mydos must be missing from the
    // first and present in the second.
    const struct {
        VolumeKind kind;
        unsigned size;
        unsigned count;
        const char* problem;
    } cases[] = {
        {VolumeKind::eDos2, 512, 720, "takes sectors of 128 or 256 bytes"},
        // The kinds that take more sectors are named only when there are more.
        {VolumeKind::eDos2, 128, 719,
         "a DOS 2.0 volume takes 720 to 1023 sectors of 128 bytes or 720 and more of 256 "
         "bytes, not 719"},
        {VolumeKind::eDos2, 256, 8,
         "a DOS 2.0 volume takes 720 to 1023 sectors of 128 bytes or 720 and more of 256 "
         "bytes, not 8"},
        {VolumeKind::eDos2, 128, 1040,
         "a DOS 2.0 volume takes 720 to 1023 sectors of 128 bytes or 720 and more of 256 "
         "bytes, not 1040 (dos25 and mydos take more)"},
        {VolumeKind::eDos25, 256, 1040, "a DOS 2.5 volume takes 1040 sectors of 128 bytes"},
        {VolumeKind::eDos25, 128, 1039, "a DOS 2.5 volume takes 1040 sectors of 128 bytes"},
        {VolumeKind::eMyDos, 128, 700, "a MyDOS volume takes 720 to 65535 sectors"},
        {VolumeKind::eMyDos, 512, 4000, "takes sectors of 128 or 256 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        WritableMemory volume(c.size, c.count);
        std::string problem;
        EXPECT_FALSE(FormatVolume(volume, c.kind, problem));
        // A whole message where the case gives one (it names the count).
        if (std::string(c.problem).find(", not ") != std::string::npos) {
            EXPECT_EQ(problem, c.problem);
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
        // The size has to be refused before the first write, since a format that stops halfway
        // would already have destroyed what was there.
        EXPECT_EQ(volume.fWrites, 0u);
    }
}

// --- Round trips ------------------------------------------------------------------------

TEST(Dos2Writer, MyDosDirectoriesTakeFilesNumberedInsideAndGoWhenEmpty) {
    WritableMemory volume = Formatted(VolumeKind::eMyDos, 256, 720);
    std::unique_ptr<VolumeWriter> writer = Writer(volume);
    std::string problem;
    ASSERT_TRUE(writer->Add({}, File("ROOT.TXT", 10), problem)) << problem;
    ASSERT_TRUE(writer->MakeDirectory({}, Name("GAMES"), problem)) << problem;
    ASSERT_TRUE(writer->MakeDirectory(Path({"GAMES"}), Name("NEW"), problem)) << problem;
    // The small letters in the path find GAMES/NEW, and the underscore in the file name is one
    // that MyDOS accepts.
    ASSERT_TRUE(writer->Add(Path({"games", "new"}), File("PAC_MAN.XEX", 3000, 2), problem))
        << problem;
    ASSERT_TRUE(writer->Add(Path({"GAMES"}), File("A", 1), problem)) << problem;
    EXPECT_EQ(CheckFaults(volume), "");
    // The first directory takes the first 8 free sectors from 369 on.
    EXPECT_EQ(volume.Disk().Sector(361)[16], 0x10);
    // ROOT.TXT has entry 0, so GAMES is entry 1 at offset 16. Its start is 369, right behind the
    // root directory in 361 to 368, although lower sectors are free.
    EXPECT_EQ(volume.Disk().Sector(361)[16 + 3] | volume.Disk().Sector(361)[16 + 4] << 8, 369);
    const std::map<std::string, std::string> files = ReadAll(volume);
    EXPECT_EQ(files.at("GAMES"), "<dir>");
    EXPECT_EQ(files.at("GAMES/NEW"), "<dir>");
    EXPECT_TRUE(files.at("GAMES/NEW/PAC_MAN.XEX") == Text(Pattern(3000, 2)));
    EXPECT_EQ(files.at("GAMES/A"), Text(Pattern(1, 1)));

    // A directory has to be emptied first, which is why the deletions below go from the innermost
    // file outwards.
    EXPECT_FALSE(writer->Delete(Path({"GAMES"}), Name("NEW"), problem));
    EXPECT_EQ(problem, "the directory NEW is not empty");
    ASSERT_TRUE(writer->Delete(Path({"GAMES", "NEW"}), Name("PAC_MAN.XEX"), problem));
    ASSERT_TRUE(writer->Delete(Path({"GAMES"}), Name("NEW"), problem)) << problem;
    ASSERT_TRUE(writer->Delete(Path({"GAMES"}), Name("A"), problem)) << problem;
    ASSERT_TRUE(writer->Delete({}, Name("GAMES"), problem)) << problem;
    ASSERT_TRUE(writer->Delete({}, Name("ROOT.TXT"), problem)) << problem;
    // Each sector has come back, including the 8 of each of the two directories, so the count is
    // that of the fresh format.
    EXPECT_EQ(writer->FreeSectors(), 708u);
    EXPECT_EQ(CheckFaults(volume), "");
}

TEST(Dos2Writer, ReplaceRenameAndLockKeepTheEntry) {
    WritableMemory volume = Formatted(VolumeKind::eDos2, 128, 720);
    std::unique_ptr<VolumeWriter> writer = Writer(volume);
    std::string problem;
    ASSERT_TRUE(writer->Add({}, File("ONE", 100), problem));
    ASSERT_TRUE(writer->Add({}, File("TWO", 1000, 5), problem));
    // The second TWO needs 3 sectors where the first had 8. The 8 are freed by the replacement, so
    // only ONE's sector and these 3 are missing from the 707.
    ASSERT_TRUE(writer->Add({}, File("TWO", 300, 6, true), problem)) << problem;
    EXPECT_EQ(writer->FreeSectors(), 707u - 1 - 3);
    ASSERT_TRUE(writer->Rename({}, Name("TWO"), Name("THREE.BIN"), problem));
    ASSERT_TRUE(writer->SetLocked({}, Name("THREE.BIN"), true, problem));
    // TWO was the second file added, and its entry is still at offset 16 after a replace, a rename
    // and a lock. The lock adds bit 0x20 to 0x42.
    EXPECT_EQ(volume.Disk().Sector(361)[16], 0x62);
    EXPECT_EQ(CheckFaults(volume), "");
    std::map<std::string, std::string> files = ReadAll(volume);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.at("THREE.BIN") == Text(Pattern(300, 6)));

    // A locked file has to be unlocked before it can be deleted, as the steps below do.
    EXPECT_FALSE(writer->Delete({}, Name("THREE.BIN"), problem));
    EXPECT_EQ(problem, "THREE.BIN is locked");
    // The name it has, locked or not, is no change: nothing is written.
    const unsigned writes = volume.fWrites;
    EXPECT_TRUE(writer->Rename({}, Name("THREE.BIN"), Name("THREE.BIN"), problem)) << problem;
    EXPECT_EQ(volume.fWrites, writes);
    ASSERT_TRUE(writer->SetLocked({}, Name("THREE.BIN"), false, problem));
    EXPECT_EQ(volume.Disk().Sector(361)[16], 0x42);
    ASSERT_TRUE(writer->Delete({}, Name("THREE.BIN"), problem));
    // The entry of a deleted file is exactly $80 and is taken again by the next file.
    EXPECT_EQ(volume.Disk().Sector(361)[16], 0x80);
    // FOUR is put in the freed entry at offset 16 and not behind it. ONE, in entry 0, is not
    // touched.
    ASSERT_TRUE(writer->Add({}, File("FOUR", 10), problem));
    EXPECT_EQ(volume.Disk().Sector(361)[16], 0x42);
    EXPECT_EQ(CheckFaults(volume), "");
}

// --- Refusals ---------------------------------------------------------------------------

struct RefusalCase {
    const char* label;
    // Builds the volume (through the writer) and runs the refused operation on it.
    std::function<void(WritableMemory&)> prepare;
    // Must return false and set the message. The writer it gets is opened after prepare, so it
    // sees the volume as prepare left it.
    std::function<bool(VolumeWriter&, std::string&)> refused;
    const char* problem;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyAndWritesNothing) {
    const RefusalCase& c = GetParam();
    // The files below take 2, 1 and 1 sectors and the directory 8, so 708 - 12 = 696 sectors are
    // free when a case starts. That is the number in the message for HUGE, whose 100000 bytes
    // would take 800.
    WritableMemory volume = Formatted(VolumeKind::eMyDos, 128, 720);
    {
        std::unique_ptr<VolumeWriter> writer = Writer(volume);
        std::string problem;
        ASSERT_TRUE(writer->Add({}, File("FILE.TXT", 200), problem));
        ASSERT_TRUE(writer->Add({}, File("LOCKED", 10), problem));
        ASSERT_TRUE(writer->SetLocked({}, Name("LOCKED"), true, problem));
        ASSERT_TRUE(writer->MakeDirectory({}, Name("DIR"), problem));
        ASSERT_TRUE(writer->Add(Path({"DIR"}), File("INSIDE", 10), problem));
    }
    // Most cases pass nullptr, and calling an empty std::function would throw.
    if (c.prepare) {
        c.prepare(volume);
    }
    const Bytes before = volume.Contents();
    const unsigned writes = volume.fWrites;
    // Opening a writer succeeds even on the volume with a sector used twice. It is the operation
    // that has to refuse, with the fault in its message.
    std::unique_ptr<VolumeWriter> writer = Writer(volume);
    ASSERT_TRUE(writer);
    std::string problem;
    EXPECT_FALSE(c.refused(*writer, problem));
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(volume.fWrites, writes);
    EXPECT_TRUE(BytesEqual(before, volume.Contents()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{
            "AddOverAFileWithoutReplace", nullptr,
            [](VolumeWriter& w, std::string& p) { return w.Add({}, File("FILE.TXT", 5), p); },
            "FILE.TXT exists (--replace before --add replaces it)"},
        RefusalCase{"ReplaceALockedFile", nullptr,
                    [](VolumeWriter& w, std::string& p) {
                        return w.Add({}, File("LOCKED", 5, 1, true), p);
                    },
                    "LOCKED is locked"},
        RefusalCase{
            "AddOverADirectory", nullptr,
            [](VolumeWriter& w, std::string& p) { return w.Add({}, File("DIR", 5, 1, true), p); },
            "DIR exists as a directory"},
        RefusalCase{
            "AddMoreThanTheRoom", nullptr,
            [](VolumeWriter& w, std::string& p) { return w.Add({}, File("HUGE", 100000), p); },
            "not enough room: the file takes 800 sectors, 696 are free"},
        RefusalCase{"AddToAFullDirectory",
                    [](WritableMemory& v) {
                        std::unique_ptr<VolumeWriter> w = Writer(v);
                        std::string p;
                        // DIR already holds INSIDE, so 63 more files make the 64 entries a
                        // directory has room for. An ASSERT that fails in here leaves the lambda
                        // and not the test.
                        for (unsigned i = 0; i < 63; i++) {
                            ASSERT_TRUE(w->Add(Path({"DIR"}), File("F" + std::to_string(i), 1), p))
                                << p;
                        }
                    },
                    [](VolumeWriter& w, std::string& p) {
                        return w.Add(Path({"DIR"}), File("LAST", 5), p);
                    },
                    "DIR is full (64 entries)"},
        RefusalCase{"AddToADirectoryThatIsNone", nullptr,
                    [](VolumeWriter& w, std::string& p) {
                        return w.Add(Path({"DIR", "NONE"}), File("X", 5), p);
                    },
                    "there is no directory /DIR/NONE"},
        RefusalCase{"DeleteWhatIsNotThere", nullptr,
                    [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("NONE"), p); },
                    "there is no NONE in the root directory"},
        RefusalCase{"DeleteALockedFile", nullptr,
                    [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("LOCKED"), p); },
                    "LOCKED is locked"},
        RefusalCase{"DeleteADirectoryThatHoldsFiles", nullptr,
                    [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("DIR"), p); },
                    "the directory DIR is not empty"},
        RefusalCase{"RenameOntoAnotherName", nullptr,
                    [](VolumeWriter& w, std::string& p) {
                        return w.Rename({}, Name("FILE.TXT"), Name("DIR"), p);
                    },
                    "DIR exists"},
        RefusalCase{"MakeADirectoryOfATakenName", nullptr,
                    [](VolumeWriter& w, std::string& p) {
                        return w.MakeDirectory({}, Name("FILE.TXT"), p);
                    },
                    "FILE.TXT exists"},
        RefusalCase{
            "MakeADirectoryWithoutEightFreeSectorsInARow",
            [](WritableMemory& v) {
                // Files of 7 sectors, every other one above 369 deleted: no run of 8
                // free sectors is left where MyDOS looks for one.
                std::unique_ptr<VolumeWriter> w = Writer(v);
                std::string p;
                // 61 files join FILE.TXT, LOCKED and DIR and fill all 64 entries of the root.
                // Sectors 8 to 359 hold F0 to F49 and the first 2 sectors of F50, so F51 is the
                // first file that lies wholly above sector 369.
                for (unsigned i = 0; i <= 60; i++) {
                    ASSERT_TRUE(w->Add({}, File("F" + std::to_string(i), 875), p)) << p;
                }
                // The root has no entry left, so the file that takes up the remaining sectors goes
                // into DIR. Its length is an exact multiple of 125 and uses each free sector in
                // full.
                ASSERT_TRUE(w->Add(Path({"DIR"}), File("FILLER", w->FreeSectors() * 125), p)) << p;
                // Five files are deleted, which frees 35 sectors in runs of 7 with a file between
                // each two. It also frees entries in the root, so the refusal is about the missing
                // run and not about a full directory.
                for (unsigned i = 51; i <= 60; i += 2) {
                    ASSERT_TRUE(w->Delete({}, Name("F" + std::to_string(i)), p)) << p;
                }
            },
            [](VolumeWriter& w, std::string& p) { return w.MakeDirectory({}, Name("NEW"), p); },
            "not enough room: a directory takes 8 free sectors in a row from sector 369 "
            "on"},
        RefusalCase{"WriteToAVolumeWithASectorUsedTwice",
                    [](WritableMemory& v) {
                        // LOCKED's entry points at FILE.TXT's first sector.
                        MemorySectors& disk = v.Disk();
                        // The low byte of the first sector in entry 1 becomes that of entry 0,
                        // which is 4.
                        disk.Sector(361)[16 + 3] = disk.Sector(361)[3];
                    },
                    [](VolumeWriter& w, std::string& p) { return w.Add({}, File("NEW", 5), p); },
                    "the volume is damaged (sector 4 is used twice: by FILE.TXT and LOCKED), "
                    "not changed"}));

// --- Cut-off runs -----------------------------------------------------------------------

struct CutCase {
    const char* label;
    VolumeKind kind;
    unsigned size;
    unsigned count;
    // Runs on the base volume without any limit on writes. Its result is not looked at here, but
    // TEST_P checks the volume for faults afterwards.
    std::function<void(VolumeWriter&)> prepare;
    std::function<bool(VolumeWriter&, std::string&)> run;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.label;
}

class Cut : public ::testing::TestWithParam<CutCase> {};

// The operation cut off after each of its writes in turn leaves a volume whose only faults
// are leftovers, whose files read as before, and which takes the next write.
TEST_P(Cut, LeavesAtWorstLeftovers) {
    // The operation runs once in full to learn how many writes it takes, and then again on a fresh
    // copy for each number of writes from 0 to one less. This pins the order of the writes:
    // sectors marked used without an owner are leftovers, while an entry that points at sectors
    // marked free is a fault. An operation that wrote these in the wrong order would fail at some
    // n.
    const CutCase& c = GetParam();
    WritableMemory base = Formatted(c.kind, c.size, c.count);
    {
        std::unique_ptr<VolumeWriter> writer = Writer(base);
        if (c.prepare) {
            c.prepare(*writer);
        }
    }
    ASSERT_EQ(CheckFaults(base), "");
    unsigned total;
    {
        WritableMemory whole = base;
        // The copy carries over the count from the format and from prepare, which would make total
        // too large.
        whole.fWrites = 0;
        std::unique_ptr<VolumeWriter> writer = Writer(whole);
        std::string problem;
        ASSERT_TRUE(c.run(*writer, problem)) << problem;
        total = whole.fWrites;
        EXPECT_EQ(CheckFaults(whole), "");
    }
    // With a single write there would be no state between two writes to look at.
    ASSERT_GT(total, 1u);
    for (unsigned n = 0; n < total; n++) {
        SCOPED_TRACE("cut after write " + std::to_string(n));
        WritableMemory cut = base;
        // This many writes still succeed and the next one fails, so n = 0 stops the operation
        // before it has changed anything.
        cut.fWritesLeft = long(n);
        {
            std::unique_ptr<VolumeWriter> writer = Writer(cut);
            std::string problem;
            EXPECT_FALSE(c.run(*writer, problem));
            EXPECT_NE(problem.find("writing sector"), std::string::npos) << problem;
        }
        // The false leaves leftovers out of the report, so that an empty text means no real fault.
        // Leftovers are what an interrupted operation may leave.
        EXPECT_EQ(CheckFaults(cut, false), "");
        // ReadAll does not fail on a file it cannot read. It gives a text starting with "damaged"
        // in place of the contents, so the texts have to be searched.
        for (const auto& file : ReadAll(cut)) {
            EXPECT_EQ(file.second.find("damaged"), std::string::npos) << file.first;
            EXPECT_NE(file.first, "(problem)") << file.second;
        }
        // -1 lifts the limit. The writer is a new one, because the next run of the program would
        // also know the volume only from its sectors.
        cut.fWritesLeft = -1;
        std::unique_ptr<VolumeWriter> writer = Writer(cut);
        std::string problem;
        EXPECT_TRUE(writer->Add({}, File("AFTER", 10), problem)) << problem;
        EXPECT_EQ(CheckFaults(cut, false), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Cut,
    ::testing::Values(
        CutCase{"AddDos20S", VolumeKind::eDos2, 128, 720,
                [](VolumeWriter& w) {
                    std::string p;
                    w.Add({}, File("OLD", 300), p);
                },
                [](VolumeWriter& w, std::string& p) { return w.Add({}, File("NEW", 600, 2), p); }},
        CutCase{"AddDos25AcrossSector720", VolumeKind::eDos25, 128, 1040,
                [](VolumeWriter& w) {
                    std::string p;
                    // OLD takes 700 of the 707 sectors below 720. The 16 sectors of NEW then need
                    // the last 7 there and 9 above, so both parts of the DOS 2.5 sector map
                    // change.
                    w.Add({}, File("OLD", 125 * 700), p);
                },
                [](VolumeWriter& w, std::string& p) { return w.Add({}, File("NEW", 2000), p); }},
        CutCase{"AddMyDosAcrossTwoVtocSectors", VolumeKind::eMyDos, 128, 2000,
                [](VolumeWriter& w) {
                    std::string p;
                    // The bitmap starts at byte 10 of the first VTOC sector, whose 118 remaining
                    // bytes cover sectors 0 to 943. The 920 sectors of OLD leave few free below
                    // that limit, so the 40 sectors of NEW lie on both sides and two VTOC sectors
                    // change.
                    w.Add({}, File("OLD", 125 * 920), p);
                },
                [](VolumeWriter& w, std::string& p) { return w.Add({}, File("NEW", 5000), p); }},
        CutCase{"ReplaceMyDos", VolumeKind::eMyDos, 256, 720,
                [](VolumeWriter& w) {
                    std::string p;
                    // OLD has 12 sectors here and 8 in the new version. A cut at any point must
                    // leave either version readable under the name, never a mixture the check
                    // calls a fault.
                    w.Add({}, File("OLD", 3000), p);
                },
                [](VolumeWriter& w, std::string& p) {
                    return w.Add({}, File("OLD", 2000, 9, true), p);
                }},
        CutCase{"DeleteDos25AcrossSector720", VolumeKind::eDos25, 128, 1040,
                [](VolumeWriter& w) {
                    std::string p;
                    w.Add({}, File("OLD", 125 * 700), p);
                    w.Add({}, File("HIGH", 2000), p);
                },
                [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("HIGH"), p); }},
        CutCase{"DeleteMyDosAcrossTwoVtocSectors", VolumeKind::eMyDos, 128, 2000,
                [](VolumeWriter& w) {
                    std::string p;
                    w.Add({}, File("OLD", 125 * 920), p);
                    w.Add({}, File("NEW", 5000), p);
                },
                [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("NEW"), p); }},
        CutCase{
            "MakeDirectory", VolumeKind::eMyDos, 256, 720, nullptr,
            [](VolumeWriter& w, std::string& p) { return w.MakeDirectory({}, Name("GAMES"), p); }},
        CutCase{"DeleteDirectory", VolumeKind::eMyDos, 256, 720,
                [](VolumeWriter& w) {
                    std::string p;
                    w.MakeDirectory({}, Name("GAMES"), p);
                },
                [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("GAMES"), p); }}));

// The same through the Disk object on a partition of a card: the device fails the write
// of each physical sector that the add changes, in turn, and the run stops there.
TEST(Cut, OnACardPartitionAtEachSectorOfAnAdd) {
    WritableMemory formatted = Formatted(VolumeKind::eDos2, 128, 720);
    {
        std::unique_ptr<VolumeWriter> writer = Writer(formatted);
        std::string problem;
        ASSERT_TRUE(writer->Add({}, File("OLD", 1000), problem)) << problem;
    }
    atrtest::TestDisk card = CardWithPartition(formatted.Disk());
    // A copy of the whole card before the add. It serves for finding the changed sectors and for
    // putting the card back before each failing run.
    const Bytes base = card.raw->fData;
    // The sectors and the writer are opened anew on each call, because the loop below changes the
    // card's bytes underneath them. The result is false when the writer cannot be opened or the
    // add fails.
    const auto add = [&card]() {
        DiskSectors sectors;
        EXPECT_TRUE(sectors.OpenPartition(*card.disk, 1));
        std::unique_ptr<VolumeWriter> writer = Writer(sectors);
        std::string problem;
        return writer && writer->Add({}, File("NEW", 2000, 4), problem);
    };
    ASSERT_TRUE(add());
    std::vector<unsigned> changed;
    // A complete add is compared with the base in steps of 512 bytes. A sector that was written
    // with the bytes it already had does not show up, so the failures below are tried for sectors
    // that really change.
    for (unsigned p = 0; p < base.size() / 512; p++) {
        if (!std::equal(base.begin() + p * 512, base.begin() + (p + 1) * 512,
                        card.raw->fData.begin() + p * 512)) {
            changed.push_back(p);
        }
    }
    ASSERT_GT(changed.size(), 3u);
    for (unsigned p : changed) {
        SCOPED_TRACE("the write of physical sector " + std::to_string(p) + " fails");
        card.raw->fData = base;
        card.raw->fFailWrite = p;
        // Each of these sectors is needed by the add, so a failed write of any of them has to
        // reach the caller as a failure.
        EXPECT_FALSE(add());
        // The fault is lifted before the check, which then sees the card as the broken run left
        // it.
        card.raw->fFailWrite = MemoryRawDisk::kNoSector;
        DiskSectors sectors;
        ASSERT_TRUE(sectors.OpenPartition(*card.disk, 1));
        EXPECT_EQ(CheckFaults(sectors, false), "");
    }
}

// --- Peer-made images -------------------------------------------------------------------

// The sectors of an ATR file of the standard layout.
WritableMemory LoadAtr(const std::string& path) {
    const Bytes atr = ReadFileBytes(path);
    // The sector size is stored low byte first at offset 4 of the 16-byte header.
    const unsigned size = atr[4] | atr[5] << 8;
    const size_t body = atr.size() - 16;
    // Three boot sectors of a double-density file are stored with 128 bytes each, 384 fewer than
    // three full ones. Adding those back makes the division exact: (183936 + 384) / 256 = 720.
    const unsigned count = size == 256 ? unsigned((body + 384) / 256) : unsigned(body / size);
    WritableMemory volume(size, count);
    size_t at = 16;
    for (unsigned s = 1; s <= count; s++) {
        const unsigned length = size == 256 && s <= 3 ? 128 : size;
        std::memcpy(volume.Disk().Sector(s), &atr[at], length);
        at += length;
    }
    return volume;
}

TEST(Dos2Writer, ChangesThePeerMadeImagesAndKeepsTheirOtherFiles) {
    const std::string dir = VUV_FS_FIXTURES;
    // The images are not needed to build the tests, so a missing directory skips this test and
    // does not fail it.
    if (!std::filesystem::exists(dir + "/dos20s_sd.atr")) {
        GTEST_SKIP() << "no test images in " << dir;
    }
    for (const char* image : {"dos20s_sd.atr", "mydos_dd_subdir.atr"}) {
        SCOPED_TRACE(image);
        WritableMemory volume = LoadAtr(dir + "/" + image);
        EXPECT_EQ(CheckFaults(volume), "");
        // Each change to the volume is repeated on this map, and the two are compared at the end.
        // That shows the new files and also that no other file or directory was altered.
        std::map<std::string, std::string> expected = ReadAll(volume);
        std::unique_ptr<VolumeWriter> writer = Writer(volume);
        ASSERT_TRUE(writer);
        const unsigned free = writer->FreeSectors();
        std::string problem;
        ASSERT_TRUE(writer->Delete({}, Name("RAND20K.BIN"), problem)) << problem;
        expected.erase("RAND20K.BIN");
        const NewFile added = File("ADDED.BIN", 5000, 7);
        ASSERT_TRUE(writer->Add({}, added, problem)) << problem;
        expected["ADDED.BIN"] = Text(added.data);
        if (std::string(image) == "mydos_dd_subdir.atr") {
            ASSERT_TRUE(writer->Add(Path({"SUBDIR1", "DEEP"}), added, problem)) << problem;
            expected["SUBDIR1/DEEP/ADDED.BIN"] = Text(added.data);
            ASSERT_TRUE(writer->MakeDirectory(Path({"SUBDIR1"}), Name("NEWDIR"), problem));
            expected["SUBDIR1/NEWDIR"] = "<dir>";
        }
        EXPECT_EQ(CheckFaults(volume), "");
        EXPECT_TRUE(ReadAll(volume) == expected);
        // 20000 bytes took 160 sectors (SD) or 80 (DD); 5000 take 40 or 20 each.
        const unsigned sectorSize = volume.SectorSize();
        // The double-density image takes the file twice and also gets a directory of 8 sectors,
        // hence free + 80 - 20 - 20 - 8. The other image gets the file once.
        EXPECT_EQ(writer->FreeSectors(),
                  sectorSize == 128 ? free + 160 - 40 : free + 80 - 20 - 20 - 8);
    }
}

// One entry with an impossible sector count is damage of that entry alone.
TEST(Dos2Reader, ListsAnEntryWithAnImpossibleSectorCountAsDamaged) {
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("FIRST.TXT", Pattern(300, 1));
    b.AddFile("SECOND.TXT", Pattern(100, 2));
    MemorySectors disk = b.Disk();
    // Bytes 1 and 2 of an entry are its sector count, low byte first: 0x03E8 is 1000, on a disk of
    // 720 sectors. The chain itself stays whole, which is why the check can still say that the
    // file has 3.
    disk.Sector(361)[1] = 0xE8; // 1000 sectors
    disk.Sector(361)[2] = 0x03;
    WritableMemory volume(disk);
    const std::map<std::string, std::string> files = ReadAll(volume);
    EXPECT_EQ(files.at("FIRST.TXT"),
              "damaged: the directory entry counts 1000 sectors, more than the disk has");
    EXPECT_TRUE(files.at("SECOND.TXT") == Text(Pattern(100, 2)));
    EXPECT_EQ(CheckFaults(volume),
              "fault: FIRST.TXT: the directory entry counts 1000 sectors, the file has 3\n");
}

// --- What the check finds ------------------------------------------------------------------

TEST(Dos2Check, NamesEachKindOfFault) {
    // Each case damages a few bytes of the same small volume and gives the complete report. A
    // break in the chain of A.TXT at sector 5 also leaves sector 6 without an owner, so those
    // cases expect two lines.
    const struct {
        const char* label;
        std::function<void(MemorySectors&)> damage;
        const char* faults;
    } cases[] = {
        {"clean", [](MemorySectors&) {}, ""},
        {"unowned",
         [](MemorySectors& d) {
             // Sector s has its bit in byte 10 + s / 8 under the mask 0x80 >> (s % 8), and a set
             // bit means free. Sector 100 is therefore mask 0x08 of byte 22. The free count is
             // lowered to match, since otherwise the check would also report a wrong count.
             d.Sector(360)[10 + 100 / 8] &= ~(0x80 >> (100 % 8));
             d.Sector(360)[10 + 101 / 8] &= ~(0x80 >> (101 % 8));
             d.Sector(360)[3] -= 2;
         },
         "leftover: sectors 100-101 are marked in use, but no file or directory holds them\n"},
        {"owned but free",
         [](MemorySectors& d) {
             d.Sector(360)[10] |= 0x08; // sector 4
             d.Sector(360)[3] += 1;
         },
         "fault: sector 4 of A.TXT is marked free\n"},
        {"count", [](MemorySectors& d) { d.Sector(360)[3] += 1; },
         "leftover: the VTOC counts 703 free sectors, its bitmap 702\n"},
        {"loop", [](MemorySectors& d) { d.Sector(5)[126] = 4; },
         "fault: A.TXT: the sector chain loops back to sector 4\n"
         "leftover: sector 6 is marked in use, but no file or directory holds it\n"},
        {"out of range",
         [](MemorySectors& d) {
             // The last bytes of a 128-byte sector hold the file number in the upper six bits of
             // byte 125 and a ten-bit link in the rest. 0x03 and 0xFF give file 0 and sector 1023;
             // the value 0x04 in the next case gives file number 1.
             d.Sector(5)[125] = 0x03;
             d.Sector(5)[126] = 0xFF;
         },
         "fault: A.TXT: sector 5 links to sector 1023, out of range\n"
         "leftover: sector 6 is marked in use, but no file or directory holds it\n"},
        {"file number", [](MemorySectors& d) { d.Sector(5)[125] = 0x04; },
         "fault: A.TXT: sector 5 belongs to file number 1, not 0\n"
         "leftover: sector 6 is marked in use, but no file or directory holds it\n"},
        {"entry out of range", [](MemorySectors& d) { d.Sector(361)[16 + 3] = 0; },
         "fault: B.TXT: first sector 0 is out of range\n"
         "leftover: sector 7 is marked in use, but no file or directory holds it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WritableMemory volume = Formatted(VolumeKind::eDos2, 128, 720);
        {
            std::unique_ptr<VolumeWriter> writer = Writer(volume);
            std::string p;
            ASSERT_TRUE(writer->Add({}, File("A.TXT", 300), p)); // 4-6
            ASSERT_TRUE(writer->Add({}, File("B.TXT", 10), p));  // 7
            ASSERT_TRUE(writer->Add({}, File("C.TXT", 10), p));  // 8
        }
        // The writer is gone by now, and the bytes are changed directly on the disk, past the
        // rules a writer would apply.
        c.damage(volume.Disk());
        EXPECT_EQ(CheckFaults(volume), c.faults);
    }
}

// --- Names and text ------------------------------------------------------------------------

TEST(AtariNames, HostNamesBecomeNamesTheDosTakes) {
    NameRules dos2;
    NameRules myDos;
    myDos.underscore = true;
    // The names show the steps: the part behind the last slash or backslash is taken, the last dot
    // starts the extension, characters the rules do not allow are dropped, and the rest is cut to
    // 8 + 3. So my.best.game.com becomes MYBESTGAME and then MYBESTGA.COM. A name with nothing
    // left before the extension is refused. rules is a reference, so dos2 and myDos must outlive
    // the table.
    const struct {
        const char* host;
        const NameRules& rules;
        const char* atari; // null: refused
    } cases[] = {
        {"game.xex", dos2, "GAME.XEX"},
        {"/home/me/Games/Boulder Dash.xex", dos2, "BOULDERD.XEX"},
        {"C:\\atari\\readme.text", dos2, "README.TEX"},
        {"my.best.game.com", dos2, "MYBESTGA.COM"},
        {"pac_man.xex", dos2, "PACMAN.XEX"},
        {"pac_man.xex", myDos, "PAC_MAN.XEX"},
        {"noext", dos2, "NOEXT"},
        {"1942.xex", dos2, nullptr},
        {".xex", dos2, nullptr},
        {"---", dos2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        AtariFileName name;
        std::string reason;
        const bool made = MakeAtariName(c.host, c.rules, name, reason);
        EXPECT_EQ(made, c.atari != nullptr) << reason;
        // Both conditions are needed: a refused case has a null atari, which must not be compared
        // as text even if a name was made by mistake.
        if (made && c.atari) {
            EXPECT_EQ(name.Text(), c.atari);
        }
    }
    AtariFileName name;
    std::string reason;
    EXPECT_FALSE(MakeAtariName("1942.xex", dos2, name, reason));
    EXPECT_EQ(reason, "an Atari name cannot start with 1: rename 1942.xex");
    EXPECT_TRUE(ParseAtariName("readme.txt", dos2, name, reason));
    EXPECT_EQ(name.Text(), "README.TXT");
    // ParseAtariName accepts small letters but repairs nothing else. A name that is too long, has
    // a second dot or contains a space is refused here, where MakeAtariName would shorten it or
    // drop characters.
    for (const char* bad : {"", "TOOLONGNAME", "A.TOOL", "A*", "A.B.C", "1A", "A B"}) {
        EXPECT_FALSE(ParseAtariName(bad, dos2, name, reason)) << bad;
    }
}

TEST(AtariText, LineEndsBothWays) {
    // CR LF and a lone LF both become 0x9B, while a CR without LF is kept as an ordinary
    // character.
    const std::string host = "one\ntwo\r\nthree\rfour\r\n";
    const std::vector<unsigned char> atari =
        HostTextToAtari(std::vector<unsigned char>(host.begin(), host.end()));
    EXPECT_EQ(std::string(atari.begin(), atari.end()), "one\x9Btwo\x9Bthree\rfour\x9B");
    std::vector<unsigned char> back = atari;
    // Works in place and puts one byte for one, so the length stays the same. Each 0x9B becomes
    // LF, and a line that once ended in CR LF therefore comes back with LF.
    AtariTextToHost(back.data(), back.size());
    EXPECT_EQ(std::string(back.begin(), back.end()), "one\ntwo\nthree\rfour\n");
}

} // namespace
