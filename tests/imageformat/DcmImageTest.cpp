// Decoding DCM archives built record by record: every record kind, passes, densities,
// and the archives that must be refused.

#include "imageformat/DcmImage.h"
#include "common/ErrorObject.h"
#include "support/Bytes.h"
#include "support/ImageBuilders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Builds small archives in memory, passes them to DecodeDcm and compares either the disk that
// comes back or the text of the ErrorObject it throws. One table holds archives that decode, with
// the sectors expected from them; the other holds archives that are refused, with their messages.
// Small byte helpers assemble record data and expected sectors, so a row states its result without
// help from the decoder. Two separate tests cover the wrap of the pass number and a cut at each
// shorter length.
constexpr unsigned char kSD = 0x00;
// The density sits in the bits 0x60 of a pass byte, beside the pass number in the low five bits
// and 0x80 on the last pass. So 0xC2 is a last pass in enhanced density with number 2. Both
// density bits together, as in 0xE1, are refused.
constexpr unsigned char kDD = 0x20;
constexpr unsigned char kED = 0x40;

// A sector of distinct bytes, different for every seed.
Bytes Pattern(unsigned size, unsigned seed) {
    Bytes b(size);
    for (unsigned i = 0; i < size; i++) {
        // The step 7 is odd, so values do not repeat within 256 bytes and a shifted or reversed
        // copy shows up. Seed 1 starts 32, 39, 46. A larger size continues the same sequence,
        // which makes kP1 the first half of kD1.
        b[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
    }
    return b;
}

// Overwrites in place and never grows the result, so at plus the length of bytes must stay within
// b. With(kP1, 125, {7, 8, 9}) replaces exactly the last three of 128 bytes.
Bytes With(Bytes b, unsigned at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
}

// The first argument is taken by value, so joining onto a shared constant such as kP1 leaves the
// constant as it was.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the sector that a 0x41 record stands for, since that record stores its bytes last first.
Bytes Reversed(const Bytes& b) {
    return Bytes(b.rbegin(), b.rend());
}

// The caller keeps size at or below b.size(); a larger one would run past the end of the vector.
Bytes Head(const Bytes& b, unsigned size) {
    return Bytes(b.begin(), b.begin() + size);
}

// The bytes in stored must have the length of that sector, not of the record: in double density
// sectors 1 to 3 are listed with 128 bytes although their records carry 256.
struct DecodeCase {
    const char* label;
    Bytes archive;
    Density density;
    unsigned sectors;
    std::map<unsigned, Bytes> stored; // every other sector is zero
};

// GoogleTest finds this by argument type and prints the label; otherwise it would dump the raw
// bytes of the struct with a failure.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.label;
}

class DcmDecode : public ::testing::TestWithParam<DecodeCase> {};

// Walks the whole disk rather than just the listed sectors, so data decoded to a wrong place fails
// as well. The sector count is asserted first because the loop reads up to the expected count.
TEST_P(DcmDecode, GivesEverySector) {
    const DecodeCase& c = GetParam();
    RCPtr<SectorSource> image = DecodeDcm(c.archive.data(), c.archive.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetDensity(), c.density);
    ASSERT_EQ(image->GetSectors(), c.sectors);
    for (unsigned i = 1; i <= c.sectors; i++) {
        Bytes sector(AtariSectorSize(c.density, i));
        ASSERT_TRUE(image->ReadSector(i, sector.data()));
        const auto it = c.stored.find(i);
        // A sector without an entry is expected as zeros of its own length, which differs between
        // boot sectors and the rest in double density.
        const Bytes expected = it == c.stored.end() ? Bytes(sector.size(), 0) : it->second;
        EXPECT_TRUE(BytesEqual(expected, sector)) << "sector " << i;
    }
}

const Bytes kP1 = Pattern(128, 1);
const Bytes kD1 = Pattern(256, 1);

