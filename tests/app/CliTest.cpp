// The program run as a whole on disk-image files: output, exit status and the disk bytes.

#include "support/Cli.h"
#include "app/CliDisks.h"
#include "support/Bytes.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "host/SystemErrorWin32.h"

#include <windows.h>
#endif

using namespace clidisks;

namespace {

// Chooses the starting disk for a row of Cases(). MakeDisk() turns the kind into bytes, and the
// CliUnchanged test uses eNoDisk to skip both creating disk.img and comparing it after the run.
enum DiskKind {
    eSmallDisk,     // CHS with partitions 1, 2 and six small image slots
    eNoImageSpace,  // the same table with the image space disabled
    eUnknownLayout, // byte 4 of the table is neither a CHS count nor an LBA mark
    eNoDisk         // no disk.img at all
};

// Builds the image in memory and leaves writing it to the caller. eNoDisk falls out of the switch
// to the empty result below, which must not be written out: an empty disk.img is a different case
// from a missing one.
Bytes MakeDisk(DiskKind kind) {
    switch (kind) {
    case eSmallDisk:
        return SmallDisk();
    case eNoImageSpace: {
        // The model is changed before it is used, so the disk size from Sectors() and the table
        // from MakeChsTable() both describe a disk with image start 0.
        ChsTable t = SmallTable();
        t.imageStart = 0;
        return MakeDiskImage(Sectors(t), {MakeChsTable(t)});
    }
    case eUnknownLayout: {
        Bytes table(256, 0);
        // 0x20 is 32, above the largest value of 15 that still reads as a CHS count, so the
        // program finds neither layout. The other 255 bytes stay zero to keep byte 4 as the sole
        // cause of the refusal.
        table[4] = 0x20;
        return MakeDiskImage(64, {table});
    }
    case eNoDisk:
        break;
    }
    return Bytes();
}

// A run that must leave the disk as it was.
struct CliCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    DiskKind disk;
    std::vector<std::string> args;
    // Compared as a whole and not searched for, so blank lines and the final newline count.
    std::string output; // after the banner
    int status;
    // Pairs of file name and content. The content is written byte for byte, so a row decides for
    // itself between \n and \r\n line ends.
    std::vector<std::pair<std::string, std::string>> files; // parameter files to create
};

// Cases() builds its expected strings from this and from kNoSuchFile, so both have to be
// initialised before Cases() runs. Keep them above the code that uses them.
const std::string U = UsageText();

// The device names the reason for a failed open on a line of its own.
#ifdef _WIN32
const std::string kNoSuchFile = SystemErrorText(ERROR_FILE_NOT_FOUND) + "\n";
#else
// Goes in front of the program's own message. For a missing nothere.img the expected output is
// this line, then "error opening nothere.img".
const std::string kNoSuchFile = "No such file or directory\n";
#endif

