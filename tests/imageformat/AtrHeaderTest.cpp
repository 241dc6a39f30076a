/*
 * Checks the 16-byte ATR header in both directions, writing and reading. The write cases compare
 * the bytes on disk with a hand-written header, then grow the file to its declared size and let
 * the reader recover the sector count and density. The read cases build a file in memory from a
 * header and a separately chosen amount of data, so the two can disagree, and expect either a
 * decoded result or one exact error message. Every test works in its own temporary directory and
 * closes its stream before the file is read back or removed.
 */
#include "common/ErrorObject.h"
#include "imageformat/AtrUtils.h"
#include "support/Assertions.h"
#include "support/Bytes.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// A 16-byte header with the paragraph count split as the format stores it.
Bytes Header(uint32_t paragraphs, unsigned sectorSize, unsigned char magic2 = 0x02) {
    Bytes h(16, 0);
    h[0] = 0x96;
    h[1] = magic2;
    // The count is stored in two halves around the sector size: low 16 bits in bytes 2 and 3, high
    // 16 bits in bytes 6 and 7. A count of 0x08000000 therefore leaves bytes 2, 3 and 6 zero and
    // puts 8 in byte 7.
    h[2] = paragraphs & 0xFF;
    h[3] = (paragraphs >> 8) & 0xFF;
    h[4] = sectorSize & 0xFF;
    h[5] = (sectorSize >> 8) & 0xFF;
    h[6] = (paragraphs >> 16) & 0xFF;
    h[7] = (paragraphs >> 24) & 0xFF;
    return h;
}

// The length must not exceed the size of the bytes, since nothing here checks it.
Bytes Prefix(const Bytes& bytes, size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + long(length));
}

// The data size is independent of the paragraph count in the header, which is how the truncated
// and overlong files are made. The header is taken by value, so the caller's copy keeps its 16
// bytes.
Bytes WithData(Bytes header, size_t dataBytes) {
    header.resize(header.size() + dataBytes, 0x5A);
    return header;
}

struct WriteCase {
    unsigned sectors;
    Density density;
    Bytes header;
};

// GoogleTest finds this by argument-dependent lookup and shows its text for a failing case, as
// these cases have no names of their own.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.sectors << " sectors of density " << c.density;
}

class AtrHeaderWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(AtrHeaderWrite, WritesTheHeaderAndReadsItBack) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("h.atr");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    WriteAtrHeader(f, c.sectors, c.density);
    std::fclose(f);
    // Compared after the close, because until then the header may still sit in the stream's
    // buffer.
    EXPECT_TRUE(BytesEqual(c.header, ReadFileBytes(path)));

    // Give the header the data it declares (sparse) and read it back.
    uint64_t data = 0;
    for (unsigned i = 1; i <= c.sectors; i++) {
        // Summed sector by sector because the length depends on the sector number: in double
        // density the first three sectors hold 128 bytes and later ones 256, so 4 sectors give 3 *
        // 128 + 256 = 640 bytes.
        data += AtrSectorLength(c.density, i);
    }
    // Without this the strict read below would find a truncated file, as truncation is not allowed
    // there.
    std::filesystem::resize_file(path, 16 + data);
    f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    unsigned sectors = 0;
    Density density = eInvalidDensity;
    // Starts as the layout that is not expected, so a reader that leaves it unset fails the check.
    SectorLayout layout = eFullDdSectors;
    ReadAtrHeader(f, sectors, density, layout, false);
    // The reader must leave the stream at the first data byte.
    EXPECT_EQ(std::ftell(f), 16);
    EXPECT_EQ(layout, eStandardSectors);
    std::fclose(f);
    EXPECT_EQ(sectors, c.sectors);
    EXPECT_EQ(density, c.density);
}

