// -d and -x on a partition and an image slot, --dir and --extract on ATR files: whole
// outputs and the files written.

#include "filesystem/FsBuilders.h"
#include "filesystem/FsCard.h"
#include "support/Cli.h"
#include "support/ImageBuilders.h"
#include "transfer/AtrTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace atrtest;

namespace {

// A DOS 2.0S disk with two files, the second locked.
MemorySectors DosDisk() {
    // Each 128-byte sector carries 125 bytes of file data, so 300 bytes take 3 sectors and 1000
    // bytes take 8. Changing a size here changes the sector and free counts in kDosListing.
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("README.TXT", Pattern(300, 1));
    // The last argument gives this file the L flag in kDosListing; README.TXT goes without it and
    // is listed with "-".
    b.AddFile("GAME.COM", Pattern(1000, 2), Dos2Builder::kRoot, 0x62);
    return b.Disk();
}

// A SpartaDOS DD disk with a subdirectory.
MemorySectors SpartaDisk() {
    SpartaBuilder b(256, 720);
    b.AddFile("AUTORUN.SYS", Pattern(700, 3));
    // The directory has to be added before its file, because AddFile takes the returned value as
    // the parent.
    const unsigned sub = b.AddDirectory("GAMES");
    b.AddFile("PACMAN.XEX", Pattern(5000, 4), sub);
    return b.Disk();
}

// Expected from DosDisk() wherever it is stored: partition, ATR or XFD. The 696 free sectors and
// the 3 + 8 in use make up the 707 that an empty disk of this format offers.
const char kDosListing[] = "file system: Atari DOS 2.0S, 696 free sectors\n"
                           "    size  sectors flags path\n"
                           "     300        3 -     README.TXT\n"
                           "    1000        8 L     GAME.COM\n"
                           "2 files, 0 directories\n";

// The sector column counts sector maps as well as data. AUTORUN.SYS has 700 bytes, which is 3 data
// sectors of 256 bytes plus 1 map, so 4; PACMAN.XEX has 5000 bytes, which is 20 plus 1, so 21.
// With 2 for GAMES that is 27 in use, and 687 + 27 = 714.
const char kSpartaListing[] = "file system: SpartaDOS 2.x/3.x, volume TESTDISK, 687 free sectors\n"
                              "    size  sectors flags date     time     path\n"
                              "     700        4 -     02-01-24 03:04:05 AUTORUN.SYS\n"
                              "   <dir>        2 -     02-01-24 03:04:05 GAMES/\n"
                              "    5000       21 -     02-01-24 03:04:05 GAMES/PACMAN.XEX\n"
                              "2 files, 1 directories\n";

// Partition 1: the DOS disk (SD, 45 cylinders); slot 1 "Games" (DD): the SpartaDOS disk;
// slot 2 empty.
Bytes CardImage() {
    MemorySectors dos = DosDisk();
    TestDisk t = CardWithPartition(dos);
    MemorySectors sparta = SpartaDisk();
    ImageInfo info;
    // Fields that are not set below are then zero instead of indeterminate, so the card image does
    // not vary between runs.
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.fName, "Games");
    info.fDensity = eDD;
    // The checks in this function are EXPECT and not ASSERT, because a fatal assertion can only be
    // used in a function that returns void. A failure is recorded and the image is still returned.
    EXPECT_TRUE(t.disk->SetImageInfo(1, info));
    // Sector numbers start at 1 on both sides, so the loop runs to 720 inclusive. eDD matches both
    // the density set for the slot and the 256-byte sectors of SpartaDisk().
    for (unsigned s = 1; s <= 720; s++) {
        EXPECT_TRUE(t.disk->WriteImageSector(1, s, eDD, sparta.Sector(s)));
    }
    // ListEmptySlot relies on this slot being marked empty.
    EXPECT_TRUE(t.disk->ClearImageInfo(2));
    return t.raw->fData;
}

