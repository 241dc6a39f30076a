/*
 * Pins down the stored form of the Image Manager catalogue: what loading accepts, what storing
 * writes, and which message each failure prints. The tests compose a disk image byte by byte, load
 * it into an ImageManager or fill a fresh one, then compare messages, device read and write counts
 * and often the whole resulting disk. In the catalogue's slot the config block is in image sector
 * 1, a journal header in sector 2 and the table from sector 4 on, 64 entries to a sector. Slots
 * and categories are stored from 0 but numbered from 1 in the ImageManager interface and in
 * messages.
 */
#include "imagemanager/ImageManager.h"

#include "ImageManagerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using namespace imtest;

namespace {

const char* const kWarningUnchanged =
    "warning: Image Manager unchanged, writing it to disk anyway\n";

// Formats with no %u may be passed too, since snprintf ignores surplus arguments. Callers then
// pass 0 for the sector.
std::string WithSector(const char* format, unsigned sector) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, sector);
    return buffer;
}

// Slot values a permutation of 0 .. n-1, flag bytes using all eight bits, every category.
std::vector<StoredEntry> ScrambledEntries(unsigned n) {
    std::vector<StoredEntry> entries;
    // Multiplying by a step with no common factor with n visits each value below n once, which
    // makes the slots a permutation, as loading demands. For n = 65 the first slots are 3, 57 and
    // 46. The step stays odd, as an even n needs.
    unsigned step = 7919;
    // The check on n matters for 0: gcd(step, 0) is step itself, so an empty table would keep the
    // loop running.
    while (n > 1 && std::gcd(step, n) != 1) {
        step += 2;
    }
    for (unsigned i = 0; i < n; i++) {
        // The factor 37 is odd, so 256 successive entries take on all 256 flag values, starting
        // 0x81, 0xA6. The largest product, 45886 * 7919, still fits in 32 bits.
        entries.push_back({(i * step + 3) % n, (i * 37 + 0x81) & 0xFF, i % 20});
    }
    return entries;
}

std::vector<StoredEntry> InOrder(unsigned n) {
    std::vector<StoredEntry> entries;
    for (unsigned i = 0; i < n; i++) {
        entries.push_back({i, 0x40, 0});
    }
    return entries;
}

} // namespace

// Loading and storing an unchanged table gives back the stored bytes, except that the
// bytes after the last entry of the last table sector become zero.
struct RoundTripCase {
    unsigned count;
    Geometry geometry;
};

// Names the case in test reports.
inline void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << std::to_string(c.count);
}

// The counts cover no table sector, one exactly full, one entry into a second, and the largest
// table accepted, which needs a bigger slot than the others.
class ImageManagerRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ImageManagerRoundTrip, LoadAndStoreKeepTheStoredBytes) {
    const unsigned n = GetParam().count;
    const Geometry g = GetParam().geometry;
    // Entries take 4 bytes, 64 to a sector: 64 entries need 1 sector, 65 need 2 and 45887 need
    // 717. Zero is handled apart because n - 1 would wrap around.
    const unsigned tableSectors = n == 0 ? 0 : 1 + (n - 1) / 64;
    const std::vector<StoredEntry> entries = ScrambledEntries(n);