// Rows give name, disk, arguments, output after the banner, exit status and extra files. Limits
// are pinned from both sides where possible: 65535 sectors pass and 65536 fail, slot 6 passes and
// slot 7 fails on a disk with six slots. A run that changes the disk cannot be a row here, because
// the test demands identical bytes afterwards; such runs have their own tests below.
std::vector<CliCase> Cases() {
    // Two groups of rows are easy to misread. An option takes the next text as its argument even
    // if it starts with a dash: "-p -l" reads "-l" as number 0, and "-e -2" is a range with an
    // empty start, also 0. In the last row params yields disk.img, -s 65535 and, through @more,
    // -i, whose argument 0 then comes from the command line. Its blank line must yield no text,
    // since an empty text would count as a file name and end the run with the message about the
    // missing mode.
    return {
        // Start-up.
        {"NoArguments", eNoDisk, {}, U, 1, {}},
        {"Version", eNoDisk, {"--version", "disk.img", "-l"}, "vuverorov " VUV_VERSION "\n", 0, {}},
        {"CreateWithoutDevice", eNoDisk, {"--create-partition-table"}, U, 1, {}},
        {"DeviceMissing",
         eNoDisk,
         {"nothere.img", "-l"},
         kNoSuchFile + "error opening nothere.img\n",
         1,
         {}},
        {"OptionFirstIsTakenAsDevice", eNoDisk, {"-l"}, kNoSuchFile + "error opening -l\n", 1, {}},
        {"UnknownLayout",
         eUnknownLayout,
         {"disk.img", "-l"},
         "Unknown partition table format\n",
         1,
         {}},
        {"DeviceAndNoOptions", eSmallDisk, {"disk.img"}, "", 0, {}},
        {"SettingsOnly",
         eSmallDisk,
         {"disk.img", "-w", "-b", "-f", "-s", "10", "-ma", "1", "-mv", "0x2", "-p", "2", "-i", "6"},
         "",
         0,
         {}},

        // Recognition.
        {"IllegalOption", eSmallDisk, {"disk.img", "-y"}, "illegal option -y\n" + U, 1, {}},
        {"DashAlone", eSmallDisk, {"disk.img", "-"}, "illegal option -\n" + U, 1, {}},
        {"OptionWithTail", eSmallDisk, {"disk.img", "-p3"}, "illegal option -p3\n" + U, 1, {}},
        {"LaterTextsAreNotRead",
         eSmallDisk,
         {"disk.img", "-q", "-l"},
         "illegal option -q\n" + U,
         1,
         {}},
        {"ImageManagerLetterUnknown",
         eSmallDisk,
         {"disk.img", "-Ix"},
         "illegal option -Ix\n" + U,
         1,
         {}},
        {"SortLetterUnknown", eSmallDisk, {"disk.img", "-II", "-Isx"}, U, 1, {}},
        {"MovieLetterUnknown", eSmallDisk, {"disk.img", "-mx"}, U, 1, {}},

        // Leading texts out of place: refused before the device is opened.
        {"ListNotFirst",
         eSmallDisk,
         {"disk.img", "--list"},
         "--list must come first on the command line\n",
         1,
         {}},
        {"ListAfterDryRun",
         eNoDisk,
         {"--dry-run", "--list"},
         "--list must come first on the command line\n",
         1,
         {}},
        {"HelpAfterTheDevice",
         eSmallDisk,
         {"disk.img", "-h"},
         "-h must come first on the command line\n",
         1,
         {}},
        {"VersionAfterAMissingDevice",
         eNoDisk,
         {"nothere.img", "-l", "--version"},
         "--version must come first on the command line\n",
         1,
         {}},
        {"DryRunAfterAWrite",
         eSmallDisk,
         {"disk.img", "-e", "3", "--dry-run"},
         "--dry-run must come before the device\n",
         1,
         {}},
        {"UndoFileAfterAWrite",
         eSmallDisk,
         {"disk.img", "-W", "--undo-file", "u"},
         "--undo-file must come before the device\n",
         1,
         {}},
        {"UndoFileAfterCreate",
         eSmallDisk,
         {"--create-partition-table", "--undo-file", "u", "disk.img"},
         "--undo-file must come before --create-partition-table\n",
         1,
         {}},
        {"DryRunAfterUndo",
         eSmallDisk,
         {"--undo", "u", "disk.img", "--dry-run"},
         "--dry-run must come before --undo\n",
         1,
         {}},
        {"CreateAfterTheDevice",
         eSmallDisk,
         {"disk.img", "-l", "--create-partition-table"},
         "--create-partition-table must come before the device\n",
         1,
         {}},
        {"UndoWithCreate",
         eSmallDisk,
         {"--create-partition-table", "--undo", "u", "disk.img"},
         "--undo does not go with --create-partition-table\n",
         1,
         {}},
        {"DryRunWithDir",
         eSmallDisk,
         {"--dir", "disk.img", "--dry-run"},
         "--dry-run does not go with --dir\n",
         1,
         {}},
        {"ExtractAfterTheDevice",
         eSmallDisk,
         {"disk.img", "-p", "1", "--extract", "disk.img", "out"},
         "--extract must come first on the command line\n",
         1,
         {}},
        // The argument of a leading text is its own, whatever it looks like.
        {"UndoFileArgumentLooksLikeALeadingText",
         eSmallDisk,
         {"--undo-file", "--list", "--undo", "u", "disk.img"},
         "cannot open u\n",
         1,
         {}},
        // Parameter files are read as they come: the texts before the leading text are
        // handled, then it is refused with the same words.
        {"DryRunInAParameterFile",
         eSmallDisk,
         {"disk.img", "@params"},
         ChsListing(SmallTable()) + "--dry-run must come before the device\n",
         1,
         {{"params", "-l\n--dry-run\n"}}},
        {"UndoFileInAParameterFileAfterCreate",
         eSmallDisk,
         {"--create-partition-table", "@params"},
         "--undo-file must come before --create-partition-table\n",
         1,
         {{"params", "--undo-file\nu\ndisk.img\n"}}},

        // Missing arguments.
        {"PartitionNumberMissing", eSmallDisk, {"disk.img", "-p"}, U, 1, {}},
        {"ImageNumberMissing", eSmallDisk, {"disk.img", "-i"}, U, 1, {}},
        {"SlotRangeMissing", eSmallDisk, {"disk.img", "-e"}, U, 1, {}},
        {"MaxSectorsMissing", eSmallDisk, {"disk.img", "-s"}, U, 1, {}},
        {"CategoryMissing", eSmallDisk, {"disk.img", "-II", "-Ic"}, U, 1, {}},
        {"AudioBlocksMissing", eSmallDisk, {"disk.img", "-ma"}, U, 1, {}},
        {"VideoBlocksMissing", eSmallDisk, {"disk.img", "-mv"}, U, 1, {}},
        {"MovieCylinderMissing", eSmallDisk, {"disk.img", "-m"}, U, 1, {}},
        {"MovieAudioFileMissing", eSmallDisk, {"disk.img", "-m", "1", "video.dat"}, U, 1, {}},
        {"MovieVideoFileMissing", eSmallDisk, {"disk.img", "-ma", "0", "-mc", "1"}, U, 1, {}},

        // Rejected numbers.
        {"PartitionZero",
         eSmallDisk,
         {"disk.img", "-p", "0"},
         "illegal partition number 0\n",
         1,
         {}},
        {"PartitionSixteen",
         eSmallDisk,
         {"disk.img", "-p", "16"},
         "illegal partition number 16\n",
         1,
         {}},
        {"PartitionNegative",
         eSmallDisk,
         {"disk.img", "-p", "-1"},
         "illegal partition number -1\n",
         1,
         {}},
        {"PartitionArgumentLooksLikeAnOption",
         eSmallDisk,
         {"disk.img", "-p", "-l"},
         "illegal partition number 0\n",
         1,
         {}},
        {"ImageSlotBeyondTheLast",
         eSmallDisk,
         {"disk.img", "-i", "7"},
         "illegal image slot number 7\n",
         1,
         {}},
        {"ImageSlotZero",
         eSmallDisk,
         {"disk.img", "-i", "0"},
         "illegal image slot number 0\n",
         1,
         {}},
        {"MaxSectors65535", eSmallDisk, {"disk.img", "-s", "65535"}, "", 0, {}},
        {"MaxSectors65536",
         eSmallDisk,
         {"disk.img", "-s", "65536"},
         "illegal maximum sector number 65536\n",
         1,
         {}},
        {"MaxSectorsNegative",
         eSmallDisk,
         {"disk.img", "-s", "-1"},
         "illegal maximum sector number -1\n",
         1,
         {}},
        {"CategoryZero",
         eSmallDisk,
         {"disk.img", "-II", "-Ic", "0"},
         "illegal Image Manager category 0\n",
         1,
         {}},
        {"Category21",
         eSmallDisk,
         {"disk.img", "-II", "-Ic", "21"},
         "illegal Image Manager category 21\n",
         1,
         {}},
        {"ClearEndBelowStart",
         eSmallDisk,
         {"disk.img", "-e", "5-3"},
         "end slot lower than start slot\n",
         1,
         {}},
        {"ClearEndBeyondTheLast",
         eSmallDisk,
         {"disk.img", "-e", "3-999"},
         "invalid ending slot 999\n",
         1,
         {}},
        {"ClearStartZero",
         eSmallDisk,
         {"disk.img", "-e", "0-2"},
         "invalid starting slot 0\n",
         1,
         {}},
        {"ClearEmptyStart",
         eSmallDisk,
         {"disk.img", "-e", "-2"},
         "invalid starting slot 0\n",
         1,
         {}},
        {"MovieCountsBothZero",
         eSmallDisk,
         {"disk.img", "-ma", "0", "-mv", "0", "-m", "1", "video.dat"},
         "audio blocks and video blocks cannot both be 0\n",
         1,
         {}},

        // No mode, no image space, no Image Manager data.
        {"FileNameWithoutMode",
         eSmallDisk,
         {"disk.img", "-w", "x.atr"},
         "\nyou must specify either image or partition mode\n",
         1,
         {}},
        {"EmptyTextIsAFileName",
         eSmallDisk,
         {"disk.img", ""},
         "\nyou must specify either image or partition mode\n",
         1,
         {}},
        {"BackupAllWithoutMode",
         eSmallDisk,
         {"disk.img", "-B"},
         "\nyou must specify either image or partition mode\n",
         1,
         {}},
        {"ImageModeWithoutImageSpace",
         eNoImageSpace,
         {"disk.img", "-i"},
         "cannot set image mode, image space is disabled\n",
         1,
         {}},
        {"ClearWithoutImageSpace",
         eNoImageSpace,
         {"disk.img", "-e", "1"},
         "cannot set image mode, image space is disabled\n",
         1,
         {}},
        {"BasicFlagNeedsImageManagerData",
         eSmallDisk,
         {"disk.img", "-Ib"},
         "not a valid Image Manager config\ncouldn't read Image Manager information\n",
         1,
         {}},

        // Parameter files.
        {"ParameterFileMissing",
         eSmallDisk,
         {"disk.img", "@nothere", "-p", "0"},
         "error opening nothere\nillegal partition number 0\n",
         1,
         {}},
        {"ParameterFileLineIsOneText",
         eSmallDisk,
         {"disk.img", "@params"},
         "illegal option -p 3\n" + U,
         1,
         {{"params", "-p 3\n"}}},
        {"ParameterFileGivesOptionsAndArguments",
         eSmallDisk,
         {"@params", "0"},
         "illegal image slot number 0\n",
         1,
         {{"params", "disk.img\r\n\r\n-s\r\n65535\r\n@more\r\n"}, {"more", "-i"}}},
    };
}

