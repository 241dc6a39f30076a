/*
 * Checks how ChsPartitionTable reads a 256-byte CHS table, answers questions about it, prints it
 * and writes it back. Tests describe a table in a ChsTable, turn it into bytes with MakeChsTable,
 * in places alter single bytes, and hand the result to ParseTableSector; the queries, Listing and
 * Build then work on what the model took from it. Round trips parse the built sector once more and
 * expect the same bytes again. Parsing has to come first, as the model has no other source of data
 * here.
 */
#include "partition/ChsPartitionTable.h"

#include "support/Bytes.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Entry p takes the 8 bytes from 8 * p, so entry 15 ends at byte 127 and the names follow
// directly. The name of partition 15 ends at byte 247.
constexpr unsigned kNamesOffset = 128;
constexpr unsigned kNameSize = 8;

// 1024 cylinders of 16 heads x 63 sectors: 1008 sectors per cylinder.
ChsTable Geometry1008() {
    // Image space is off here, with both its fields at 0; tests that need it set them afterwards.
    ChsTable table;
    table.cylinders = 1024;
    table.heads = 16;
    table.sectorsPerTrack = 63;
    table.imageStart = 0;
    table.cylindersPerImage = 0;
    return table;
}

std::string Listing(ChsPartitionTable& model) {
    testing::internal::CaptureStdout();
    model.PrintPartitionTable();
    return testing::internal::GetCapturedStdout();
}

// Returns the first line that begins with prefix, including its newline, or an empty string if
// there is none. The newline put before the prefix ties the match to the start of a line, so a
// number in the middle of another line is not found.
std::string ListingLine(const std::string& listing, const std::string& prefix) {
    const size_t start = listing.find("\n" + prefix);
    if (start == std::string::npos) {
        return "";
    }
    const size_t end = listing.find('\n', start + 1);
    // The text starts one past the newline found, so end - start characters reach up to and
    // including the closing newline.
    return listing.substr(start + 1, end - start);
}

Bytes NameField(const Bytes& table, unsigned partition) {
    // Partitions count from 1: the name of partition 3 starts at 128 + 8 * 2 = 144.
    const auto first = table.begin() + kNamesOffset + kNameSize * (partition - 1);
    return Bytes(first, first + kNameSize);
}

Bytes Build(ChsPartitionTable& model) {
    // The filler makes any byte that BuildTableSector leaves unset show up in the comparisons.
    Bytes data(256, 0xEE);
    EXPECT_TRUE(model.BuildTableSector(data.data()));
    return data;
}

TEST(ChsTableGeometry, ImageSlotsFollowTheFirstImageCylinder) {
    ChsTable table = Geometry1008();
    table.imageStart = 2;
    table.cylindersPerImage = 2;
    Bytes data = MakeChsTable(table);
    // The table stores the number of the last cylinder, low byte first: 1024 cylinders become
    // 1023, or 0x03FF.
    ASSERT_EQ(data[0], 0xFF);
    ASSERT_EQ(data[1], 0x03);

    ChsPartitionTable model;
    ASSERT_TRUE(model.ParseTableSector(data.data()));
    EXPECT_EQ(model.GetSectorsPerCylinder(), 1008u);
    EXPECT_TRUE(model.ImageSpaceEnabled());
    EXPECT_EQ(model.GetNumberOfImages(), 256u);
    EXPECT_EQ(model.GetNumberOfImageSectors(), 2015u);
    // The start byte counts in steps of 256 cylinders, so 2 means cylinder 512, and 512 * 1008 =
    // 516096. A slot of 2 cylinders has 2016 sectors: 2015 for the image and the last one for its
    // information.
    EXPECT_EQ(model.GetImagePhysicalSector(1, 1), 516096u);
    EXPECT_EQ(model.GetImagePhysicalSector(1, 2015), 518110u);
    EXPECT_EQ(model.GetImageInfoSector(1), 518111u);
    EXPECT_EQ(model.GetImagePhysicalSector(2, 1), 518112u);
    // The 512 cylinders behind the start hold 256 slots, so the information sector of the last
    // slot is also the last sector of the disk.
    EXPECT_EQ(model.GetImageInfoSector(256), 1024u * 1008u - 1);
    EXPECT_FALSE(model.IsValidImageSectorNumber(0));
    EXPECT_TRUE(model.IsValidImageSectorNumber(2015));
    EXPECT_FALSE(model.IsValidImageSectorNumber(2016));

    const std::string listing = Listing(model);
    EXPECT_EQ(ListingLine(listing, "1024 "),
              "1024 cylinders 16 heads 63 sectors (1008 sectors per cyl)\n");
}