    Bytes image = MakeImageSpaceDisk(g);
    Bytes config = MakeConfig(n, 0x5A);
    // Field 10, at byte 49, has no terminator. Four characters are displayed, yet the fifth has to
    // survive the store as well.
    std::memcpy(&config[4 + 5 * 9], "ABCDE", 5);
    // The 20 name fields end at byte 4 + 5 * 20 = 104. The rest of the block gets the values 8 to
    // 31, so a store that cleared or rebuilt these bytes would show up in the final comparison.
    for (unsigned j = 104; j < 128; j++) {
        config[j] = static_cast<unsigned char>(0xA0 + j);
    }
    PutConfig(image, g, config);
    // Filler in every table sector and in the one after the last.
    for (unsigned s = 4; s <= 4 + tableSectors; s++) {
        PutData(image, ImagePhysical(g, g.slots, s), Bytes(256, 0xEE));
    }
    PutTable(image, g, entries, 0xEE);

    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    testing::internal::CaptureStdout();
    const bool loaded = im->ReadFromDisk(md.disk);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(im->IsInitialized());
    EXPECT_FALSE(im->IsChanged());
    // The journal header, the config block and the table.
    EXPECT_EQ(2 + tableSectors, md.raw->fReads);
    ASSERT_EQ(n, im->GetNumberOfEntries());
    // Mismatches are counted and checked once, so a broken load of 45887 entries gives one failure
    // instead of thousands.
    unsigned mismatches = 0;
    for (unsigned p = 1; p <= n; p++) {
        const StoredEntry& e = entries[p - 1];
        // Positions count from 1 while the vector counts from 0, and the stored slot and category
        // are both one less than what the interface returns.
        if (im->GetEntrySlot(p) != e.slot0 + 1 || im->GetEntryFlags(p) != e.flags ||
            std::string(im->GetEntryCategoryName(p)) != im->GetCategoryName(e.category + 1)) {
            mismatches++;
        }
    }
    EXPECT_EQ(0u, mismatches);
    EXPECT_STREQ("ABCD", im->GetCategoryName(10));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(im->WriteToDisk(md.disk));
    EXPECT_EQ(kWarningUnchanged, testing::internal::GetCapturedStdout());
    EXPECT_FALSE(im->IsChanged());
    // The config block, each table sector and the image info are written even though nothing
    // changed. No journal write is included in this count.
    EXPECT_EQ(1 + tableSectors + 1, md.raw->fWrites);

    // Starting from the original image makes every byte outside the rewritten areas count,
    // including the 0xEE sector behind the table, which must be left alone. With 65 entries the
    // second table sector keeps 4 bytes of data and the other 252 turn from 0xEE to zero.
    Bytes expected = image;
    PutTable(expected, g, entries, 0x00);
    PutImageInfo(expected, g, g.slots, "Velzo Image Manager Config", eDD);
    EXPECT_TRUE(BytesEqual(expected, md.raw->fData));
}

INSTANTIATE_TEST_SUITE_P(ImageManager, ImageManagerRoundTrip,
                         ::testing::Values(RoundTripCase{0, Geometry{1, 8, 2, true}},
                                           RoundTripCase{64, Geometry{1, 8, 2, true}},
                                           RoundTripCase{65, Geometry{1, 8, 2, true}},
                                           RoundTripCase{45887, BigSlots(1)}),
                         [](const testing::TestParamInfo<RoundTripCase>& p) {
                             return "Entries" + std::to_string(p.param.count);
                         });

// Each load error, in the order the checks run. The Image Manager is in slot 3.
struct LoadErrorCase {
    const char* name;
    std::string expected; // %u: the physical sector that fails
    unsigned count;
    std::vector<StoredEntry> entries;
    bool enabled = true;
    unsigned char idByte = 1;
    // Zero means that no read fails; image sectors count from 1.
    unsigned failReadSector = 0; // image sector of the Image Manager slot
};