// Needs no members, because the test body makes its own temporary directory and takes the rest
// from the row.
class CliUnchanged : public ::testing::TestWithParam<CliCase> {};

// Sets up the directory from the row, runs the program there once and checks output, status and
// error stream before comparing the disk with the bytes it started from.
TEST_P(CliUnchanged, PrintsAndLeavesTheDiskAlone) {
    const CliCase& c = GetParam();
    TempDir dir;
    // Kept in memory for two uses: it is written out as the starting disk and is the expected
    // content after the run.
    const Bytes disk = MakeDisk(c.disk);
    if (c.disk != eNoDisk) {
        WriteFileBytes(dir.File("disk.img"), disk);
    }
    for (const auto& file : c.files) {
        // A parameter file is named without the @ here; the @ belongs to the argument that refers
        // to it.
        WriteFileBytes(dir.File(file.first), Bytes(file.second.begin(), file.second.end()));
    }
    const CliResult result = RunCli(c.args, dir.Path());
    EXPECT_EQ(result.output, Banner() + c.output);
    EXPECT_EQ(result.status, c.status);
    // Messages about failures are expected in the normal output, so even a row with status 1 must
    // leave the error stream empty.
    EXPECT_EQ(result.errors, "");
    if (c.disk != eNoDisk) {
        EXPECT_TRUE(BytesEqual(disk, ReadFileBytes(dir.File("disk.img"))));
    }
}

