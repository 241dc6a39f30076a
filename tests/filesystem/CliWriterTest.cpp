// The file-system options on the command line: on a new ATR file, on an ATR or XFD file
// given as the device, and on a partition of a card with a dry run, -V and an undo file.

#include "filesystem/FsBuilders.h"
#include "filesystem/FsCard.h"
#include "support/Cli.h"
#include "transfer/AtrTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

using namespace atrtest;

namespace {

// Runs the command-line program in a fresh temporary directory and compares its printed text, its
// exit status and the bytes of the files it leaves with expected values. The volumes come from
// Dos2Builder and SpartaBuilder or from the program's own --create-atr, and RunCli then works on
// them as ATR, XFD or card files. The options of a run act in the order given, so an argument list
// reads like a small script. File contents come from Pattern, where the same length and seed give
// the same bytes again for the comparison. The free-sector counts in the expected texts follow
// from the file sizes, so changing a size means working out the counts again.
std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A card whose partition 1 (SD, 720 sectors) holds a DOS 2.0S disk with one file.
Bytes CardImage() {
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("README.TXT", Pattern(300, 1));
    // The bytes are copied out of the temporary's raw device before the temporary goes away at the
    // end of this statement, so the caller owns an image that no longer depends on it.
    return CardWithPartition(b.Disk()).raw->fData;
}

TEST(CliWriter, MakesANewDiskAndGivesTheFilesBack) {
    TempDir dir;
    WriteFileBytes(dir.File("game.xex"), Pattern(3000, 5));
    // Nine bytes with both kinds of host line end. Under --text, CR LF and LF each become one
    // Atari line-end byte, so the listing below shows 3 + 1 + 3 + 1 = 8 bytes.
    WriteFileBytes(dir.File("readme.txt"), {'o', 'n', 'e', '\r', '\n', 't', 'w', 'o', '\n'});
    const CliResult r =
        RunCli({"--create-atr", "new.atr",  "DD",         "720",  "--format", "mydos",
                "--add",        "game.xex", "--mkdir",    "docs", "--cd",     "DOCS",
                "--text",       "--add",    "readme.txt", "--cd", "..",       "-d",
                "--check",      "--cd",     "docs",       "-x",   "out"},
               dir.Path());
    // A 256-byte sector holds 253 bytes of a file, the last three being its link. So 3000 bytes
    // take 12 sectors, the text file 1 and the directory 8, and 708 - 12 - 1 - 8 = 687 stay free.
    // The volume heading comes once for each of -d, --check and -x.
    EXPECT_EQ(r.output, Banner() + "creating new.atr, 720 DD sectors: OK\n"
                                   "formatting new.atr as MyDOS 4.5, 708 free sectors: OK\n"
                                   "adding game.xex as GAME.XEX: OK\n"
                                   "creating directory DOCS: OK\n"
                                   "adding readme.txt as DOCS/README.TXT: OK\n"
                                   "\nnew.atr: 720 sectors of 256 bytes\n"
                                   "file system: MyDOS 4.5, 687 free sectors\n"
                                   "    size  sectors flags path\n"
                                   "    3000       12 -     GAME.XEX\n"
                                   "   <dir>        8 -     DOCS/\n"
                                   "       8        1 -     DOCS/README.TXT\n"
                                   "2 files, 1 directories\n"
                                   "\nnew.atr: 720 sectors of 256 bytes\n"
                                   "file system: MyDOS 4.5, 687 free sectors\n"
                                   "no faults found\n"
                                   "\nnew.atr: 720 sectors of 256 bytes\n"
                                   "file system: MyDOS 4.5, 687 free sectors\n"
                                   "extracting into out\nREADME.TXT\n"
                                   "1 files extracted, 0 not extracted\n");
    EXPECT_EQ(r.status, 0);
    // A double-density ATR file has a 16-byte header, three boot sectors stored as 128 bytes each
    // (384 together) and the other 717 sectors at full length.
    EXPECT_EQ(ReadFileBytes(dir.File("new.atr")).size(), 16u + 384 + 717 * 256);
    // --text was given before --add and still holds for -x, which turns the Atari line ends into
    // LF. The CR of the first line does not come back, since it was dropped when the file was
    // added.
    EXPECT_EQ(Text(ReadFileBytes(dir.File("out/README.TXT"))), "one\ntwo\n");

    // The same file as the device: the file's bytes as they were added, then deleted.
    const CliResult again = RunCli({"new.atr", "-x", "all", "--delete", "GAME.XEX",
                                    "DOCS/README.TXT", "--delete", "DOCS", "-d"},
                                   dir.Path());
    // DOCS can go in this run because its one file is deleted by the option before it; a directory
    // that still holds an entry is refused.
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(BytesEqual(Pattern(3000, 5), ReadFileBytes(dir.File("all/GAME.XEX"))));
    // This run has no --text, so the file comes out with the bytes stored on the volume, 0x9B at
    // each line end.
    EXPECT_EQ(Text(ReadFileBytes(dir.File("all/DOCS/README.TXT"))), "one\x9Btwo\x9B");
    // The three deletions give back 12, 1 and 8 sectors: 687 + 21 = 708, the count right after the
    // format.
    EXPECT_NE(again.output.find("deleting GAME.XEX: OK\ndeleting DOCS/README.TXT: OK\n"
                                "deleting DOCS: OK\n\nnew.atr: 720 sectors of 256 bytes\n"
                                "file system: MyDOS 4.5, 708 free sectors\n"),
              std::string::npos)
        << again.output;
}

// An XFD file (by its name) as the device: its sectors from its first byte, its size kept.
TEST(CliWriter, AddsToAnXfdFile) {
    TempDir dir;
    Dos2Builder b(Dos2Builder::eDos2, 256, 720);
    b.AddFile("README.TXT", Pattern(300, 1));
    const Bytes atr = b.Disk().ToAtr();
    // An XFD file is the sector data of the ATR file without its 16-byte header, so cutting the
    // header off makes one.
    WriteFileBytes(dir.File("disk.xfd"), Bytes(atr.begin() + 16, atr.end()));
    WriteFileBytes(dir.File("game.xex"), Pattern(5000, 8));
    const CliResult r =
        RunCli({"disk.xfd", "--add", "game.xex", "--check", "-x", "out"}, dir.Path());
    EXPECT_EQ(r.status, 0) << r.output;
    // The empty volume has 707 free sectors. At 253 bytes a sector, 300 bytes take 2 and 5000 take
    // 20, which leaves 685.
    EXPECT_NE(
        r.output.find("adding game.xex as GAME.XEX: OK\n\ndisk.xfd: 720 sectors of 256 "
                      "bytes\nfile system: Atari DOS 2.0D, 685 free sectors\nno faults found\n"),
        std::string::npos)
        << r.output;
    // The size must stay exactly that of the data: a header written by mistake, or a sector put at
    // the wrong end, would make the file longer.
    EXPECT_EQ(ReadFileBytes(dir.File("disk.xfd")).size(), atr.size() - 16);
    EXPECT_TRUE(BytesEqual(Pattern(5000, 8), ReadFileBytes(dir.File("out/GAME.XEX"))));
    EXPECT_TRUE(BytesEqual(Pattern(300, 1), ReadFileBytes(dir.File("out/README.TXT"))));
}

// One refused command line and the text it must print. The test compares the whole output, so a
// case also fails when the program prints a line more than expected.
struct RefusalCase {
    const char* label;
    std::vector<std::string> args;
    std::string output; // after the banner
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase. Without it a failure would show the parameter as raw bytes and not as its label.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class CliWriterRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each refusal says why, ends with status 1 and leaves the ATR and XFD files as they were.
TEST_P(CliWriterRefusal, ChangesNothing) {
    // Every case gets the same set of files, although it uses few of them. That lets the
    // comparisons at the end show that a refused run also left alone the volumes it was not given.
    const RefusalCase& c = GetParam();
    TempDir dir;
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("README.TXT", Pattern(300, 1));
    // Status 0x62 is that of an ordinary file, 0x42, with the lock bit 0x20 set.
    b.AddFile("LOCKED.COM", Pattern(100, 2), Dos2Builder::kRoot, 0x62);
    const Bytes atr = b.Disk().ToAtr();
    WriteFileBytes(dir.File("dos.atr"), atr);
    // The name is in capitals, so the cases that use it also need the file type to be recognized
    // whatever the case of its extension.
    WriteFileBytes(dir.File("DOS.XFD"), Bytes(atr.begin() + 16, atr.end()));
    SpartaBuilder sparta(256, 720);
    sparta.AddFile("A.BIN", Pattern(300, 5));
    const Bytes spartaAtr = sparta.Disk().ToAtr();
    WriteFileBytes(dir.File("sparta.atr"), spartaAtr);
    Dos2Builder mydos(Dos2Builder::eMyDos, 256, 720);
    mydos.AddFile("A.BIN", Pattern(300, 6));
    const Bytes mydosAtr = mydos.Disk().ToAtr();
    WriteFileBytes(dir.File("mydos.atr"), mydosAtr);
    WriteFileBytes(dir.File("small.bin"), Pattern(1000, 3));
    // On the host this is another file than the volume's README.TXT, but its Atari name is the
    // same, which is what AddOverAFile needs.
    WriteFileBytes(dir.File("readme.txt"), Pattern(10, 3));
    // At 125 bytes a sector this takes 720 sectors, more than an empty volume of this size has for
    // files.
    WriteFileBytes(dir.File("big.bin"), Pattern(90000, 4));
    WriteFileBytes(dir.File("1942.xex"), Pattern(10, 4));
    // Sectors without a file system. The size refusal of --format needs such a volume, because on
    // one that holds a file system the missing --force is reported first.
    WriteFileBytes(dir.File("blank.atr"), MemorySectors(128, 720).ToAtr());
    // A parameter file, read through @late.txt. It brings in --dry-run after the device has been
    // named, where that option is no longer taken.
    WriteFileBytes(dir.File("late.txt"), {'-', '-', 'd', 'r', 'y', '-', 'r', 'u', 'n', '\n'});
    const CliResult r = RunCli(c.args, dir.Path());
    EXPECT_EQ(r.output, Banner() + c.output);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(BytesEqual(atr, ReadFileBytes(dir.File("dos.atr"))));
    EXPECT_TRUE(BytesEqual(Bytes(atr.begin() + 16, atr.end()), ReadFileBytes(dir.File("DOS.XFD"))));
    EXPECT_TRUE(BytesEqual(spartaAtr, ReadFileBytes(dir.File("sparta.atr"))));
    EXPECT_TRUE(BytesEqual(mydosAtr, ReadFileBytes(dir.File("mydos.atr"))));
    // The --create-atr cases fail on a bad argument, on the undo file or on the order of options.
    // The new file must not be left behind in any of them.
    EXPECT_FALSE(FileExists(dir.File("new.atr")));
}

// The room in the first case counts the files before the one that fails: 707 - 3 - 1 sectors are
// free on dos.atr, small.bin would take 8 of them, and 695 remain for big.bin. In
// AddTheSameNameTwice there is no sub directory on the host, so the clash of names has to be found
// before the second file is opened. Likewise game.DCM does not exist and is refused by its name
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliWriterRefusal,
    ::testing::Values(
        RefusalCase{"AddWhenTheLastFileHasNoRoom",
                    {"dos.atr", "--add", "small.bin", "big.bin"},
                    "adding big.bin as BIG.BIN: not enough room: the file takes 720 sectors, 695 "
                    "are free\nnothing of this --add was written\n"},
        RefusalCase{"AddOverAFile",
                    {"DOS.XFD", "--add", "small.bin", "readme.txt"},
                    "adding readme.txt as README.TXT: README.TXT exists (--replace before --add "
                    "replaces it)\nnothing of this --add was written\n"},
        RefusalCase{"AddANameTheDosDoesNotTake",
                    {"dos.atr", "--add", "1942.xex"},
                    "adding 1942.xex: an Atari name cannot start with 1: rename 1942.xex\n"},
        RefusalCase{"AddAMissingFile",
                    {"dos.atr", "--add", "none.bin"},
                    "adding none.bin as NONE.BIN: " + std::string(std::strerror(ENOENT)) + "\n"},
        RefusalCase{"AddTheSameNameTwice",
                    {"dos.atr", "--add", "small.bin", "sub/small.bin"},
                    "adding sub/small.bin as SMALL.BIN: an earlier file of this --add has that "
                    "name\n"},
        RefusalCase{"DeleteALockedFile",
                    {"dos.atr", "--delete", "readme.txt", "locked.com"},
                    "deleting LOCKED.COM: LOCKED.COM is locked\nnothing of this --delete was "
                    "written\n"},
        RefusalCase{"MakeADirectoryOnDos20",
                    {"dos.atr", "--mkdir", "GAMES"},
                    "creating directory GAMES: Atari DOS 2.0S has no directories\n"},
        // The refusal of a name says what the DOS takes.
        RefusalCase{"RenameToABadName",
                    {"dos.atr", "--rename", "README.TXT", "READ.ME.TXT"},
                    "renaming README.TXT: \"READ.ME.TXT\" is not an Atari file name (NAME.EXT, "
                    "8 + 3 letters and digits, not a digit first)\n"},
        RefusalCase{"RenameToABadNameOnMyDos",
                    {"mydos.atr", "--rename", "A.BIN", "1_A"},
                    "renaming A.BIN: \"1_A\" is not an Atari file name (NAME.EXT, 8 + 3 letters, "
                    "digits and _, not a digit first)\n"},
        RefusalCase{"RenameToABadNameOnSparta",
                    {"sparta.atr", "--rename", "A.BIN", "A-B"},
                    "renaming A.BIN: \"A-B\" is not an Atari file name (NAME.EXT, 8 + 3 letters, "
                    "digits and _)\n"},
        RefusalCase{"FormatAFileSystemWithoutForce",
                    {"dos.atr", "--format", "mydos"},
                    "dos.atr holds a file system (Atari DOS 2.0S): give --force after --format to "
                    "replace it\n"},
        RefusalCase{"FormatAnUnknownKind",
                    {"dos.atr", "--format", "dos3"},
                    "illegal file system dos3 (dos2, dos25, mydos or sparta)\n"},
        RefusalCase{"FormatASizeTheDosDoesNotHave",
                    {"blank.atr", "--format", "dos25"},
                    "formatting blank.atr: a DOS 2.5 volume takes 1040 sectors of 128 bytes, not "
                    "720 of 128\n"},
        RefusalCase{"NoFileSystem",
                    {"blank.atr", "--add", "small.bin"},
                    "blank.atr: no file system found\n"},
        RefusalCase{"APartitionOfAnAtrFile",
                    {"dos.atr", "-p", "1", "-d"},
                    "-p does not apply to an ATR or XFD file, which holds one volume\n"},
        RefusalCase{"AnImageFileForAnAtrFile",
                    {"dos.atr", "-w", "small.bin"},
                    "-w does not apply to an ATR or XFD file, which holds one volume\n"},
        RefusalCase{"ADcmFileAsTheDevice",
                    {"game.DCM", "--add", "small.bin"},
                    "game.DCM: a DCM file is only read: --dir and --extract list and extract its "
                    "files\n"},
        RefusalCase{"ATableOnAnAtrFile",
                    {"--create-partition-table", "dos.atr"},
                    "dos.atr is an Atari disk image, which holds no partition table\n"},
        RefusalCase{"CreateOverAFile",
                    {"--create-atr", "dos.atr", "SD", "720", "--format", "dos2"},
                    "dos.atr exists already and is not replaced\n"},
        RefusalCase{"CreateOfAnUnknownDensity",
                    {"--create-atr", "new.atr", "HD", "720"},
                    "illegal density HD (SD, ED, DD or QD)\n"},
        RefusalCase{"CreateOfNoSectors",
                    {"--create-atr", "new.atr", "SD", "0"},
                    "illegal number of sectors 0 (1 to 65535)\n"},
        RefusalCase{"CreateWithTheNewFileAsTheUndoFile",
                    {"--undo-file", "new.atr", "--create-atr", "new.atr", "SD", "720"},
                    "the undo file new.atr cannot be made: new.atr is the device of this run\n"},
        RefusalCase{"CreateWithAnUndoFileThatExists",
                    {"--undo-file", "readme.txt", "--create-atr", "new.atr", "SD", "720",
                     "--format", "dos2"},
                    "the undo file readme.txt exists already and is not replaced\n"},
        RefusalCase{"ADryRunAfterTheNewFile",
                    {"--create-atr", "new.atr", "SD", "720", "--dry-run"},
                    "--dry-run must come before --create-atr\n"},
        RefusalCase{"CreateAfterTheDevice",
                    {"dos.atr", "--create-atr", "new.atr", "SD", "720"},
                    "--create-atr must come before the device\n"},
        RefusalCase{"ALeadingTextOfAParameterFileAfterTheDevice",
                    {"dos.atr", "@late.txt", "--add", "small.bin"},
                    "--dry-run must come before the device\n"}));

// A file whose entry was marked deleted without its sectors being freed leaves one
// leftover, which the check counts in the singular.
TEST(CliWriter, CheckCountsOneFault) {
    TempDir dir;
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("GONE.TXT", Pattern(300, 1));
    // Byte 0 of the first entry is its status, and 0x80 marks it deleted. The bitmap is left as it
    // was, so sectors 4 to 6 are in use without an owner.
    b.Entry(Dos2Builder::kRoot, 0)[0] = 0x80;
    WriteFileBytes(dir.File("left.atr"), b.Disk().ToAtr());
    const CliResult r = RunCli({"left.atr", "--check"}, dir.Path());
    // The VTOC still counts the three sectors of the deleted file as taken, hence 707 - 3 = 704
    // free.
    EXPECT_EQ(r.output, Banner() +
                            "\nleft.atr: 720 sectors of 128 bytes\n"
                            "file system: Atari DOS 2.0S, 704 free sectors\n"
                            "leftover: sectors 4-6 are marked in use, but no file or directory "
                            "holds them\n"
                            "1 fault found\n");
    // A leftover endangers no file, yet it counts as a fault here and gives status 1.
    EXPECT_EQ(r.status, 1);
}

TEST(CliWriter, CheckFailsOnADamagedVolumeAndWritesRefuseIt) {
    TempDir dir;
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("ONE.TXT", Pattern(300, 1));
    b.AddFile("TWO.TXT", Pattern(300, 2));
    MemorySectors disk = b.Disk();
    // An entry is 16 bytes long with the low byte of its first sector at offset 3, so this copies
    // the start of entry 0 into entry 1. The high bytes are both 0 and need no change.
    disk.Sector(361)[16 + 3] = disk.Sector(361)[3]; // TWO.TXT starts in ONE.TXT's sectors
    const Bytes atr = disk.ToAtr();
    WriteFileBytes(dir.File("bad.atr"), atr);
    WriteFileBytes(dir.File("new.bin"), Pattern(10, 3));
    const CliResult r = RunCli({"bad.atr", "--check"}, dir.Path());
    // Both kinds of finding are counted: sector 4 with two owners, and sectors 7 to 9, which
    // TWO.TXT no longer reaches. That makes 2 faults.
    EXPECT_EQ(r.output, Banner() +
                            "\nbad.atr: 720 sectors of 128 bytes\n"
                            "file system: Atari DOS 2.0S, 701 free sectors\n"
                            "fault: sector 4 is used twice: by ONE.TXT and TWO.TXT\n"
                            "leftover: sectors 7-9 are marked in use, but no file or directory "
                            "holds them\n"
                            "2 faults found\n");
    EXPECT_EQ(r.status, 1);
    const CliResult add = RunCli({"bad.atr", "--add", "new.bin"}, dir.Path());
    // The new file would fit easily in 701 free sectors. It is refused because the bitmap and the
    // chains of a damaged volume disagree, and a write could then go into sectors that belong to
    // another file.
    EXPECT_EQ(add.output, Banner() + "adding new.bin as NEW.BIN: the volume is damaged (sector 4 "
                                     "is used twice: by ONE.TXT and TWO.TXT), not changed\n");
    EXPECT_EQ(add.status, 1);
    EXPECT_TRUE(BytesEqual(atr, ReadFileBytes(dir.File("bad.atr"))));
}

// On a partition of a card the writes go through the device layers: a dry run changes
// nothing, -V reads them back, and the undo file takes them back.
TEST(CliWriter, APartitionWithADryRunVerifyAndUndo) {
    TempDir dir;
    const Bytes card = CardImage();
    WriteFileBytes(dir.File("card.img"), card);
    WriteFileBytes(dir.File("game.xex"), Pattern(2000, 6));
    const CliResult dry =
        RunCli({"--dry-run", "card.img", "-p", "1", "--add", "game.xex"}, dir.Path());
    // A dry run goes through the whole add and reports it as done, so both its messages and the
    // unchanged card are checked.
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_NE(dry.output.find("adding game.xex as GAME.XEX: OK\n"), std::string::npos);
    EXPECT_NE(dry.output.find("dry run: nothing was written\n"), std::string::npos);
    EXPECT_TRUE(BytesEqual(card, ReadFileBytes(dir.File("card.img"))));

    const CliResult add = RunCli({"--undo-file", "add.undo", "card.img", "-V", "-p", "1", "--add",
                                  "game.xex", "--lock", "GAME.XEX", "--check"},
                                 dir.Path());
    // 2000 bytes take 16 sectors at 125 bytes each: 707 - 3 - 16 = 688. Locking changes the entry
    // alone and takes no sector.
    EXPECT_EQ(add.output, Banner() + "adding game.xex as GAME.XEX: OK\n"
                                     "locking GAME.XEX: OK\n"
                                     "\npartition 1: 720 sectors of 128 bytes\n"
                                     "file system: Atari DOS 2.0S, 688 free sectors\n"
                                     "no faults found\n");
    EXPECT_EQ(add.status, 0);
    const CliResult listing = RunCli({"card.img", "-p", "1", "-x", "out"}, dir.Path());
    EXPECT_EQ(listing.status, 0) << listing.output;
    EXPECT_TRUE(BytesEqual(Pattern(2000, 6), ReadFileBytes(dir.File("out/GAME.XEX"))));

    // The run in between only read the card, so the saved sectors still match what the first run
    // left and the undo needs no -f.
    const CliResult undo = RunCli({"--undo", "add.undo", "card.img"}, dir.Path());
    EXPECT_EQ(undo.status, 0) << undo.output;
    EXPECT_TRUE(BytesEqual(card, ReadFileBytes(dir.File("card.img"))));
}

// An ATR file as the device: the undo file of a run on it takes the run back.
TEST(CliWriter, AnAtrDeviceWithAnUndoFile) {
    TempDir dir;
    const CliResult made =
        RunCli({"--create-atr", "new.atr", "SD", "1040", "--format", "dos25"}, dir.Path());
    // The rest of the test works on this file, so a failure here ends the test at once.
    ASSERT_EQ(made.status, 0) << made.output;
    const Bytes before = ReadFileBytes(dir.File("new.atr"));
    WriteFileBytes(dir.File("big.bin"), Pattern(100000, 7));
    const CliResult add =
        RunCli({"--undo-file", "u.undo", "new.atr", "--add", "big.bin", "--check"}, dir.Path());
    EXPECT_EQ(add.status, 0) << add.output;
    // 100000 bytes take 800 of the 1010 sectors that an empty DOS 2.5 volume offers, which leaves
    // 210. So large a file also has to use sectors above 719.
    EXPECT_NE(add.output.find("file system: Atari DOS 2.5, 210 free sectors\nno faults found\n"),
              std::string::npos)
        << add.output;
    EXPECT_EQ(ReadFileBytes(dir.File("new.atr")).size(), before.size());
    const CliResult undo = RunCli({"--undo", "u.undo", "new.atr"}, dir.Path());
    EXPECT_EQ(undo.status, 0) << undo.output;
    EXPECT_TRUE(BytesEqual(before, ReadFileBytes(dir.File("new.atr"))));
}

// An undo file of an ATR file names the sectors changed since its run by the Atari sectors
// they hold, and writes nothing back without -f.
TEST(CliWriter, AnUndoOfAnAtrFileNamesTheSectorsChangedSince) {
    TempDir dir;
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("README.TXT", Pattern(300, 1));
    WriteFileBytes(dir.File("dos.atr"), b.Disk().ToAtr());
    WriteFileBytes(dir.File("small.bin"), Pattern(1000, 3));
    ASSERT_EQ(RunCli({"--undo-file", "u.undo", "dos.atr", "--add", "small.bin"}, dir.Path()).status,
              0);
    // This second run changes the VTOC and the directory, which the undo file of the first run
    // also covers. Its own changes would be lost if the undo simply wrote the old sectors back.
    ASSERT_EQ(RunCli({"dos.atr", "--delete", "README.TXT"}, dir.Path()).status, 0);
    const Bytes changed = ReadFileBytes(dir.File("dos.atr"));
    const CliResult r = RunCli({"--undo", "u.undo", "dos.atr"}, dir.Path());
    // Numbers on the left count 512-byte pieces of the file. Atari sector s starts at byte 16 + (s
    // - 1) * 128, so the VTOC, sector 360, covers bytes 45968 to 46095 and touches pieces 89 and
    // 90, and the directory sector 361 lies in piece 90. Because of the 16-byte header the two
    // pieces begin and end inside a sector: they reach from sector 356 to sector 364.
    EXPECT_EQ(r.output, Banner() + "sectors changed since the run that made u.undo:\n"
                                   "  89-90: Atari sectors 356-364\n"
                                   "nothing was written; -f writes the saved sectors back all "
                                   "the same\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(BytesEqual(changed, ReadFileBytes(dir.File("dos.atr"))));
}

// -V is an option of the new file as of any device, also as the first text after it.
TEST(CliWriter, VerifyRightAfterTheNewFile) {
    TempDir dir;
    const CliResult r =
        RunCli({"--create-atr", "new.atr", "SD", "720", "-V", "--format", "dos2"}, dir.Path());
    EXPECT_EQ(r.output, Banner() + "creating new.atr, 720 SD sectors: OK\n"
                                   "formatting new.atr as Atari DOS 2.0S, 707 free sectors: OK\n");
    EXPECT_EQ(r.status, 0);
}

// A dry run on an ATR or XFD file names the 512-byte pieces of the file it would change by
// the Atari sectors they hold, the ATR header included, as it names a partition's.
TEST(CliWriter, ADryRunNamesTheAtariSectorsOfAnImageFile) {
    // The summary is searched for directly behind the dry-run message, and that message directly
    // behind lines. An empty lines therefore asks nothing about what was printed before.
    struct Case {
        std::vector<std::string> args;
        std::string summary;
        std::string lines = ""; // what the run prints before the summary, from its start
    };
    // In the first case small.bin goes to sectors 7 to 14, bytes 784 to 1807, which are pieces 1
    // to 3. The XFD file has no header, so piece 90 starts exactly at sector 361 and holds four
    // whole sectors. In the last case a sector has 512 bytes, and the header shifts each one by 16
    // bytes against the pieces, so pieces 0 to 3 reach into sector 4.
    const std::vector<Case> cases = {
        {{"--dry-run", "dos.atr", "--add", "small.bin"},
         "sectors the run would change:\n"
         "  1-3: Atari sectors 4-16\n"
         "  89-90: Atari sectors 356-364\n"},
        {{"--dry-run", "DOS.XFD", "--lock", "README.TXT"},
         "sectors the run would change:\n"
         "  90: Atari sectors 361-364\n"},
        // A new name that is the one the file has changes nothing, and says so.
        {{"--dry-run", "dos.atr", "--rename", "README.TXT", "readme.txt"},
         "sectors the run would change: none\n",
         "renaming README.TXT as README.TXT: README.TXT has that name already\n"},
        {{"--dry-run", "--create-atr", "new.atr", "QD", "720", "--format", "sparta"},
         "sectors the run would change:\n"
         "  0-3: the ATR header and Atari sectors 1-4\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from files of its own, so that the order of the cases does not matter.
        TempDir dir;
        Dos2Builder b(Dos2Builder::eDos2, 128, 720);
        b.AddFile("README.TXT", Pattern(300, 1));
        const Bytes atr = b.Disk().ToAtr();
        WriteFileBytes(dir.File("dos.atr"), atr);
        WriteFileBytes(dir.File("DOS.XFD"), Bytes(atr.begin() + 16, atr.end()));
        WriteFileBytes(dir.File("small.bin"), Pattern(1000, 3));
        const CliResult r = RunCli(c.args, dir.Path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.lines + "dry run: nothing was written\n" + c.summary),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(BytesEqual(atr, ReadFileBytes(dir.File("dos.atr"))));
    }
}

} // namespace