// The disk as a DCM archive: each sector that is not all zero as an uncompressed record.
Bytes ToDcm(MemorySectors disk) {
    // The numbers of the sectors to store, in ascending order. They are collected first because
    // each record also needs the number of the one after it.
    std::vector<unsigned> stored;
    for (unsigned s = 1; s <= disk.SectorCount(); s++) {
        const unsigned char* p = disk.Sector(s);
        if (std::any_of(p, p + disk.SectorSize(), [](unsigned char b) { return b != 0; })) {
            stored.push_back(s);
        }
    }
    DcmBuilder dcm(disk.SectorSize() == 256 ? 0x20 : 0x00);
    // The disk must have at least one sector that is not all zero: front() on an empty vector is
    // undefined.
    dcm.Pass(stored.front());
    for (size_t k = 0; k < stored.size(); k++) {
        const unsigned char* p = disk.Sector(stored[k]);
        // Each record is given the number of the next stored sector, which is how the gaps left by
        // zero sectors are expressed. With sectors 1, 2 and 5 stored, the pass starts at 1 and the
        // records get 2, 5 and 0. The 0 marks the last one and cannot be mistaken for a sector,
        // since numbering starts at 1.
        dcm.Record(0x47, Bytes(p, p + disk.SectorSize()),
                   k + 1 < stored.size() ? stored[k + 1] : 0);
    }
    return dcm.Build();
}

struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string output; // after the banner
    int status;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a failing
// case. Without it, the parameter would be shown as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class CliFileSystem : public ::testing::TestWithParam<Case> {};

// Every case gets the same set of files in a fresh directory, so a case can name whichever it
// needs and cannot see what another one left behind. The output is compared as a whole, including
// the order of messages and the blank lines.
TEST_P(CliFileSystem, PrintsWhatTheDiskHolds) {
    // Built when the first case runs and then shared, as filling the card sector by sector is the
    // costly part. It is const because it is also the reference for the comparison at the end.
    static const Bytes card = CardImage();
    const Case& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.File("card.img"), card);
    WriteFileBytes(dir.File("dos.atr"), DosDisk().ToAtr());
    WriteFileBytes(dir.File("sparta.atr"), SpartaDisk().ToAtr(true));
    WriteFileBytes(dir.File("blank.atr"), MemorySectors(128, 720).ToAtr());
    const Bytes dosAtr = DosDisk().ToAtr();
    // The XFD file is the same disk without the 16-byte ATR header, so it has only its length to
    // tell its geometry.
    WriteFileBytes(dir.File("dos.xfd"), Bytes(dosAtr.begin() + 16, dosAtr.end()));
    WriteFileBytes(dir.File("sparta.dcm"), ToDcm(SpartaDisk()));
    const CliResult r = RunCli(c.args, dir.Path());
    EXPECT_EQ(r.output, Banner() + c.output);
    EXPECT_EQ(r.status, c.status);
    // None of the commands in the table may change the card, whether they succeed or fail.
    EXPECT_TRUE(BytesEqual(card, ReadFileBytes(dir.File("card.img"))));
}

// Expected in full by the cases that give a command too few or too many arguments.
const std::string U = UsageText();

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFileSystem,
    ::testing::Values(
        Case{"ListPartition",
             {"card.img", "-p", "1", "-d"},
             "\npartition 1: 720 sectors of 128 bytes\n" + std::string(kDosListing),
             0},
        Case{"ListSlotKeepsTheNumber",
             {"card.img", "-i", "1", "-d", "-d", "-L"},
             "\nimage slot 1: 720 sectors of 256 bytes\n" + std::string(kSpartaListing) +
                 "\nimage slot 1: 720 sectors of 256 bytes\n" + kSpartaListing +
                 "\nImage slot information:\n slot# dn name\n    1: DD Games\n\n",
             0},
        Case{"ListEmptySlot", {"card.img", "-i", "2", "-d"}, "image slot 2 holds no image\n", 1},
        Case{"ListWithoutMode",
             {"card.img", "-d"},
             "\nyou must specify either image or partition mode\n",
             1},
        Case{"ExtractWithoutDirectory", {"card.img", "-p", "1", "-x"}, U, 1},
        Case{"ListAtrFiles",
             {"--dir", "dos.atr", "sparta.atr", "blank.atr"},
             "\ndos.atr: 720 sectors of 128 bytes\n" + std::string(kDosListing) +
                 "\nsparta.atr: 720 sectors of 256 bytes\n" + kSpartaListing +
                 "\nblank.atr: 720 sectors of 128 bytes\nno file system found\n",
             0},
        Case{"ListXfdAndDcmFiles",
             {"--dir", "dos.xfd", "sparta.dcm"},
             "\ndos.xfd: 720 sectors of 128 bytes\n" + std::string(kDosListing) +
                 "\nsparta.dcm: 720 sectors of 256 bytes\n" + kSpartaListing,
             0},
        Case{"ListStopsAtAMissingFile",
             {"--dir", "dos.atr", "missing.atr", "blank.atr"},
             "\ndos.atr: 720 sectors of 128 bytes\n" + std::string(kDosListing) +
                 std::strerror(ENOENT) + "\ncannot open missing.atr\n",
             1},
        Case{"ListNotAnAtrFile", {"--dir", "card.img"}, "card.img: not an ATR-Image\n", 1},
        Case{"ListNoFile", {"--dir"}, U, 1},
        Case{"ExtractNoDirectory", {"--extract", "dos.atr"}, U, 1},
        Case{"ExtractTooMany", {"--extract", "dos.atr", "out", "more"}, U, 1}));

