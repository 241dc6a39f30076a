/*
 * Exercises Disk on a memory device: packing of data into sectors, the choice between CHS and LBA
 * tables, transfers to partitions and image slots, and the image-info records. The two fixtures
 * store a table, let the disk read it, fill the rest of the device with 0xFF and reset the I/O
 * counters, so that a test can count its own transfers and see stray writes. Failures are provoked
 * by naming a sector in fFailRead or fFailWrite. Device failures print a message, while refused
 * arguments return false silently, so many tests compare stdout as well.
 */
#include "common/ErrorObject.h"
#include "disk/Disk.h"
#include "disk/ImageInfo.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace {

// The step of 7 is odd, so 256 bytes in a row all differ and a shifted or dropped byte shows up.
// With seed 0 the data starts 1, 8, 15.
Bytes Pattern(size_t length, unsigned seed) {
    Bytes data(length);
    for (size_t i = 0; i < length; i++) {
        data[i] = static_cast<unsigned char>(seed + i * 7 + 1);
    }
    return data;
}

// Returns a copy, so a sector saved before an operation can be compared with the device
// afterwards.
Bytes SectorBytes(MemoryRawDisk& disk, unsigned sector) {
    return Bytes(disk.Sector(sector), disk.Sector(sector) + 512);
}

// The physical sector that packing the data (128 or 256 bytes) produces.
Bytes Packed(const Bytes& data) {
    Bytes sector(512, 0);
    for (size_t i = 0; i < data.size(); i++) {
        // Data byte i goes to physical byte 2 * i, so 256 bytes are the most that fit. With 128
        // bytes the last one lands at offset 254 and the second half of the sector stays zero.
        sector[2 * i] = data[i];
    }
    return sector;
}

// A physical sector holding the data packed, with every unused byte set to 0xFF.
Bytes PackedWithNoise(const Bytes& data) {
    Bytes sector(512, 0xFF);
    for (size_t i = 0; i < data.size(); i++) {
        sector[2 * i] = data[i];
    }
    return sector;
}

// Goes straight to the device memory, past the Disk under test. The data must hold at least 512
// bytes.
void Store(MemoryRawDisk& disk, unsigned sector, const Bytes& bytes512) {
    std::memcpy(disk.Sector(sector), bytes512.data(), 512);
}

ImageInfo MakeInfo(Density density, const char* name) {
    ImageInfo info;
    std::memset(&info, 0, sizeof(info));
    info.fDensity = density;
    // snprintf cuts a name that is too long and keeps the terminating NUL.
    std::snprintf(info.fName, sizeof(info.fName), "%s", name);
    return info;
}

// ---------------------------------------------------------------------------------------
// LBA disk with one partition of each kind.
//   p1 SD, start 10; p2 DD, start 40; p3 packed QD, start 70; p4 plain QD, start 100;
//   p5 inactive SD, start 130; p6 active with an unknown density code, start 160;
//   20 physical sectors each.
class DiskObjectLba : public ::testing::Test {
protected:
    // Members are initialized in the order of their declaration, not of this list. fDevice has to
    // stay declared first, because fDeviceHolder and fDisk are both made from it.
    DiskObjectLba() : fDevice(new MemoryRawDisk(200)), fDisk(new Disk(fDevice)) {
        LbaTable table;
        table.totalSectors = 200;
        table.partitions = 6;
        // The fields used here are the start, the length, the density code and the flags, whose
        // low bit makes a partition active: 0x02 leaves p5 inactive, 0x01 makes p6 active. Bit 7
        // of the density code marks packed quad density. The first place of a partition is not
        // addressable, so p1 has sectors 1 to 19 at physical 11 to 29, and p3 has sectors 1 to 9
        // in pairs from physical 72 to 89.
        table.entries = {{10, 20, 0x01, 0x03, 1},  {40, 20, 0x02, 0x03, 2},
                         {70, 20, 0x83, 0x03, 3},  {100, 20, 0x03, 0x03, 4},
                         {130, 20, 0x01, 0x02, 5}, {160, 20, 0x07, 0x01, 6}};
        PutTableSectors(*fDevice, MakeLbaTable(table));
        // ASSERT_TRUE returns from its function and cannot be used in a constructor. A failure
        // here is recorded and the test body still runs.
        EXPECT_TRUE(fDisk->ReadPartitionTable());
        // Everything outside the table reads as noise, so that zeros written are visible.
        std::memset(fDevice->Sector(1), 0xFF, 199 * 512);
        // Reading the table has already been counted. The tests expect exact counts and rely on
        // starting from zero.
        fDevice->fReads = 0;
        fDevice->fWrites = 0;
    }

    MemoryRawDisk* fDevice;
    RCPtr<RawDisk> fDeviceHolder{fDevice};
    RCPtr<Disk> fDisk;
};

// CHS disk: 260 cylinders of 4 sectors (1 head, 4 sectors per track); image space from
// cylinder 256 with 2 cylinders per slot: 2 slots of 7 image sectors, slot 1 sectors at
// physical 1024..1030 and its image-info sector at 1031, slot 2 at 1032..1039.
// Partition 1: D1:, cylinders 1..2 (physical 4..11), DD.
class DiskObjectChs : public ::testing::Test {
protected:
    DiskObjectChs() : fDevice(new MemoryRawDisk(1040)), fDisk(new Disk(fDevice)) {
        ChsTable table;
        table.cylinders = 260;
        table.heads = 1;
        table.sectorsPerTrack = 4;
        table.partitions = 1;
        table.driveBits = 0x01;
        // Counted in steps of 256 cylinders, so 1 means cylinder 256. The 4 cylinders left up to
        // 260 give 2 slots of 2 cylinders, which is 8 sectors each: 7 for the image and the last
        // one for its info.
        table.imageStart = 1;
        table.cylindersPerImage = 2;
        table.entries = {{1, 1, 3, 0x01, "GAMES"}};
        PutTableSectors(*fDevice, {MakeChsTable(table)});
        EXPECT_TRUE(fDisk->ReadPartitionTable());
        std::memset(fDevice->Sector(1), 0xFF, 1039 * 512);
        fDevice->fReads = 0;
        fDevice->fWrites = 0;
    }