// One geometry with the image space expected from it. With images at 0 the space is disabled and
// imageSectors has to be 0 as well.
struct ImageSpaceCase {
    const char* what;
    unsigned cylinders;
    unsigned sectorsPerTrack;
    unsigned imageStart; // byte 6
    unsigned cylindersPerImage;
    unsigned images; // 0: disabled
    unsigned imageSectors;
    const char* line;
};

void PrintTo(const ImageSpaceCase& c, std::ostream* os) {
    *os << c.what;
}

class ChsTableImageSpace : public ::testing::TestWithParam<ImageSpaceCase> {};

TEST_P(ChsTableImageSpace, EnabledOnlyWithSlotsInsideTheDisk) {
    const ImageSpaceCase& c = GetParam();
    ChsTable table = Geometry1008();
    table.cylinders = c.cylinders;
    table.sectorsPerTrack = c.sectorsPerTrack;
    table.imageStart = c.imageStart;
    table.cylindersPerImage = c.cylindersPerImage;
    const Bytes data = MakeChsTable(table);

    ChsPartitionTable model;
    ASSERT_TRUE(model.ParseTableSector(data.data()));
    EXPECT_EQ(model.ImageSpaceEnabled(), c.images != 0) << c.what;
    EXPECT_EQ(model.GetNumberOfImages(), c.images) << c.what;
    EXPECT_EQ(model.GetNumberOfImageSectors(), c.imageSectors) << c.what;
    // The listing has to agree with the queries, down to the wording for a disabled space.
    EXPECT_EQ(ListingLine(Listing(model), "Image space: "), c.line) << c.what;
}

// Only whole slots count: 1000 - 512 = 488 cylinders hold 162 slots of 3, and 2 cylinders stay
// unused. A slot of 3 cylinders has 3 * 1008 - 1 = 3023 image sectors. With 300 cylinders the
// start lies beyond the end, where an unsigned subtraction would wrap to a huge number of slots.
INSTANTIATE_TEST_SUITE_P(
    ChsTable, ChsTableImageSpace,
    ::testing::Values(
        ImageSpaceCase{"two-cylinder slots", 1024, 63, 2, 2, 256, 2015,
                       "Image space: first cylinder: 512  cylinders per slot: 2  total slots: "
                       "256\n"},
        ImageSpaceCase{"cylinders after the last whole slot unused", 1000, 63, 2, 3, 162, 3023,
                       "Image space: first cylinder: 512  cylinders per slot: 3  total slots: "
                       "162\n"},
        ImageSpaceCase{"first cylinder byte 0", 1024, 63, 0, 2, 0, 0, "Image space: disabled\n"},
        ImageSpaceCase{"first cylinder at the end", 512, 63, 2, 2, 0, 0, "Image space: disabled\n"},
        ImageSpaceCase{"first cylinder beyond the end", 300, 63, 2, 2, 0, 0,
                       "Image space: disabled\n"},
        ImageSpaceCase{"no cylinders per slot", 1024, 63, 2, 0, 0, 0, "Image space: disabled\n"},
        ImageSpaceCase{"no sectors per cylinder", 1024, 0, 2, 2, 0, 0, "Image space: disabled\n"}));

// One partition entry and what the model should report for it. The entry lists drive, first
// cylinder, end cylinder, density code and name; the end cylinder no longer belongs to the
// partition, so 1 to 2 is one cylinder.
struct EntryCase {
    const char* what;
    unsigned driveBits;
    ChsEntry entry;
    bool active;
    Density density; // as stored; reported only when active
    bool packed;
    unsigned sectors;                                   // stored Atari sectors
    std::vector<std::pair<unsigned, unsigned>> mapping; // sector -> physical sector
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.what;
}

