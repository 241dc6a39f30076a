// XFD images and DCM archives written to partitions and image slots, and image slots and
// partitions saved as XFD images.

#include "imagemanager/ImageManager.h"
#include "support/ImageBuilders.h"
#include "transfer/AtrTestSupport.h"
#include "transfer/BackupSettings.h"
#include "transfer/ImageCommands.h"
#include "transfer/PartitionCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace atrtest;

namespace {

// A DCM archive that stores sectors 1 to `stored` with the MakeAtr pattern, each as an
// uncompressed record (DD boot sectors with 256 bytes), every other sector zero.
Bytes PatternDcm(Density density, unsigned char densityBits, unsigned stored) {
    // The archive is a single pass from sector 1, and sectors above `stored` get no record. The
    // density bits, not the number of records, set the disk size: the cases below use 0x00 for 720
    // SD sectors, 0x40 for 1040 and 0x20 for 720 DD sectors.
    DcmBuilder builder(densityBits);
    builder.Pass(1);
    for (unsigned i = 1; i <= stored; i++) {
        Bytes data = AtrSectorPattern(density, i);
        data.resize(density == eDD ? 256 : 128, 0);
        builder.Record(0x47, data);
    }
    return builder.Build();
}

// One image file and what the disk must hold once it is written. `stored` is below `sectors` in
// the DCM cases, whose archives leave sectors out; those sectors must arrive as zeros.
struct WriteCase {
    const char* label;
    const char* file;
    Bytes content;
    Density density;  // of the target partition; eInvalidDensity: image slot 1
    unsigned sectors; // written
    unsigned stored;  // sectors with the MakeAtr pattern, the others zero
    unsigned char marker;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.label;
}

// The density marker byte of an image-info sector: SD, DD, ED.
constexpr unsigned kMarkerOffset = 30;
constexpr unsigned char kMarkerSD = 0xB3;
constexpr unsigned char kMarkerDD = 0xA4;
constexpr unsigned char kMarkerED = 0xAD;

class ImageFormatWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ImageFormatWrite, WritesTheSectorsAsAnAtrWould) {
    const WriteCase& c = GetParam();
    const bool toPartition = c.density != eInvalidDensity;
    // A slot case has no density of its own, so the marker decides. Enhanced density counts as eSD
    // here, since it also has 128-byte sectors and differs just in their number, 1040 instead of
    // 720.
    const Density density = toPartition ? c.density : (c.marker == kMarkerDD ? eDD : eSD);
    PartitionPlace place = {0, 1};
    // The slot disk ends right before sector 1 of slot 4, so slot 1 fits whole. PartitionDisk
    // fills in `place`, which the slot cases don't read.
    TestDisk t = toPartition ? PartitionDisk(false, c.density, false, c.sectors, place)
                             : MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(ImageTable())});
    TempDir dir;
    const std::string path = dir.File(c.file);
    WriteFileBytes(path, c.content);
    bool ok = false;
    const std::string out = Captured([&] {
        ok = toPartition ? WritePartition(*t.disk, 2, path.c_str(), false)
                         : WriteImage(*t.disk, 1, path.c_str(), nullptr, 0, false, false);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "writing " + path + (toPartition ? " to partition 2: " : " to image 1: ") +
                       FullProgress(10) + " OK\n");
    for (unsigned i = 1; i <= c.sectors; i++) {
        const Bytes data = i <= c.stored ? AtrSectorPattern(density, i) : ZeroSector(density, i);
        const unsigned at =
            toPartition ? place.first + (i - 1) * place.step : ImageSectorPhysical(1, i);
        ASSERT_TRUE(HoldsSector(*t.raw, at, density, false, data)) << "sector " << i;
    }
    if (!toPartition) {
        // Byte n of the info sector sits at raw offset 2n, so the marker is found at offset 60.
        EXPECT_EQ(t.raw->Sector(ImageInfoPhysical(1))[2 * kMarkerOffset], c.marker);
    }
}