    unsigned IoCount() const { return fDevice->fReads + fDevice->fWrites; }

    MemoryRawDisk* fDevice;
    RCPtr<RawDisk> fDeviceHolder{fDevice};
    RCPtr<Disk> fDisk;
};

// ---------------------------------------------------------------------------------------
// Packing

TEST(DiskObjectPacking, Write128StoresEvenBytesAndZerosTheRest) {
    MemoryRawDisk* device = new MemoryRawDisk(4);
    RCPtr<Disk> disk(new Disk(device));
    std::memset(device->Sector(2), 0xFF, 512);
    const Bytes data = Pattern(128, 0);
    // A read of the noisy sector first leaves the transfer buffer full of it.
    unsigned char scratch[256];
    // The write below has to clear both the odd bytes and the whole second half of the buffer, or
    // this noise would reach the device.
    ASSERT_TRUE(disk->ReadPackedSector256(2, scratch));

    ASSERT_TRUE(disk->WritePackedSector128(2, data.data()));
    Bytes expected(512, 0);
    for (unsigned i = 0; i < 128; i++) {
        expected[2 * i] = data[i];
    }
    EXPECT_TRUE(BytesEqual(expected, SectorBytes(*device, 2)));

    unsigned char back[128];
    ASSERT_TRUE(disk->ReadPackedSector128(2, back));
    EXPECT_TRUE(BytesEqual(data, Bytes(back, back + 128)));
}

TEST(DiskObjectPacking, Write256StoresEveryEvenByte) {
    MemoryRawDisk* device = new MemoryRawDisk(4);
    RCPtr<Disk> disk(new Disk(device));
    std::memset(device->Sector(1), 0xFF, 512);
    const Bytes data = Pattern(256, 3);
    unsigned char scratch[256];
    // Leaves 0xFF in the odd bytes of the transfer buffer, which a write of the even bytes alone
    // would carry to the device.
    ASSERT_TRUE(disk->ReadPackedSector256(1, scratch));

    ASSERT_TRUE(disk->WritePackedSector256(1, data.data()));
    EXPECT_TRUE(BytesEqual(Packed(data), SectorBytes(*device, 1)));
}

TEST(DiskObjectPacking, ReadIgnoresOddBytesAndSecondHalf) {
    MemoryRawDisk* device = new MemoryRawDisk(4);
    RCPtr<Disk> disk(new Disk(device));
    const Bytes data = Pattern(256, 9);
    // The same physical sector serves both reads: the 128-byte read takes offsets 0 to 254 and
    // must ignore the valid data behind them, the 256-byte read takes all even offsets.
    Store(*device, 3, PackedWithNoise(data));

    unsigned char back128[128];
    ASSERT_TRUE(disk->ReadPackedSector128(3, back128));
    EXPECT_TRUE(BytesEqual(Bytes(data.begin(), data.begin() + 128), Bytes(back128, back128 + 128)));
    unsigned char back256[256];
    ASSERT_TRUE(disk->ReadPackedSector256(3, back256));
    EXPECT_TRUE(BytesEqual(data, Bytes(back256, back256 + 256)));
}

TEST(DiskObjectPacking, DeviceFailureIsPassedOnAndTheBufferKept) {
    MemoryRawDisk* device = new MemoryRawDisk(4);
    RCPtr<Disk> disk(new Disk(device));
    // Holds the number of the sector whose read fails, not a count of failures.
    device->fFailRead = 2;
    unsigned char buffer[256];
    std::memset(buffer, 0x5A, sizeof(buffer));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(disk->ReadPackedSector256(2, buffer));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading sector 2 failed\n");
    // The caller's buffer is filled only after the device read has succeeded.
    EXPECT_TRUE(BytesEqual(Bytes(256, 0x5A), Bytes(buffer, buffer + 256)));
}

// ---------------------------------------------------------------------------------------
// Layout recognition

enum LayoutResult { eIsChs, eIsLba, eThrows };

// The three bytes are data bytes 4 to 6 of sector 0, on which the choice of the table format
// depends.
struct LayoutCase {
    const char* name;
    unsigned char byte4, byte5, byte6;
    LayoutResult expected;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class DiskObjectLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DiskObjectLayout, ChoosesTheModelBySectorZero) {
    const LayoutCase& c = GetParam();
    MemoryRawDisk* device = new MemoryRawDisk(8);
    RCPtr<Disk> disk(new Disk(device));
    Bytes table(256, 0);
    // Gives the CHS cases a usable geometry.
    table[3] = 16; // sectors per track of a CHS table
    table[4] = c.byte4;
    table[5] = c.byte5;
    table[6] = c.byte6;
    PutTableSectors(*device, {table});

    // Caught by hand rather than with EXPECT_THROW, because the message is part of what is
    // checked.
    if (c.expected == eThrows) {
        try {
            disk->ReadPartitionTable();
            FAIL() << "no exception";
        } catch (const ErrorObject& error) {
            EXPECT_STREQ(error.GetErrorMessage(), "Unknown partition table format");
        }
        return;
    }
    ASSERT_TRUE(disk->ReadPartitionTable());
    EXPECT_EQ(disk->IsCHS(), c.expected == eIsChs);
}