// Names the case in test reports.
inline void PrintTo(const LoadErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageManagerLoadError : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(ImageManagerLoadError, PrintsItsMessageAndFails) {
    const LoadErrorCase& c = GetParam();
    // Three slots put the catalogue in slot 3, the last one, where the Put helpers place it as
    // well.
    Geometry g{1, 8, 3, c.enabled};
    Bytes image = MakeImageSpaceDisk(g);
    Bytes config = MakeConfig(c.count);
    config[0] = c.idByte;
    PutConfig(image, g, config);
    PutTable(image, g, c.entries);

    MemoryDisk md(image);
    unsigned failing = 0;
    // The case names a sector within the slot, while the device and its message use physical
    // numbers, so it is converted here. Without a failing sector the number stays 0 and the
    // message has no %u to show it.
    if (c.failReadSector != 0) {
        failing = ImagePhysical(g, g.slots, c.failReadSector);
        md.raw->fFailRead = failing;
    }
    RCPtr<ImageManager> im(new ImageManager);
    testing::internal::CaptureStdout();
    const bool loaded = im->ReadFromDisk(md.disk);
    EXPECT_EQ(WithSector(c.expected.c_str(), failing), testing::internal::GetCapturedStdout());
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(im->IsInitialized());
    EXPECT_FALSE(im->IsChanged());
    // Disabled image space is detected before the device is touched.
    if (!c.enabled) {
        EXPECT_EQ(0u, md.raw->fReads);
    }
    EXPECT_EQ(0u, md.raw->fWrites);
}

// Messages print the stored number plus one. Stored slot 0xFFFF is therefore reported as 65536,
// not wrapped to 0, and stored category 20, the first one past the 20 names, as 21. 45888 is the
// first count refused, before any table sector is read. TableLongerThanSlot prints no device line,
// because sector 8 lies outside the slot and is not requested from the device.
INSTANTIATE_TEST_SUITE_P(
    ImageManager, ImageManagerLoadError,
    ::testing::Values(
        LoadErrorCase{"ImageSpaceDisabled", "error: image space is not enabled\n", 0, {}, false},
        LoadErrorCase{"ConfigUnreadable",
                      "reading sector %u failed\nerror reading Image Manager config\n",
                      0,
                      {},
                      true,
                      1,
                      1},
        LoadErrorCase{"IdentificationByte0", "not a valid Image Manager config\n", 0, {}, true, 0},
        LoadErrorCase{"IdentificationByte2", "not a valid Image Manager config\n", 0, {}, true, 2},
        LoadErrorCase{
            "Count45888", "illegal number of entries (45888) in Image Manager config\n", 45888, {}},
        LoadErrorCase{
            "Count65535", "illegal number of entries (65535) in Image Manager config\n", 65535, {}},
        LoadErrorCase{"SecondTableSectorUnreadable",
                      "reading sector %u failed\nerror reading Image Manager table\n", 65,
                      InOrder(65), true, 1, 5},
        // The slot has 7 image sectors; entry 256 would be in sector 8.
        LoadErrorCase{"TableLongerThanSlot", "error reading Image Manager table\n", 257,
                      InOrder(256)},
        LoadErrorCase{"SlotBeyondCount",
                      "illegal slot number (4) in Image Manager table\n",
                      3,
                      {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}},
        LoadErrorCase{"SlotFFFF",
                      "illegal slot number (65536) in Image Manager table\n",
                      3,
                      {{0, 0, 0}, {0xFFFF, 0, 0}, {1, 0, 0}}},
        LoadErrorCase{"SlotRepeated",
                      "slot 3 found twice in Image Manager table\n",
                      3,
                      {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}}},
        LoadErrorCase{"Category20",
                      "illegal category number (21) in Image manager table\n",
                      2,
                      {{0, 0, 0}, {1, 0, 20}}},
        LoadErrorCase{"Category255",
                      "illegal category number (256) in Image manager table\n",
                      1,
                      {{0, 0, 255}}},
        // Within an entry: slot range, then repetition, then category.
        LoadErrorCase{"SlotRangeBeforeCategory",
                      "illegal slot number (3) in Image Manager table\n",
                      2,
                      {{0, 0, 0}, {2, 0, 25}}},
        LoadErrorCase{"RepetitionBeforeCategory",
                      "slot 1 found twice in Image Manager table\n",
                      2,
                      {{0, 0, 0}, {0, 0, 25}}},
        // Entry by entry: the first bad entry decides.
        LoadErrorCase{"FirstBadEntryDecides",
                      "illegal category number (22) in Image manager table\n",
                      3,
                      {{0, 0, 21}, {7, 0, 0}, {1, 0, 0}}},
        LoadErrorCase{"RepeatInSecondSector", "slot 6 found twice in Image Manager table\n", 65,
                      [] {
                          // 64 good entries fill the first table sector, so the repeated slot is
                          // entry 65, alone in the second. Repeats must be noticed across sectors,
                          // not just within one.
                          std::vector<StoredEntry> e = InOrder(64);
                          e.push_back({5, 0, 0});
                          return e;
                      }()}),
    [](const testing::TestParamInfo<LoadErrorCase>& p) { return p.param.name; });