class ChsTableEntry : public ::testing::TestWithParam<EntryCase> {};

// The entry under test is partition 7, so that its offsets are not those of the first one.
TEST_P(ChsTableEntry, CountsChecksAndMapsItsSectors) {
    const EntryCase& c = GetParam();
    constexpr unsigned p = 7;
    ChsTable table = Geometry1008();
    table.driveBits = c.driveBits;
    // Fills partitions 1 to 6 with default entries, which puts the entry under test at number 7.
    table.entries.resize(p - 1);
    table.entries.push_back(c.entry);
    const Bytes data = MakeChsTable(table);

    ChsPartitionTable model;
    ASSERT_TRUE(model.ParseTableSector(data.data()));
    EXPECT_EQ(model.IsPartitionActive(p), c.active) << c.what;
    // An inactive partition reports no sectors and no density, although its entry may hold both.
    EXPECT_EQ(model.GetNumberOfPartitionSectors(p), c.active ? c.sectors : 0) << c.what;
    EXPECT_EQ(model.GetPartitionDensity(p), c.active ? c.density : eInvalidDensity) << c.what;
    EXPECT_EQ(model.IsPartitionPackedQD(p), c.active && c.packed) << c.what;

    // The stored count decides the valid sectors, whether active or not.
    EXPECT_FALSE(model.IsValidPartitionSectorNumber(p, 0)) << c.what;
    EXPECT_EQ(model.IsValidPartitionSectorNumber(p, 1), c.sectors >= 1) << c.what;
    if (c.sectors > 0) {
        EXPECT_TRUE(model.IsValidPartitionSectorNumber(p, c.sectors)) << c.what;
    }
    // One past the stored count must be refused. For a partition cut to 65535 sectors this asks
    // for 65536.
    EXPECT_FALSE(model.IsValidPartitionSectorNumber(p, c.sectors + 1)) << c.what;

    for (const auto& m : c.mapping) {
        EXPECT_EQ(model.GetPartitionPhysicalSector(p, m.first), m.second)
            << c.what << " sector " << m.first;
    }

    // The other partitions stay empty.
    EXPECT_FALSE(model.IsPartitionActive(p - 1));
    // Neighbours on both sides are checked, so an entry read from the wrong offset is noticed.
    EXPECT_FALSE(model.IsValidPartitionSectorNumber(p + 1, 1));
}

// Drive n needs bit n - 1 of the drive bits, so 0x02 leaves drive 1 off and 0x80 turns on drive 8.
// Packed QD uses two physical sectors for each stored one: sector 504 lies at 1008 + 2 * 503 =
// 2014. The cut to 65535 comes after the halving: 200 cylinders give 201600 / 2 = 100800 sectors,
// cut to 65535, whereas cutting first would leave 32767.
INSTANTIATE_TEST_SUITE_P(
    ChsTable, ChsTableEntry,
    ::testing::Values(
        EntryCase{"DD on cylinder 1",
                  0x01,
                  {1, 1, 2, 0x01, "GAMES"},
                  true,
                  eDD,
                  false,
                  1008,
                  {{1, 1008}, {1008, 2015}}},
        EntryCase{"drive bit cleared", 0x02, {1, 1, 2, 0x01, "GAMES"}, false, eDD, false, 1008, {}},
        EntryCase{"packed QD halves the count",
                  0x01,
                  {1, 1, 2, 0x02, ""},
                  true,
                  eQD,
                  true,
                  504,
                  {{1, 1008}, {2, 1010}, {504, 2014}}},
        EntryCase{"plain QD", 0x01, {1, 1, 2, 0x82, ""}, true, eQD, false, 1008, {{1008, 2015}}},
        EntryCase{"SD on 100 cylinders is cut to 65535 sectors",
                  0x01,
                  {1, 1, 101, 0x00, ""},
                  true,
                  eSD,
                  false,
                  65535,
                  {{1, 1008}, {65535, 1008 + 65534}}},
        EntryCase{"packed QD on 200 cylinders is cut after halving",
                  0x01,
                  {1, 1, 201, 0x02, ""},
                  true,
                  eQD,
                  true,
                  65535,
                  {{65535, 1008 + 2 * 65534}}},
        EntryCase{"undefined density code",
                  0x01,
                  {1, 1, 2, 0x03, ""},
                  true,
                  eInvalidDensity,
                  false,
                  1008,
                  {}},
        EntryCase{"drive 8", 0x80, {8, 3, 4, 0x00, ""}, true, eSD, false, 1008, {{1, 3024}}},
        EntryCase{
            "drive 9 is never active", 0xFF, {9, 1, 2, 0x01, ""}, false, eDD, false, 1008, {}},
        EntryCase{
            "drive 0 is never active", 0xFF, {0, 1, 2, 0x01, ""}, false, eDD, false, 1008, {}},
        EntryCase{"end equal to start", 0x01, {1, 5, 5, 0x01, ""}, true, eDD, false, 0, {}},
        EntryCase{
            "end below start has no sectors", 0x01, {1, 5, 3, 0x00, ""}, true, eSD, false, 0, {}},
        EntryCase{"packed QD with end below start",
                  0x01,
                  {1, 300, 2, 0x02, ""},
                  true,
                  eQD,
                  true,
                  0,
                  {}}));

