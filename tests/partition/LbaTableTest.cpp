/*
 * Checks the LBA partition table model in both directions: bytes made by MakeLbaTable are parsed
 * into entries, and entries are built back into bytes. ParseAll feeds sector 0 first, because it
 * tells the model how many further sectors belong to the table, and then the others by number;
 * BuildAll writes the same set out again. Parameterized suites cover headers, refused headers and
 * single entries, while plain tests cover the 32-bit limit, multi-sector tables, unused bits and
 * full listings. Printed output is captured from stdout and compared as text, so column widths are
 * checked too.
 */
#include "partition/LbaPartitionTable.h"

#include "support/Bytes.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// GoogleTest allows one stdout capture at a time, so this must not be called while another capture
// is running.
std::string Listing(LbaPartitionTable& model) {
    testing::internal::CaptureStdout();
    model.PrintPartitionTable();
    return testing::internal::GetCapturedStdout();
}

// The header lines of a listing, up to the column titles.
std::string ListingHeader(const std::string& listing) {
    // Without the column titles find returns npos, and the whole listing counts as header.
    return listing.substr(0, listing.find("part flags"));
}

// The rows of a listing, after the column titles.
std::string ListingRows(const std::string& listing) {
    // Here npos would be the start position, not the length, so a listing without column titles
    // throws std::out_of_range.
    return listing.substr(listing.find("part flags"));
}