TEST(ImageManagerLoad, FailedLoadIsNotStored) {
    Geometry g{1, 8, 3, true};
    Bytes image = MakeImageSpaceDisk(g);
    PutConfig(image, g, MakeConfig(2));
    // Both entries name slot 1. The failed load leaves the object uninitialized, and that is what
    // makes the following WriteToDisk refuse without a single device write.
    PutTable(image, g, {{0, 0, 0}, {0, 0, 0}});
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(im->ReadFromDisk(md.disk));
    EXPECT_FALSE(im->WriteToDisk(md.disk));
    EXPECT_EQ("slot 1 found twice in Image Manager table\n"
              "error: trying to write non initialized Image Manager data to disk\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0u, md.raw->fWrites);
}

// A second load replaces the first, including the slot index used by AddEntry.
// Image sector 2 holds only a store's journal header: a catalogue loads without it, and a
// store that would keep a journal says that it keeps none.
TEST(ImageManagerJournal, AnUnreadableSector2IsNoJournal) {
    Geometry g{1, 8, 3, true};
    std::vector<StoredEntry> reversed;
    for (unsigned i = 0; i < 65; i++) {
        // Slots run from 65 down to 1 on a disk with three slots: loading checks slot numbers
        // against the entry count, not against the disk.
        reversed.push_back({64 - i, 0x40, i % 20});
    }
    Bytes image = MakeImageSpaceDisk(g);
    PutImageManager(image, g, reversed);
    MemoryDisk md(image);
    const unsigned sector2 = ImagePhysical(g, 3, 2);
    // Stays set for the rest of the test, so the load and the later store both meet the bad sector
    // and both print the device's line.
    md.raw->fFailRead = sector2;
    const std::string unreadable = "reading sector " + std::to_string(sector2) + " failed\n";

    RCPtr<ImageManager> im(new ImageManager);
    testing::internal::CaptureStdout();
    const bool loaded = im->ReadFromDisk(md.disk);
    EXPECT_EQ(unreadable +
                  "warning: image sector 2 of slot 3 cannot be read: taken as no journal\n",
              testing::internal::GetCapturedStdout());
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(im->IsChanged());
    EXPECT_EQ(65u, im->GetNumberOfEntries());

    // Both table sectors change: the store would keep a journal.
    testing::internal::CaptureStdout();
    // Sorting moves slot 65 from the first entry to the last and slot 1 the other way, and the
    // last entry is alone in the second table sector. Any output of the sort itself is discarded.
    ASSERT_TRUE(im->SortTable(md.disk, eSortBySlot));
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(im->WriteToDisk(md.disk));
    EXPECT_EQ(unreadable +
                  "warning: image sector 2 of slot 3 cannot be read, so this store keeps no "
                  "journal: if it is cut off, rebuild the table with -Ii\n",
              testing::internal::GetCapturedStdout());
    // Each entry keeps its category when it moves, so the sorted table is the exact reverse of the
    // stored one.
    std::vector<StoredEntry> sorted = reversed;
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, GetStoredTable(md.raw->fData, g));
    // The device refuses only reads of this sector, so a write would have gone through. Equal
    // bytes show that the store left it alone.
    EXPECT_TRUE(BytesEqual(GetSector(image, sector2), GetSector(md.raw->fData, sector2)));
}

TEST(ImageManagerLoad, ReloadReplacesTable) {
    Geometry g{1, 8, 3, true};
    Bytes image = MakeImageSpaceDisk(g);
    // Slot 2 comes first and slot 1 second, so position and slot number differ for both entries.
    PutImageManager(image, g, {{1, 0x40, 2}, {0, 0x00, 1}});
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    im->CreateEmptyTable();
    // Puts slot 1 at position 1 before the load, whereas the loaded table has it at position 2.
    EXPECT_TRUE(im->AddEntry(1, 0, 5));
    ASSERT_TRUE(im->ReadFromDisk(md.disk));
    EXPECT_FALSE(im->IsChanged());
    ASSERT_EQ(2u, im->GetNumberOfEntries());
    // Adding a slot that is already listed changes its entry in place. It must find position 2; a
    // lookup left over from before the load would lead to position 1 and alter the entry of slot
    // 2.
    EXPECT_TRUE(im->AddEntry(1, 0x10, 9));
    EXPECT_EQ(2u, im->GetEntrySlot(1));
    EXPECT_EQ(1u, im->GetEntrySlot(2));
    EXPECT_EQ(0x10, im->GetEntryFlags(2));
    EXPECT_STREQ("dev ", im->GetEntryCategoryName(2));
}