// One run extracts from two sources, so -i has to replace the partition chosen by -p. The target
// out/p1 also needs its missing parent created. The output names files in disk order, and
// directories such as GAMES are neither named nor counted.
TEST(CliFileSystemExtract, WritesEveryFileOfAPartitionAndASlot) {
    TempDir dir;
    WriteFileBytes(dir.File("card.img"), CardImage());
    const CliResult r =
        RunCli({"card.img", "-p", "1", "-x", "out/p1", "-i", "1", "-x", "slot1"}, dir.Path());
    EXPECT_EQ(r.output, Banner() +
                            "\npartition 1: 720 sectors of 128 bytes\n"
                            "file system: Atari DOS 2.0S, 696 free sectors\n"
                            "extracting into out/p1\nREADME.TXT\nGAME.COM\n"
                            "2 files extracted, 0 not extracted\n"
                            "\nimage slot 1: 720 sectors of 256 bytes\n"
                            "file system: SpartaDOS 2.x/3.x, volume TESTDISK, 687 free sectors\n"
                            "extracting into slot1\nAUTORUN.SYS\nGAMES/PACMAN.XEX\n"
                            "2 files extracted, 0 not extracted\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(DirectoryEntries(dir.File("out/p1")),
              (std::vector<std::string>{"GAME.COM", "README.TXT"}));
    EXPECT_TRUE(BytesEqual(Pattern(300, 1), ReadFileBytes(dir.File("out/p1/README.TXT"))));
    EXPECT_TRUE(BytesEqual(Pattern(1000, 2), ReadFileBytes(dir.File("out/p1/GAME.COM"))));
    // The check covers one level at a time: GAMES appears here as an entry, and its content is
    // checked separately.
    EXPECT_EQ(DirectoryEntries(dir.File("slot1")),
              (std::vector<std::string>{"AUTORUN.SYS", "GAMES"}));
    EXPECT_EQ(DirectoryEntries(dir.File("slot1/GAMES")), std::vector<std::string>{"PACMAN.XEX"});
    EXPECT_TRUE(BytesEqual(Pattern(5000, 4), ReadFileBytes(dir.File("slot1/GAMES/PACMAN.XEX"))));
}