// Evaluates Cases() to make one test per row.
INSTANTIATE_TEST_SUITE_P(CliCases, CliUnchanged, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CliCase>& param) {
                             // Without this function the tests would be numbered, and inserting a
                             // row would rename those after it. With it a single row can be picked
                             // by name in a test filter.
                             return std::string(param.param.name);
                         });

// The percentage display of a transfer (tested with the transfers), shown as "%".
std::string WithoutProgress(const std::string& output) {
    // A display is three characters and a percent sign, and each update first steps back over
    // those four characters with four backspaces. So "  0%", four backspaces and "100%" shrink to
    // one "%". The count of exactly three leaves the blank after the colon in place, which is why
    // expected texts read ": % OK". The pattern is static so that it is compiled once.
    static const std::regex progress("[ 0-9]{3}%(\x08{4}[ 0-9]{3}%)*");
    return std::regex_replace(output, progress, "%");
}

// Whether a slot's image info names an SD image with the (lower-case) name.
::testing::AssertionResult SlotHolds(const Bytes& disk, const ChsTable& table, unsigned slot,
                                     const std::string& name) {
    // Turns the sector number into a byte offset, widened to size_t before multiplying, and
    // unpacks the sector so that the indexes below count data bytes and not raw disk bytes.
    const Bytes info = UnpackSector(&disk[size_t(InfoSector(table, slot)) * 512]);
    const std::string stored(info.begin(), info.begin() + long(name.size()));
    // The zero after the name rules out a longer name with the same beginning: "a" must not match
    // a slot that holds "ab". Byte 30 has to be 0xB3 as well, so the right name with another value
    // there still fails.
    if (stored != name || info[name.size()] != 0 || info[30] != 0xB3) {
        return ::testing::AssertionFailure() << "slot " << slot << " holds " << stored;
    }
    return ::testing::AssertionSuccess();
}

// GoogleTest makes a new fixture for each test, so files do not carry over from one test to the
// next. Within a test they stay between runs, which the tests with several runs rely on.
class CliRun : public ::testing::Test {
protected:
    // Tests that loop over disks call this again for disk.img to set up the next starting disk.
    void Write(const std::string& name, const Bytes& data) {
        WriteFileBytes(fDir.File(name), data);
    }
    // Reads the file anew at each call, so the result is a snapshot. Call it after the run whose
    // effect is to be checked, and keep the value to compare with a later run.
    Bytes Disk() { return ReadFileBytes(fDir.File("disk.img")); }
    // The program runs inside the temporary directory, so plain names such as disk.img in the
    // arguments refer to files made with Write().
    CliResult Run(const std::vector<std::string>& args) { return RunCli(args, fDir.Path()); }
    // Runs in the subdirectory "out", where -B puts its files.
    CliResult RunInOut(const std::vector<std::string>& args) {
        // Does nothing if the directory exists, so a test may call this more than once. From
        // inside it the disk is reached as ../disk.img.
        std::filesystem::create_directories(fDir.File("out"));
        return RunCli(args, fDir.File("out"));
    }

    TempDir fDir;
};

// Shows that -l acts at the point where it is met and is not a flag that is looked at once at the
// end.
TEST_F(CliRun, ListTwicePrintsTheTableTwice) {
    Write("disk.img", SmallDisk());
    const CliResult result = Run({"disk.img", "-l", "-l"});
    const std::string listing = ChsListing(SmallTable());
    EXPECT_EQ(result.output, Banner() + listing + listing);
    EXPECT_EQ(result.status, 0);
}

// The device name need not stand on the command line itself: the first line of the file takes that
// place and the second is handled as an option after it.
TEST_F(CliRun, ParameterFileAsTheFirstTextNamesTheDevice) {
    Write("disk.img", SmallDisk());
    const std::string params = "disk.img\n-l\n";
    Write("params", Bytes(params.begin(), params.end()));
    const CliResult result = Run({"@params"});
    EXPECT_EQ(result.output, Banner() + ChsListing(SmallTable()));
    EXPECT_EQ(result.status, 0);
}