TEST(ImageManagerCreate, FreshTableIsStoredWithDefaultsAndNoTableSector) {
    Geometry g{1, 8, 3, true};
    Bytes image = MakeImageSpaceDisk(g);
    // Marks the first table sector. An empty table needs none, so these bytes must still be there
    // after the store.
    PutData(image, ImagePhysical(g, 3, 4), Bytes(256, 0xEE));
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    im->CreateEmptyTable();
    EXPECT_TRUE(im->IsInitialized());
    EXPECT_TRUE(im->IsChanged());
    EXPECT_EQ(0u, im->GetNumberOfEntries());

    testing::internal::CaptureStdout();
    EXPECT_TRUE(im->WriteToDisk(md.disk));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(im->IsChanged());
    // One write for the config block and one for the image info of the catalogue's slot.
    EXPECT_EQ(2u, md.raw->fWrites);

    Bytes expectedConfig(128, 0);
    // Byte 0 is the identification that loading requires. From byte 4 on come nine names in fields
    // of five bytes, filled up with zeros, so "dos" is followed by two. The other eleven fields
    // stay zero.
    const unsigned char head[] = {1,   0,   0,   0x81, 'g', 'a', 'm', 'e', 0,   'd', 'e', 'm', 'o',
                                  0,   'u', 't', 'i',  'l', 0,   'd', 'o', 's', 0,   0,   'm', 'i',
                                  's', 'c', 0,   'g',  'f', 'x', 0,   0,   'm', 'u', 's', 'x', 0,
                                  'p', 'r', 'o', 'g',  0,   'd', 'e', 'v', 0,   0};
    std::memcpy(expectedConfig.data(), head, sizeof head);
    Bytes expected = image;
    PutConfig(expected, g, expectedConfig);
    PutImageInfo(expected, g, 3, "Velzo Image Manager Config", eDD);
    EXPECT_TRUE(BytesEqual(expected, md.raw->fData));
}

TEST(ImageManagerCreate, WorksWithoutImageSpaceButCannotBeStored) {
    Geometry g{1, 8, 3, false};
    MemoryDisk md(MakeImageSpaceDisk(g));
    RCPtr<ImageManager> im(new ImageManager);
    // Creating the table takes no disk, so it succeeds whatever the state of the image space. Only
    // the store checks for it.
    im->CreateEmptyTable();
    EXPECT_TRUE(im->IsInitialized());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(im->WriteToDisk(md.disk));
    EXPECT_EQ("error: image space is not enabled\n", testing::internal::GetCapturedStdout());
    // A refused store must leave the changed mark set, or the unsaved table would pass for a
    // stored one.
    EXPECT_TRUE(im->IsChanged());
    EXPECT_EQ(0u, md.raw->fReads + md.raw->fWrites);
}

// Store failures: the message, false, and what was written before stays written.
struct StoreErrorCase {
    const char* name;
    std::string expected; // %u: the physical sector that fails
    unsigned entries;
    // 0 means that no write is made to fail, which suits the case that is refused before the first
    // write.
    int failWriteSector; // image sector of the Image Manager slot; -1 the image-info sector
    // The failing write is included.
    unsigned writes;     // device writes attempted
};