// A dry run extracts nothing: it reads every file, says what the real run says, and names
// the files in its summary; an existing file and one that the run itself would have made
// are refused as in the real run.
TEST(CliFileSystemExtract, DryRunCreatesNothingAndNamesTheFiles) {
    struct DryCase {
        std::vector<std::string> args;
        std::string files; // the summary's list
        int status;
    };
    // The first case extracts the same slot twice into one directory. In the real run the second
    // pass meets the files of the first and refuses them, hence status 1. The dry run has no such
    // files on the host, so it must keep track of the names it would have made, and list each only
    // once. In the second case p1/GAME.COM already exists, which leaves README.TXT as the only
    // file to write.
    const std::vector<DryCase> cases = {
        {{"card.img", "-i", "1", "-x", "out/s1", "-x", "out/s1"},
         "  out/s1/AUTORUN.SYS\n  out/s1/GAMES/PACMAN.XEX\n",
         1},
        {{"card.img", "-p", "1", "-x", "p1"}, "  p1/README.TXT\n", 1},
    };
    for (const DryCase& c : cases) {
        TempDir real;
        TempDir dry;
        // Both directories must start out identical, since the output of the real run serves as
        // the expected output of the dry one.
        for (const TempDir* d : {&real, &dry}) {
            WriteFileBytes(d->File("card.img"), CardImage());
            std::filesystem::create_directory(d->File("p1"));
            WriteFileBytes(d->File("p1/GAME.COM"), Bytes(3, 'x'));
        }
        const CliResult done = RunCli(c.args, real.Path());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--dry-run");
        const CliResult r = RunCli(args, dry.Path());
        // done.output already begins with the banner, so it is not added again. Comparing with a
        // real run instead of a fixed text keeps the two modes from drifting apart.
        EXPECT_EQ(r.output, done.output +
                                "dry run: nothing was written\n"
                                "sectors the run would change: none\n"
                                "files the run would write:\n" +
                                c.files);
        EXPECT_EQ(done.status, c.status) << done.output;
        EXPECT_EQ(r.status, c.status);
        // Only what the setup made may be there: even the directories out and out/s1 must not be
        // created.
        EXPECT_EQ(DirectoryEntries(dry.Path()), (std::vector<std::string>{"card.img", "p1"}));
        EXPECT_EQ(DirectoryEntries(dry.File("p1")), std::vector<std::string>{"GAME.COM"});
    }
}

// An existing host file stays as it is, a broken file is not created, the rest is
// extracted and the run fails at the end; no temporary file is left behind.
TEST(CliFileSystemExtract, KeepsHostFilesAndSkipsBrokenOnes) {
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("KEEP.TXT", Pattern(10, 1));
    const unsigned broken = b.AddFile("BROKEN.BIN", Pattern(400, 2));
    b.AddFile("NEW.BIN", Pattern(200, 3));
    // A reference, so that the damage done below goes into the builder's own disk and not into a
    // copy.
    MemorySectors& disk = b.Disk();
    disk.Sector(b.Chain(broken)[1])[126] = 0xFF; // links out of the disk (sector 1023)
    // The low two bits of byte 125 are the high bits of the link and byte 126 holds the rest, so
    // the link becomes 3 * 256 + 255 = 1023 on a disk of 720 sectors. The OR keeps the upper six
    // bits, which hold the file number; overwriting them would introduce a second kind of damage.
    // The change is made in the second sector of the chain, so the fault shows only after one
    // sector has been read.
    disk.Sector(b.Chain(broken)[1])[125] |= 3;
    TempDir dir;
    WriteFileBytes(dir.File("d.atr"), disk.ToAtr());
    std::filesystem::create_directory(dir.File("out"));
    WriteFileBytes(dir.File("out/KEEP.TXT"), Bytes(3, 'x'));
    const CliResult r = RunCli({"--extract", "d.atr", "out"}, dir.Path());
    EXPECT_EQ(r.output, Banner() + "\nd.atr: 720 sectors of 128 bytes\n"
                                   "file system: Atari DOS 2.0S, 700 free sectors\n"
                                   "extracting into out\n"
                                   "KEEP.TXT: a file of that name exists, not extracted\n"
                                   "BROKEN.BIN: sector 6 links to sector 1023, out of range, not "
                                   "extracted\n"
                                   "NEW.BIN\n"
                                   "1 files extracted, 2 not extracted\n");
    EXPECT_EQ(r.status, 1);
    // The complete list of entries also rules out a partial BROKEN.BIN and a leftover temporary
    // file.
    EXPECT_EQ(DirectoryEntries(dir.File("out")), (std::vector<std::string>{"KEEP.TXT", "NEW.BIN"}));
    EXPECT_TRUE(BytesEqual(Bytes(3, 'x'), ReadFileBytes(dir.File("out/KEEP.TXT"))));
    EXPECT_TRUE(BytesEqual(Pattern(200, 3), ReadFileBytes(dir.File("out/NEW.BIN"))));
}