TEST(ChsTablePartitionNumber, OnlyOneToFifteenAreValid) {
    ChsTable table = Geometry1008();
    table.driveBits = 0xFF;
    for (unsigned i = 0; i < 15; i++) {
        // All entries are on drive 1, which is enabled, so partition 15 can only be inactive if
        // its number is refused.
        table.entries.push_back({1, i, i + 1, 0x01, ""});
    }
    const Bytes data = MakeChsTable(table);
    ChsPartitionTable model;
    ASSERT_TRUE(model.ParseTableSector(data.data()));
    EXPECT_EQ(model.GetMaxPartitions(), 15u);
    EXPECT_FALSE(model.IsValidPartitionNumber(0));
    EXPECT_FALSE(model.IsPartitionActive(0));
    EXPECT_TRUE(model.IsPartitionActive(15));
    // 16 is the first number past the table. The queries must answer it with their empty values
    // and not with bytes from behind the last entry.
    EXPECT_FALSE(model.IsValidPartitionNumber(16));
    EXPECT_FALSE(model.IsPartitionActive(16));
    EXPECT_EQ(model.GetNumberOfPartitionSectors(16), 0u);
    EXPECT_EQ(model.GetPartitionDensity(16), eInvalidDensity);
}

// The raw bytes of a name field and the name that should come out of them.
struct NameCase {
    const char* what;
    Bytes stored; // the 8 bytes of the name field
    std::string name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.what;
}

class ChsTableName : public ::testing::TestWithParam<NameCase> {};

// The parsed name shows in the listing and is written back closed up and 0-padded.
TEST_P(ChsTableName, KeepsPrintableSevenBitCharacters) {
    const NameCase& c = GetParam();
    constexpr unsigned p = 3;
    ChsTable table = Geometry1008();
    table.entries.resize(p);
    Bytes data = MakeChsTable(table);
    // The bytes are put in after the table is made, so that control characters and bit 7 reach the
    // parser unchanged.
    std::copy(c.stored.begin(), c.stored.end(), data.begin() + kNamesOffset + kNameSize * (p - 1));

    ChsPartitionTable model;
    ASSERT_TRUE(model.ParseTableSector(data.data()));
    // The default entry has drive 0 and no cylinders, hence the dashes and zeros. Everything
    // behind the sector count is the name, so a blank left at its end would fail the comparison.
    EXPECT_EQ(ListingLine(Listing(model), "  3  "),
              "  3  no     ---     0     0 SD        0 " + c.name + "\n")
        << c.what;

    Bytes expected(kNameSize, 0);
    std::copy(c.name.begin(), c.name.end(), expected.begin());
    const Bytes built = Build(model);
    EXPECT_TRUE(BytesEqual(expected, NameField(built, p))) << c.what;

    // The cleaned name must be stable: parsing and building it a second time changes nothing.
    ChsPartitionTable again;
    ASSERT_TRUE(again.ParseTableSector(built.data()));
    EXPECT_TRUE(BytesEqual(built, Build(again))) << c.what;
}