// The count is the data size in 16-byte paragraphs. For 720 sectors of eDD that is (3 * 128 + 717
// * 256) / 16 = 11496 = 0x2CE8, stored as E8 2C. The last case, 65535 * 512 / 16 = 0x1FFFE0, is
// the one that needs byte 6.
INSTANTIATE_TEST_SUITE_P(
    AtrHeader, AtrHeaderWrite,
    ::testing::Values(
        WriteCase{720, eSD, {0x96, 0x02, 0x80, 0x16, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        WriteCase{1040, eSD, {0x96, 0x02, 0x80, 0x20, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        WriteCase{720, eDD, {0x96, 0x02, 0xE8, 0x2C, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        WriteCase{3, eDD, {0x96, 0x02, 0x18, 0x00, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        WriteCase{4, eDD, {0x96, 0x02, 0x28, 0x00, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        WriteCase{65535, eQD, {0x96, 0x02, 0xE0, 0xFF, 0x00, 2, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));

// EXPECT_DEATH runs the call in a child process, so the test program survives the stop.
TEST(AtrHeaderDeathTest, NullStreamStops) {
    unsigned sectors = 0;
    Density density = eInvalidDensity;
    SectorLayout layout = eStandardSectors;
    EXPECT_DEATH(WriteAtrHeader(nullptr, 1, eSD), AssertionReport("f"));
    EXPECT_DEATH(ReadAtrHeader(nullptr, sectors, density, layout, false), AssertionReport("f"));
}

TEST(AtrHeaderWriteErrors, RefusesCountsOutsideOneTo65535AndFailedWrites) {
    TempDir dir;
    const std::string path = dir.File("h.atr");
    // The values just outside the range; 65535 itself is accepted in the write cases above.
    for (unsigned sectors : {0u, 65536u}) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        try {
            WriteAtrHeader(f, sectors, eSD);
            ADD_FAILURE() << sectors << " sectors accepted";
        } catch (const ErrorObject& e) {
            EXPECT_STREQ(e.GetErrorMessage(), "illegal number of sectors");
        }
        std::fclose(f);
        // An empty file shows that the count is refused before any byte is written.
        EXPECT_EQ(ReadFileBytes(path).size(), 0u);
    }
    // A stream that cannot be written.
    FILE* f = std::fopen(path.c_str(), "rb");
    // The file exists, empty, from the loop above, so opening it for reading succeeds and the
    // write is what fails.
    ASSERT_TRUE(f);
    try {
        WriteAtrHeader(f, 720, eSD);
        ADD_FAILURE() << "write to a read-only stream accepted";
    } catch (const ErrorObject& e) {
        EXPECT_STREQ(e.GetErrorMessage(), "error writing ATR header");
    }
    std::fclose(f);
}

struct ReadCase {
    const char* label;
    Bytes file;
    bool allowTruncated;
    unsigned sectors;  // expected on success
    Density density;   // expected on success
    // When this is set, the expected sectors, density and layout are not compared.
    const char* error; // expected message, or null
    SectorLayout layout = eStandardSectors;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.label;
}

class AtrHeaderRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AtrHeaderRead, ChecksTheHeaderAgainstTheFile) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("in.atr");
    WriteFileBytes(path, c.file);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    unsigned sectors = 0;
    Density density = eInvalidDensity;
    // Starts as the opposite of the expected layout, so a value the reader never set cannot pass
    // by chance.
    SectorLayout layout = c.layout == eStandardSectors ? eFullDdSectors : eStandardSectors;
    // Checks inside use EXPECT and ADD_FAILURE, which do not return, so the stream is closed on
    // every path.
    try {
        ReadAtrHeader(f, sectors, density, layout, c.allowTruncated);
        if (c.error) {
            ADD_FAILURE() << "accepted, expected \"" << c.error << "\"";
        } else {
            EXPECT_EQ(sectors, c.sectors);
            EXPECT_EQ(density, c.density);
            EXPECT_EQ(layout, c.layout);
            EXPECT_EQ(std::ftell(f), 16);
        }
    } catch (const ErrorObject& e) {
        if (c.error) {
            EXPECT_STREQ(e.GetErrorMessage(), c.error);
        } else {
            ADD_FAILURE() << "refused: " << e.GetErrorMessage();
        }
    }
    std::fclose(f);
}

// With truncation allowed, the count comes from the data present, rounded down: 50000 / 128 gives
// 390 sectors, and 1000 / 256 gives 3 full ones. Data beyond the declared size is ignored: 64
// paragraphs are 1024 bytes, hence 8 sectors although 3000 bytes follow. For 256-byte sectors the
// size picks the layout: 640 is 3 * 128 + 256, so standard, while 512 fits no such sum and means
// two full sectors. The limit lies between 0x07FFFFFF paragraphs, 2^31 - 16 bytes, and 0x08000000,
// exactly 2^31.
INSTANTIATE_TEST_SUITE_P(
    AtrHeader, AtrHeaderRead,
    ::testing::Values(
        ReadCase{"FifteenBytes", Prefix(Header(8, 128), 15), false, 0, eSD,
                 "error reading ATR-header"},
        ReadCase{"WrongMagic", WithData(Header(8, 128, 0x03), 128), false, 0, eSD,
                 "not an ATR-Image"},
        ReadCase{"NothingDeclared", Header(0, 128), false, 0, eSD, "illegal ATR image"},
        ReadCase{"SectorSize1024", WithData(Header(64, 1024), 1024), false, 0, eSD,
                 "illegal ATR image"},
        ReadCase{"Truncated", WithData(Header(92160 / 16, 128), 50000), false, 0, eSD,
                 "truncated ATR file"},
        ReadCase{"TruncatedAllowed", WithData(Header(92160 / 16, 128), 50000), true, 390, eSD,
                 nullptr},
        ReadCase{"TruncatedBelowOneSector", WithData(Header(8, 128), 100), true, 0, eSD,
                 "illegal ATR image"},
        ReadCase{"Dd640Bytes", WithData(Header(40, 256), 640), false, 4, eDD, nullptr},
        ReadCase{"Dd384Bytes", WithData(Header(24, 256), 384), false, 3, eDD, nullptr},
        ReadCase{"Dd256Bytes", WithData(Header(16, 256), 256), false, 2, eDD, nullptr},
        ReadCase{"Dd720", WithData(Header(183936 / 16, 256), 183936), false, 720, eDD, nullptr},
        // A multiple of 256 that is no standard size: every sector stored in 256 bytes.
        ReadCase{"Dd512BytesFullSectors", WithData(Header(32, 256), 512), false, 2, eDD, nullptr,
                 eFullDdSectors},
        ReadCase{"Dd720FullSectors", WithData(Header(184320 / 16, 256), 184320), false, 720, eDD,
                 nullptr, eFullDdSectors},
        ReadCase{"DdFullSectorsTruncatedAllowed", WithData(Header(184320 / 16, 256), 1000), true, 3,
                 eDD, nullptr, eFullDdSectors},
        ReadCase{"SdMultipleOf256", WithData(Header(32, 128), 512), false, 4, eSD, nullptr},
        ReadCase{"Qd720", WithData(Header(368640 / 16, 512), 368640), false, 720, eQD, nullptr},
        ReadCase{"LongerThanDeclared", WithData(Header(64, 128), 3000), false, 8, eSD, nullptr},
        ReadCase{"PartSectorRoundedDown", WithData(Header(13, 128), 208), false, 1, eSD, nullptr},
        // Data sizes from 2^31 bytes on are refused, truncation allowed or not.
        ReadCase{"Declared2To31", WithData(Header(0x08000000, 128), 1280), false, 0, eSD,
                 "illegal ATR image"},
        ReadCase{"Declared2To31Allowed", WithData(Header(0x08000000, 128), 1280), true, 0, eSD,
                 "illegal ATR image"},
        ReadCase{"DeclaredAllOnesAllowed", WithData(Header(0xFFFFFFFF, 256), 1280), true, 0, eSD,
                 "illegal ATR image"},
        ReadCase{"JustBelow2To31", WithData(Header(0x07FFFFFF, 128), 1280), false, 0, eSD,
                 "truncated ATR file"},
        ReadCase{"JustBelow2To31Allowed", WithData(Header(0x07FFFFFF, 128), 1280), true, 10, eSD,
                 nullptr}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.label); });

} // namespace