// An XFD file has no header, so its size gives the density: 720 * 128 = 92160 bytes is SD, 1040 *
// 128 = 133120 is ED and 1440 * 512 = 737280 is QD. DD has two sizes, 184320 with full boot
// sectors and 183936 when the first three take 128 bytes (3 * 128 = 384 less). The names in mixed
// case check that the extension is matched in any case.
INSTANTIATE_TEST_SUITE_P(
    ImageFormats, ImageFormatWrite,
    ::testing::Values(WriteCase{"XfdSingleDensityToSlot", "a.xfd", MakeXfd(eSD, 720),
                                eInvalidDensity, 720, 720, kMarkerSD},
                      WriteCase{"XfdEnhancedDensityToSlot", "b.XFD", MakeXfd(eSD, 1040),
                                eInvalidDensity, 1040, 1040, kMarkerED},
                      WriteCase{"XfdDoubleDensityToSlot", "c.Xfd", MakeXfd(eDD, 720),
                                eInvalidDensity, 720, 720, kMarkerDD},
                      WriteCase{"XfdFullBootSectorsToPartition", "d.xfd", MakeXfd(eDD, 720, true),
                                eDD, 720, 720, 0},
                      WriteCase{"XfdQuadDensityToPartition", "e.xfd", MakeXfd(eQD, 1440), eQD, 1440,
                                1440, 0},
                      WriteCase{"DcmSingleDensityToSlot", "f.dcm", PatternDcm(eSD, 0x00, 5),
                                eInvalidDensity, 720, 5, kMarkerSD},
                      WriteCase{"DcmEnhancedDensityToSlot", "g.DCM", PatternDcm(eSD, 0x40, 2),
                                eInvalidDensity, 1040, 2, kMarkerED},
                      WriteCase{"DcmDoubleDensityToPartition", "h.dcm", PatternDcm(eDD, 0x20, 6),
                                eDD, 720, 6, 0}),
    [](const ::testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.label); });

struct RefusalCase {
    const char* label;
    const char* file;
    Bytes content;
    bool toPartition; // partition 2 of 64 DD sectors, or image slot 1
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class ImageFormatRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The last argument is true, which for WritePartition means force, and the refusals must hold even
// then. `ok` starts as true so that a call that leaves it alone can't pass. The write counter
// shows that the checks come before the first sector is written, so a refused file leaves the old
// content whole.
TEST_P(ImageFormatRefusal, WritesNothing) {
    const RefusalCase& c = GetParam();
    PartitionPlace place;
    TestDisk t = c.toPartition ? PartitionDisk(false, eDD, false, 64, place)
                               : MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(ImageTable())});
    TempDir dir;
    const std::string path = dir.File(c.file);
    WriteFileBytes(path, c.content);
    bool ok = true;
    const std::string out = Captured([&] {
        ok = c.toPartition ? WritePartition(*t.disk, 2, path.c_str(), true)
                           : WriteImage(*t.disk, 1, path.c_str(), nullptr, 0, false, true);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "writing " + path + (c.toPartition ? " to partition 2: " : " to image 1: ") +
                       c.message + "\n");
    EXPECT_EQ(t.raw->fWrites, 0u);
}

Bytes DamagedDcm() {
    Bytes dcm = PatternDcm(eSD, 0x00, 30);
    // 4 bytes come before the first record, and an SD record takes 129 bytes: a type byte and 128
    // data bytes. Ten records further, at offset 1294, lies the type byte of sector 11.
    dcm[4 + 10 * 129] = 0x4F; // the record of sector 11
    return dcm;
}

Bytes TruncatedDcm() {
    Bytes dcm = PatternDcm(eSD, 0x00, 30);
    // Less than one 129-byte record is cut off, so the archive breaks off at its tail while its
    // start still reads as DCM.
    dcm.resize(dcm.size() - 40);
    return dcm;
}