// Names the case in test reports.
inline void PrintTo(const StoreErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageManagerStoreError : public ::testing::TestWithParam<StoreErrorCase> {};

TEST_P(ImageManagerStoreError, PrintsItsMessageAndStaysChanged) {
    const StoreErrorCase& c = GetParam();
    Geometry g{1, 8, 3, true};
    MemoryDisk md(MakeImageSpaceDisk(g));
    unsigned failing = 0;
    if (c.failWriteSector > 0) {
        failing = ImagePhysical(g, 3, unsigned(c.failWriteSector));
    } else if (c.failWriteSector < 0) {
        failing = InfoPhysical(g, 3);
    }
    if (c.failWriteSector != 0) {
        md.raw->fFailWrite = failing;
    }
    RCPtr<ImageManager> im(new ImageManager);
    im->CreateEmptyTable();
    // Slots are added in ascending order from 1, which keeps them a permutation of 1 to the count.
    // Slot numbers beyond the disk's three slots are accepted here.
    for (unsigned s = 1; s <= c.entries; s++) {
        ASSERT_TRUE(im->AddEntry(s, 0, 1));
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(im->WriteToDisk(md.disk));
    EXPECT_EQ(WithSector(c.expected.c_str(), failing), testing::internal::GetCapturedStdout());
    // The changed mark is cleared only by a complete store, so even a failure in the final
    // image-info write keeps it set.
    EXPECT_TRUE(im->IsChanged());
    EXPECT_EQ(c.writes, md.raw->fWrites);
}

// The write counts prove the order. Config fails on write 2, after one table sector.
// TableFillsTheSlot has 256 entries in sectors 4 to 7, so 4 table writes, the config block and the
// failing image info make 6. One more entry would need sector 8.
INSTANTIATE_TEST_SUITE_P(
    ImageManager, ImageManagerStoreError,
    ::testing::Values(
        // Over a disk without a catalogue, the table goes first and the config block last.
        StoreErrorCase{"Config", "writing sector %u failed\nerror writing Image Manager config\n",
                       3, 1, 2},
        StoreErrorCase{"SecondTableSector",
                       "writing sector %u failed\nerror writing Image Manager table\n", 65, 5, 2},
        // 257 entries need sector 8; the slot has 7 image sectors: nothing is written.
        StoreErrorCase{"TableLongerThanSlot",
                       "the table of 257 entries does not fit in slot 3, which holds 256 "
                       "entries\n",
                       257, 0, 0},
        // The largest table of the slot is stored.
        StoreErrorCase{"TableFillsTheSlot",
                       "writing sector %u failed\nerror setting image info of Image Manager "
                       "config\n",
                       256, -1, 6},
        StoreErrorCase{"ImageInfo",
                       "writing sector %u failed\nerror setting image info of Image Manager "
                       "config\n",
                       1, -1, 3}),
    [](const testing::TestParamInfo<StoreErrorCase>& p) { return p.param.name; });

// Display names of category fields: bit 7 cleared, unlisted characters skipped, at most
// four characters kept, spaces after them.
TEST(ImageManagerConfig, CategoryDisplayNames) {
    // Each field must hold exactly five bytes, because that many are copied from it into the
    // config block.
    struct Case {
        Bytes field;
        const char* display;
    };
    // The four-character limit applies to characters kept, not bytes read: in the sixth case the
    // brace is skipped, so the fifth byte still gets in and gives "ab|c". A zero byte ends the
    // name, which is why nothing after it shows in the eighth case. In the third, 0xE7 without bit
    // 7 is 0x67, "g".
    const std::vector<Case> cases = {
        {{'d', 'o', 's', 0, 0}, "dos "},
        {{0x64, 0x60, 0x76, 0, 0}, "dv  "},
        {{0xE7, 0xE1, 0xED, 0xE5, 0}, "game"},
        {{'A', 'B', 'C', 'D', 'E'}, "ABCD"},
        {{0, 0, 0, 0, 0}, "    "},
        {{'a', '{', 'b', '|', 'c'}, "ab|c"},
        {{0x01, 'x', 0x7F, '~', 0}, "x   "},
        {{'a', 0, 'b', 'c', 'd'}, "a   "},
        {{' ', '_', '@', 'Z', 0}, " _@Z"},
    };
    Geometry g{1, 8, 2, true};
    Bytes image = MakeImageSpaceDisk(g);
    Bytes config = MakeConfig(0);
    for (size_t k = 0; k < cases.size(); k++) {
        std::memcpy(&config[4 + 5 * k], cases[k].field.data(), 5);
    }
    PutConfig(image, g, config);
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    ASSERT_TRUE(im->ReadFromDisk(md.disk));
    for (size_t k = 0; k < cases.size(); k++) {
        EXPECT_STREQ(cases[k].display, im->GetCategoryName(unsigned(k) + 1))
            << "category " << k + 1;
    }
    // Categories are numbered 1 to 20. The numbers just outside give a null pointer rather than a
    // blank name, so callers with an unchecked number have to test for it.
    EXPECT_EQ(nullptr, im->GetCategoryName(0));
    EXPECT_EQ(nullptr, im->GetCategoryName(21));
}