// The third argument of Record is the number of the next sector; left out, the next one follows.
// Enhanced density comes back as eSD with 1040 sectors, since its sectors also have 128 bytes. A
// 0x43 record alternates literal bytes and runs, each up to an end offset: {1, A0, 4, B0, 6, C0,
// C1, 128, E0} gives A0 at 0, B0 at 1 to 3, C0 and C1 at 4 and 5, and E0 from 6 to 127. In a 0x42
// record the first byte fills offsets 0 to 123 and the other four end the sector.
INSTANTIATE_TEST_SUITE_P(
    DcmImage, DcmDecode,
    ::testing::Values(
        DecodeCase{"EmptySingleDensity", DcmBuilder(kSD).Pass(1).Build(), eSD, 720, {}},
        DecodeCase{"EmptyEnhancedDensity", DcmBuilder(kED).Pass(1).Build(), eSD, 1040, {}},
        DecodeCase{"EmptyDoubleDensity", DcmBuilder(kDD).Pass(1).Build(), eDD, 720, {}},
        DecodeCase{"Uncompressed",
                   DcmBuilder(kSD).Pass(1).Record(0x47, kP1).Record(0x47, Pattern(128, 2)).Build(),
                   eSD,
                   720,
                   {{1, kP1}, {2, Pattern(128, 2)}}},
        // k, then k + 1 bytes stored last first; the bytes after k stay.
        DecodeCase{
            "ModifyBeginningKeepsTheRest",
            DcmBuilder(kSD).Pass(1).Record(0x47, kP1).Record(0x41, {2, 0x11, 0x22, 0x33}).Build(),
            eSD,
            720,
            {{1, kP1}, {2, With(kP1, 0, {0x33, 0x22, 0x11})}}},
        DecodeCase{"ModifyBeginningWholeSector",
                   DcmBuilder(kSD).Pass(1).Record(0x41, Cat({127}, Pattern(128, 5))).Build(),
                   eSD,
                   720,
                   {{1, Reversed(Pattern(128, 5))}}},
        DecodeCase{"Dos2Sector",
                   DcmBuilder(kSD).Pass(3).Record(0x42, {9, 1, 2, 3, 4}).Build(),
                   eSD,
                   720,
                   {{3, With(Bytes(128, 9), 123, {9, 1, 2, 3, 4})}}},
        DecodeCase{"CompressedSpans",
                   DcmBuilder(kSD)
                       .Pass(1)
                       .Record(0x43, {1, 0xA0, 4, 0xB0, 6, 0xC0, 0xC1, 128, 0xE0})
                       .Build(),
                   eSD,
                   720,
                   {{1, With(Bytes(128, 0xE0), 0, {0xA0, 0xB0, 0xB0, 0xB0, 0xC0, 0xC1})}}},
        DecodeCase{"CompressedEmptyFirstLiteral",
                   DcmBuilder(kSD).Pass(1).Record(0x43, {0, 128, 0x77}).Build(),
                   eSD,
                   720,
                   {{1, Bytes(128, 0x77)}}},
        DecodeCase{"CompressedEndingInLiteral",
                   DcmBuilder(kSD).Pass(1).Record(0x43, Cat({0, 126, 0x55, 128}, {1, 2})).Build(),
                   eSD,
                   720,
                   {{1, With(Bytes(128, 0x55), 126, {1, 2})}}},
        // A later end offset of 0 is 256.
        DecodeCase{"CompressedDoubleDensityEndZeroIs256",
                   DcmBuilder(kDD).Pass(4).Record(0x43, {2, 1, 2, 0, 0x5A}).Build(),
                   eDD,
                   720,
                   {{4, With(Bytes(256, 0x5A), 0, {1, 2})}}},
        DecodeCase{"ModifyEnd",
                   DcmBuilder(kSD).Pass(1).Record(0x47, kP1).Record(0x44, {125, 7, 8, 9}).Build(),
                   eSD,
                   720,
                   {{1, kP1}, {2, With(kP1, 125, {7, 8, 9})}}},
        DecodeCase{"ModifyEndFromZeroIsWholeSector",
                   DcmBuilder(kSD)
                       .Pass(1)
                       .Record(0x47, kP1)
                       .Record(0x44, Cat({0}, Pattern(128, 3)))
                       .Build(),
                   eSD,
                   720,
                   {{1, kP1}, {2, Pattern(128, 3)}}},
        // "Previous" is the last stored sector: the zero sectors between are not records.
        DecodeCase{"SameAsPreviousStoredSector",
                   DcmBuilder(kSD).Pass(1).Record(0x47, kP1, 10).Record(0x46).Build(),
                   eSD,
                   720,
                   {{1, kP1}, {10, kP1}}},
        DecodeCase{"EndAfterSectorWordZero",
                   DcmBuilder(kSD).Pass(719).Record(0x47, kP1).Record(0x46, {}, 0).Build(),
                   eSD,
                   720,
                   {{719, kP1}, {720, kP1}}},
        // Boot sectors are stored with 256 bytes; only the first 128 are the sector, but
        // the next record starts from all 256.
        DecodeCase{"DoubleDensityBootSectors",
                   DcmBuilder(kDD)
                       .Pass(1)
                       .Record(0x47, Cat(kP1, Bytes(128, 0xFF)))
                       .Record(0x46, {}, 4)
                       .Record(0x44, Cat({128}, Pattern(128, 4)))
                       .Build(),
                   eDD,
                   720,
                   {{1, kP1}, {2, kP1}, {4, Cat(kP1, Pattern(128, 4))}}},
        DecodeCase{"DoubleDensitySectors",
                   DcmBuilder(kDD).Pass(700).Record(0x47, kD1).Record(0x41, {0, 0x99}).Build(),
                   eDD,
                   720,
                   {{700, kD1}, {701, With(kD1, 0, {0x99})}}},
        // The working sector goes on from one pass to the next.
        DecodeCase{"BufferKeptAcrossPasses",
                   DcmBuilder(kSD).Pass(1).Record(0x47, kP1).Pass(5).Record(0x44, {127, 1}).Build(),
                   eSD,
                   720,
                   {{1, kP1}, {5, With(kP1, 127, {1})}}},
        DecodeCase{"MultiFileArchiveJoined",
                   DcmBuilder(kED, 0xF9).Pass(1).Record(0x47, kP1).Pass(1040).Record(0x46).Build(),
                   eSD,
                   1040,
                   {{1, kP1}, {1040, kP1}}},
        DecodeCase{"GrowsToHighestSector",
                   DcmBuilder(kSD).Pass(800).Record(0x47, kP1).Build(),
                   eSD,
                   800,
                   {{800, kP1}}},
        DecodeCase{"BytesAfterTheLastPassIgnored",
                   Cat(DcmBuilder(kSD).Pass(1).Record(0x47, kP1).Build(), Bytes(100, 0x1A)),
                   eSD,
                   720,
                   {{1, kP1}}}),
    [](const ::testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.label); });

