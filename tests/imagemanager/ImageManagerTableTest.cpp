/*
 * Builds small disk images in memory, loads the image manager table from them or fills an empty
 * one, and checks what sorting, adding and updating entries do to it. SortDisk and AddDisk each
 * lay out the bytes, wrap them in a MemoryDisk and load an ImageManager from it. The tests then
 * call SortTable or AddEntry and compare the return value, the captured output, the table order or
 * the stored entries, the changed flag and the device's read count. Standard output is captured by
 * one holder at a time, so a test must end its own capture before it calls a helper that captures.
 */
#include "imagemanager/ImageManager.h"

#include "ImageManagerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imtest;

namespace {

// Walks the positions, which count from 1, and collects the slot number at each, so the result is
// the table order and not a list sorted by slot.
std::vector<unsigned> TableOrder(const ImageManager& im) {
    std::vector<unsigned> slots;
    for (unsigned p = 1; p <= im.GetNumberOfEntries(); p++) {
        slots.push_back(im.GetEntrySlot(p));
    }
    return slots;
}

// Stores the data on the disk and reads the table back from the bytes.
std::vector<StoredEntry> Stored(ImageManager& im, MemoryDisk& md, const Geometry& g) {
    // The capture swallows what the store prints. GoogleTest allows one stdout capture at a time,
    // so callers must have fetched their own output before this point.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(im.WriteToDisk(md.disk));
    testing::internal::GetCapturedStdout();
    // Decodes the device bytes, not the object, so the result shows what was really stored.
    // EXPECT_TRUE above does not stop the test: after a failed write the comparison still runs on
    // whatever the disk holds.
    return GetStoredTable(md.raw->fData, g);
}

// Slots 1 to 8 hold named images; the Image Manager lives in slot 9 and lists slots 1 to 8
// in the given table order. Category numbers minus 1 by slot: 1 0 1 0 2 0 2 1.
const char* const kNames[] = {"beta",  "Alpha", "_under", "alpha",
                              "ALPHA", "zeta",  "Beta2",  "|pipe"};
const unsigned kCategories[] = {1, 0, 1, 0, 2, 0, 2, 1};

// A loaded table over the eight named images, with the output of the latest sort. The constructor
// builds the bytes first, since md is initialised from Build, and then loads im from md.disk.
struct SortDisk {
    explicit SortDisk(const std::vector<unsigned>& order) : md(Build(order)) {
        im = new ImageManager;
        EXPECT_TRUE(im->ReadFromDisk(md.disk));
        // Loading the table has read sectors too. With the count back at zero, fReads later shows
        // just the reads that sorting causes.
        md.raw->fReads = 0;
    }
    static Bytes Build(const std::vector<unsigned>& order) {
        Bytes image = MakeImageSpaceDisk(g);
        for (unsigned s = 1; s <= 8; s++) {
            PutImageInfo(image, g, s, kNames[s - 1], eDD);
        }
        std::vector<StoredEntry> entries;
        for (unsigned slot : order) {
            // Stored entries count slots from 0 while the order lists count from 1. Slot 5 becomes
            // {4, 0x40, 2}, the third category.
            entries.push_back({slot - 1, 0x40, kCategories[slot - 1]});
        }
        PutImageManager(image, g, entries);
        return image;
    }
    // Returns the result of SortTable and leaves its printed text in output, replacing the text of
    // the sort before.
    bool Sort(SortMode mode) {
        testing::internal::CaptureStdout();
        const bool ok = im->SortTable(md.disk, mode);
        output = testing::internal::GetCapturedStdout();
        return ok;
    }
    // Static, because Build uses it while the object is still being constructed, and tests use it
    // to find the info sector of a slot.
    static inline const Geometry g{1, 8, 9, true};
    MemoryDisk md;
    RCPtr<ImageManager> im;
    std::string output;
};

const std::vector<unsigned> kSlotOrder = {1, 2, 3, 4, 5, 6, 7, 8};
// Starting from falling slot numbers makes ties visible: a sort that ordered equal keys by slot
// number would give 2, 4, 5 where 5, 4, 2 is expected.
const std::vector<unsigned> kReversed = {8, 7, 6, 5, 4, 3, 2, 1};

} // namespace