// --help (or -h) prints the usage text unchanged and then, under "More options:", a line
// for each option the usage text leaves out.
TEST_F(CliRun, HelpListsTheOptionsTheUsageTextLeavesOut) {
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const CliResult result = Run({help});
        EXPECT_EQ(result.status, 0);
        const std::string head = Banner() + U + "More options:\n";
        // Has to be an ASSERT: if the output were shorter than the head, the substr() below would
        // throw instead of reporting what was printed.
        ASSERT_EQ(result.output.substr(0, head.size()), head);
        const std::string more = result.output.substr(head.size());
        // The leading newline ties an option to the start of a line, and the blank or newline at
        // the end keeps a short option from matching the start of a longer one.
        for (const char* option :
             {"\n  --create-partition-table ", "\n  --list ", "\n  -h, --help ", "\n  --version ",
              "\n  -W ", "\n  --dry-run ", "\n  -V ", "\n  --force ", "\n  --undo-file file\n",
              "\n  --undo file device\n"}) {
            // The newline added in front lets the first line after the heading match too, since
            // its own newline was cut off with the head.
            EXPECT_NE(("\n" + more).find(option), std::string::npos) << option;
        }
    }
}

// One argument of -e with the slots it must erase; first and last are both included.
struct ClearCase {
    const char* range;
    unsigned first;
    unsigned last;
};

// CliRun already derives from testing::Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class CliClear : public CliRun, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(CliClear, ErasesTheInfoOfExactlyTheSlotsOfTheRange) {
    const ClearCase& c = GetParam();
    // Starts as the untouched disk and has the same sectors zeroed as the program should erase, so
    // the final comparison also proves that nothing outside them changed.
    Bytes expected = SmallDisk();
    Write("disk.img", expected);
    const CliResult result = Run({"disk.img", "-e", c.range});
    std::string output = Banner();
    // For "3-5" this expects three output lines, for slots 3, 4 and 5, and three zeroed info
    // sectors.
    for (unsigned slot = c.first; slot <= c.last; slot++) {
        output += "erasing image info of slot " + std::to_string(slot) + ": OK\n";
        ZeroSector(expected, InfoSector(SmallTable(), slot));
    }
    EXPECT_EQ(result.output, output);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(BytesEqual(expected, Disk()));
}

// Covers a single number, a true range, a range of one slot at the end of the disk, and a start in
// hexadecimal: "0x1-2" means slots 1 and 2.
INSTANTIATE_TEST_SUITE_P(CliClearCases, CliClear,
                         ::testing::Values(ClearCase{"4", 4, 4}, ClearCase{"3-5", 3, 5},
                                           ClearCase{"6-6", 6, 6}, ClearCase{"0x1-2", 1, 2}));

// -e selects image mode but no slot: a write then refuses to guess one.
TEST_F(CliRun, WriteAfterClearWithoutSlotIsRefused) {
    Bytes expected = SmallDisk();
    Write("disk.img", expected);
    Write("x.atr", MakeAtr(eSD, 4));
    // The message is about the slot and not about the mode, because -e has already selected image
    // mode. x.atr exists, so a missing file cannot be the reason for the refusal.
    const CliResult result = Run({"disk.img", "-e", "4", "-w", "x.atr"});
    EXPECT_EQ(result.output, Banner() + "erasing image info of slot 4: OK\n" +
                                 "\nyou must specify an image slot with -i\n");
    EXPECT_EQ(result.status, 1);
    // The refusal does not undo what came before it: slot 4 stays erased although the run ends
    // with status 1.
    ZeroSector(expected, InfoSector(SmallTable(), 4));
    EXPECT_TRUE(BytesEqual(expected, Disk()));
}

// The program reads the table into its model and writes it back from there. Marking bytes outside
// the model before the run shows which ones are lost on the way.
TEST_F(CliRun, RewriteTableStoresTheModelAsRead) {
    const ChsTable table = SmallTable();
    Bytes original = SmallDisk();
    // Bytes a rewrite does not keep: the odd bytes of the sector and the unused tail.
    for (size_t i = 1; i < 512; i += 2) {
        original[i] = 0xA5;
    }
    // Names start at table byte 128 with 8 bytes per partition, so 15 partitions end at byte 247.
    // Bytes 248 to 255 are left over, at raw bytes 496 to 510.
    for (size_t i = 248; i < 256; i++) {
        original[2 * i] = 0x5A;
    }
    Write("disk.img", original);
    const CliResult result = Run({"disk.img", "-W", "-l"});
    EXPECT_EQ(result.output, Banner() + ChsListing(table));
    EXPECT_EQ(result.status, 0);
    // The names come back padded with zeros instead of blanks.
    Bytes expected = SmallDisk();
    // Goes from the end of each name to its eighth character. For the second partition (p = 1)
    // with a name of three letters the first byte changed is table byte 128 + 8 + 3 = 139, raw
    // byte 278.
    for (size_t p = 0; p < table.entries.size(); p++) {
        for (size_t c = table.entries[p].name.size(); c < 8; c++) {
            expected[2 * (128 + 8 * p + c)] = 0;
        }
    }
    EXPECT_TRUE(BytesEqual(expected, Disk()));
}