// Bit 7 is removed before a character is judged: 0xA0 becomes a blank and is trimmed, 0xFB becomes
// an opening brace and is dropped. Blanks are trimmed after the dropping, or the blank ahead of
// 0x1B would survive behind AB. Blanks at the front or between characters stay.
INSTANTIATE_TEST_SUITE_P(
    ChsTable, ChsTableName,
    ::testing::Values(
        NameCase{"blank padded", {'G', 'A', 'M', 'E', 'S', ' ', ' ', ' '}, "GAMES"},
        NameCase{"bit 7 set", {'G' | 0x80, 'A' | 0x80, 'M', 'E', 'S' | 0x80, 0xA0, 0, 0}, "GAMES"},
        NameCase{"all eight characters", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, "ABCDEFGH"},
        NameCase{"brace, control characters and DEL dropped",
                 {'A', '{', 'B', 0x01, 'C', 0x7F, ' ', 'D'},
                 "ABC D"},
        NameCase{"bar kept, closing brace and tilde dropped",
                 {'|', '}', '~', 'x', 0xFB, 0x9B, 0x00, ' '},
                 "|x"},
        NameCase{"leading blanks kept", {' ', ' ', 'A', 'B', ' ', ' ', ' ', ' '}, "  AB"},
        NameCase{"blanks before a dropped character trimmed",
                 {'A', 'B', ' ', 0x1B, ' ', ' ', 0x00, 0x00},
                 "AB"},
        NameCase{"empty", {0, 0, 0, 0, 0, 0, 0, 0}, ""}));

// A table with one of every kind of entry, some of them with bytes the parser ignores.
ChsTable MixedTable() {
    ChsTable table = Geometry1008();
    table.partitions = 5;
    // Bits 0, 2 and 7 enable drives 1, 3 and 8. Entry 2 is therefore inactive through its drive
    // bit, and entry 4 because there is no drive 9.
    table.driveBits = 0x85;
    table.imageStart = 2;
    table.cylindersPerImage = 2;
    table.optionByte = 0xA5;
    table.entries = {
        {1, 1, 2, 0x01, "GAMES"}, {2, 2, 3, 0x02, "UTIL"},     {3, 3, 103, 0x00, "BIG ONE"},
        {9, 103, 104, 0x82, "X"}, {8, 200, 100, 0x07, "|}~x"},
    };
    return table;
}

TEST(ChsTableBuild, WritesWhatItParsedWithUnusedBytesCleared) {
    Bytes data = MakeChsTable(MixedTable());
    // Bytes 6 and 7 of an entry carry no partition data, and byte 250 lies behind the last name
    // field. All four values must be gone from the built sector.
    data[8 * 2 + 6] = 0x5A; // unused bytes of entry 2
    data[8 * 2 + 7] = 0x5B;
    data[15] = 0x5C; // the byte after the option byte, unused in entry 1
    data[250] = 0x5D;

    // The undefined density code 0x07 of entry 5 stays: 0x00 would make it an SD partition.
    Bytes expected = MakeChsTable(MixedTable());
    const std::vector<std::string> names = {"GAMES", "UTIL", "BIG ONE", "X", "|x"};
    // The name fields are laid out here by hand, in the closed-up form padded with zeros that
    // Build should produce. Fields 6 to 15 have no name and become all zeros.
    for (unsigned p = 1; p <= 15; p++) {
        auto field = expected.begin() + kNamesOffset + kNameSize * (p - 1);
        std::fill(field, field + kNameSize, 0);
        if (p <= names.size()) {
            std::copy(names[p - 1].begin(), names[p - 1].end(), field);
        }
    }

    ChsPartitionTable model;
    ASSERT_TRUE(model.ParseTableSector(data.data()));
    const Bytes built = Build(model);
    EXPECT_TRUE(BytesEqual(expected, built));
    // The option byte lies within the 8 bytes of entry 1, so clearing that entry's unused bytes
    // must leave byte 14 alone.
    EXPECT_EQ(built[14], 0xA5);

    ChsPartitionTable again;
    ASSERT_TRUE(again.ParseTableSector(built.data()));
    EXPECT_TRUE(BytesEqual(built, Build(again)));
}

