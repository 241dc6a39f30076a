/*
 * Exercises the console output and results of rebuilding the Image Manager catalogue by scanning
 * image slots, listing its entries and listing its category names. Each test builds a raw disk
 * image in memory, loads or creates an ImageManager, runs one operation while standard output is
 * captured, and compares the text exactly, so spacing and line order are part of the expectation.
 * The scan tests share a helper that runs the scan in its constructor, leaving the disk, the
 * table, the result and the output for the test to inspect.
 */
#include "imagemanager/ImageManager.h"

#include "ImageManagerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imtest;

namespace {

// Numbers are right-aligned to two characters and names padded to four, so the eleven unnamed
// categories show four blanks. One empty line closes the listing.
const char* const kDefaultCategoryListing = "Image Manager categories:\n"
                                            " 1 : game\n"
                                            " 2 : demo\n"
                                            " 3 : util\n"
                                            " 4 : dos \n"
                                            " 5 : misc\n"
                                            " 6 : gfx \n"
                                            " 7 : musx\n"
                                            " 8 : prog\n"
                                            " 9 : dev \n"
                                            "10 :     \n"
                                            "11 :     \n"
                                            "12 :     \n"
                                            "13 :     \n"
                                            "14 :     \n"
                                            "15 :     \n"
                                            "16 :     \n"
                                            "17 :     \n"
                                            "18 :     \n"
                                            "19 :     \n"
                                            "20 :     \n"
                                            "\n";

// Constructing a Scan runs the whole operation: the image goes onto a memory disk, an empty table
// is created and the slots are scanned into it. The members stay alive afterwards, so a test can
// count device reads or store the rebuilt table on the same disk.
struct Scan {
    explicit Scan(const Bytes& image, unsigned failRead = MemoryRawDisk::kNoSector) : md(image) {
        // Has to be set before the scan starts. The value is a physical sector number, not a slot,
        // and the default makes no read fail.
        md.raw->fFailRead = failRead;
        im = new ImageManager;
        im->CreateEmptyTable();
        // The capture ends inside the constructor because googletest allows one stdout capture at
        // a time, and a test may start its own afterwards.
        testing::internal::CaptureStdout();
        ok = ScanImageSlots(im, md.disk);
        output = testing::internal::GetCapturedStdout();
    }
    MemoryDisk md;
    RCPtr<ImageManager> im;
    bool ok;
    std::string output;
};

} // namespace

TEST(ImageManagerScan, AddsTheRunOfUsedSlotsFromSlot1) {
    const Geometry g{1, 8, 6, true};
    Bytes image = MakeImageSpaceDisk(g);
    PutImageInfo(image, g, 1, "GAME", eSD);
    PutImageInfo(image, g, 2, "Demo 2", eDD);
    PutImageInfo(image, g, 3, "big", eED);
    PutImageInfo(image, g, 4, "", eDD);      // no name: the scan ends here
    PutImageInfo(image, g, 5, "later", eSD); // not examined
    Scan s(image);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ("scanning for existing images and adding them to Image Manager\n"
              "    1: SD GAME: OK\n"
              "    2: DD Demo 2: OK\n"
              "    3: ED big: OK\n",
              s.output);
    // One read for each of slots 1 to 4: the nameless slot 4 has to be read to end the scan, and
    // slot 5 is not reached. The count is taken before WriteToDisk uses the same device.
    EXPECT_EQ(4u, s.md.raw->fReads);
    EXPECT_TRUE(s.im->IsChanged());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(s.im->WriteToDisk(s.md.disk));
    testing::internal::GetCapturedStdout();
    // Stored slot numbers start at 0, so slot 1 is stored as 0. The density found by the scan
    // becomes a flag: 0x00 for SD, 0x40 for DD, 0x20 for ED. Scanned images get stored category 0,
    // the first one.
    EXPECT_EQ((std::vector<StoredEntry>{{0, 0x00, 0}, {1, 0x40, 0}, {2, 0x20, 0}}),
              GetStoredTable(s.md.raw->fData, g));
}

TEST(ImageManagerScan, InvalidDensityEndsTheScan) {
    const Geometry g{1, 8, 4, true};
    Bytes image = MakeImageSpaceDisk(g);
    PutImageInfo(image, g, 1, "one", eSD);
    // The slot has a name, so it is the density alone that ends the scan here. Slot 3 is a valid
    // image but is not added, since the scan does not skip over a bad slot.
    PutImageInfo(image, g, 2, "two", eInvalidDensity);
    PutImageInfo(image, g, 3, "three", eSD);
    Scan s(image);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ("scanning for existing images and adding them to Image Manager\n"
              "    1: SD one: OK\n",
              s.output);
    EXPECT_EQ(1u, s.im->GetNumberOfEntries());
}