// Thirty-three passes: the pass number wraps from 31 to 0.
TEST(DcmImage, PassNumbersWrapAfter31) {
    // Pass 32 is the one that carries number 0 and pass 33 carries 1 again, so 33 passes are the
    // fewest that go on beyond the wrap. Each pass starts at the sector of its own count.
    DcmBuilder builder(kSD);
    for (unsigned pass = 1; pass <= 33; pass++) {
        builder.Pass(pass).Record(0x47, Pattern(128, pass));
    }
    const Bytes archive = builder.Build();
    // Index 31 is the thirty-second pass, and its second byte is the pass byte. Zero means number
    // 0, single density and not the last pass; this proves that the archive really contains the
    // wrap before the decoder is judged by it.
    ASSERT_EQ(archive[builder.PassStarts()[31] + 1], 0x00);
    RCPtr<SectorSource> image = DecodeDcm(archive.data(), archive.size());
    Bytes sector(128);
    // Sector 33 comes from the pass after the wrap, so it is filled only if the decoder accepted
    // number 0 after 31 and then 1.
    ASSERT_TRUE(image->ReadSector(33, sector.data()));
    EXPECT_TRUE(BytesEqual(Pattern(128, 33), sector));
}

// The message is compared whole, including the sector or pass number in it, so a row also fixes
// where the decoder noticed the damage.
struct RefusedCase {
    const char* label;
    Bytes archive;
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.label;
}

class DcmRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DcmRefused, WithItsMessage) {
    const RefusedCase& c = GetParam();
    try {
        DecodeDcm(c.archive.data(), c.archive.size());
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and GoogleTest reports it as a failure.
        FAIL() << "decoded";
    } catch (const ErrorObject& e) {
        EXPECT_STREQ(e.GetErrorMessage(), c.message);
    }
}

// Here at is the offset where a pass starts, and the pass byte follows the archive type byte. A
// pass without records takes five bytes, so the second pass of such an archive starts at 5.
Bytes WithPassByte(Bytes archive, size_t at, unsigned char value) {
    archive[at + 1] = value;
    return archive;
}

// The two literals are joined by the compiler into one line and must match the decoder's text
// letter for letter.
const char kIncomplete[] = "incomplete DCM image: the last pass is missing (the parts of a "
                           "multi-file archive must be joined into one file)";

// Several rows sit just past a limit: sector 10000 after 9999, offset 128 in a 128-byte sector, a
// repeated sector number. A next sector of 0 is refused only when a record follows it; the decode
// table has the accepted case. A span end of 0 counts as 256, hence that number in the
// single-density message. PassOfAnotherArchiveType shows the order of checks: its second pass
// carries number 1 where 2 belongs, yet the message is about the archive type, so that is compared
// before the number.
INSTANTIATE_TEST_SUITE_P(
    DcmImage, DcmRefused,
    ::testing::Values(
        RefusedCase{"EmptyFile", {}, "not a DCM image"},
        RefusedCase{"AtrFile", {0x96, 0x02, 0x80, 0x16, 0x80, 0x00}, "not a DCM image"},
        RefusedCase{"InvalidDensity", {0xFA, 0xE1, 0x01, 0x00, 0x45}, "not a DCM image"},
        RefusedCase{"ShortHeader", {0xFA, 0x81, 0x01}, "truncated DCM image"},
        RefusedCase{"UnknownRecordType", DcmBuilder(kSD).Pass(1).Record(0x48).Build(),
                    "damaged DCM image: sector 1 has a record of unknown type $48"},
        RefusedCase{"Dos2SectorInDoubleDensity",
                    DcmBuilder(kDD).Pass(4).Record(0x42, {1, 2, 3, 4, 5}).Build(),
                    "damaged DCM image: sector 4 has a DOS 2 record in double density"},
        RefusedCase{"ModifyBeginningPastTheSector",
                    DcmBuilder(kSD).Pass(1).Record(0x41, Cat({128}, Bytes(129, 0))).Build(),
                    "damaged DCM image: sector 1 changes byte 128"},
        RefusedCase{"ModifyEndPastTheSector", DcmBuilder(kSD).Pass(2).Record(0x44, {128}).Build(),
                    "damaged DCM image: sector 2 changes bytes from 128"},
        RefusedCase{"SpanEndGoesBack",
                    DcmBuilder(kSD).Pass(1).Record(0x43, {4, 1, 2, 3, 4, 2, 0}).Build(),
                    "damaged DCM image: sector 1 has a compressed span ending at 2"},
        RefusedCase{"SpanEndPastTheSector",
                    DcmBuilder(kSD).Pass(1).Record(0x43, {0, 129, 0}).Build(),
                    "damaged DCM image: sector 1 has a compressed span ending at 129"},
        RefusedCase{"SpanEndZeroInSingleDensity",
                    DcmBuilder(kSD).Pass(1).Record(0x43, {1, 0xAA, 0, 0xBB}).Build(),
                    "damaged DCM image: sector 1 has a compressed span ending at 256"},
        RefusedCase{"RecordForSectorZero",
                    DcmBuilder(kSD).Pass(1).Record(0x46, {}, 0).Record(0x46).Build(),
                    "damaged DCM image: a record for sector 0"},
        RefusedCase{"SectorBeyond9999", DcmBuilder(kSD).Pass(10000).Record(0x46).Build(),
                    "damaged DCM image: a record for sector 10000"},
        RefusedCase{"SectorsOutOfOrder",
                    DcmBuilder(kSD).Pass(5).Record(0x46, {}, 3).Record(0x46).Build(),
                    "damaged DCM image: sector 3 after sector 5"},
        RefusedCase{
            "SectorTwice",
            DcmBuilder(kSD).Pass(5).Record(0x46).Pass(6).Record(0x46).Pass(6).Record(0x46).Build(),
            "damaged DCM image: sector 6 after sector 6"},
        RefusedCase{"FirstPassNumberZero", WithPassByte(DcmBuilder(kSD).Pass(1).Build(), 0, 0x80),
                    "damaged DCM image: pass number 0 where pass 1 belongs"},
        RefusedCase{"PassMissing", WithPassByte(DcmBuilder(kSD).Pass(1).Pass(2).Build(), 5, 0x83),
                    "damaged DCM image: pass number 3 where pass 2 belongs"},
        RefusedCase{"PassOfAnotherDensity",
                    WithPassByte(DcmBuilder(kSD).Pass(1).Pass(2).Build(), 5, 0xC2),
                    "damaged DCM image: pass 2 does not continue the archive"},
        RefusedCase{
            "PassOfAnotherArchiveType",
            Cat(DcmBuilder(kSD, 0xF9).Pass(1).Build(false), DcmBuilder(kSD).Pass(1).Build()),
            "damaged DCM image: pass 2 does not continue the archive"},
        RefusedCase{"NoLastPass", DcmBuilder(kSD).Pass(1).Record(0x46).Build(false), kIncomplete},
        RefusedCase{"FirstPartOfMultiFileArchive",
                    DcmBuilder(kSD, 0xF9).Pass(1).Record(0x46).Pass(2).Record(0x46).Build(false),
                    kIncomplete}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.label); });