// Large values in each field show whether one is cut to fewer bits on the way in or out.
TEST(ChsTableBuild, KeepsTheFullWidthOfEveryField) {
    ChsTable table;
    table.cylinders = 65536;
    table.heads = 256;
    table.sectorsPerTrack = 255;
    table.partitions = 15;
    table.driveBits = 0xFF;
    table.imageStart = 255;
    table.cylindersPerImage = 255;
    table.optionByte = 0xFF;
    table.entries = {{0xFF, 0xFFFF, 0xFFFF, 0x82, ""}, {8, 0x1234, 0xFFFE, 0x02, ""}};
    const Bytes data = MakeChsTable(table);

    ChsPartitionTable model;
    ASSERT_TRUE(model.ParseTableSector(data.data()));
    EXPECT_EQ(model.GetSectorsPerCylinder(), 65280u);
    // 256 * 255 = 65280 sectors per cylinder. The products come close to the limit of 32 bits but
    // still fit, so the unsigned arithmetic is exact.
    EXPECT_EQ(model.GetPartitionPhysicalSector(2, 65535), 0x1234u * 65280u + 2 * 65534u);
    // The image space starts at cylinder 255 * 256 = 65280 and has 256 cylinders left, enough for
    // one slot of 255. That slot ends in front of cylinder 65535.
    EXPECT_EQ(model.GetImageInfoSector(model.GetNumberOfImages()), 65535u * 65280u - 1);

    Bytes expected = data;
    // Only the two entries given above have their name fields set to zeros here; the rest of the
    // sector must come back exactly as it was made.
    for (unsigned p = 1; p <= 2; p++) {
        auto field = expected.begin() + kNamesOffset + kNameSize * (p - 1);
        std::fill(field, field + kNameSize, 0);
    }
    EXPECT_TRUE(BytesEqual(expected, Build(model)));
}

TEST(ChsTableListing, PrintsEveryEntry) {
    ChsPartitionTable model;
    const Bytes data = MakeChsTable(MixedTable());
    ASSERT_TRUE(model.ParseTableSector(data.data()));
    EXPECT_EQ(Listing(model), "\n"
                              "Velzo 3.x/4.x CHS partition table:\n"
                              "1024 cylinders 16 heads 63 sectors (1008 sectors per cyl)\n"
                              "Image space: first cylinder: 512  cylinders per slot: 2  total "
                              "slots: 256\n"
                              "partitions: 5 max: 15\n"
                              "option byte: 10100101 drive bits: 10000101\n"
                              "part active drv start   end dns sectors name\n"
                              "  1  yes    D1:     1     2 DD     1008 GAMES\n"
                              "  2  no     D2:     2     3 qd      504 UTIL\n"
                              "  3  yes    D3:     3   103 SD    65535 BIG ONE\n"
                              "  4  no     ---   103   104 QD     1008 X\n"
                              "  5  yes    D8:   200   100 ??        0 |x\n"
                              "  6  no     ---     0     0 SD        0 \n"
                              "  7  no     ---     0     0 SD        0 \n"
                              "  8  no     ---     0     0 SD        0 \n"
                              "  9  no     ---     0     0 SD        0 \n"
                              " 10  no     ---     0     0 SD        0 \n"
                              " 11  no     ---     0     0 SD        0 \n"
                              " 12  no     ---     0     0 SD        0 \n"
                              " 13  no     ---     0     0 SD        0 \n"
                              " 14  no     ---     0     0 SD        0 \n"
                              " 15  no     ---     0     0 SD        0 \n");
}

} // namespace