// Orders after one or more sorts; equal keys keep their previous relative order.
struct SortCase {
    // Becomes part of the GoogleTest test name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    std::vector<unsigned> initial;
    // Applied one after the other to the same table, so a later sort starts from the order the
    // earlier one left.
    std::vector<SortMode> modes;
    std::vector<unsigned> expected;
};

// Names the case in test reports.
inline void PrintTo(const SortCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageManagerSort : public ::testing::TestWithParam<SortCase> {};

// Runs the modes in turn on one table and compares just the final order. ASSERT_TRUE ends the case
// at the first failed sort, as the order after it would mean nothing.
TEST_P(ImageManagerSort, GivesTheOrder) {
    const SortCase& c = GetParam();
    SortDisk d(c.initial);
    for (SortMode mode : c.modes) {
        ASSERT_TRUE(d.Sort(mode));
    }
    EXPECT_EQ(c.expected, TableOrder(*d.im));
    EXPECT_TRUE(d.im->IsChanged());
}

// Descending is not the ascending list read backwards, because ties keep their order: from slot
// order the alpha variants stay 2, 4, 5 both ways. In NameThenCategory the name sort gives 3 5 4 2
// 1 7 6 8, and the category sort then picks 4 2 6, then 3 1 8, then 5 7, each group still in name
// order.
INSTANTIATE_TEST_SUITE_P(
    ImageManager, ImageManagerSort,
    ::testing::Values(
        // _under before every letter, | after; Alpha alpha ALPHA equal; beta before Beta2.
        SortCase{"Name", kSlotOrder, {eSortByName}, {3, 2, 4, 5, 1, 7, 6, 8}},
        SortCase{
            "NameKeepsOrderOfCaseVariants", kReversed, {eSortByName}, {3, 5, 4, 2, 1, 7, 6, 8}},
        SortCase{"NameDescending", kSlotOrder, {eSortByNameDescending}, {8, 6, 7, 1, 2, 4, 5, 3}},
        SortCase{"NameDescendingKeepsOrderOfCaseVariants",
                 kReversed,
                 {eSortByNameDescending},
                 {8, 6, 7, 1, 5, 4, 2, 3}},
        SortCase{"Category", kSlotOrder, {eSortByCategory}, {2, 4, 6, 1, 3, 8, 5, 7}},
        SortCase{
            "CategoryKeepsPreviousOrder", kReversed, {eSortByCategory}, {6, 4, 2, 8, 3, 1, 7, 5}},
        SortCase{"CategoryDescending",
                 kSlotOrder,
                 {eSortByCategoryDescending},
                 {5, 7, 1, 3, 8, 2, 4, 6}},
        SortCase{"NameThenCategory",
                 kReversed,
                 {eSortByName, eSortByCategory},
                 {4, 2, 6, 3, 1, 8, 5, 7}},
        SortCase{"NameThenCategoryDescending",
                 kSlotOrder,
                 {eSortByName, eSortByCategoryDescending},
                 {5, 7, 3, 1, 8, 2, 4, 6}},
        SortCase{"Slot", kReversed, {eSortByName, eSortBySlot}, kSlotOrder}),
    [](const testing::TestParamInfo<SortCase>& p) { return p.param.name; });

// The same on a device that declines runs, where every image info is read on its own.
TEST(ImageManagerSortOutput, NameSortCachesWithProgressThenSorts) {
    for (bool movesRuns : {true, false}) {
        SortDisk d(kReversed);
        d.md.raw->fMovesRuns = movesRuns;
        ASSERT_TRUE(d.Sort(eSortByName));
        // Progress is the share of the 8 names done, rounded to the nearest percent: 1 of 8 is
        // 12.5 and shows as 13, 3 of 8 is 37.5 and shows as 38. The number is padded to three
        // places, so four backspaces take back the number and its percent sign.
        EXPECT_EQ("caching image names:   0%\b\b\b\b 13%\b\b\b\b 25%\b\b\b\b 38%\b\b\b\b 50%"
                  "\b\b\b\b 63%\b\b\b\b 75%\b\b\b\b 88%\b\b\b\b100%\n"
                  "sorting image manager table by name: OK\n",
                  d.output)
            << "runs " << movesRuns;
        // One read for each of the eight info sectors, whether or not the device takes runs.
        EXPECT_EQ(8u, d.md.raw->fReads) << "runs " << movesRuns;
        EXPECT_EQ((std::vector<unsigned>{3, 5, 4, 2, 1, 7, 6, 8}), TableOrder(*d.im))
            << "runs " << movesRuns;
    }
}

TEST(ImageManagerSortOutput, EachModePrintsItsMessage) {
    struct Case {
        SortMode mode;
        const char* message;
    };
    // All modes run on one table in this order, so the first name sort comes after the modes that
    // need no names and finds nothing cached.
    const Case cases[] = {
        {eSortBySlot, "sorting image manager table by slot number: OK\n"},
        {eSortByCategory, "sorting image manager table by category: OK\n"},
        {eSortByCategoryDescending, "sorting image manager table by category, descending: OK\n"},
        {eSortByName, "sorting image manager table by name: OK\n"},
        {eSortByNameDescending, "sorting image manager table by name, descending: OK\n"},
    };
    SortDisk d(kSlotOrder);
    for (const Case& c : cases) {
        ASSERT_TRUE(d.Sort(c.mode));
        const std::string& out = d.output;
        const std::string message = c.message;
        // Without this check a shorter output would make the unsigned subtraction below wrap, and
        // substr would throw instead of the test reporting a failure.
        ASSERT_GE(out.size(), message.size());
        EXPECT_EQ(message, out.substr(out.size() - message.size()));
        // The first name sort prints caching progress before its message, so name modes are
        // compared by their tail. The other modes must print the message and nothing else.
        if (c.mode != eSortByName && c.mode != eSortByNameDescending) {
            EXPECT_EQ(message, out);
        }
    }
    // The names were read once, by the first name sort.
    EXPECT_EQ(8u, d.md.raw->fReads);
}

// With fewer than two entries every mode succeeds without a message, a read or a changed flag,
// even the name modes, which would otherwise load names.
TEST(ImageManagerSortOutput, TablesOfZeroOrOneEntryAreLeftAlone) {
    for (unsigned n = 0; n <= 1; n++) {
        SortDisk d(n == 0 ? std::vector<unsigned>{} : std::vector<unsigned>{1});
        for (SortMode mode : {eSortBySlot, eSortByName, eSortByNameDescending, eSortByCategory,
                              eSortByCategoryDescending}) {
            EXPECT_TRUE(d.Sort(mode));
            EXPECT_EQ("", d.output);
        }
        EXPECT_FALSE(d.im->IsChanged());
        EXPECT_EQ(0u, d.md.raw->fReads);
    }
}

// The changed flag follows from the sort having run, not from a comparison of the orders. Tables
// of zero or one entry differ, as they are not marked.
TEST(ImageManagerSortOutput, SortInTheSameOrderStillMarksChanged) {
    SortDisk d(kSlotOrder);
    ASSERT_TRUE(d.Sort(eSortBySlot));
    EXPECT_EQ(kSlotOrder, TableOrder(*d.im));
    EXPECT_TRUE(d.im->IsChanged());
}

// A re-added entry loses its cached name; the next name sort reads that slot only.
TEST(ImageManagerSortCache, UpdatedEntryIsReadAgain) {
    SortDisk d(kSlotOrder);
    ASSERT_TRUE(d.Sort(eSortByName));
    // Written straight into the device's bytes, so the ImageManager does not learn of either new
    // name by itself.
    PutImageInfo(d.md.raw->fData, SortDisk::g, 6, "aaa", eDD); // zeta becomes aaa
    PutImageInfo(d.md.raw->fData, SortDisk::g, 8, "AAA", eDD); // |pipe, not re-added
    d.md.raw->fReads = 0;
    // Category 0 keeps the category of the existing entry, so the update only has to make slot 6
    // lose its cached name.
    ASSERT_TRUE(d.im->AddEntry(6, 0x40, 0));
    ASSERT_TRUE(d.Sort(eSortByName));
    EXPECT_EQ(1u, d.md.raw->fReads);
    // Slot 6 now sorts as aaa, right after _under. Slot 8 stays last because its cached name |pipe
    // is still used; had it been read again as AAA, it would stand beside slot 6.
    EXPECT_EQ((std::vector<unsigned>{3, 6, 2, 4, 5, 1, 7, 8}), TableOrder(*d.im));
}

// Caching stops at an unreadable image info: false, order and changed flag as before;
// the names that could be read stay cached, so the next sort reads only the failed one.
TEST(ImageManagerSortCache, UnreadableImageInfoStopsTheSort) {
    SortDisk d(kReversed);
    const unsigned failing = InfoPhysical(SortDisk::g, 6);
    d.md.raw->fFailRead = failing;
    EXPECT_FALSE(d.Sort(eSortByName));
    // The table runs 8, 7, 6, so two of eight names are done, 25%, when slot 6 fails. The error
    // then follows the percentage on the same line.
    EXPECT_EQ("caching image names:   0%\b\b\b\b 13%\b\b\b\b 25%reading sector " +
                  std::to_string(failing) +
                  " failed\n"
                  "error reading image information of slot 6\n",
              d.output);
    EXPECT_EQ(kReversed, TableOrder(*d.im));
    EXPECT_FALSE(d.im->IsChanged());

    d.md.raw->fFailRead = MemoryRawDisk::kNoSector;
    d.md.raw->fReads = 0;
    ASSERT_TRUE(d.Sort(eSortByName));
    // A count of 1 requires that slots 5 to 1, which come after the failed one in the table, were
    // cached by the first attempt too, although its progress stopped at 25%.
    EXPECT_EQ(1u, d.md.raw->fReads);
}

// A table that lists more slots than the disk has: the missing slot's info cannot be read.
TEST(ImageManagerSortCache, SlotBeyondTheDisk) {
    // Three slots, with the Image Manager in slot 3, while the table written below lists four.
    const Geometry g{1, 8, 3, true};
    Bytes image = MakeImageSpaceDisk(g);
    PutImageInfo(image, g, 1, "one", eSD);
    PutImageInfo(image, g, 2, "two", eSD);
    PutImageManager(image, g, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    ASSERT_TRUE(im->ReadFromDisk(md.disk));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(im->SortTable(md.disk, eSortByNameDescending));
    // Slot 3 was given no image info, but its sector exists and the read counts as done, which
    // makes 3 of 4, or 75%. Slot 4 lies past the end of the disk, and here no message about a
    // failed sector comes before the slot error.
    EXPECT_EQ("caching image names:   0%\b\b\b\b 25%\b\b\b\b 50%\b\b\b\b 75%"
              "error reading image information of slot 4\n",
              testing::internal::GetCapturedStdout());
    EXPECT_FALSE(im->IsChanged());
}

// AddEntry on a loaded table of slots 1 to 3 (flags 0x40 0x80 0x00, categories 3 1 2).
namespace {

const Geometry kAddGeometry{1, 8, 5, true};
// Slots and categories are stored minus 1, so {0, 0x40, 2} is slot 1 in category 3. The three
// entries differ in flags and category, so a change to the wrong entry shows.
const std::vector<StoredEntry> kThree = {{0, 0x40, 2}, {1, 0x80, 0}, {2, 0x00, 1}};

// A loaded table with three entries, so slot 4 is the next one that can be appended. No image
// names are put on the disk, as these tests never sort by name.
struct AddDisk {
    AddDisk() : md(Build()) {
        im = new ImageManager;
        EXPECT_TRUE(im->ReadFromDisk(md.disk));
    }
    static Bytes Build() {
        Bytes image = MakeImageSpaceDisk(kAddGeometry);
        PutImageManager(image, kAddGeometry, kThree);
        return image;
    }
    MemoryDisk md;
    RCPtr<ImageManager> im;
};

} // namespace

struct AddCase {
    const char* name;
    // Each call needs exactly three values, as the test indexes them without a check. Categories
    // count from 1 here and from 0 in expected, so 20 is stored as 19.
    std::vector<std::vector<unsigned>> calls; // slot, flags, category
    std::vector<StoredEntry> expected;
};

// Names the case in test reports.
inline void PrintTo(const AddCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageManagerAddEntry : public ::testing::TestWithParam<AddCase> {};

TEST_P(ImageManagerAddEntry, UpdatesOrAppends) {
    const AddCase& c = GetParam();
    AddDisk d;
    testing::internal::CaptureStdout();
    for (const auto& call : c.calls) {
        EXPECT_TRUE(d.im->AddEntry(call[0], static_cast<unsigned char>(call[1]),
                                   static_cast<unsigned char>(call[2])));
    }
    // The capture has to end before Stored starts its own, and the changed flag is checked before
    // the table is written, so it is seen as the calls left it.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(d.im->IsChanged());
    EXPECT_EQ(c.expected, Stored(*d.im, d.md, kAddGeometry));
}

// AppendThenUpdate traced: {4, 0x00, 2} appends slot 4 in category 2, {4, 0x40, 0} replaces the
// flags and keeps that category, stored as 1, and {5, 0x20, 0} appends slot 5, which gets category
// 1, stored as 0.
INSTANTIATE_TEST_SUITE_P(
    ImageManager, ImageManagerAddEntry,
    ::testing::Values(
        // Category 0 keeps the category; the whole flag byte is replaced (bit 7 cleared).
        AddCase{
            "UpdateWithoutCategory", {{2, 0x50, 0}}, {{0, 0x40, 2}, {1, 0x50, 0}, {2, 0x00, 1}}},
        AddCase{
            "UpdateWithCategory20", {{1, 0x20, 20}}, {{0, 0x20, 19}, {1, 0x80, 0}, {2, 0x00, 1}}},
        AddCase{"AppendWithoutCategoryGetsCategory1",
                {{4, 0x60, 0}},
                {{0, 0x40, 2}, {1, 0x80, 0}, {2, 0x00, 1}, {3, 0x60, 0}}},
        AddCase{"AppendWithCategory",
                {{4, 0x10, 7}},
                {{0, 0x40, 2}, {1, 0x80, 0}, {2, 0x00, 1}, {3, 0x10, 6}}},
        // An image written twice to a new slot in one run.
        AddCase{"AppendThenUpdate",
                {{4, 0x00, 2}, {4, 0x40, 0}, {5, 0x20, 0}},
                {{0, 0x40, 2}, {1, 0x80, 0}, {2, 0x00, 1}, {3, 0x40, 1}, {4, 0x20, 0}}}),
    [](const testing::TestParamInfo<AddCase>& p) { return p.param.name; });

struct RefusalCase {
    const char* name;
    unsigned slot;
    // Cast to unsigned char for the call, so 255 is the largest value that arrives unchanged.
    unsigned category;
    const char* expected;
};

// Names the case in test reports.
inline void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageManagerAddEntryRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A refused call prints its reason, returns false and leaves the changed flag unset. The table is
// written anyway, to compare its stored entries with the ones loaded.
TEST_P(ImageManagerAddEntryRefusal, ChangesNothing) {
    const RefusalCase& c = GetParam();
    AddDisk d;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(d.im->AddEntry(c.slot, 0x40, static_cast<unsigned char>(c.category)));
    EXPECT_EQ(c.expected, testing::internal::GetCapturedStdout());
    EXPECT_FALSE(d.im->IsChanged());
    EXPECT_EQ(kThree, Stored(*d.im, d.md, kAddGeometry));
}

// The cases with two errors fix the order of the checks: slot 0 and a gap are reported before a
// bad category. With three entries, slot 5 is a gap because slot 4 is not there yet.
INSTANTIATE_TEST_SUITE_P(
    ImageManager, ImageManagerAddEntryRefusal,
    ::testing::Values(RefusalCase{"Slot0", 0, 1, "illegal slot number 0\n"},
                      RefusalCase{"Slot0BeforeCategory", 0, 21, "illegal slot number 0\n"},
                      RefusalCase{"Gap", 5, 1,
                                  "cannot add slot non-consecutively to Image Manager\n"},
                      RefusalCase{"GapBeforeCategory", 5, 21,
                                  "cannot add slot non-consecutively to Image Manager\n"},
                      RefusalCase{"Category21OnAppend", 4, 21, "illegal category number 21\n"},
                      RefusalCase{"Category21OnUpdate", 2, 21, "illegal category number 21\n"},
                      RefusalCase{"Category255", 4, 255, "illegal category number 255\n"}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

TEST(ImageManagerAddEntryFull, RefusesSlot45888ButUpdatesTheOthers) {
    RCPtr<ImageManager> im(new ImageManager);
    im->CreateEmptyTable();
    // Each slot must be one above the last, so the table can only be filled in rising order.
    for (unsigned s = 1; s <= 45887; s++) {
        ASSERT_TRUE(im->AddEntry(s, 0, 0));
    }
    testing::internal::CaptureStdout();
    // Both the full table and category 21 are wrong here, and the expected text shows that the
    // full table is reported first. Slot 45889 below would leave a gap, and that in turn is
    // reported before the full table.
    EXPECT_FALSE(im->AddEntry(45888, 0, 21));
    EXPECT_FALSE(im->AddEntry(45889, 0, 1));
    // An update needs no new place, so it still works on a full table.
    EXPECT_TRUE(im->AddEntry(45887, 0x10, 2));
    EXPECT_EQ("image manager table full\n"
              "cannot add slot non-consecutively to Image Manager\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(45887u, im->GetNumberOfEntries());
    EXPECT_EQ(0x10, im->GetEntryFlags(45887));
    EXPECT_STREQ("demo", im->GetEntryCategoryName(45887));
}

// After a sort, new entries land at the end and updates reach the slot's entry.
TEST(ImageManagerAddEntryAfterSort, AppendsAtTheEndAndUpdatesTheRightEntry) {
    AddDisk d;
    testing::internal::CaptureStdout();
    // Categories 3, 1, 2 for slots 1, 2, 3 give the order 1, 3, 2. Slot 2 now sits at position 3,
    // so an update that took the slot number for a position would change slot 3 instead.
    ASSERT_TRUE(d.im->SortTable(d.md.disk, eSortByCategoryDescending));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(d.im->AddEntry(4, 0x00, 0));
    ASSERT_TRUE(d.im->AddEntry(2, 0x40, 9));
    ASSERT_TRUE(d.im->AddEntry(1, 0x10, 0));
    EXPECT_EQ((std::vector<StoredEntry>{{0, 0x10, 2}, {2, 0x00, 1}, {1, 0x40, 8}, {3, 0x00, 0}}),
              Stored(*d.im, d.md, kAddGeometry));
}

// The density picks bits 5 and 6 and basic adds 0x10, so eDD with basic gives 0x40 | 0x10 = 0x50.
// eInvalidDensity gets the same flags as eQD.
TEST(ImageManagerAddImage, FlagsFromDensityAndBasic) {
    struct Case {
        Density density;
        bool basic;
        unsigned char flags;
    };
    const Case cases[] = {{eSD, false, 0x00},
                          {eDD, false, 0x40},
                          {eED, false, 0x20},
                          {eQD, false, 0x60},
                          {eInvalidDensity, false, 0x60},
                          {eSD, true, 0x10},
                          {eDD, true, 0x50},
                          {eED, true, 0x30}};
    RCPtr<ImageManager> im(new ImageManager);
    im->CreateEmptyTable();
    unsigned slot = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(im->AddImage(++slot, c.density, c.basic, 5));
        EXPECT_EQ(c.flags, ImageManager::DensityToFlags(c.density) | (c.basic ? 0x10 : 0));
        // GetEntryFlags takes a position. Slots were appended from 1 upwards without a sort, so
        // slot and position are equal here.
        EXPECT_EQ(c.flags, im->GetEntryFlags(slot)) << "slot " << slot;
        EXPECT_STREQ("misc", im->GetEntryCategoryName(slot));
    }
}

// Positions run from 1 to the number of entries. Outside that range the getters return 0 or a null
// pointer; slot 0 cannot be mistaken for an entry, since AddEntry refuses it.
TEST(ImageManagerAccessors, PositionsOutsideTheTable) {
    AddDisk d;
    EXPECT_FALSE(d.im->IsValidEntry(0));
    EXPECT_TRUE(d.im->IsValidEntry(3));
    EXPECT_FALSE(d.im->IsValidEntry(4));
    EXPECT_EQ(0u, d.im->GetEntrySlot(4));
    EXPECT_EQ(0, d.im->GetEntryFlags(0));
    EXPECT_EQ(nullptr, d.im->GetEntryCategoryName(4));
    EXPECT_STREQ("util", d.im->GetEntryCategoryName(1));
    EXPECT_EQ(0x80, d.im->GetEntryFlags(2));
}

// Larger tables with many equal keys, where an unstable sort would mix the equal entries.
TEST(ImageManagerSortStability, CategoryOnALargeTable) {
    RCPtr<ImageManager> im(new ImageManager);
    im->CreateEmptyTable();
    const unsigned n = 300;
    for (unsigned s = 1; s <= n; s++) {
        // The term (s * 7) % 5 + 1 spreads the slots evenly over categories 1 to 5, 60 each: slot
        // 1 gets 3, slot 2 gets 5, slot 3 gets 2.
        ASSERT_TRUE(im->AddEntry(s, 0, static_cast<unsigned char>((s * 7) % 5 + 1)));
    }
    testing::internal::CaptureStdout();
    // A category sort uses only what the table holds, so it has to work with a null disk.
    ASSERT_TRUE(im->SortTable(RCPtr<Disk>(), eSortByCategoryDescending));
    testing::internal::GetCapturedStdout();
    std::vector<unsigned> expected;
    // Builds the expected order directly: categories from 5 down to 1, and within each the slots
    // in rising order, as they were added.
    for (unsigned c = 5; c >= 1; c--) {
        for (unsigned s = 1; s <= n; s++) {
            if ((s * 7) % 5 + 1 == c) {
                expected.push_back(s);
            }
        }
    }
    EXPECT_EQ(expected, TableOrder(*im));
}

TEST(ImageManagerSortStability, NamesDifferingInCaseOnALargeTable) {
    const Geometry g{1, 2, 201, true};
    const unsigned n = 200;
    const char* const variants[] = {"GROUP", "group", "Group"};
    Bytes image = MakeImageSpaceDisk(g);
    for (unsigned s = 1; s <= n; s++) {
        // The case variant depends on s % 3 and the last letter on (s * 3) % 4. Slot 1 is groupd
        // and slot 5 is Groupd: equal apart from case, so 1 must stay before 5.
        PutImageInfo(image, g, s, std::string(variants[s % 3]) + char('a' + (s * 3) % 4), eSD);
    }
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    // The table is filled by AddEntry and not loaded, so the disk only supplies the names for the
    // sort.
    im->CreateEmptyTable();
    for (unsigned s = 1; s <= n; s++) {
        ASSERT_TRUE(im->AddEntry(s, 0, 1));
    }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(im->SortTable(md.disk, eSortByName));
    testing::internal::GetCapturedStdout();
    std::vector<unsigned> expected;
    // One group of 50 slots for each last letter, a to d, with rising slots inside it whatever
    // their case variant.
    for (unsigned letter = 0; letter < 4; letter++) {
        for (unsigned s = 1; s <= n; s++) {
            if ((s * 3) % 4 == letter) {
                expected.push_back(s);
            }
        }
    }
    EXPECT_EQ(expected, TableOrder(*im));
}

// Names that part at the fourth byte and after it, and names shorter than four bytes.
TEST(ImageManagerSortOutput, NamesAroundTheirFourthByte) {
    const Geometry g{1, 8, 9, true};
    const char* const names[] = {"abcdz", "ABC", "abcd", "abcda", "ab", "ABCDA", "abce", "abc"};
    Bytes image = MakeImageSpaceDisk(g);
    std::vector<StoredEntry> entries;
    for (unsigned s = 1; s <= 8; s++) {
        PutImageInfo(image, g, s, names[s - 1], eSD);
        entries.push_back({s - 1, 0, 0});
    }
    PutImageManager(image, g, entries);
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    ASSERT_TRUE(im->ReadFromDisk(md.disk));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(im->SortTable(md.disk, eSortByName));
    // A name that is the start of another comes first: ab, then ABC and abc, then abcd, then abcda
    // and ABCDA, then abcdz, and abce last because e follows d at the fourth byte.
    EXPECT_EQ((std::vector<unsigned>{5, 2, 8, 3, 4, 6, 1, 7}), TableOrder(*im));
    ASSERT_TRUE(im->SortTable(md.disk, eSortByNameDescending));
    testing::internal::GetCapturedStdout();
    // This sort starts from the ascending result. The pairs 4, 6 and 2, 8 are equal apart from
    // case, so they keep their order while everything around them turns round.
    EXPECT_EQ((std::vector<unsigned>{7, 1, 4, 6, 3, 2, 8, 5}), TableOrder(*im));
}