// A byte 4 of 0x00 or 0x0F gives a CHS table and 0x10 alone an LBA table, while 0x11 is already
// unknown. The marker counts only when all three bytes match: 0xCC 0xC2 followed by 0xC0 is
// refused.
INSTANTIATE_TEST_SUITE_P(DiskObject, DiskObjectLayout,
                         ::testing::Values(LayoutCase{"ChsEmpty", 0x00, 0, 0, eIsChs},
                                           LayoutCase{"Chs15", 0x0F, 0, 0, eIsChs},
                                           LayoutCase{"LbaOldHeader", 0x10, 0, 0, eIsLba},
                                           LayoutCase{"LbaMarker", 0xCC, 0xC2, 0xC1, eIsLba},
                                           LayoutCase{"Byte11", 0x11, 0, 0, eThrows},
                                           LayoutCase{"MarkerBrokenEnd", 0xCC, 0xC2, 0xC0, eThrows},
                                           LayoutCase{"MarkerOnlyFirst", 0xCC, 0x00, 0x00, eThrows},
                                           LayoutCase{"AllOnes", 0xFF, 0xFF, 0xFF, eThrows}),
                         [](const testing::TestParamInfo<LayoutCase>& param) {
                             // Becomes part of the test name, so the case names may contain only
                             // letters, digits and underscores.
                             return param.param.name;
                         });

TEST(DiskObjectLayoutState, UnknownLayoutKeepsTheInstalledModel) {
    MemoryRawDisk* device = new MemoryRawDisk(8);
    RCPtr<Disk> disk(new Disk(device));
    ChsTable chs;
    PutTableSectors(*device, {MakeChsTable(chs)});
    ASSERT_TRUE(disk->ReadPartitionTable());

    // Packing puts data byte 4 at physical offset 8. The changed value makes the format unknown,
    // so the second read throws, and the CHS model from the first read must still be in place.
    device->Sector(0)[8] = 0x11; // data byte 4
    EXPECT_THROW(disk->ReadPartitionTable(), ErrorObject);
    EXPECT_TRUE(disk->IsCHS());
}

// An unreadable sector 0 is reported by the return value and the device's message. The exception
// is kept for a sector that was read but has an unknown format.
TEST(DiskObjectLayoutState, FailedReadOfSectorZeroReportsTheDevice) {
    MemoryRawDisk* device = new MemoryRawDisk(8);
    RCPtr<Disk> disk(new Disk(device));
    device->fFailRead = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(disk->ReadPartitionTable());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading sector 0 failed\n");
}

TEST(DiskObjectLayoutState, LbaEntriesComeFromTheirOwnTableSector) {
    MemoryRawDisk* device = new MemoryRawDisk(64);
    RCPtr<Disk> disk(new Disk(device));
    LbaTable table;
    table.entrySectors = 2;
    // Makes room for partitions 1 to 33, with the entries not set below staying inactive. Sector 0
    // holds the header and 15 entries, each later sector 16, so partition 16 is the first entry of
    // sector 1 and partition 33 the second of sector 2.
    table.entries.resize(33);
    table.entries[15] = {40, 5, 0x01, 0x01, 1}; // partition 16: sector 1
    table.entries[32] = {50, 9, 0x02, 0x01, 2}; // partition 33: sector 2
    PutTableSectors(*device, MakeLbaTable(table));

    ASSERT_TRUE(disk->ReadPartitionTable());
    // One read for sector 0 and one for each of the two entry sectors.
    EXPECT_EQ(device->fReads, 3u);
    // 15 entries in sector 0 plus 2 * 16 in the others.
    EXPECT_EQ(disk->GetMaxPartitions(), 47u);
    EXPECT_TRUE(disk->IsPartitionActive(16));
    // One less than the 5 physical sectors, as the first is not addressable.
    EXPECT_EQ(disk->GetNumberOfPartitionSectors(16), 4u);
    EXPECT_TRUE(disk->IsPartitionActive(33));
    EXPECT_EQ(disk->GetPartitionDensity(33), eDD);
    EXPECT_FALSE(disk->IsPartitionActive(17));
}

TEST(DiskObjectLayoutState, FailedReadOfALaterLbaTableSectorFails) {
    MemoryRawDisk* device = new MemoryRawDisk(64);
    RCPtr<Disk> disk(new Disk(device));
    LbaTable table;
    table.entrySectors = 3;
    PutTableSectors(*device, MakeLbaTable(table));
    // The table lies in sectors 0 to 3, so the failure comes with one sector still to read. The
    // counter includes the failed attempt: 0, 1 and 2 make three.
    device->fFailRead = 2;

    testing::internal::CaptureStdout();
    EXPECT_FALSE(disk->ReadPartitionTable());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading sector 2 failed\n");
    EXPECT_EQ(device->fReads, 3u); // sector 3 is not tried
}

TEST(DiskObjectLayoutState, WritingAChsTableTouchesOnlySectorZero) {
    MemoryRawDisk* device = new MemoryRawDisk(8);
    RCPtr<Disk> disk(new Disk(device));
    ChsTable chs;
    chs.entries = {{1, 1, 2, 0x01, "DOSGAMES"}}; // a full name: no padding to drop
    const Bytes data = MakeChsTable(chs);
    // The noise in the odd bytes shows that the sector is packed anew when it is written, not
    // copied from what was read: afterwards these bytes must be zero.
    Store(*device, 0, PackedWithNoise(data));
    ASSERT_TRUE(disk->ReadPartitionTable());

    ASSERT_TRUE(disk->WritePartitionTable());
    EXPECT_EQ(device->fWrites, 1u);
    EXPECT_TRUE(BytesEqual(Packed(data), SectorBytes(*device, 0)));
}