// Cut anywhere, an archive is refused: never a disk with sectors silently missing.
TEST(DcmImage, EveryTruncationIsRefused) {
    // Double density with two passes, so the cuts fall into headers, sector words and the data of
    // five record kinds. The kind 0x42 is absent because double density refuses it. One cut falls
    // exactly between the passes, where only the missing last pass gives it away.
    const Bytes archive = DcmBuilder(kDD)
                              .Pass(1)
                              .Record(0x47, kD1)
                              .Record(0x43, {2, 1, 2, 0, 0x5A}, 9)
                              .Record(0x41, {1, 5, 6})
                              .Pass(11)
                              .Record(0x44, Cat({250}, Bytes(6, 3)))
                              .Record(0x46, {}, 0)
                              .Build();
    // The complete archive must decode first; otherwise a mistake in building it would make each
    // cut throw and the loop would prove nothing.
    ASSERT_NO_THROW(DecodeDcm(archive.data(), archive.size()));
    for (unsigned size = 0; size < archive.size(); size++) {
        SCOPED_TRACE(size);
        const Bytes cut = Head(archive, size);
        // The message is left open, since it depends on where the cut falls: an empty file is no
        // DCM image, while a cut header is a truncated one.
        EXPECT_THROW(DecodeDcm(cut.data(), cut.size()), ErrorObject);
    }
}

} // namespace