// Parses sector 0 and every further table sector.
::testing::AssertionResult ParseAll(LbaPartitionTable& model, const std::vector<Bytes>& sectors) {
    if (!model.ParseTableSector(sectors[0].data())) {
        return ::testing::AssertionFailure() << "table sector refused";
    }
    // The announced count leaves out the table sector itself, hence the + 1. A mismatch stops
    // here, since the loop below would otherwise offer sectors the model does not expect or leave
    // some of its entries unread.
    if (model.GetNumberOfEntrySectors() + 1 != sectors.size()) {
        return ::testing::AssertionFailure()
               << model.GetNumberOfEntrySectors() << " further table sectors announced";
    }
    for (unsigned k = 1; k < sectors.size(); k++) {
        if (!model.ParseEntrySector(k, sectors[k].data())) {
            return ::testing::AssertionFailure() << "entry sector " << k << " refused";
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<Bytes> BuildAll(LbaPartitionTable& model) {
    // The 0xEE filling exposes bytes that a build leaves untouched: unused bytes have to be
    // written as zero, not skipped.
    std::vector<Bytes> sectors(model.GetNumberOfEntrySectors() + 1, Bytes(256, 0xEE));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(model.BuildTableSector(sectors[0].data()));
    for (unsigned k = 1; k < sectors.size(); k++) {
        EXPECT_TRUE(model.BuildEntrySector(k, sectors[k].data()));
    }
    return sectors;
}

// maxPartitions follows from the number n of further sectors as 15 + 16 * n: 15 for none, 31 for
// one, 47 for two and 255 for fifteen.
struct HeaderCase {
    const char* what;
    LbaTable table;
    unsigned maxPartitions;
    const char* header; // the listing up to the column titles
    Bytes written;      // bytes 0-15 of the table sector written back
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// HeaderCase. Without it a failing parameter would be shown as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.what;
}

class LbaTableHeader : public ::testing::TestWithParam<HeaderCase> {};

// Each case makes a full round trip: parse, list, build, parse the built sectors in a second model
// and list again. ParseAll is asserted, since the later checks mean nothing on a model that
// refused its table.
TEST_P(LbaTableHeader, ParsesListsAndWritesTheCurrentForm) {
    const HeaderCase& c = GetParam();
    LbaPartitionTable model;
    ASSERT_TRUE(ParseAll(model, MakeLbaTable(c.table))) << c.what;
    EXPECT_EQ(model.GetMaxPartitions(), c.maxPartitions) << c.what;
    EXPECT_TRUE(model.IsValidPartitionNumber(c.maxPartitions)) << c.what;
    EXPECT_FALSE(model.IsValidPartitionNumber(c.maxPartitions + 1)) << c.what;
    EXPECT_FALSE(model.IsValidPartitionNumber(0)) << c.what;
    EXPECT_EQ(ListingHeader(Listing(model)), c.header) << c.what;

    // A table read in the version-0.9 form is also written in the current form, with 0x09 as its
    // version byte.
    const std::vector<Bytes> built = BuildAll(model);
    EXPECT_TRUE(BytesEqual(c.written, Bytes(built[0].begin(), built[0].begin() + 16))) << c.what;

    LbaPartitionTable again;
    ASSERT_TRUE(ParseAll(again, built)) << c.what;
    // Equal listings show that the change of form loses nothing visible: an old table still lists
    // as V0.9 after being rewritten.
    EXPECT_EQ(Listing(again), Listing(model)) << c.what;
}

// The four bytes of 0x12345678 all differ, so a wrong byte order shows up in the listing as well
// as in the written bytes. Partition count, boot number and option byte also differ from each
// other, which exposes swapped fields. The old-form cases pass version 0 and still expect V0.9.
LbaTable Header(bool oldHeader, unsigned version, unsigned entrySectors) {
    LbaTable table;
    table.totalSectors = 0x12345678;
    table.oldHeader = oldHeader;
    table.version = version;
    table.entrySectors = entrySectors;
    table.partitions = 7;
    table.boot = 4;
    table.optionByte = 0x81;
    return table;
}

// Written header layout: bytes 0-3 total sectors, low byte first; 4-6 the marker 0xCC 0xC2 0xC1; 7
// version; 8 number of further sectors; 9 partitions; 10 boot partition; 11 option byte; 12-15
// zero. The version byte splits into two nibbles printed in decimal, so 0x2F lists as V2.15, and
// the option byte prints in binary, 0x81 as 10000001.
INSTANTIATE_TEST_SUITE_P(
    LbaTable, LbaTableHeader,
    ::testing::Values(
        HeaderCase{"current form",
                   Header(false, 0x10, 0),
                   15,
                   "\nVelzo SDX LBA partition table V1.0:\n"
                   "total LBA sectors: 305419896\n"
                   "partitions: 7 max: 15 boot: 4\n"
                   "option byte: 10000001\n",
                   {0x78, 0x56, 0x34, 0x12, 0xCC, 0xC2, 0xC1, 0x10, 0, 7, 4, 0x81, 0, 0, 0, 0}},
        HeaderCase{"current form, one further sector",
                   Header(false, 0x2F, 1),
                   31,
                   "\nVelzo SDX LBA partition table V2.15:\n"
                   "total LBA sectors: 305419896\n"
                   "partitions: 7 max: 31 boot: 4\n"
                   "option byte: 10000001\n",
                   {0x78, 0x56, 0x34, 0x12, 0xCC, 0xC2, 0xC1, 0x2F, 1, 7, 4, 0x81, 0, 0, 0, 0}},
        HeaderCase{"current form, fifteen further sectors",
                   Header(false, 0x10, 15),
                   255,
                   "\nVelzo SDX LBA partition table V1.0:\n"
                   "total LBA sectors: 305419896\n"
                   "partitions: 7 max: 255 boot: 4\n"
                   "option byte: 10000001\n",
                   {0x78, 0x56, 0x34, 0x12, 0xCC, 0xC2, 0xC1, 0x10, 15, 7, 4, 0x81, 0, 0, 0, 0}},
        HeaderCase{"version-0.9 form",
                   Header(true, 0, 0),
                   15,
                   "\nVelzo SDX LBA partition table V0.9:\n"
                   "total LBA sectors: 305419896\n"
                   "partitions: 7 max: 15 boot: 4\n"
                   "option byte: 10000001\n",
                   {0x78, 0x56, 0x34, 0x12, 0xCC, 0xC2, 0xC1, 0x09, 0, 7, 4, 0x81, 0, 0, 0, 0}},
        HeaderCase{"version-0.9 form, two further sectors",
                   Header(true, 0, 2),
                   47,
                   "\nVelzo SDX LBA partition table V0.9:\n"
                   "total LBA sectors: 305419896\n"
                   "partitions: 7 max: 47 boot: 4\n"
                   "option byte: 10000001\n",
                   {0x78, 0x56, 0x34, 0x12, 0xCC, 0xC2, 0xC1, 0x09, 2, 7, 4, 0x81, 0, 0, 0, 0}}));

// One byte of an otherwise acceptable table sector is replaced: value is stored at offset.
struct RefusedCase {
    const char* what;
    unsigned offset;
    unsigned char value;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.what;
}

class LbaTableRefused : public ::testing::TestWithParam<RefusedCase> {};

// The table holds an active partition 1, so the checks below would notice if entries were taken
// over before the header was refused. A refused table has to leave a model with no partitions,
// which cannot be built into a sector either.
TEST_P(LbaTableRefused, LeavesNoEntries) {
    const RefusedCase& c = GetParam();
    LbaTable table;
    table.entries = {{2, 100, 0x01, 0x01, 1}};
    Bytes data = MakeLbaTable(table)[0];
    data[c.offset] = c.value;

    LbaPartitionTable model;
    EXPECT_FALSE(model.ParseTableSector(data.data())) << c.what;
    EXPECT_EQ(model.GetMaxPartitions(), 0u) << c.what;
    EXPECT_FALSE(model.IsValidPartitionNumber(1)) << c.what;
    EXPECT_FALSE(model.IsPartitionActive(1)) << c.what;
    EXPECT_EQ(model.GetNumberOfEntrySectors(), 0u) << c.what;
    Bytes out(256, 0);
    EXPECT_FALSE(model.BuildTableSector(out.data())) << c.what;
    // Number 0 is the table sector, and a refused table has announced no further ones, so there is
    // nothing this call could fill.
    EXPECT_FALSE(model.ParseEntrySector(0, data.data())) << c.what;
}

// Offset 8 counts the further sectors, and 15 is the most that is accepted: 16 would mean 15 + 16
// * 16 = 271 partitions, more than the one-byte partition count in the header can hold. The other
// two cases each spoil one byte of the marker at offsets 4 to 6, the last and the first, which is
// enough for a refusal.
INSTANTIATE_TEST_SUITE_P(LbaTable, LbaTableRefused,
                         ::testing::Values(RefusedCase{"sixteen further sectors", 8, 16},
                                           RefusedCase{"255 further sectors", 8, 255},
                                           RefusedCase{"marker incomplete", 6, 0xC0},
                                           RefusedCase{"neither form", 4, 0x11}));

// A plain TEST may share its name with the fixture above, because the parameterized suite is
// registered with the prefix LbaTable/ and so counts as a different suite. The count of further
// sectors sits at offset 8 in the old form too.
TEST(LbaTableRefused, SixteenFurtherSectorsInTheOldFormToo) {
    LbaTable table;
    table.oldHeader = true;
    Bytes data = MakeLbaTable(table)[0];
    data[8] = 16;
    LbaPartitionTable model;
    EXPECT_FALSE(model.ParseTableSector(data.data()));
    EXPECT_EQ(model.GetMaxPartitions(), 0u);
}

// stored equals the count field of the entry, except for packed QD, where two physical sectors
// hold one Atari sector and an odd one left over is dropped: 1442 and 1443 both give 721.
struct EntryCase {
    const char* what;
    LbaEntry entry;
    bool active;
    Density density; // as stored; reported only when active
    bool packed;
    unsigned stored; // Atari sectors as stored; 1 .. stored - 1 are usable
    std::vector<std::pair<unsigned, unsigned>> mapping; // sector -> physical sector
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.what;
}

class LbaTableEntry : public ::testing::TestWithParam<EntryCase> {};

// The entry under test is partition 4 of a table parsed from disk, and partition 4 of a
// table filled through SetPartition.
TEST_P(LbaTableEntry, CountsChecksAndMapsItsSectors) {
    const EntryCase& c = GetParam();
    constexpr unsigned p = 4;
    LbaTable table;
    // Three default entries come first, so that a model which mixes up neighbouring entries is
    // caught by the check of partition p - 1.
    table.entries.resize(p - 1);
    table.entries.push_back(c.entry);

    LbaPartitionTable parsed;
    ASSERT_TRUE(ParseAll(parsed, MakeLbaTable(table)));
    LbaPartitionTable set;
    // The argument is the number of further table sectors, so 0 still gives the 15 entries of the
    // table sector.
    ASSERT_TRUE(set.AllocateEntries(0));
    // Flag bit 0 is the active flag and bit 1 the W flag; the other bits have no counterpart in
    // SetPartition.
    EXPECT_TRUE(set.SetPartition(p, c.entry.flags & 1, c.entry.flags & 2, c.entry.drive,
                                 c.entry.start, c.entry.count, c.entry.code));

    for (LbaPartitionTable* model : {&parsed, &set}) {
        const char* how = model == &parsed ? " (parsed)" : " (set)";
        EXPECT_EQ(model->IsPartitionActive(p), c.active) << c.what << how;
        // Sector 0 is stored but not usable, hence one less than stored. The test for zero keeps
        // stored - 1 from wrapping around to the largest unsigned value.
        EXPECT_EQ(model->GetNumberOfPartitionSectors(p), c.active && c.stored ? c.stored - 1 : 0)
            << c.what << how;
        EXPECT_EQ(model->GetPartitionDensity(p), c.active ? c.density : eInvalidDensity)
            << c.what << how;
        EXPECT_EQ(model->IsPartitionPackedQD(p), c.active && c.packed) << c.what << how;

        // Whether a sector number is valid depends on the stored size and not on the active flag:
        // the inactive case with only the W flag accepts sector 1 although its partition reports
        // no sectors.
        EXPECT_FALSE(model->IsValidPartitionSectorNumber(p, 0)) << c.what << how;
        EXPECT_EQ(model->IsValidPartitionSectorNumber(p, 1), c.stored > 1) << c.what << how;
        if (c.stored > 1) {
            EXPECT_TRUE(model->IsValidPartitionSectorNumber(p, c.stored - 1)) << c.what << how;
        }
        EXPECT_FALSE(model->IsValidPartitionSectorNumber(p, c.stored)) << c.what << how;
        for (const auto& m : c.mapping) {
            // A plain partition maps sector s to start + s, a packed one to start + 2 * s, the
            // first of its two physical sectors. Start 1444 gives 1444 + 720 = 2164, and packed
            // start 2 gives 2 + 2 * 720 = 1442.
            EXPECT_EQ(model->GetPartitionPhysicalSector(p, m.first), m.second)
                << c.what << how << " sector " << m.first;
        }
        EXPECT_FALSE(model->IsPartitionActive(p - 1)) << c.what << how;
    }
    // Only the rows are compared, because the second model was given entries but no header values.
    EXPECT_EQ(ListingRows(Listing(set)), ListingRows(Listing(parsed))) << c.what;
}

// Density codes are 0x01 for SD, 0x02 for DD, 0x03 for QD and 0x83 for packed QD. Any other code
// here, such as 0x82, gives an invalid density but leaves the partition active and its sectors
// countable. Flags 0xFC set every bit except the two that matter, so the partition stays inactive.
// The last case ends exactly at the limit: 0xFFFFFF00 + 0xFF = 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    LbaTable, LbaTableEntry,
    ::testing::Values(
        EntryCase{
            "packed QD", {2, 1442, 0x83, 0x03, 3}, true, eQD, true, 721, {{1, 4}, {720, 1442}}},
        EntryCase{"packed QD with an odd count",
                  {2, 1443, 0x83, 0x01, 3},
                  true,
                  eQD,
                  true,
                  721,
                  {{720, 1442}}},
        EntryCase{"plain QD",
                  {1444, 721, 0x03, 0x03, 4},
                  true,
                  eQD,
                  false,
                  721,
                  {{1, 1445}, {720, 2164}}},
        EntryCase{"SD", {10, 721, 0x01, 0x01, 1}, true, eSD, false, 721, {{1, 11}}},
        EntryCase{"DD", {10, 721, 0x02, 0x01, 1}, true, eDD, false, 721, {{3, 13}}},
        EntryCase{"zero count", {10, 0, 0x01, 0x01, 1}, true, eSD, false, 0, {}},
        EntryCase{"one sector holds none", {10, 1, 0x01, 0x01, 1}, true, eSD, false, 1, {}},
        EntryCase{"W flag alone", {10, 721, 0x01, 0x02, 1}, false, eSD, false, 721, {}},
        EntryCase{"other flag bits ignored", {10, 721, 0x01, 0xFC, 1}, false, eSD, false, 721, {}},
        EntryCase{"code 0", {10, 721, 0x00, 0x01, 1}, true, eInvalidDensity, false, 721, {}},
        EntryCase{
            "undefined code", {10, 721, 0x82, 0x01, 1}, true, eInvalidDensity, false, 721, {}},
        EntryCase{"last 32-bit sector",
                  {0xFFFFFF00, 0x100, 0x01, 0x01, 1},
                  true,
                  eSD,
                  false,
                  0x100,
                  {{0xFF, 0xFFFFFFFF}}}));

// Sector numbers whose physical sectors would pass the largest 32-bit sector number are
// refused instead of wrapping around to the table at the start of the disk.
TEST(LbaTableEntry, SectorsBeyondThe32BitRangeAreRefused) {
    LbaTable table;
    table.entries = {{0xFFFFFFF0, 0x40, 0x01, 0x01, 1}, {0xFFFFFFF0, 0x40, 0x83, 0x01, 2}};
    LbaPartitionTable model;
    ASSERT_TRUE(ParseAll(model, MakeLbaTable(table)));
    // The count of 0x40 would allow sectors up to 63, but 0xFFFFFFF0 + 15 is already 0xFFFFFFFF.
    // Sector 16 would wrap around to 0 and sector 31 to 15.
    EXPECT_TRUE(model.IsValidPartitionSectorNumber(1, 15));
    EXPECT_EQ(model.GetPartitionPhysicalSector(1, 15), 0xFFFFFFFFu);
    EXPECT_FALSE(model.IsValidPartitionSectorNumber(1, 16));
    EXPECT_FALSE(model.IsValidPartitionSectorNumber(1, 31));

    // A packed sector needs both of its physical sectors in range: sector 7 takes 0xFFFFFFFE and
    // 0xFFFFFFFF, while sector 8 would start at 0xFFFFFFF0 + 16, which wraps to 0.
    EXPECT_TRUE(model.IsValidPartitionSectorNumber(2, 7));
    EXPECT_EQ(model.GetPartitionPhysicalSector(2, 7), 0xFFFFFFFEu);
    EXPECT_FALSE(model.IsValidPartitionSectorNumber(2, 8));
}

// Before AllocateEntries there is no valid number, not even 1. With one further sector the range
// is 1 to 31, so the test tries both ends and the number just outside each.
TEST(LbaTableEntry, SetPartitionRefusesInvalidNumbers) {
    LbaPartitionTable model;
    EXPECT_FALSE(model.SetPartition(1, true, true, 1, 2, 3, 0x01));
    ASSERT_TRUE(model.AllocateEntries(1));
    EXPECT_FALSE(model.SetPartition(0, true, true, 1, 2, 3, 0x01));
    EXPECT_FALSE(model.SetPartition(32, true, true, 1, 2, 3, 0x01));
    EXPECT_TRUE(model.SetPartition(31, true, true, 1, 2, 3, 0x01));
    EXPECT_TRUE(model.IsPartitionActive(31));
}

// Partition p of a table with two further sectors: 15 entries in sector 0, 16 in each other.
LbaEntry Numbered(unsigned p) {
    // Each partition has its own start and count, so an entry that lands in the wrong place is
    // noticed. Odd numbers are SD and even ones packed QD, and the drive stays within 1 to 15.
    return LbaEntry{1000 * p, 10 + p, p % 2 ? 0x01u : 0x83u, 0x01, p % 15 + 1};
}

TEST(LbaTableFurtherSectors, HoldSixteenEntriesEach) {
    LbaTable table;
    table.entrySectors = 2;
    for (unsigned p = 1; p <= 47; p++) {
        table.entries.push_back(Numbered(p));
    }
    const std::vector<Bytes> sectors = MakeLbaTable(table);
    ASSERT_EQ(sectors.size(), 3u);

    LbaPartitionTable model;
    ASSERT_TRUE(ParseAll(model, sectors));
    // Two further sectors were announced, so number 3 is refused even though the data itself is
    // well formed.
    EXPECT_FALSE(model.ParseEntrySector(3, sectors[2].data()));
    // Partition p lies in table sector p / 16 at slot p % 16, slot 0 of sector 0 being the header.
    // These numbers are the first and last entry of each sector: 15 is the last slot of sector 0,
    // 16 the first of sector 1.
    for (unsigned p : {1u, 15u, 16u, 31u, 32u, 47u}) {
        const LbaEntry e = Numbered(p);
        EXPECT_TRUE(model.IsPartitionActive(p)) << p;
        EXPECT_EQ(model.GetPartitionPhysicalSector(p, 1), e.start + (e.code == 0x83 ? 2 : 1)) << p;
        // Partition 15 is SD with a count of 25 and has 24 usable sectors; partition 16 is packed
        // with a count of 26, which makes 13 stored and 12 usable.
        EXPECT_EQ(model.GetNumberOfPartitionSectors(p),
                  (e.code == 0x83 ? e.count / 2 : e.count) - 1)
            << p;
    }

    const std::vector<Bytes> built = BuildAll(model);
    for (unsigned k = 0; k < sectors.size(); k++) {
        EXPECT_TRUE(BytesEqual(sectors[k], built[k])) << "table sector " << k;
    }
    Bytes out(256, 0);
    EXPECT_FALSE(model.BuildEntrySector(3, out.data()));
}

TEST(LbaTableFurtherSectors, FifteenGiveTwoHundredFiftyFiveEntries) {
    LbaTable table;
    table.entrySectors = 15;
    table.entries.resize(255);
    // Index 254 is partition 255, which falls in sector 15, slot 15, at offset 15 * 16 = 240. Its
    // start 7000 is 0x1B58, and the low byte comes first.
    table.entries[254] = {7000, 50, 0x02, 0x03, 15};
    const std::vector<Bytes> sectors = MakeLbaTable(table);
    ASSERT_EQ(sectors[15][240], 0x58); // 7000, the last entry of the last sector

    LbaPartitionTable model;
    ASSERT_TRUE(ParseAll(model, sectors));
    EXPECT_EQ(model.GetMaxPartitions(), 255u);
    EXPECT_TRUE(model.IsPartitionActive(255));
    EXPECT_EQ(model.GetPartitionDensity(255), eDD);
    EXPECT_EQ(model.GetNumberOfPartitionSectors(255), 49u);
    EXPECT_FALSE(model.IsValidPartitionNumber(256));
    EXPECT_FALSE(model.ParseEntrySector(16, sectors[15].data()));

    const std::vector<Bytes> built = BuildAll(model);
    EXPECT_TRUE(BytesEqual(sectors[15], built[15]));
}

// Entries of a further table sector that was never read are empty entries.
TEST(LbaTableFurtherSectors, UnreadSectorsLeaveEmptyEntries) {
    LbaTable table;
    table.entrySectors = 1;
    table.entries = {{2, 100, 0x01, 0x01, 1}};
    LbaPartitionTable model;
    // A model of an earlier table, replaced by parsing.
    ASSERT_TRUE(model.AllocateEntries(1));
    // Every old entry is active and the old table has the same size as the new one, so entries
    // that parsing failed to clear would show up as active partitions 16 to 31.
    for (unsigned p = 1; p <= 31; p++) {
        model.SetPartition(p, true, true, 5, 77, 99, 0x83);
    }
    // Only the table sector is parsed, without ParseAll, so the announced further sector stays
    // unread.
    ASSERT_TRUE(model.ParseTableSector(MakeLbaTable(table)[0].data()));

    EXPECT_EQ(model.GetMaxPartitions(), 31u);
    EXPECT_TRUE(model.IsPartitionActive(1));
    for (unsigned p = 16; p <= 31; p++) {
        EXPECT_FALSE(model.IsPartitionActive(p)) << p;
        EXPECT_FALSE(model.IsValidPartitionSectorNumber(p, 1)) << p;
    }
    const std::string listing = Listing(model);
    EXPECT_NE(listing.find(" 16        ----          0  ??       0\n"
                           " 17        ----          0  ??       0\n"),
              std::string::npos)
        << listing;

    // Building an unread sector succeeds and gives 256 zero bytes, replacing the whole 0xEE
    // filling.
    Bytes sector1(256, 0xEE);
    ASSERT_TRUE(model.BuildEntrySector(1, sector1.data()));
    EXPECT_TRUE(BytesEqual(Bytes(256, 0), sector1));
}

TEST(LbaTableBuild, WritesOnlyTheDefinedBits) {
    LbaTable table;
    table.totalSectors = 5000;
    table.partitions = 6;
    table.boot = 2;
    table.optionByte = 0x3C;
    table.entries = {{2, 100, 0x01, 0x85, 1},  {200, 300, 0x02, 0x02, 2},
                     {600, 60, 0x03, 0xFF, 3}, {700, 99, 0x83, 0x01, 16},
                     {900, 5, 0x00, 0x00, 0},  {950, 5, 0x44, 0x01, 255},
                     {960, 5, 0x55, 0x01, 4},  {970, 5, 0x04, 0x00, 5}};
    std::vector<Bytes> sectors = MakeLbaTable(table);
    // A reference, so the bytes changed below are the ones that ParseAll reads.
    Bytes& data = sectors[0];
    for (unsigned offset = 12; offset < 16; offset++) {
        data[offset] = 0xA0; // unused header bytes
    }
    // An entry takes 16 bytes and uses the first 11: start, count, density code, flags and drive.
    // Entry 1 follows the header at offset 16, so its unused bytes are 27 to 31.
    for (unsigned offset = 16 + 11; offset < 32; offset++) {
        data[offset] = 0xB0; // unused bytes of entry 1
    }

    LbaPartitionTable model;
    ASSERT_TRUE(ParseAll(model, sectors));
    const std::vector<Bytes> built = BuildAll(model);

    // The undefined density codes 0x44, 0x55 and 0x04 stay as they were: 0x00 would make
    // a partition of no density out of them.
    table.entries[0].flags = 0x01;
    // Only flag bits 0 and 1 are written back, which turns 0x85 into 0x01 and 0xFF into 0x03.
    // Drive numbers 16 and 255 return unchanged, although no drive is listed for such values.
    table.entries[2].flags = 0x03;
    EXPECT_TRUE(BytesEqual(MakeLbaTable(table)[0], built[0]));
}

// Even a table full of large active partitions must not switch on image space.
TEST(LbaTableImageSpace, IsNeverEnabled) {
    LbaTable table;
    table.entries.resize(15, LbaEntry{4000, 100000, 0x01, 0x03, 1});
    LbaPartitionTable model;
    ASSERT_TRUE(ParseAll(model, MakeLbaTable(table)));
    ASSERT_TRUE(model.IsPartitionActive(15));
    EXPECT_FALSE(model.ImageSpaceEnabled());
    EXPECT_EQ(model.GetNumberOfImages(), 0u);
    EXPECT_EQ(model.GetNumberOfImageSectors(), 0u);
    // The range check on image sector numbers works although there are no images: 0 is refused and
    // 1040 is the last number accepted.
    EXPECT_FALSE(model.IsValidImageSectorNumber(0));
    EXPECT_TRUE(model.IsValidImageSectorNumber(1040));
    EXPECT_FALSE(model.IsValidImageSectorNumber(1041));
}

// The table that prepares an empty disk, filled as the default-table builder does.
TEST(LbaTableListing, DefaultTable) {
    LbaPartitionTable model;
    // The total is set before AllocateEntries and still has to appear in the listing, so
    // allocating must not reset it.
    model.SetTotalSectors(1000000);
    ASSERT_TRUE(model.AllocateEntries(1));
    model.SetVersion(0x10);
    // The two partitions lie back to back: the first takes physical sectors 2 to 1443, and the
    // second starts at 1444.
    ASSERT_TRUE(model.SetPartition(1, true, true, 3, 2, 1442, 0x83));
    ASSERT_TRUE(model.SetPartition(2, true, true, 4, 1444, 721, 0x03));
    for (unsigned p = 3; p <= 31; p++) {
        ASSERT_TRUE(model.SetPartition(p, false, false, 0, 0, 0, 0));
    }
    model.SetOptionByte(0);
    model.SetNumberOfPartitions(2);
    // Boot partition 3 is an empty entry beyond the partition count of 2. The model keeps the
    // number as given and does not check it against the count.
    model.SetBootPartition(3);

    // The sectors column shows the stored size including sector 0, so both partitions list 721
    // while only 720 are usable. Packed QD appears as qd, and for it the count of 1442 is already
    // halved.
    const std::string expected = "\n"
                                 "Velzo SDX LBA partition table V1.0:\n"
                                 "total LBA sectors: 1000000\n"
                                 "partitions: 2 max: 31 boot: 3\n"
                                 "option byte: 00000000\n"
                                 "part flags drv       start dns sectors\n"
                                 "  1  A W   D3:           2  qd     721\n"
                                 "  2  A W   D4:        1444  QD     721\n"
                                 "  3        ----          0  ??       0\n"
                                 "  4        ----          0  ??       0\n"
                                 "  5        ----          0  ??       0\n"
                                 "  6        ----          0  ??       0\n"
                                 "  7        ----          0  ??       0\n"
                                 "  8        ----          0  ??       0\n"
                                 "  9        ----          0  ??       0\n"
                                 " 10        ----          0  ??       0\n"
                                 " 11        ----          0  ??       0\n"
                                 " 12        ----          0  ??       0\n"
                                 " 13        ----          0  ??       0\n"
                                 " 14        ----          0  ??       0\n"
                                 " 15        ----          0  ??       0\n"
                                 " 16        ----          0  ??       0\n"
                                 " 17        ----          0  ??       0\n"
                                 " 18        ----          0  ??       0\n"
                                 " 19        ----          0  ??       0\n"
                                 " 20        ----          0  ??       0\n"
                                 " 21        ----          0  ??       0\n"
                                 " 22        ----          0  ??       0\n"
                                 " 23        ----          0  ??       0\n"
                                 " 24        ----          0  ??       0\n"
                                 " 25        ----          0  ??       0\n"
                                 " 26        ----          0  ??       0\n"
                                 " 27        ----          0  ??       0\n"
                                 " 28        ----          0  ??       0\n"
                                 " 29        ----          0  ??       0\n"
                                 " 30        ----          0  ??       0\n"
                                 " 31        ----          0  ??       0\n";
    EXPECT_EQ(Listing(model), expected);

    // Written and read back, it is the same table.
    const std::vector<Bytes> built = BuildAll(model);
    // 1000000 is 0x000F4240, stored low byte first as 0x40 0x42 0x0F 0x00. After the version come
    // one further sector, two partitions and boot partition 3.
    Bytes header = {0x40, 0x42, 0x0F, 0x00, 0xCC, 0xC2, 0xC1, 0x10, 1, 2, 3, 0, 0, 0, 0, 0};
    EXPECT_TRUE(BytesEqual(header, Bytes(built[0].begin(), built[0].begin() + 16)));
    LbaPartitionTable again;
    ASSERT_TRUE(ParseAll(again, built));
    EXPECT_EQ(Listing(again), expected);
}

TEST(LbaTableListing, OldFormWithEveryKindOfEntry) {
    LbaTable table;
    table.oldHeader = true;
    table.totalSectors = 123456;
    table.partitions = 4;
    table.boot = 1;
    table.optionByte = 0x81;
    // The entries probe the edges of each column: drives 0 and 16 list as ---- while 15 is still
    // named, a start of 3000000000 must print as unsigned, and flags 0xFD have bit 0 but not bit
    // 1, so only A appears.
    table.entries = {{100, 1443, 0x83, 0x01, 1},
                     {2000, 0, 0x01, 0x02, 15},
                     {3000000000u, 720, 0x02, 0x03, 16},
                     {5, 99999, 0x44, 0xFD, 0},
                     {7, 10, 0x03, 0x00, 4}};
    LbaPartitionTable model;
    ASSERT_TRUE(ParseAll(model, MakeLbaTable(table)));
    // Rows show density and size for inactive entries too, as partition 5 does, unlike
    // GetPartitionDensity and GetNumberOfPartitionSectors, which report an invalid density and 0
    // for them.
    EXPECT_EQ(Listing(model), "\n"
                              "Velzo SDX LBA partition table V0.9:\n"
                              "total LBA sectors: 123456\n"
                              "partitions: 4 max: 15 boot: 1\n"
                              "option byte: 10000001\n"
                              "part flags drv       start dns sectors\n"
                              "  1  A     D1:         100  qd     721\n"
                              "  2    W   D15:       2000  SD       0\n"
                              "  3  A W   ----  3000000000  DD     720\n"
                              "  4  A     ----          5  ??   99999\n"
                              "  5        D4:           7  QD      10\n"
                              "  6        ----          0  ??       0\n"
                              "  7        ----          0  ??       0\n"
                              "  8        ----          0  ??       0\n"
                              "  9        ----          0  ??       0\n"
                              " 10        ----          0  ??       0\n"
                              " 11        ----          0  ??       0\n"
                              " 12        ----          0  ??       0\n"
                              " 13        ----          0  ??       0\n"
                              " 14        ----          0  ??       0\n"
                              " 15        ----          0  ??       0\n");
}

} // namespace
