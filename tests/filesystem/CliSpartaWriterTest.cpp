// SpartaDOS volumes through the command line: formatted on a partition of a card with -V
// and an undo file, and on a new ATR file of 512-byte sectors; the files put on them come
// back out the same.

#include "filesystem/FsBuilders.h"
#include "filesystem/FsCard.h"
#include "support/Cli.h"
#include "transfer/AtrTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace atrtest;

namespace {

// The listing lines with their dates and times (the run's clock) as "DATE".
std::string WithoutDates(const std::string& output) {
    // The run's clock cannot be predicted, so each stamp is replaced by a fixed word. Only the
    // full shape matches, such as 02-01-24 03:04:05; a malformed stamp stays in the text and fails
    // the comparison.
    static const std::regex stamp("[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    return std::regex_replace(output, stamp, "DATE");
}

TEST(CliSpartaWriter, APartitionFormattedWithVerifyAndUndo) {
    TempDir dir;
    MemorySectors blank(256, 720);
    // Kept as it was before formatting, as the reference for the undo at the end.
    const Bytes card = CardWithPartition(blank).raw->fData;
    WriteFileBytes(dir.File("card.img"), card);
    WriteFileBytes(dir.File("game.xex"), Pattern(20000, 1));
    WriteFileBytes(dir.File("notes.txt"), {'a', '\n', 'b', '\n'});
    // The order of the arguments matters. After --cd, the names given to --add and --lock refer to
    // GAMES. --text comes after game.xex, so the binary is stored unchanged and only notes.txt is
    // converted.
    const CliResult r = RunCli(
        {"--undo-file", "u.undo", "card.img",  "-V",    "-p",    "1",        "--format", "sparta",
         "--mkdir",     "games",  "--cd",      "games", "--add", "game.xex", "--text",   "--add",
         "notes.txt",   "--lock", "notes.txt", "-p",    "1",     "-d",       "--check"},
        dir.Path());
    // 20000 bytes need 79 data sectors of 256 bytes and 1 sector map, so 80. With 2 for the
    // directory and 2 for the notes, 714 - 84 = 630 sectors remain free, the figure that both -d
    // and --check must report.
    EXPECT_EQ(WithoutDates(r.output),
              Banner() + "formatting partition 1 as SpartaDOS 2.x/3.x, 714 free sectors: OK\n"
                         "creating directory GAMES: OK\n"
                         "adding game.xex as GAMES/GAME.XEX: OK\n"
                         "adding notes.txt as GAMES/NOTES.TXT: OK\n"
                         "locking GAMES/NOTES.TXT: OK\n"
                         "\npartition 1: 720 sectors of 256 bytes\n"
                         "file system: SpartaDOS 2.x/3.x, volume DATADISK, 630 free sectors\n"
                         "    size  sectors flags date     time     path\n"
                         "   <dir>        2 -     DATE GAMES/\n"
                         "   20000       80 -     DATE GAMES/GAME.XEX\n"
                         "       4        2 L     DATE GAMES/NOTES.TXT\n"
                         "2 files, 1 directories\n"
                         "\npartition 1: 720 sectors of 256 bytes\n"
                         "file system: SpartaDOS 2.x/3.x, 630 free sectors\n"
                         "no faults found\n");
    EXPECT_EQ(r.status, 0);
    // The directory has the run's date, not the zeros of no date.
    EXPECT_EQ(r.output.find("00-00-00 00:00:00"), std::string::npos) << r.output;

    const CliResult x = RunCli({"card.img", "-p", "1", "-x", "out"}, dir.Path());
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_TRUE(BytesEqual(Pattern(20000, 1), ReadFileBytes(dir.File("out/GAMES/GAME.XEX"))));
    // The line ends are stored as 0x9B, the ATASCII end of line, and -x hands the bytes out as
    // stored without converting them back to '\n'.
    EXPECT_TRUE(BytesEqual({'a', 0x9B, 'b', 0x9B}, ReadFileBytes(dir.File("out/GAMES/NOTES.TXT"))));

    const CliResult undo = RunCli({"--undo", "u.undo", "card.img"}, dir.Path());
    EXPECT_EQ(undo.status, 0) << undo.output;
    // The undo must restore every sector the run changed, those written by the formatting as well
    // as those of the files.
    EXPECT_TRUE(BytesEqual(card, ReadFileBytes(dir.File("card.img"))));
}

TEST(CliSpartaWriter, ANewAtrOf512ByteSectors) {
    TempDir dir;
    WriteFileBytes(dir.File("big.bin"), Pattern(100000, 2));
    // The commands act on the new file in the order given, so -x has to stand before --delete to
    // find DATA.BIN. The rename in between shows that the content can still be reached under the
    // new name.
    const CliResult r =
        RunCli({"--create-atr", "qd.atr", "QD", "2000", "--format", "sparta", "--add", "big.bin",
                "--rename", "BIG.BIN", "DATA.BIN", "-x", "out", "--delete", "DATA.BIN", "--check"},
               dir.Path());
    // 100000 bytes take 196 data sectors of 512 bytes and 1 sector map, which brings the free
    // count from 1996 to 1799. After the deletion it must be 1996 again, so the map sector has to
    // be released along with the data.
    EXPECT_EQ(r.output, Banner() + "creating qd.atr, 2000 QD sectors: OK\n"
                                   "formatting qd.atr as SpartaDOS X, 1996 free sectors: OK\n"
                                   "adding big.bin as BIG.BIN: OK\n"
                                   "renaming BIG.BIN as DATA.BIN: OK\n"
                                   "\nqd.atr: 2000 sectors of 512 bytes\n"
                                   "file system: SpartaDOS X, volume DATADISK, 1799 free sectors\n"
                                   "extracting into out\nDATA.BIN\n"
                                   "1 files extracted, 0 not extracted\n"
                                   "deleting DATA.BIN: OK\n"
                                   "\nqd.atr: 2000 sectors of 512 bytes\n"
                                   "file system: SpartaDOS X, 1996 free sectors\n"
                                   "no faults found\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(BytesEqual(Pattern(100000, 2), ReadFileBytes(dir.File("out/DATA.BIN"))));
    // The 16-byte header plus 2000 full sectors gives 1024016 bytes. The first sectors are stored
    // at full size too, with no short boot sectors.
    EXPECT_EQ(ReadFileBytes(dir.File("qd.atr")).size(), 16u + 2000 * 512);
}

} // namespace