// The scan never makes the catalogue an entry: it stops before the slot whose image info
// says it holds the Image Manager data, and before the last slot, where the catalogue is
// stored, whatever that slot holds.
struct ScanStopCase {
    const char* name;
    std::vector<std::string> slotNames; // slots 1, 2, 3; all SD images
    std::string lines;                  // after the scan's first line
};

// Names the case in test reports.
inline void PrintTo(const ScanStopCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageManagerScanStop : public ::testing::TestWithParam<ScanStopCase> {};

TEST_P(ImageManagerScanStop, BeforeTheCatalogue) {
    const ScanStopCase& c = GetParam();
    // The disk has exactly as many slots as the case has names, so the last name is in the slot
    // kept for the catalogue.
    const Geometry g{1, 8, unsigned(c.slotNames.size()), true};
    Bytes image = MakeImageSpaceDisk(g);
    for (unsigned slot = 1; slot <= c.slotNames.size(); slot++) {
        PutImageInfo(image, g, slot, c.slotNames[slot - 1], eSD);
    }
    Scan s(image);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ("scanning for existing images and adding them to Image Manager\n" + c.lines,
              s.output);
}

// The case names become part of the googletest test names, so they may hold only letters, digits
// and underscores. In OneSlot the only slot is also the last one, so no entry line follows the
// heading.
INSTANTIATE_TEST_SUITE_P(
    ImageManager, ImageManagerScanStop,
    ::testing::Values(ScanStopCase{"TheCatalogueInTheLastSlot",
                                   {"one", "two", "Velzo Image Manager Config"},
                                   "    1: SD one: OK\n    2: SD two: OK\n"},
                      ScanStopCase{"AnImageInTheLastSlot",
                                   {"one", "two", "three"},
                                   "    1: SD one: OK\n    2: SD two: OK\n"},
                      ScanStopCase{"ACatalogueBeforeTheLastSlot",
                                   {"one", "Velzo Image Manager Config", "three"},
                                   "    1: SD one: OK\n"},
                      ScanStopCase{"OneSlot", {"Velzo Image Manager Config"}, ""}),
    [](const testing::TestParamInfo<ScanStopCase>& p) { return p.param.name; });

// The largest catalogue: 45888 slots of one cylinder, every one before the catalogue's
// own holding an image, give a table of 45887 entries, which is not full.
TEST(ImageManagerScan, TheLargestDiskIsRebuilt) {
    Geometry g;
    g.sectorsPerTrack = 2;
    g.cylindersPerImage = 1;
    g.slots = 45888;
    Bytes image = MakeImageSpaceDisk(g);
    // The same info block serves every slot, so it is built once and copied 45887 times.
    const Bytes info = MakeImageInfoData("x", eSD);
    for (unsigned slot = 1; slot < g.slots; slot++) {
        PutData(image, InfoPhysical(g, slot), info);
    }
    PutImageInfo(image, g, g.slots, "Velzo Image Manager Config", eDD);
    Scan s(image);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(45887u, s.im->GetNumberOfEntries());
    // Only the end of the output is compared. The slot number fills its five-character column
    // here, so no blanks precede it.
    const std::string last = "45887: SD x: OK\n";
    ASSERT_GE(s.output.size(), last.size());
    EXPECT_EQ(last, s.output.substr(s.output.size() - last.size()));
}

TEST(ImageManagerScan, Failures) {
    {
        SCOPED_TRACE("image space disabled");
        Scan s(MakeImageSpaceDisk(Geometry{1, 8, 3, false}));
        EXPECT_FALSE(s.ok);
        EXPECT_EQ("scanning for existing images and adding them to Image Manager\n"
                  "image space is disabled\n",
                  s.output);
    }
    {
        SCOPED_TRACE("image info unreadable");
        const Geometry g{1, 8, 3, true};
        Bytes image = MakeImageSpaceDisk(g);
        PutImageInfo(image, g, 1, "one", eSD);
        PutImageInfo(image, g, 2, "two", eSD);
        // The info sector of slot 2, as a physical number, which is also what the device's error
        // line prints. Slot 1 is read before it, so its entry stays in the table although the scan
        // as a whole fails.
        const unsigned failing = InfoPhysical(g, 2);
        Scan s(image, failing);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ("scanning for existing images and adding them to Image Manager\n"
                  "    1: SD one: OK\n"
                  "reading sector " +
                      std::to_string(failing) +
                      " failed\n"
                      "error reading info of image 2\n",
                  s.output);
        EXPECT_EQ(1u, s.im->GetNumberOfEntries());
    }
}

// Stat letters come from the table's flag byte, the slot line from the slot's image info.
TEST(ImageManagerList, PrintsEveryEntryInTableOrder) {
    const Geometry g{1, 8, 7, true};
    Bytes image = MakeImageSpaceDisk(g);
    PutImageInfo(image, g, 1, "First", eSD);
    PutImageInfo(image, g, 2, "second", eDD);
    PutImageInfo(image, g, 3, "third", eED);
    // An entry whose slot has an invalid density is still listed, but its line ends after the stat
    // column.
    PutImageInfo(image, g, 4, "", eInvalidDensity);
    PutImageInfo(image, g, 5, "fifth", eDD);
    Bytes config = MakeConfig(5);
    // Field 20 starts at byte 4 + 5 * 19 = 99. All five bytes are used, with no terminator, and
    // the listing shows the first four.
    std::memcpy(&config[4 + 5 * 19], "LAST!", 5);
    PutConfig(image, g, config);
    // Each entry is slot, flags and category, with slot and category counted from 0. So {4, 0x50,
    // 3} is slot 5 in category 4, "dos ", and 0x50 = 0x40 + 0x10 prints D and B. 0xA0 = 0x80 +
    // 0x20 prints E and X. 0x60 has both density bits set and prints a question mark, though the
    // density column still shows DD from the image info.
    PutTable(image, g, {{4, 0x50, 3}, {0, 0x00, 0}, {2, 0xA0, 19}, {1, 0x60, 9}, {3, 0x40, 8}});
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    ASSERT_TRUE(im->ReadFromDisk(md.disk));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ListImageManager(im, md.disk));
    EXPECT_EQ("\nImage Manager information:\n"
              "   cat  stat  slot# dn name\n"
              "[dos ] [DB ]     5: DD fifth\n"
              "[game] [S  ]     1: SD First\n"
              "[LAST] [E X]     3: ED third\n"
              "[    ] [?  ]     2: DD second\n"
              "[dev ] [D  ] \n"
              "\n",
              testing::internal::GetCapturedStdout());
    EXPECT_FALSE(im->IsChanged());
}