// 719 * 128 = 92032 misses the SD size by one sector, and an ATR named .xfd is longer by its 16
// header bytes: 92160 + 16 = 92176. So the name picks the format, not the content. A DCM with a
// single record is still too big for 64 sectors, because its density makes it a disk of 720.
INSTANTIATE_TEST_SUITE_P(
    ImageFormats, ImageFormatRefusal,
    ::testing::Values(
        RefusalCase{"XfdOfNoKnownSize", "a.xfd", MakeXfd(eSD, 719), false,
                    "not an XFD image: 92032 bytes (92160, 133120, 183936, 184320 or 737280 "
                    "expected)"},
        RefusalCase{"AtrNamedXfd", "a.xfd", MakeAtr(eSD, 720), false,
                    "not an XFD image: 92176 bytes (92160, 133120, 183936, 184320 or 737280 "
                    "expected)"},
        RefusalCase{"XfdOfAnotherDensity", "a.xfd", MakeXfd(eSD, 720), true,
                    "ATR file density doesn't match partition density"},
        RefusalCase{"XfdTooBigForPartition", "a.xfd", MakeXfd(eDD, 720), true,
                    "ATR file too big for partition"},
        RefusalCase{"AtrNamedDcm", "a.dcm", MakeAtr(eSD, 720), false, "not a DCM image"},
        RefusalCase{"DamagedDcmToSlot", "a.dcm", DamagedDcm(), false,
                    "damaged DCM image: sector 11 has a record of unknown type $4F"},
        RefusalCase{"TruncatedDcmToSlot", "a.dcm", TruncatedDcm(), false, "truncated DCM image"},
        RefusalCase{"DcmTooBigForPartition", "a.dcm", PatternDcm(eDD, 0x20, 1), true,
                    "ATR file too big for partition"}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.label); });

// A slot or partition saved under an XFD name is the headerless image that reads back.
TEST(ImageFormatBackup, XfdNameWritesTheHeaderlessImage) {
    struct Case {
        Density density;
        unsigned sectors;
    };
    for (const Case c : {Case{eSD, 720}, Case{eSD, 1040}, Case{eDD, 720}}) {
        SCOPED_TRACE(c.sectors);
        TestDisk t = MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(ImageTable())});
        TempDir dir;
        const std::string atr = dir.File("in.atr");
        const std::string xfd = dir.File("out.xfd");
        WriteFileBytes(atr, MakeAtr(c.density, c.sectors));
        bool ok = false;
        // The slot is filled from an ATR, so the XFD code takes part in the save alone.
        Captured([&] { ok = WriteImage(*t.disk, 1, atr.c_str(), nullptr, 0, false, false); });
        ASSERT_TRUE(ok);
        const std::string out =
            Captured([&] { ok = BackupImage(*t.disk, 1, xfd.c_str(), BackupSettings()); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, "writing image 1 to " + xfd + ": " + FullProgress(10) + " OK\n");
        // Without its third argument MakeXfd gives the DD form with 128-byte boot sectors, so a DD
        // slot is saved as 183936 bytes, not 184320.
        EXPECT_TRUE(BytesEqual(MakeXfd(c.density, c.sectors), ReadFileBytes(xfd)));
    }
    PartitionPlace place;
    // 1440 sectors is the one QD size an XFD can have, hence the large partition. It is an LBA one
    // with packed sectors.
    TestDisk t = PartitionDisk(true, eQD, true, 1440, place);
    TempDir dir;
    const std::string xfd = dir.File("qd.xfd");
    WriteFileBytes(xfd, MakeXfd(eQD, 1440));
    bool ok = false;
    Captured([&] { ok = WritePartition(*t.disk, 2, xfd.c_str(), false); });
    ASSERT_TRUE(ok);
    // Removes the input file, so that the comparison below can be met just by a file the backup
    // has written.
    std::remove(xfd.c_str());
    Captured([&] { ok = BackupPartition(*t.disk, 2, xfd.c_str(), 0, BackupSettings()); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(BytesEqual(MakeXfd(eQD, 1440), ReadFileBytes(xfd)));
}

// 64 DD sectors match none of the XFD sizes. With a limit of 3 it is the limited count that is
// judged, as the message shows. The refusal must come before a sector is read and before the file
// is created, so that no empty file stays behind.
TEST(ImageFormatBackup, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* file;
        unsigned maxSectors;
        const char* message;
    };
    for (const Case c : {Case{"x.xfd", 0, "an XFD image cannot hold 64 DD sectors\n"},
                         Case{"x.XFD", 3, "an XFD image cannot hold 3 DD sectors\n"},
                         Case{"x.dcm", 0, "writing DCM images is not supported\n"}}) {
        SCOPED_TRACE(c.file);
        PartitionPlace place;
        TestDisk t = PartitionDisk(false, eDD, false, 64, place);
        TempDir dir;
        const std::string path = dir.File(c.file);
        bool ok = true;
        const std::string out = Captured([&] {
            ok = BackupPartition(*t.disk, 2, path.c_str(), c.maxSectors, BackupSettings());
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "writing partition 2 to " + path + ": " + c.message);
        EXPECT_EQ(t.raw->fReads, 0u);
        EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
    }
}

} // namespace