TEST(DiskObjectLayoutState, WritingAnLbaTableStopsAtTheFirstFailure) {
    MemoryRawDisk* device = new MemoryRawDisk(8);
    RCPtr<Disk> disk(new Disk(device));
    LbaTable table;
    table.entrySectors = 3;
    PutTableSectors(*device, MakeLbaTable(table));
    ASSERT_TRUE(disk->ReadPartitionTable());
    device->fFailWrite = 2;

    testing::internal::CaptureStdout();
    EXPECT_FALSE(disk->WritePartitionTable());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing sector 2 failed\n");
    // Sectors 0 and 1 were written and the attempt on sector 2 is counted too. Sector 3 is not
    // tried, and what was written before the failure is not taken back.
    EXPECT_EQ(device->fWrites, 3u);
}

// ---------------------------------------------------------------------------------------
// Atari-sector transfers

struct TransferCase {
    const char* name;
    unsigned partition;
    unsigned sector;
    Density density;
    unsigned length;   // bytes of the Atari sector
    unsigned physical; // first physical sector
    unsigned sectors;  // physical sectors used
    bool packed;       // packed one byte per word
};

void PrintTo(const TransferCase& c, std::ostream* out) {
    *out << c.name;
}

// DiskObjectLba is already a test class, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class DiskObjectPartitionTransfer : public DiskObjectLba,
                                    public ::testing::WithParamInterface<TransferCase> {};

TEST_P(DiskObjectPartitionTransfer, WritesAndReadsTheMappedSectors) {
    const TransferCase& c = GetParam();
    const Bytes data = Pattern(c.length, c.sector);
    // The expected image covers the whole device, so a write to a wrong sector fails the
    // comparison as well as wrong data does.
    Bytes expectedDisk = fDevice->fData;
    for (unsigned k = 0; k < c.sectors; k++) {
        // Packed quad density splits its 512 bytes into two parts of 256, the first for c.physical
        // and the second for the sector after it. The other cases have a single part.
        const unsigned per = c.length / c.sectors;
        const Bytes part(data.begin() + k * per, data.begin() + (k + 1) * per);
        const Bytes physical = c.packed ? Packed(part) : part;
        std::copy(physical.begin(), physical.end(), expectedDisk.begin() + (c.physical + k) * 512);
    }

    // The density passed here, not the one in the partition table, decides how many bytes are
    // taken from the buffer.
    ASSERT_TRUE(fDisk->WritePartitionSector(c.partition, c.sector, c.density, data.data()));
    EXPECT_EQ(fDevice->fWrites, c.sectors);
    EXPECT_TRUE(BytesEqual(expectedDisk, fDevice->fData));

    // Reading ignores what the packing leaves unused.
    for (unsigned k = 0; k < c.sectors && c.packed; k++) {
        // Offsets 1 and 511 are the first and last odd bytes of a sector, where packing stores no
        // data.
        std::memset(fDevice->Sector(c.physical + k) + 1, 0xEE, 1);
        std::memset(fDevice->Sector(c.physical + k) + 511, 0xEE, 1);
    }
    Bytes back(512, 0);
    ASSERT_TRUE(fDisk->ReadPartitionSector(c.partition, c.sector, c.density, back.data()));
    EXPECT_EQ(fDevice->fReads, c.sectors);
    EXPECT_TRUE(BytesEqual(data, Bytes(back.begin(), back.begin() + c.length)));
    // Nothing beyond the sector's length is touched.
    EXPECT_TRUE(BytesEqual(Bytes(512 - c.length, 0), Bytes(back.begin() + c.length, back.end())));
}

// Unpacked or single-sector transfers use start + sector, so sector 19 of p1 lies at 10 + 19 = 29.
// Packed quad density uses start + 2 * sector: sector 9 of p3 lies at 70 + 18 = 88 and 89, the end
// of the partition. In double density sectors 1 to 3 have 128 bytes and sector 4 has 256.
// DensityIsTheCallers writes 256 bytes to p1, although its table entry says single density.
INSTANTIATE_TEST_SUITE_P(
    DiskObject, DiskObjectPartitionTransfer,
    ::testing::Values(TransferCase{"SD", 1, 1, eSD, 128, 11, 1, true},
                      TransferCase{"ED", 1, 19, eED, 128, 29, 1, true},
                      TransferCase{"DDSector3", 2, 3, eDD, 128, 43, 1, true},
                      TransferCase{"DDSector4", 2, 4, eDD, 256, 44, 1, true},
                      TransferCase{"DensityIsTheCallers", 1, 4, eDD, 256, 14, 1, true},
                      TransferCase{"PackedQD", 3, 1, eQD, 512, 72, 2, true},
                      TransferCase{"PackedQDLast", 3, 9, eQD, 512, 88, 2, true},
                      TransferCase{"PlainQD", 4, 19, eQD, 512, 119, 1, false}),
    [](const testing::TestParamInfo<TransferCase>& param) { return param.param.name; });

