// Command-line runs of the Image Manager options on disk-image files.

#include "ImageManagerTestSupport.h"

#include "support/Cli.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace imtest;

namespace {

// Runs the program on a disk image built for each case and compares its output, its exit status
// and the complete disk afterwards. The first half is a table over a small disk with listing,
// scanning, sorting and failures; the second half writes ATR files to slots large enough for them.
// Expected disks start from the bytes before the run and receive just the changes the run should
// make, so a stray write anywhere fails. The catalogue is stored once, at the end of a run that
// succeeded and changed it, which is why this line comes last in the expected output.
const char* const kStoreOk = "writing Image Manager information: OK\n";

// Categories are shown from 1 to 20 but stored one lower: game is stored as 0 and demo as 1. Names
// are padded to four characters, and 10 to 20 are blank.
const char* const kCategoryListing = "Image Manager categories:\n"
                                     " 1 : game\n 2 : demo\n 3 : util\n 4 : dos \n 5 : misc\n"
                                     " 6 : gfx \n 7 : musx\n 8 : prog\n 9 : dev \n"
                                     "10 :     \n11 :     \n12 :     \n13 :     \n14 :     \n"
                                     "15 :     \n16 :     \n17 :     \n18 :     \n19 :     \n"
                                     "20 :     \n\n";

// The percentages of a copy of up to 5000 sectors.
std::string TenPercentSteps() {
    // Each step takes back the four characters of the one before with four backspaces and prints
    // four new ones, so the text begins with a 0% of the same width and ends with 100%.
    std::string s = "  0%";
    for (int k = 10; k <= 100; k += 10) {
        char step[16];
        std::snprintf(step, sizeof step, "\b\b\b\b%3d%%", k);
        s += step;
    }
    return s;
}

// The disk of eNoImageSpace does hold a valid catalogue, so a refusal there comes from the
// disabled image space alone. On eNoCatalogue the images are present but nothing lists them.
enum DiskKind { eCatalogue, eNoCatalogue, eNoImageSpace, eCatalogueBeyondDisk };

// Slots 1-3 hold images, slot 4 is empty, the Image Manager is in slot 5 and lists slots
// 3, 1, 2 in that order.
const Geometry kSmall{1, 8, 5, true};
// An entry is the slot counted from 0, a flag byte and the category counted from 0. In the flags
// 0x40 is double density, 0x20 enhanced density and 0x10 BASIC; single density has no bit. So {2,
// 0x20, 1} is slot 3, enhanced density, demo.
const std::vector<StoredEntry> kCatalogue = {{2, 0x20, 1}, {0, 0x10, 0}, {1, 0x40, 1}};

Bytes MakeDisk(DiskKind kind) {
    // A copy, because the enabled flag changes for one kind while the shared geometry must stay as
    // it is for the other cases.
    Geometry g = kSmall;
    g.enabled = kind != eNoImageSpace;
    Bytes image = MakeImageSpaceDisk(g);
    // With the capitals mixed like this, a sort by plain character codes would put alpha last. The
    // expected name order alpha, Mule, Zork therefore needs a comparison that ignores case.
    PutImageInfo(image, g, 1, "Zork", eSD);
    PutImageInfo(image, g, 2, "alpha", eDD);
    PutImageInfo(image, g, 3, "Mule", eED);
    if (kind == eCatalogue || kind == eNoImageSpace) {
        PutImageManager(image, g, kCatalogue);
    } else if (kind == eCatalogueBeyondDisk) {
        // Six entries on a disk of five slots.
        PutImageManager(image, g,
                        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
    }
    return image;
}

} // namespace

// A row with unchanged set leaves stored empty and the test does not look at it. The name also
// becomes part of the test name, so it must be unique and made of letters and digits.
struct CliCase {
    const char* name;
    DiskKind disk;
    std::vector<std::string> args; // after the disk path
    std::string expected;          // after the banner
    int status;
    bool unchanged;                  // the disk keeps every byte
    std::vector<StoredEntry> stored; // otherwise: the table stored at the end
};

// Names the case in test reports.
inline void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

class CliImageManager : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliImageManager, Run) {
    const CliCase& c = GetParam();
    TempDir dir;
    const Bytes before = MakeDisk(c.disk);
    WriteFileBytes(dir.File("disk.img"), before);
    std::vector<std::string> args = {"disk.img"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = RunCli(args, dir.Path());
    // Messages of failing runs are expected here too, in the normal output; the error stream must
    // stay empty in each case.
    EXPECT_EQ(Banner() + c.expected, r.output);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("", r.errors);
    const Bytes after = ReadFileBytes(dir.File("disk.img"));
    if (c.unchanged) {
        // Also covers runs that change the table in memory and then fail: the disk must show no
        // trace of it.
        EXPECT_TRUE(BytesEqual(before, after));
    } else {
        // Checked apart from the full comparison below because a difference in the table says more
        // than a difference somewhere in the image.
        EXPECT_EQ(c.stored, GetStoredTable(after, kSmall));
        // Only the Image Manager slot changed: config, table and its image info.
        Bytes expected = before;
        PutImageManager(expected, kSmall, c.stored);
        PutImageInfo(expected, kSmall, 5, "Velzo Image Manager Config", eDD);
        EXPECT_TRUE(BytesEqual(expected, after));
    }
}

// Rows follow the order of the table, not of the slots, so the listing starts with slot 3.
const std::string kListHead = "\nImage Manager information:\n   cat  stat  slot# dn name\n";
const std::string kListing = kListHead + "[demo] [E  ]     3: ED Mule\n"
                                         "[game] [SB ]     1: SD Zork\n"
                                         "[demo] [D  ]     2: DD alpha\n"
                                         "\n";
// A scan goes through the slots in rising order and passes over the empty slot 4 and the
// catalogue's own slot 5.
const std::string kScan = "scanning for existing images and adding them to Image Manager\n"
                          "    1: SD Zork: OK\n"
                          "    2: DD alpha: OK\n"
                          "    3: ED Mule: OK\n";
// One step for each of the three entries, rounded to the nearest percent: 1 of 3 gives 33 and 2 of
// 3 gives 67.
const std::string kCaching = "caching image names:   0%\b\b\b\b 33%\b\b\b\b 67%\b\b\b\b100%\n";

// Takes the slot as the user sees it, from 1, while the entries count from 0. A slot that is not
// in kCatalogue gives a default entry that would look like real data in an expected table, so
// callers pass 1 to 3.
StoredEntry Entry(unsigned slot) {
    for (const StoredEntry& e : kCatalogue) {
        if (e.slot0 + 1 == slot) {
            return e;
        }
    }
    return {};
}

// Keeps the given order, which is the table order expected after a sort. Flags and categories come
// along with each entry, so a sort that moved slot numbers alone would fail.
std::vector<StoredEntry> Entries(std::initializer_list<unsigned> slots) {
    std::vector<StoredEntry> v;
    for (unsigned s : slots) {
        v.push_back(Entry(s));
    }
    return v;
}

// The category sorts keep the earlier order among equals. The table 3, 1, 2 has game in slot 1 and
// demo in the others, giving 1, 3, 2 rising and 3, 2, 1 falling; after a name sort, which leaves
// 2, 3, 1, the rising result is 1, 2, 3. A scan builds the table anew: categories return to 0 and
// slot 1 loses its BASIC flag. Both -Ii and -II work on a disk without a catalogue, while -Ib
// fails there.
INSTANTIATE_TEST_SUITE_P(
    CliImageManager, CliImageManager,
    ::testing::Values(
        CliCase{"List", eCatalogue, {"-IL"}, kListing, 0, true, {}},
        CliCase{"Categories", eCatalogue, {"-IC"}, kCategoryListing, 0, true, {}},
        CliCase{"ListTwiceAndSettings",
                eCatalogue,
                {"-Ib", "-IL", "-Ic", "20", "-IB", "-IL"},
                kListing + kListing,
                0,
                true,
                {}},
        CliCase{"Scan",
                eCatalogue,
                {"-Ii"},
                kScan + kStoreOk,
                0,
                false,
                {{0, 0x00, 0}, {1, 0x40, 0}, {2, 0x20, 0}}},
        CliCase{"ScanThenList",
                eNoCatalogue,
                {"-Ii", "-IL"},
                kScan + kListHead +
                    "[game] [S  ]     1: SD Zork\n"
                    "[game] [D  ]     2: DD alpha\n"
                    "[game] [E  ]     3: ED Mule\n\n" +
                    kStoreOk,
                0,
                false,
                {{0, 0x00, 0}, {1, 0x40, 0}, {2, 0x20, 0}}},
        CliCase{
            "EmptyTable", eNoCatalogue, {"-II", "-IL"}, kListHead + "\n" + kStoreOk, 0, false, {}},
        CliCase{"SortBySlot",
                eCatalogue,
                {"-Iss"},
                "sorting image manager table by slot number: OK\n" + std::string(kStoreOk),
                0,
                false,
                Entries({1, 2, 3})},
        CliCase{"SortByCategory",
                eCatalogue,
                {"-Isc"},
                "sorting image manager table by category: OK\n" + std::string(kStoreOk),
                0,
                false,
                Entries({1, 3, 2})},
        CliCase{"SortByCategoryDescending",
                eCatalogue,
                {"-IsC"},
                "sorting image manager table by category, descending: OK\n" + std::string(kStoreOk),
                0,
                false,
                Entries({3, 2, 1})},
        CliCase{"SortByName",
                eCatalogue,
                {"-Is"},
                kCaching + "sorting image manager table by name: OK\n" + kStoreOk,
                0,
                false,
                Entries({2, 3, 1})},
        CliCase{"SortByNameN",
                eCatalogue,
                {"-Isn"},
                kCaching + "sorting image manager table by name: OK\n" + kStoreOk,
                0,
                false,
                Entries({2, 3, 1})},
        CliCase{"SortByNameDescending",
                eCatalogue,
                {"-IsN"},
                kCaching + "sorting image manager table by name, descending: OK\n" + kStoreOk,
                0,
                false,
                Entries({1, 3, 2})},
        // The second name sort reads no image info but shows its progress all the same.
        CliCase{"NameThenCategory",
                eCatalogue,
                {"-Is", "-Isc"},
                kCaching + "sorting image manager table by name: OK\n" +
                    "sorting image manager table by category: OK\n" + kStoreOk,
                0,
                false,
                Entries({1, 2, 3})},
        // Failures: nothing is stored, even after a change.
        CliCase{"CategoryTooHigh",
                eCatalogue,
                {"-Ic", "21"},
                "illegal Image Manager category 21\n",
                1,
                true,
                {}},
        CliCase{"CategoryZero",
                eCatalogue,
                {"-Ic", "0"},
                "illegal Image Manager category 0\n",
                1,
                true,
                {}},
        CliCase{"CategoryMissing", eCatalogue, {"-Ic"}, UsageText(), 1, true, {}},
        CliCase{"ScanThenFailure",
                eCatalogue,
                {"-Ii", "-Ic", "0", "-IL"},
                kScan + "illegal Image Manager category 0\n",
                1,
                true,
                {}},
        CliCase{"SortThenFailure",
                eCatalogue,
                {"-Isc", "-Iq"},
                "sorting image manager table by category: OK\nillegal option -Iq\n" + UsageText(),
                1,
                true,
                {}},
        CliCase{"IllegalLetter",
                eCatalogue,
                {"-Ix"},
                "illegal option -Ix\n" + UsageText(),
                1,
                true,
                {}},
        CliCase{"IllegalSortLetter", eCatalogue, {"-Isx"}, UsageText(), 1, true, {}},
        CliCase{"NoCatalogue",
                eNoCatalogue,
                {"-Ib"},
                "not a valid Image Manager config\ncouldn't read Image Manager information\n",
                1,
                true,
                {}},
        CliCase{"NoImageSpace",
                eNoImageSpace,
                {"-IL"},
                "error: image space is not enabled\ncouldn't read Image Manager information\n",
                1,
                true,
                {}},
        CliCase{"ScanWithoutImageSpace",
                eNoImageSpace,
                {"-Ii"},
                "scanning for existing images and adding them to Image Manager\n"
                "image space is disabled\n",
                1,
                true,
                {}},
        CliCase{"ListBeyondDisk",
                eCatalogueBeyondDisk,
                {"-IL"},
                kListHead + "[game] [S  ]     1: SD Zork\n"
                            "[game] [S  ]     2: DD alpha\n"
                            "[game] [S  ]     3: ED Mule\n"
                            "[game] [S  ] \n"
                            "[game] [S  ] \n"
                            "error reading info of image 6\n",
                1,
                true,
                {}},
        // The sort's failure does not end the run; nothing changed, nothing is stored.
        CliCase{"NameSortBeyondDisk",
                eCatalogueBeyondDisk,
                {"-Is"},
                "caching image names:   0%\b\b\b\b 17%\b\b\b\b 33%\b\b\b\b 50%\b\b\b\b 67%"
                "\b\b\b\b 83%error reading image information of slot 6\n",
                0,
                true,
                {}}),
    [](const testing::TestParamInfo<CliCase>& p) { return p.param.name; });

// Image writes in Image Manager mode, on slots large enough for 720-sector images. Slots 1
// and 2 hold catalogued images; the Image Manager is in slot 5.
namespace {

const Geometry kBig = BigSlots(5);

// The table lists slot 2 before slot 1, so tests can tell the order of the table from the order of
// the slots. Unlike MakeDisk, this also gives slot 5 its image info.
Bytes MakeWriteDisk() {
    Bytes image = MakeImageSpaceDisk(kBig);
    PutImageInfo(image, kBig, 1, "one", eSD);
    PutImageInfo(image, kBig, 2, "two", eDD);
    PutImageManager(image, kBig, {{1, 0x40, 3}, {0, 0x00, 2}});
    PutImageInfo(image, kBig, 5, "Velzo Image Manager Config", eDD);
    return image;
}

// The bytes a 720-sector image written to the slot leaves there.
void PutWrittenImage(Bytes& image, unsigned slot, Density density, const std::string& name) {
    // Sectors are placed one by one through ImagePhysical, and the info carries the name of the
    // file without its extension. Bytes outside these sectors and the info keep what the disk had.
    for (unsigned i = 1; i <= 720; i++) {
        PutData(image, ImagePhysical(kBig, slot, i), AtrSectorPattern(density, i));
    }
    PutImageInfo(image, kBig, slot, name, density);
}

struct WriteRun {
    // unlisted: slot 3 holds an image the catalogue does not list.
    explicit WriteRun(const std::vector<std::string>& options, bool unlisted = false) {
        // The two files differ in density, so the flag byte of an entry and the sectors in a slot
        // show which file was written there: a.atr gives 0x00 and b.atr gives 0x40.
        WriteFileBytes(dir.File("a.atr"), MakeAtr(eSD, 720));
        WriteFileBytes(dir.File("b.atr"), MakeAtr(eDD, 720));
        before = MakeWriteDisk();
        if (unlisted) {
            // Goes into before as well, so expected disks built from it contain the unlisted image
            // unless a test writes over it.
            PutWrittenImage(before, 3, eDD, "Rocket");
        }
        // Written after the last change to before, so that before is exactly what the program
        // finds on the disk.
        WriteFileBytes(dir.File("disk.img"), before);
        std::vector<std::string> args = {"disk.img"};
        args.insert(args.end(), options.begin(), options.end());
        result = RunCli(args, dir.Path());
        after = ReadFileBytes(dir.File("disk.img"));
    }
    // The expected disk after the run stored the given table.
    Bytes Stored(const std::vector<StoredEntry>& table) const {
        // Covers the catalogue slot only. Images that the run wrote must be added by the test with
        // PutWrittenImage.
        Bytes expected = before;
        PutImageManager(expected, kBig, table);
        PutImageInfo(expected, kBig, 5, "Velzo Image Manager Config", eDD);
        return expected;
    }
    TempDir dir;
    Bytes before;
    Bytes after;
    CliResult result;
};

// The slot is the number as printed, counted from 1. The text holds for a complete and successful
// write; failures are spelled out in their tests.
std::string Written(const char* file, unsigned slot) {
    return "writing " + std::string(file) + " to image " + std::to_string(slot) + ": " +
           TenPercentSteps() + " OK\n";
}

} // namespace

TEST(CliImageManagerWrite, AppendsAfterTheLastEntry) {
    // The last entry of the table is slot 1, yet the files go to slots 3 and 4: the next slot is
    // the one after the catalogued slots, whatever their order in the table.
    WriteRun run({"-I", "-w", "a.atr", "b.atr"});
    EXPECT_EQ(Banner() + Written("a.atr", 3) + Written("b.atr", 4) + kStoreOk, run.result.output);
    EXPECT_EQ(0, run.result.status);
    // New entries go to the end with category 0 and flags from the density; the two old ones keep
    // their places.
    Bytes expected = run.Stored({{1, 0x40, 3}, {0, 0x00, 2}, {2, 0x00, 0}, {3, 0x40, 0}});
    PutWrittenImage(expected, 3, eSD, "a");
    PutWrittenImage(expected, 4, eDD, "b");
    EXPECT_TRUE(BytesEqual(expected, run.after));
}

TEST(CliImageManagerWrite, CategoryAndBasicOfTheOptions) {
    // There is no plain -I here: -Ic and -Ib turn on Image Manager mode by themselves.
    WriteRun run({"-Ic", "5", "-Ib", "-w", "a.atr"});
    EXPECT_EQ(Banner() + Written("a.atr", 3) + kStoreOk, run.result.output);
    EXPECT_EQ(0, run.result.status);
    // Category 5 is stored as 4, and the flag 0x10 is BASIC on a single-density image.
    Bytes expected = run.Stored({{1, 0x40, 3}, {0, 0x00, 2}, {2, 0x10, 4}});
    PutWrittenImage(expected, 3, eSD, "a");
    EXPECT_TRUE(BytesEqual(expected, run.after));
}

// Rewriting a catalogued slot updates its entry: new flag byte, category kept.
TEST(CliImageManagerWrite, RewriteUpdatesTheEntry) {
    // Slot 3 is written twice. The first write adds its entry as the next free slot, the second
    // finds that entry and updates it, so the table ends with three entries and not four.
    WriteRun run({"-I", "-w", "-i", "2", "a.atr", "-i", "3", "b.atr", "-i", "3", "a.atr"});
    EXPECT_EQ(Banner() + Written("a.atr", 2) + Written("b.atr", 3) + Written("a.atr", 3) + kStoreOk,
              run.result.output);
    EXPECT_EQ(0, run.result.status);
    // Slot 2 goes from double to single density, so its flags change from 0x40 to 0x00 while
    // category 3 stays. Slot 3 ends with the flags of a.atr, the file written to it last.
    Bytes expected = run.Stored({{1, 0x00, 3}, {0, 0x00, 2}, {2, 0x00, 0}});
    // An entry changed and one was added: the store went through its journal.
    KeepJournal(expected, run.after, kBig, 5, 1);
    PutWrittenImage(expected, 2, eSD, "a");
    PutWrittenImage(expected, 3, eSD, "a");
    EXPECT_TRUE(BytesEqual(expected, run.after));
}

TEST(CliImageManagerWrite, SlotBeyondTheNextIsRefused) {
    // Slots 1 and 2 are catalogued, so 3 is the next one allowed and 4 would leave a gap. The
    // refusal comes before the write begins: no progress is printed and the disk keeps every byte.
    WriteRun run({"-I", "-i", "4", "-w", "a.atr"});
    EXPECT_EQ(Banner() + "non-consecutive images are not allowed in Image Manager mode\n",
              run.result.output);
    EXPECT_EQ(1, run.result.status);
    EXPECT_TRUE(BytesEqual(run.before, run.after));
}

// The last slot holds the catalogue, which the end of the run would write over an image
// put there.
TEST(CliImageManagerWrite, TheCatalogueSlotTakesNoImage) {
    WriteRun run({"-I", "-w", "a.atr", "b.atr", "a.atr"});
    EXPECT_EQ(Banner() + Written("a.atr", 3) + Written("b.atr", 4) +
                  "slot 5 holds the Image Manager data and cannot take an image\n",
              run.result.output);
    EXPECT_EQ(1, run.result.status);
    // Starts from before and not from Stored, because the third file ends the run and the new
    // entries are not stored. The images in slots 3 and 4 were written by then and stay.
    Bytes expected = run.before;
    PutWrittenImage(expected, 3, eSD, "a");
    PutWrittenImage(expected, 4, eDD, "b");
    EXPECT_TRUE(BytesEqual(expected, run.after));
}

// Without -I the catalogue's slot is refused as well, unless it was cleared first.
TEST(CliImageManagerWrite, TheCatalogueSlotIsRefusedWithoutTheImageManager) {
    WriteRun refused({"-i", "5", "-w", "a.atr"});
    EXPECT_EQ(Banner() + "slot 5 holds the Image Manager data and cannot take an image\n",
              refused.result.output);
    EXPECT_EQ(1, refused.result.status);
    EXPECT_TRUE(BytesEqual(refused.before, refused.after));

    // Erasing the image info of slot 5 is enough for the same write to be accepted in the same
    // run.
    WriteRun cleared({"-e", "5", "-i", "5", "-w", "a.atr"});
    EXPECT_EQ(Banner() + "erasing image info of slot 5: OK\n" + Written("a.atr", 5),
              cleared.result.output);
    EXPECT_EQ(0, cleared.result.status);
    // Without Image Manager mode no catalogue is stored at the end, so the image and its info are
    // the only expected changes.
    Bytes expected = cleared.before;
    PutWrittenImage(expected, 5, eSD, "a");
    EXPECT_TRUE(BytesEqual(expected, cleared.after));
}

// The file-system texts do not write into the catalogue's slot either, with or without -I,
// whatever its data look like as a volume.
TEST(CliImageManagerWrite, TheCatalogueSlotTakesNoFileSystem) {
    const std::vector<std::vector<std::string>> refusals = {
        {"-i", "5", "--format", "dos2"},         {"-i", "5", "--format", "mydos", "--force"},
        {"-I", "-i", "5", "--format", "sparta"}, {"-i", "5", "--add", "a.atr"},
        {"-I", "-i", "5", "--mkdir", "NEW"},
    };
    // Each set of options gets a new disk from WriteRun, so one refusal cannot hide the effect of
    // another.
    for (const std::vector<std::string>& options : refusals) {
        WriteRun run(options);
        // On a failure the second to last option is printed to tell the sets apart, so a set needs
        // at least two options.
        EXPECT_EQ(Banner() + "slot 5 holds the Image Manager data and cannot take a file system\n",
                  run.result.output)
            << options[options.size() - 2];
        EXPECT_EQ(1, run.result.status);
        EXPECT_TRUE(BytesEqual(run.before, run.after));
    }
}

// The slot after the last entry holds an image the catalogue does not list: a file name
// without -i does not overwrite it; one that names the slot does.
TEST(CliImageManagerWrite, AnUnlistedImageAfterTheLastEntryIsKept) {
    // Slots 1 and 2 are catalogued, so the file would go to slot 3, where Rocket is. The message
    // names both ways out, and no byte of the disk may change.
    WriteRun refused({"-I", "-w", "a.atr"}, true);
    EXPECT_EQ(Banner() +
                  "slot 3 holds the image Rocket, which the Image Manager does not list: select "
                  "the slot with -i 3 to replace it, or rescan the slots with -Ii\n",
              refused.result.output);
    EXPECT_EQ(1, refused.result.status);
    EXPECT_TRUE(BytesEqual(refused.before, refused.after));

    WriteRun named({"-I", "-i", "3", "-w", "a.atr"}, true);
    EXPECT_EQ(Banner() + Written("a.atr", 3) + kStoreOk, named.result.output);
    EXPECT_EQ(0, named.result.status);
    // The entry is new, since Rocket was not in the table. Its flags are 0x00 from a.atr, although
    // Rocket was a double-density image.
    Bytes expected = named.Stored({{1, 0x40, 3}, {0, 0x00, 2}, {2, 0x00, 0}});
    PutWrittenImage(expected, 3, eSD, "a");
    EXPECT_TRUE(BytesEqual(expected, named.after));
}

// A slot the program chooses after the first file of an -i gets the same refusal: slots 1
// and 2 are catalogued and take the files, slot 3 keeps the unlisted image.
TEST(CliImageManagerWrite, AnUnlistedImageIsKeptFromTheFilesAfterAnI) {
    // The option -i names slot 1 for the first file only. The second file goes on to slot 2 and
    // the third would reach slot 3, which the user did not name.
    WriteRun run({"-I", "-i", "1", "-w", "a.atr", "b.atr", "a.atr"}, true);
    EXPECT_EQ(Banner() + Written("a.atr", 1) + Written("b.atr", 2) +
                  "slot 3 holds the image Rocket, which the Image Manager does not list: select "
                  "the slot with -i 3 to replace it, or rescan the slots with -Ii\n",
              run.result.output);
    EXPECT_EQ(1, run.result.status);
    // The first two files stay in their slots, but the table is the old one: it still lists slot 2
    // as double density with category 3, and slot 3 still holds Rocket.
    Bytes expected = run.before;
    PutWrittenImage(expected, 1, eSD, "a");
    PutWrittenImage(expected, 2, eDD, "b");
    EXPECT_TRUE(BytesEqual(expected, run.after));
}

// A later failure ends the run before the catalogue is stored; the image written before it
// stays on the disk.
TEST(CliImageManagerWrite, FailingRunStoresNoCatalogue) {
    WriteRun run({"-I", "-w", "a.atr", "missing.atr"});
    // The program announces the write to slot 4 before it opens the file, so the system's error
    // text follows on the same line. That text is taken from strerror because its wording depends
    // on the platform.
    EXPECT_EQ(Banner() + Written("a.atr", 3) + "writing missing.atr to image 4: " +
                  std::strerror(ENOENT) + "\ncannot open missing.atr\n",
              run.result.output);
    EXPECT_EQ(1, run.result.status);
    // Slot 3 now holds an image that the stored catalogue does not list, the same state that the
    // unlisted argument of WriteRun sets up.
    Bytes expected = run.before;
    PutWrittenImage(expected, 3, eSD, "a");
    EXPECT_TRUE(BytesEqual(expected, run.after));
}