// Two SpartaDOS files that share a data sector are listed with the damage and not
// extracted; the file that shares nothing is.
TEST(CliFileSystemExtract, SpartaFilesSharingASectorAreNamedAndRefused) {
    SpartaBuilder b(128, 720);
    const unsigned first = b.AddFile("FIRST.BIN", Pattern(300, 1));
    const unsigned second = b.AddFile("SECOND.BIN", Pattern(300, 2));
    b.AddFile("OTHER.BIN", Pattern(200, 3));
    MemorySectors& disk = b.Disk();
    // AddFile returned the sector of the file's sector map. A map starts with 4 bytes of links,
    // followed by 2-byte sector numbers, so offset 6 is the entry for the second data sector. Both
    // files now point to sector 8 there, while their other entries remain distinct.
    std::memcpy(disk.Sector(second) + 6, disk.Sector(first) + 6, 2); // a second data sector
    TempDir dir;
    WriteFileBytes(dir.File("s.atr"), disk.ToAtr());
    const CliResult list = RunCli({"--dir", "s.atr"}, dir.Path());
    EXPECT_EQ(list.output,
              Banner() + "\ns.atr: 720 sectors of 128 bytes\n"
                         "file system: SpartaDOS 2.x/3.x, volume TESTDISK, 703 free sectors\n"
                         "    size  sectors flags date     time     path\n"
                         "     300        4 -     02-01-24 03:04:05 FIRST.BIN  (damaged: sector 8 "
                         "is also used by SECOND.BIN)\n"
                         "     300        4 -     02-01-24 03:04:05 SECOND.BIN  (damaged: sector "
                         "8 is also used by FIRST.BIN)\n"
                         "     200        3 -     02-01-24 03:04:05 OTHER.BIN\n"
                         "3 files, 0 directories\n");
    // Listing damage counts as success, whereas the extraction below returns 1 because files were
    // left out.
    EXPECT_EQ(list.status, 0);
    const CliResult r = RunCli({"--extract", "s.atr", "out"}, dir.Path());
    EXPECT_EQ(r.output, Banner() + "\ns.atr: 720 sectors of 128 bytes\n"
                                   "file system: SpartaDOS 2.x/3.x, volume TESTDISK, 703 free "
                                   "sectors\n"
                                   "extracting into out\n"
                                   "FIRST.BIN: sector 8 is also used by SECOND.BIN, not extracted\n"
                                   "SECOND.BIN: sector 8 is also used by FIRST.BIN, not extracted\n"
                                   "OTHER.BIN\n"
                                   "1 files extracted, 2 not extracted\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(DirectoryEntries(dir.File("out")), std::vector<std::string>{"OTHER.BIN"});
    EXPECT_TRUE(BytesEqual(Pattern(200, 3), ReadFileBytes(dir.File("out/OTHER.BIN"))));
}

// Names on the disk that hold separators or dots cannot reach outside the directory.
TEST(CliFileSystemExtract, NamesStayInsideTheDirectory) {
    SpartaBuilder b(128, 720);
    b.AddFile("A", Pattern(5, 1));
    b.AddFile("B", Pattern(6, 2));
    const unsigned up = b.AddDirectory("C");
    b.AddFile("IN.BIN", Pattern(7, 3), up);
    // Raw directory names of 8 + 3 characters, padded with spaces. Each dot or slash within them
    // becomes an underscore on the host, and the dot before the extension is added afterwards:
    // "../X" with extension "Y" gives ___X.Y, and ".." gives __.
    const char* const names[] = {"../X    Y  ", "/ETC    PAS", "..         "};
    for (unsigned i = 0; i < 3; i++) {
        // Record 0 of a SpartaDOS directory describes the directory itself, so A, B and C are
        // records 1 to 3. Only the name is overwritten, so C still leads to IN.BIN after its
        // renaming.
        std::memcpy(&b.Record(SpartaBuilder::kRoot, i + 1)[6], names[i], 11);
    }
    TempDir dir;
    WriteFileBytes(dir.File("s.atr"), b.Disk().ToAtr());
    // The target is two levels deep so that a name climbing one level would leave a visible entry
    // in out.
    const CliResult r = RunCli({"--extract", "s.atr", "out/deep"}, dir.Path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(DirectoryEntries(dir.File("out")), std::vector<std::string>{"deep"});
    EXPECT_EQ(DirectoryEntries(dir.File("out/deep")),
              (std::vector<std::string>{"_ETC.PAS", "__", "___X.Y"}));
    EXPECT_TRUE(BytesEqual(Pattern(7, 3), ReadFileBytes(dir.File("out/deep/__/IN.BIN"))));
}

} // namespace