TEST_F(DiskObjectLba, PackedQDSecondHalfIsNotTriedWhenTheFirstFails) {
    const Bytes data = Pattern(512, 1);
    const Bytes before = fDevice->fData;
    fDevice->fFailWrite = 72;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fDisk->WritePartitionSector(3, 1, eQD, data.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing sector 72 failed\n");
    // The counters include failed attempts, so one means that sector 73 was not tried.
    EXPECT_EQ(fDevice->fWrites, 1u);
    EXPECT_TRUE(BytesEqual(before, fDevice->fData));

    // The write failure set above stays in force but does not affect reads.
    fDevice->fFailRead = 72;
    Bytes back(512, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fDisk->ReadPartitionSector(3, 1, eQD, back.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading sector 72 failed\n");
    EXPECT_EQ(fDevice->fReads, 1u);
}

TEST_F(DiskObjectLba, PackedQDFirstHalfStaysWrittenWhenTheSecondFails) {
    const Bytes data = Pattern(512, 1);
    fDevice->fFailWrite = 73;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fDisk->WritePartitionSector(3, 1, eQD, data.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing sector 73 failed\n");
    // The first half is not rolled back. After a failed write the Atari sector can hold new data
    // in its first half and old data in the second.
    EXPECT_TRUE(
        BytesEqual(Packed(Bytes(data.begin(), data.begin() + 256)), SectorBytes(*fDevice, 72)));
}

struct RefusedCase {
    const char* name;
    unsigned partition;
    unsigned sector;
    Density density;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class DiskObjectPartitionRefusal : public DiskObjectLba,
                                   public ::testing::WithParamInterface<RefusedCase> {};

// Both calls must reject the arguments before they reach the device. Nothing is printed, so the
// return value is the only sign of the refusal, and the buffer of the failed read keeps its
// content.
TEST_P(DiskObjectPartitionRefusal, FailsWithoutIoOrMessage) {
    const RefusedCase& c = GetParam();
    Bytes buffer(512, 0x42);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fDisk->ReadPartitionSector(c.partition, c.sector, c.density, buffer.data()));
    EXPECT_FALSE(fDisk->WritePartitionSector(c.partition, c.sector, c.density, buffer.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fDevice->fReads + fDevice->fWrites, 0u);
    EXPECT_TRUE(BytesEqual(Bytes(512, 0x42), buffer));
}

// Partitions and their sectors are numbered from 1, so 0 is refused for both. Sector 20 of p1
// would lie at 10 + 20 = 30, just behind its last sector 29, and sector 10 of p3 at 70 + 20 = 90,
// just behind 89. Partition 7 has no entry in the fixture's table.
INSTANTIATE_TEST_SUITE_P(
    DiskObject, DiskObjectPartitionRefusal,
    ::testing::Values(RefusedCase{"PartitionZero", 0, 1, eSD},
                      RefusedCase{"PartitionAboveMax", 16, 1, eSD},
                      RefusedCase{"Inactive", 5, 1, eSD}, RefusedCase{"EmptyEntry", 7, 1, eSD},
                      RefusedCase{"SectorZero", 1, 0, eSD},
                      RefusedCase{"SectorPastEnd", 1, 20, eSD},
                      RefusedCase{"PackedQDPastEnd", 3, 10, eQD},
                      RefusedCase{"InvalidDensity", 1, 1, eInvalidDensity},
                      RefusedCase{"DensityFour", 1, 1, static_cast<Density>(4)}),
    [](const testing::TestParamInfo<RefusedCase>& param) { return param.param.name; });

TEST_F(DiskObjectLba, MappingGivesThePhysicalSectorOrLeavesTheOutput) {
    // An arbitrary value that no valid mapping in this fixture gives, so a change by a failed call
    // would show.
    unsigned physical = 12345;
    EXPECT_FALSE(fDisk->MapPartitionSector(5, 1, physical));
    EXPECT_FALSE(fDisk->MapPartitionSector(1, 20, physical));
    EXPECT_EQ(physical, 12345u);
    EXPECT_TRUE(fDisk->MapPartitionSector(3, 2, physical));
    // 70 + 2 * 2, the first of the two physical sectors.
    EXPECT_EQ(physical, 74u);
}

// Image slots and cylinders exist only with a CHS table. The arguments are otherwise plausible, so
// the refusal must come from the table format, without I/O and with the output value unchanged.
TEST_F(DiskObjectLba, ImageOperationsAndCylindersAreRefusedOnAnLbaDisk) {
    Bytes buffer(512, 0);
    ImageInfo info = MakeInfo(eSD, "X");
    unsigned value = 7;
    EXPECT_FALSE(fDisk->ImageSpaceEnabled());
    EXPECT_FALSE(fDisk->ReadImageSector(1, 1, eSD, buffer.data()));
    EXPECT_FALSE(fDisk->WriteImageSector(1, 1, eSD, buffer.data()));
    EXPECT_FALSE(fDisk->GetImageInfo(1, info));
    EXPECT_FALSE(fDisk->SetImageInfo(1, info));
    EXPECT_FALSE(fDisk->ClearImageInfo(1));
    EXPECT_FALSE(fDisk->SectorToCylinder(100, value));
    EXPECT_FALSE(fDisk->CylinderToSector(1, value));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(fDevice->fReads + fDevice->fWrites, 0u);
}

// ---------------------------------------------------------------------------------------
// Image slots

struct ImageTransferCase {
    const char* name;
    unsigned image;
    unsigned sector;
    Density density;
    unsigned length;
    unsigned physical;
    bool packed;
};

void PrintTo(const ImageTransferCase& c, std::ostream* out) {
    *out << c.name;
}

class DiskObjectImageTransfer : public DiskObjectChs,
                                public ::testing::WithParamInterface<ImageTransferCase> {};

// Unlike a packed partition, an image slot keeps a quad density sector in one physical sector, so
// a single write and a single read are expected for each density.
TEST_P(DiskObjectImageTransfer, WritesAndReadsOnePhysicalSector) {
    const ImageTransferCase& c = GetParam();
    const Bytes data = Pattern(c.length, c.sector + 40);
    Bytes expectedDisk = fDevice->fData;
    const Bytes physical = c.packed ? Packed(data) : data;
    std::copy(physical.begin(), physical.end(), expectedDisk.begin() + c.physical * 512);

    ASSERT_TRUE(fDisk->WriteImageSector(c.image, c.sector, c.density, data.data()));
    EXPECT_EQ(fDevice->fWrites, 1u);
    EXPECT_TRUE(BytesEqual(expectedDisk, fDevice->fData));

    Bytes back(512, 0);
    ASSERT_TRUE(fDisk->ReadImageSector(c.image, c.sector, c.density, back.data()));
    EXPECT_EQ(fDevice->fReads, 1u);
    EXPECT_TRUE(BytesEqual(data, Bytes(back.begin(), back.begin() + c.length)));
    EXPECT_TRUE(BytesEqual(Bytes(512 - c.length, 0), Bytes(back.begin() + c.length, back.end())));
}

// Slots have no unused first place: sector 1 of slot 1 is physical 1024 itself, and sector 7 of
// slot 2 is 1032 + 6 = 1038, the last before the info sector 1039. The step from 128 to 256 bytes
// between double density sectors 3 and 4 applies here too.
INSTANTIATE_TEST_SUITE_P(
    DiskObject, DiskObjectImageTransfer,
    ::testing::Values(ImageTransferCase{"SD", 1, 1, eSD, 128, 1024, true},
                      ImageTransferCase{"ED", 2, 7, eED, 128, 1038, true},
                      ImageTransferCase{"DDSector3", 1, 3, eDD, 128, 1026, true},
                      ImageTransferCase{"DDSector4", 1, 4, eDD, 256, 1027, true},
                      ImageTransferCase{"QD", 2, 1, eQD, 512, 1032, false}),
    [](const testing::TestParamInfo<ImageTransferCase>& param) { return param.param.name; });

TEST_F(DiskObjectChs, ImageNumbersAndSectorsOutsideTheSpaceFailWithoutIo) {
    // The cases below are built around these limits, so the test stops if the fixture's geometry
    // changes.
    ASSERT_EQ(fDisk->GetNumberOfImages(), 2u);
    ASSERT_EQ(fDisk->GetNumberOfImageSectors(), 7u);
    struct Case {
        unsigned image, sector;
        Density density;
    };
    // Sector 8 of slot 1 would be physical 1031, its info sector. The upper bound therefore keeps
    // an image transfer from overwriting the name and density of the slot.
    const Case cases[] = {{0, 1, eSD},
                          {3, 1, eSD},
                          {1, 0, eSD},
                          {1, 8, eSD},
                          {1, 1, eInvalidDensity},
                          {1, 1, static_cast<Density>(4)}};
    for (const Case& c : cases) {
        Bytes buffer(512, 0);
        EXPECT_FALSE(fDisk->ReadImageSector(c.image, c.sector, c.density, buffer.data()))
            << c.image << "/" << c.sector;
        EXPECT_FALSE(fDisk->WriteImageSector(c.image, c.sector, c.density, buffer.data()))
            << c.image << "/" << c.sector;
    }
    ImageInfo info = MakeInfo(eSD, "NAME");
    // Slots are numbered from 1, so these are the nearest numbers outside the range.
    for (unsigned image : {0u, 3u}) {
        EXPECT_FALSE(fDisk->GetImageInfo(image, info));
        EXPECT_FALSE(fDisk->SetImageInfo(image, info));
        EXPECT_FALSE(fDisk->ClearImageInfo(image));
    }
    EXPECT_EQ(IoCount(), 0u);
}

// The info sector directly follows the 7 image sectors: 1024 + 7 = 1031 for slot 1.
TEST_F(DiskObjectChs, MapsImageAndInfoSectors) {
    unsigned physical = 0;
    EXPECT_TRUE(fDisk->MapImageSector(2, 7, physical));
    EXPECT_EQ(physical, 1038u);
    EXPECT_TRUE(fDisk->MapImageInfoSector(1, physical));
    EXPECT_EQ(physical, 1031u);
    physical = 99;
    EXPECT_FALSE(fDisk->MapImageInfoSector(3, physical));
    EXPECT_EQ(physical, 99u);
}

// With 4 sectors per cylinder, 1031 / 4 rounds down to 257. The way back gives 1028, the first
// sector of that cylinder and not the one started from.
TEST_F(DiskObjectChs, ConvertsBetweenCylindersAndSectors) {
    unsigned value = 0;
    EXPECT_TRUE(fDisk->SectorToCylinder(1031, value));
    EXPECT_EQ(value, 257u);
    EXPECT_TRUE(fDisk->CylinderToSector(257, value));
    EXPECT_EQ(value, 1028u);
    // A cylinder beyond 32-bit sector numbers is refused rather than wrapped.
    value = 5;
    // 0x40000000 * 4 is 2 to the power of 32, which would wrap to sector 0 in 32 bits.
    EXPECT_FALSE(fDisk->CylinderToSector(0x40000000u, value));
    EXPECT_EQ(value, 5u);
}

// Such a table is still read successfully, so the conversion itself has to check for zero before
// it divides.
TEST(DiskObjectCylinders, TableWithoutSectorsPerCylinderIsRefused) {
    MemoryRawDisk* device = new MemoryRawDisk(4);
    RCPtr<Disk> disk(new Disk(device));
    ChsTable table;
    table.sectorsPerTrack = 0;
    PutTableSectors(*device, {MakeChsTable(table)});
    ASSERT_TRUE(disk->ReadPartitionTable());
    unsigned value = 3;
    EXPECT_FALSE(disk->SectorToCylinder(100, value));
    EXPECT_EQ(value, 3u);
}

// ---------------------------------------------------------------------------------------
// Image info

TEST_F(DiskObjectChs, ImageInfoStoresScreenCodeAndMarker) {
    ASSERT_TRUE(fDisk->SetImageInfo(1, MakeInfo(eDD, "Ab 1")));
    Bytes expected(256, 0);
    // 'A' (0x41), blank (0x20) and '1' (0x31) are each stored 0x20 lower, as 0x21, 0x00 and 0x11,
    // while 'b' keeps its code 0x62. Data byte 30 holds the density marker, here the one for
    // double density.
    expected[0] = 0x21;
    expected[1] = 0x62;
    expected[2] = 0x00;
    expected[3] = 0x11;
    expected[30] = 0xA4;
    EXPECT_TRUE(BytesEqual(Packed(expected), SectorBytes(*fDevice, 1031)));

    // Starts with other values, so the checks pass only if both fields are really filled in.
    ImageInfo back = MakeInfo(eInvalidDensity, "junk");
    ASSERT_TRUE(fDisk->GetImageInfo(1, back));
    EXPECT_STREQ(back.fName, "Ab 1");
    EXPECT_EQ(back.fDensity, eDD);
}

// Holds a name and what is left of it after it was stored and read again, since not every
// character survives.
struct NameCase {
    const char* name;
    const char* stored;   // name as given
    const char* readBack; // name after a round trip
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class DiskObjectImageName : public DiskObjectChs, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DiskObjectImageName, SurvivesARoundTripAsExpected) {
    const NameCase& c = GetParam();
    // The info sector of slot 2 is 1032 + 7 = 1039, and a data byte n is found at physical offset
    // 2 * n.
    ASSERT_TRUE(fDisk->SetImageInfo(2, MakeInfo(eSD, c.stored)));
    // Byte 29 always stays 0, even under a 29-character name.
    EXPECT_EQ(fDevice->Sector(1039)[2 * 29], 0);
    EXPECT_EQ(fDevice->Sector(1039)[2 * 30], 0xB3);
    ImageInfo back;
    ASSERT_TRUE(fDisk->GetImageInfo(2, back));
    EXPECT_STREQ(back.fName, c.readBack);
    EXPECT_EQ(back.fDensity, eSD);
}

// A blank is stored as 0, the same as the unused rest of the field, so trailing blanks cannot be
// told apart and are lost, while a leading one is kept. In DroppedCharacters only '|' of the
// special characters stays. Its literal is split after \x01 and \x9B because the letters e and f
// that follow would otherwise be read as further hex digits.
INSTANTIATE_TEST_SUITE_P(DiskObject, DiskObjectImageName,
                         ::testing::Values(NameCase{"TwentyNine", "ABCDEFGHIJKLMNOPQRSTUVWXYZabc",
                                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabc"},
                                           NameCase{"DroppedCharacters",
                                                    "a{b`c~d\x01"
                                                    "e\x9B"
                                                    "f}g|h",
                                                    "abcdefg|h"},
                                           NameCase{"Punctuation", " !@[_]^z", " !@[_]^z"},
                                           NameCase{"TrailingBlanksGo", "GAME   ", "GAME"},
                                           NameCase{"Empty", "", ""}),
                         [](const testing::TestParamInfo<NameCase>& param) {
                             return param.param.name;
                         });

TEST_F(DiskObjectChs, ImageInfoNameOfTwentyNineFillsBytesZeroToTwentyEight) {
    ASSERT_TRUE(fDisk->SetImageInfo(1, MakeInfo(eED, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012")));
    const unsigned char* s = fDevice->Sector(1031);
    EXPECT_EQ(s[0], 0x21);
    // Offset 28 holds the 29th character, '2' (0x32) stored as 0x12. The name then ends directly
    // before the zero in byte 29 and the marker in byte 30.
    EXPECT_EQ(s[2 * 28], 0x12); // '2'
    EXPECT_EQ(s[2 * 29], 0x00);
    EXPECT_EQ(s[2 * 30], 0xAD);
}

TEST_F(DiskObjectChs, ImageInfoNameFieldWithoutNulIsCutAtTwentyNine) {
    ImageInfo info = MakeInfo(eSD, "");
    // Overwrites the terminating NUL as well, so code that looks for the end of the name must stop
    // by count.
    std::memset(info.fName, 'A', sizeof(info.fName));
    ASSERT_TRUE(fDisk->SetImageInfo(1, info));
    const unsigned char* s = fDevice->Sector(1031);
    EXPECT_EQ(s[2 * 28], 0x21);
    EXPECT_EQ(s[2 * 29], 0x00);
    EXPECT_EQ(s[2 * 30], 0xB3);

    testing::internal::CaptureStdout();
    // Printing reads the same unterminated field and has to apply the limit of 29 on its own.
    PrintImageInfo(info, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "    1: SD " + std::string(29, 'A'));
}

TEST_F(DiskObjectChs, ImageInfoIsReadFromScreenCodes) {
    Bytes data(256, 0);
    const unsigned char name[] = {0xA1, 0x00, 0x41, 0x62, 0x7B, 0x7C, 0x60, 0x7E, 0x3F, 0x00};
    std::memcpy(data.data(), name, sizeof(name));
    // With a character in the last place, the blanks before it are no longer trailing and must all
    // be returned. Bytes 9 to 27 give 19 of them. Dropped codes leave no gap: bytes 0 to 8 shrink
    // to the five characters "A b|_".
    data[28] = 0x22; // 'B' at the very end of the field
    data[30] = 0xA4;
    // The 0xFF in the odd bytes must not show up in the name or the density.
    Store(*fDevice, 1031, PackedWithNoise(data));

    ImageInfo info;
    ASSERT_TRUE(fDisk->GetImageInfo(1, info));
    // 0xA1 'A' (inverse); 0x00 blank; 0x41 a control code, dropped; 0x62 'b'; 0x7B dropped;
    // 0x7C '|'; 0x60 dropped; 0x7E dropped; 0x3F '_'; blanks; 'B'.
    EXPECT_EQ(std::string(info.fName), "A b|_" + std::string(19, ' ') + "B");
    EXPECT_EQ(info.fDensity, eDD);
}

struct MarkerCase {
    unsigned char marker;
    Density density;
};

void PrintTo(const MarkerCase& c, std::ostream* out) {
    *out << "marker " << unsigned(c.marker);
}

// Covers the reading side alone: the marker is put on the device directly, so values that
// SetImageInfo does not write can be tried as well.
class DiskObjectImageMarker : public DiskObjectChs,
                              public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(DiskObjectImageMarker, GivesTheDensity) {
    Bytes data(256, 0);
    data[0] = 0x21;
    data[30] = GetParam().marker;
    Store(*fDevice, 1031, Packed(data));
    ImageInfo info;
    // The read succeeds even when the marker is unknown. The caller has to look at the density to
    // tell whether the slot holds a valid record.
    ASSERT_TRUE(fDisk->GetImageInfo(1, info));
    EXPECT_EQ(info.fDensity, GetParam().density);
}

// The whole byte has to match: 0x33 is 0xB3 without its top bit and is not accepted.
INSTANTIATE_TEST_SUITE_P(DiskObject, DiskObjectImageMarker,
                         ::testing::Values(MarkerCase{0xB3, eSD}, MarkerCase{0xA4, eDD},
                                           MarkerCase{0xAD, eED}, MarkerCase{0x33, eInvalidDensity},
                                           MarkerCase{0x00, eInvalidDensity}));

// Only single, enhanced and double density have a marker. Quad density is refused before anything
// is written, although WriteImageSector accepts it for the sectors of a slot.
TEST_F(DiskObjectChs, ImageInfoRefusesDensitiesWithoutMarker) {
    const Bytes before = SectorBytes(*fDevice, 1031);
    EXPECT_FALSE(fDisk->SetImageInfo(1, MakeInfo(eQD, "DEMO")));
    EXPECT_FALSE(fDisk->SetImageInfo(1, MakeInfo(eInvalidDensity, "DEMO")));
    EXPECT_EQ(fDevice->fWrites, 0u);
    EXPECT_TRUE(BytesEqual(before, SectorBytes(*fDevice, 1031)));
}

TEST_F(DiskObjectChs, FailedImageInfoReadLeavesTheRecord) {
    fDevice->fFailRead = 1031;
    ImageInfo info = MakeInfo(eSD, "KEEP");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fDisk->GetImageInfo(1, info));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading sector 1031 failed\n");
    // The record is changed only after the sector has been read, so a caller's values survive a
    // device error.
    EXPECT_STREQ(info.fName, "KEEP");
    EXPECT_EQ(info.fDensity, eSD);
}

TEST_F(DiskObjectChs, ClearImageInfoZerosTheWholeSector) {
    ASSERT_TRUE(fDisk->SetImageInfo(1, MakeInfo(eSD, "DEMO")));
    // Packed data leaves odd bytes at zero, so one is set by hand to show that clearing covers all
    // 512 bytes and not just the even ones.
    std::memset(fDevice->Sector(1031) + 1, 0xFF, 1); // an odd byte
    ASSERT_TRUE(fDisk->ClearImageInfo(1));
    EXPECT_TRUE(BytesEqual(Bytes(512, 0), SectorBytes(*fDevice, 1031)));
    // The last image sector of the slot still holds the fixture's noise, so clearing touches the
    // info sector only.
    EXPECT_TRUE(BytesEqual(Bytes(512, 0xFF), SectorBytes(*fDevice, 1030)));

    ImageInfo info = MakeInfo(eDD, "OLD");
    // A cleared slot can still be read. It comes back with an empty name and eInvalidDensity, and
    // PrintImageInfo prints nothing for either of them.
    ASSERT_TRUE(fDisk->GetImageInfo(1, info));
    EXPECT_STREQ(info.fName, "");
    EXPECT_EQ(info.fDensity, eInvalidDensity);
}

struct PrintCase {
    const char* name;
    Density density;
    const char* imageName;
    unsigned slot;
    const char* expected;
};

void PrintTo(const PrintCase& c, std::ostream* out) {
    *out << c.name;
}

class DiskObjectPrintImageInfo : public ::testing::TestWithParam<PrintCase> {};

// The missing newline is left to the caller, which has to allow for slots that print nothing at
// all.
TEST_P(DiskObjectPrintImageInfo, PrintsOneLineWithoutNewline) {
    const PrintCase& c = GetParam();
    testing::internal::CaptureStdout();
    PrintImageInfo(MakeInfo(c.density, c.imageName), c.slot);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
}

// The slot number is right-aligned in five places and grows beyond them when needed, as 100000
// shows. A density without a name of its own, such as 9, is printed as DD, but eInvalidDensity
// suppresses the whole line even when there is a name, and so does an empty name with a valid
// density.
INSTANTIATE_TEST_SUITE_P(
    DiskObject, DiskObjectPrintImageInfo,
    ::testing::Values(PrintCase{"DD", eDD, "DEMO", 7, "    7: DD DEMO"},
                      PrintCase{"SD", eSD, "a b", 12345, "12345: SD a b"},
                      PrintCase{"ED", eED, "X", 100000, "100000: ED X"},
                      PrintCase{"QD", eQD, "Q", 1, "    1: QD Q"},
                      PrintCase{"OtherDensity", static_cast<Density>(9), "Z", 2, "    2: DD Z"},
                      PrintCase{"EmptyName", eSD, "", 3, ""},
                      PrintCase{"Cleared", eInvalidDensity, "NAME", 4, ""}),
    [](const testing::TestParamInfo<PrintCase>& param) { return param.param.name; });

} // namespace