TEST(ImageManagerList, EmptyTable) {
    MemoryDisk md(MakeImageSpaceDisk(Geometry{1, 8, 2, true}));
    RCPtr<ImageManager> im(new ImageManager);
    im->CreateEmptyTable();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ListImageManager(im, md.disk));
    EXPECT_EQ("\nImage Manager information:\n"
              "   cat  stat  slot# dn name\n"
              "\n",
              testing::internal::GetCapturedStdout());
}

// A table listing more slots than the disk has stops at the first missing one.
TEST(ImageManagerList, SlotBeyondTheDisk) {
    const Geometry g{1, 8, 2, true};
    Bytes image = MakeImageSpaceDisk(g);
    PutImageInfo(image, g, 1, "one", eSD);
    // Three entries may name slots 1 to 3, so the table loads although the disk has two slots. The
    // listing meets slot 3 second, fails there, and does not reach the entry for slot 2.
    PutImageManager(image, g, {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}});
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    ASSERT_TRUE(im->ReadFromDisk(md.disk));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ListImageManager(im, md.disk));
    EXPECT_EQ("\nImage Manager information:\n"
              "   cat  stat  slot# dn name\n"
              "[game] [S  ]     1: SD one\n"
              "error reading info of image 3\n",
              testing::internal::GetCapturedStdout());
}

TEST(ImageManagerCategories, FreshTable) {
    RCPtr<ImageManager> im(new ImageManager);
    im->CreateEmptyTable();
    testing::internal::CaptureStdout();
    ListCategories(*im);
    EXPECT_EQ(kDefaultCategoryListing, testing::internal::GetCapturedStdout());
}

TEST(ImageManagerCategories, StoredNames) {
    const Geometry g{1, 8, 2, true};
    Bytes image = MakeImageSpaceDisk(g);
    // A config block made by hand: byte 0 must be 1 to be accepted, and the zero bytes give no
    // entries and blank names. The default names are not filled in for a loaded block.
    Bytes config(128, 0);
    config[0] = 1;
    std::memcpy(&config[4], "Games", 5);
    std::memcpy(&config[4 + 5 * 19], "x\0\0\0\0", 5);
    PutConfig(image, g, config);
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    ASSERT_TRUE(im->ReadFromDisk(md.disk));
    testing::internal::CaptureStdout();
    ListCategories(*im);
    std::string expected = "Image Manager categories:\n 1 : Game\n";
    // Two loops because numbers below 10 need a leading blank to keep the column two wide.
    for (unsigned k = 2; k <= 9; k++) {
        expected += " " + std::to_string(k) + " :     \n";
    }
    for (unsigned k = 10; k <= 19; k++) {
        expected += std::to_string(k) + " :     \n";
    }
    expected += "20 : x   \n\n";
    EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
}