TEST_F(CliRun, CreatePartitionTableWritesAndListsTheDefaultTable) {
    const unsigned sectors = 4096;
    // The disk must be zero at the start, because without --force the program refuses a disk that
    // holds anything in its first two sectors. 4096 sectors of 512 bytes are the 2 MB in the
    // output.
    Write("disk.img", Bytes(size_t(sectors) * 512, 0));
    const CliResult result = Run({"--create-partition-table", "disk.img", "-l"});
    // Expected twice below: creating the table prints it once by itself, and the -l after the
    // device prints it again.
    const std::string listing = DefaultLbaListing(sectors);
    EXPECT_EQ(result.output, Banner() + "detected disk size: 4096 sectors (2 MB)\n" +
                                 "created default LBA partition table\n" + listing + listing);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(BytesEqual(MakeDiskImage(sectors, MakeLbaTable(DefaultLbaTable(sectors))), Disk()));
}

TEST_F(CliRun, CreatePartitionTableOnATooSmallDiskWritesNothing) {
    // 1443 * 512 is 738816 bytes, less than one megabyte, so the program reports 0 MB.
    const Bytes blank(1443 * 512, 0);
    Write("disk.img", blank);
    const CliResult result = Run({"--create-partition-table", "disk.img", "-l"});
    // No listing follows the message although -l was given: the failure ends the run before later
    // options are handled.
    EXPECT_EQ(result.output, Banner() + "detected disk size: 1443 sectors (0 MB)\n" +
                                 "disk too small - cannot create default partition table\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(BytesEqual(blank, Disk()));
}

// A disk that holds anything in sectors 0 and 1 gets no default table without --force.
TEST_F(CliRun, CreatePartitionTableRefusesADiskThatIsNotEmpty) {
    const unsigned sectors = 4096;
    const Bytes blank(size_t(sectors) * 512, 0);
    // Returns a copy of the blank disk with the given bytes laid over it at a raw offset, so the
    // cases do not affect one another.
    auto with = [&](unsigned offset, const Bytes& bytes) {
        Bytes image = blank;
        std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
        return image;
    };
    LbaTable lba;
    lba.totalSectors = sectors;
    struct Case {
        // Must be the program's exact wording, as it is pasted into both expected messages. It
        // also decides below which disks get the boot signature, so a changed text has to be
        // changed there too.
        const char* what;
        Bytes disk;
    };
    // The offsets are raw bytes. 446 is where the first MBR partition entry starts, with its type
    // at byte 450, and 512 is where a GPT header starts. 1023 is the last byte of sector 1, which
    // proves that the check covers both sectors to their end.
    const Case cases[] = {
        {"a Velzo 3.x/4.x CHS partition table",
         MakeDiskImage(sectors, {MakeChsTable(SmallTable())})},
        {"a Velzo SDX LBA partition table", MakeDiskImage(sectors, MakeLbaTable(lba))},
        {"an MBR partition table", with(446, {0x80, 0, 0, 0, 0x0C})},
        {"a GPT partition table", with(512, {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'})},
        {"an APT partition table", with(0, {0x10, 'A', 'P', 'T'})},
        {"unknown data", with(1023, {0x01})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk = c.disk;
        // An MBR ends with the bytes 0x55 0xAA at 510 and 511, and a GPT disk carries them too in
        // the protective MBR in front of its header.
        if (std::string(c.what) == "an MBR partition table" ||
            std::string(c.what) == "a GPT partition table") {
            disk[510] = 0x55;
            disk[511] = 0xAA;
        }
        Write("disk.img", disk);
        // First run, without --force: the refusal names what was found, -l is not reached and the
        // disk keeps its bytes. The next run therefore starts from the same disk.
        CliResult result = Run({"--create-partition-table", "disk.img", "-l"});
        EXPECT_EQ(result.output, Banner() + "detected disk size: 4096 sectors (2 MB)\n" +
                                     "the disk is not empty: sectors 0 and 1 hold " + c.what +
                                     "\ngive --force after --create-partition-table to replace "
                                     "it\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(BytesEqual(disk, Disk()));

        // There is no -l this time, so the listing is expected once, the one printed by the
        // creation itself.
        result = Run({"--create-partition-table", "--force", "disk.img"});
        EXPECT_EQ(result.output, Banner() + "detected disk size: 4096 sectors (2 MB)\n" +
                                     "replacing " + c.what + " (--force)\n" +
                                     "created default LBA partition table\n" +
                                     DefaultLbaListing(sectors));
        EXPECT_EQ(result.status, 0);
        // Replacing is limited to the table: the first two sectors come from the new default
        // table, and whatever the old disk held from sector 2 on must still be there.
        Bytes expected = disk;
        const Bytes table = MakeDiskImage(2, MakeLbaTable(DefaultLbaTable(sectors)));
        std::copy(table.begin(), table.end(), expected.begin());
        EXPECT_TRUE(BytesEqual(expected, Disk()));
    }
    // The size check comes first.
    Bytes small(1443 * 512, 0);
    // Makes the disk both too small and not empty, so either refusal would apply. The expected
    // output has the message about the size alone, which fixes the order of the checks.
    small[3] = 1;
    Write("disk.img", small);
    const CliResult result = Run({"--create-partition-table", "disk.img"});
    EXPECT_EQ(result.output, Banner() + "detected disk size: 1443 sectors (0 MB)\n" +
                                 "disk too small - cannot create default partition table\n");
    EXPECT_EQ(result.status, 1);
}

// A disk whose sector 0 holds a PC's partition table or another Atari interface's is no
// Velzo disk, even where its bytes would pass for a CHS table (byte 4 of the table, raw
// byte 8, is 15 or less): every run on it ends at once and writes nothing.
TEST_F(CliRun, DiskOfAnotherSystemIsNotTakenForAVelzoDisk) {
    const unsigned sectors = 4096;
    Bytes pc(size_t(sectors) * 512, 0);
    // A complete 16-byte MBR entry: type 0x0C at its byte 4, first sector 2048 (00 08 00 00, low
    // byte first) and length 2048, so the partition ends exactly with the 4096 sectors of the
    // disk.
    const Bytes entry = {0x80, 0, 0, 0, 0x0C, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x08, 0, 0};
    std::copy(entry.begin(), entry.end(), pc.begin() + 446);
    pc[510] = 0x55;
    pc[511] = 0xAA;
    // Copied from the finished MBR disk, so it keeps the partition entry and the signature. The
    // program has to report GPT although the marks of an MBR are there as well.
    Bytes gpt = pc;
    const Bytes efi = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
    std::copy(efi.begin(), efi.end(), gpt.begin() + 512);
    Bytes apt(size_t(sectors) * 512, 0);
    // Raw byte 8 is 2 here, which as byte 4 of a table would pass for a CHS count of 2. The disk
    // must be recognised by its header before that byte is considered.
    const Bytes header = {0x10, 'A', 'P', 'T', 0x10, 0x01, 0, 0, 0x02};
    std::copy(header.begin(), header.end(), apt.begin());
    struct Case {
        const char* what;
        // Refers to pc, gpt and apt above and copies nothing, so these must outlive the array.
        const Bytes& disk;
    };
    const Case disks[] = {{"an MBR partition table", pc},
                          {"a GPT partition table", gpt},
                          {"an APT partition table", apt}};
    // Gives the -w run below a valid file, so that the disk is the only reason left to refuse.
    Write("sd.atr", MakeAtr(eSD, 8));
    for (const Case& c : disks) {
        // Written once per disk and not once per run: each run is checked to leave the disk
        // unchanged, so the next can start from it.
        Write("disk.img", c.disk);
        // A listing, a table rewrite, an image write and an erase, so reading and writing options
        // are both covered. The first list names its type because the compiler cannot deduce one
        // from nested braces alone.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"disk.img", "-l"},
                                                     {"disk.img", "-W"},
                                                     {"disk.img", "-p", "1", "-w", "sd.atr"},
                                                     {"disk.img", "-e", "1"}}) {
            SCOPED_TRACE(std::string(c.what) + ": " + args[1]);
            const CliResult result = Run(args);
            EXPECT_EQ(result.output, Banner() + "the disk holds " + c.what +
                                         ": it is not a Velzo disk\n"
                                         "give --create-partition-table --force to replace it "
                                         "with a Velzo table\n");
            EXPECT_EQ(result.status, 1);
            EXPECT_TRUE(BytesEqual(c.disk, Disk()));
        }
    }
}

TEST_F(CliRun, PartitionFileNamesGoToConsecutivePartitions) {
    Bytes disk = BigDisk();
    // Partition 1 (SD, from physical sector 8) holds the pattern, partition 2 zeros.
    for (unsigned sector = 1; sector <= 8; sector++) {
        // Sector numbers in the image count from 1, so sector 1 goes to physical sector 8 and
        // sector 8 to physical sector 15.
        PutPacked(disk, 8 + sector - 1, AtrSectorPattern(eSD, sector));
    }
    Write("disk.img", disk);
    // Without -w a file name means reading from the disk into that file. The second name is not
    // given a partition of its own, so it must get the one after the first.
    const CliResult result = Run({"disk.img", "-p", "1", "x.atr", "y.atr"});
    EXPECT_EQ(WithoutProgress(result.output), Banner() + "writing partition 1 to x.atr: % OK\n" +
                                                  "writing partition 2 to y.atr: % OK\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 8), ReadFileBytes(fDir.File("x.atr"))));
    Bytes empty = MakeAtr(eDD, 16);
    // Keeps the 16-byte ATR header and clears the data behind it, which is how a double density
    // partition full of zeros must come out.
    std::fill(empty.begin() + 16, empty.end(), 0);
    EXPECT_TRUE(BytesEqual(empty, ReadFileBytes(fDir.File("y.atr"))));
    EXPECT_TRUE(BytesEqual(disk, Disk()));
}

TEST_F(CliRun, ImageManagerWritesFollowTheLastEntry) {
    const ChsTable table = BigTable();
    Write("disk.img", BigDisk());
    Write("a.atr", MakeAtr(eSD, 5));
    Write("b.atr", MakeAtr(eSD, 700));
    Write("c.atr", MakeAtr(eSD, 720));
    // Neither file has a slot given, so the program chooses them: 1, then 2. Both images are
    // shorter than the slot's 720 sectors and are announced as padded, and the Image Manager
    // information is written once, after the last image.
    CliResult result = Run({"disk.img", "-II", "-w", "a.atr", "b.atr"});
    EXPECT_EQ(WithoutProgress(result.output),
              Banner() + "writing a.atr to image 1:  only 5 sectors, padding to image slot size\n" +
                  "% OK\n" +
                  "writing b.atr to image 2:  only 700 sectors, padding to image slot size\n" +
                  "% OK\n" + "writing Image Manager information: OK\n");
    EXPECT_EQ(result.status, 0);

    // A second run with -I and not -II must pick up the stored entries and go on at slot 3. c.atr
    // fills the slot with its 720 sectors, so no padding message is expected.
    result = Run({"disk.img", "-I", "-w", "c.atr"});
    EXPECT_EQ(WithoutProgress(result.output), Banner() + "writing c.atr to image 3: % OK\n" +
                                                  "writing Image Manager information: OK\n");
    EXPECT_EQ(result.status, 0);
    const Bytes disk = Disk();
    // The stored name is the file name without its extension: a.atr becomes "a".
    EXPECT_TRUE(SlotHolds(disk, table, 1, "a"));
    EXPECT_TRUE(SlotHolds(disk, table, 2, "b"));
    EXPECT_TRUE(SlotHolds(disk, table, 3, "c"));
}

TEST_F(CliRun, ImageManagerRefusesAGapInTheTable) {
    const Bytes disk = BigDisk();
    Write("disk.img", disk);
    Write("a.atr", MakeAtr(eSD, 5));
    // The table is still empty, so slot 1 would have to come first; choosing slot 2 leaves a gap.
    // The refusal comes before any image data is written, as the comparison of the disk shows.
    const CliResult result = Run({"disk.img", "-II", "-i", "2", "-w", "a.atr"});
    EXPECT_EQ(result.output,
              Banner() + "non-consecutive images are not allowed in Image Manager mode\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(BytesEqual(disk, Disk()));
}

TEST_F(CliRun, ImageManagerDataIsStoredOnlyWhenChanged) {
    Write("disk.img", BigDisk());
    CliResult result = Run({"disk.img", "-II"});
    EXPECT_EQ(result.output, Banner() + "writing Image Manager information: OK\n");
    EXPECT_EQ(result.status, 0);
    // Taken after the first run, because -II on a disk without Image Manager data does write some.
    // The second run is measured against this state.
    const Bytes stored = Disk();

    // The basic flag options and the category are settings for images still to be written, so with
    // no image following there is nothing to store. Category 20 must be accepted, while Cases()
    // shows 21 refused.
    result = Run({"disk.img", "-IL", "-Ib", "-Ic", "20", "-IB"});
    EXPECT_EQ(result.output,
              Banner() + "\nImage Manager information:\n   cat  stat  slot# dn name\n\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(BytesEqual(stored, Disk()));
}

// -B saves from the current slot on and leaves it there for the file name after it;
// before any slot was chosen, backups start with slot 1.
TEST_F(CliRun, BackupsUseTheCurrentSlot) {
    Write("disk.img", BigDisk());
    Write("a.atr", MakeAtr(eSD, 5));
    Write("b.atr", MakeAtr(eSD, 700));
    // Fills slots 1 and 2 for the backups below. An ASSERT, since the later checks would mean
    // nothing without these images.
    ASSERT_EQ(Run({"disk.img", "-i", "1", "-w", "a.atr", "b.atr"}).status, 0);
    const Bytes disk = Disk();

    // -B takes the file name b.atr from the slot's stored name and finds nothing more to save
    // after slot 2. x.atr must then come from slot 2 again, with the same content.
    CliResult result = RunInOut({"../disk.img", "-i", "2", "-B", "x.atr"});
    EXPECT_EQ(WithoutProgress(result.output),
              Banner() + "writing image 2 to b.atr: % OK\n" + "writing image 2 to x.atr: % OK\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(
        BytesEqual(ReadFileBytes(fDir.File("out/b.atr")), ReadFileBytes(fDir.File("out/x.atr"))));

    // After -e alone no slot is chosen, yet saving to y.atr falls back to slot 1. A write in the
    // same position is refused, as WriteAfterClearWithoutSlotIsRefused shows.
    result = RunInOut({"../disk.img", "-e", "3", "y.atr"});
    EXPECT_EQ(WithoutProgress(result.output),
              Banner() + "erasing image info of slot 3: OK\n" + "writing image 1 to y.atr: % OK\n");
    EXPECT_EQ(result.status, 0);
    const Bytes y = ReadFileBytes(fDir.File("out/y.atr"));
    // The image is saved at the full slot size: 16 + 720 * 128 = 92176 bytes, although a.atr
    // itself had only 5 sectors.
    ASSERT_EQ(y.size(), 16u + 720 * 128);
    // Slot 1 holds a.atr: its five sectors, then the padding.
    Bytes expected = MakeAtr(eSD, 720);
    // The five real sectors take 640 bytes after the 16-byte header, so the padding starts at byte
    // 656.
    std::fill(expected.begin() + 16 + 5 * 128, expected.end(), 0);
    EXPECT_TRUE(BytesEqual(expected, y));
    // Slot 3 never held an image, so even the erase in the second run must leave the disk as it
    // was after the images were written.
    EXPECT_TRUE(BytesEqual(disk, Disk()));
}

} // namespace
