/*
 * Builds in-memory disks with CHS or LBA partition tables and works out the bytes and texts the
 * transfer tests expect. PartitionDisk and other callers end in MakeDisk, which lays down garbage,
 * then the table, then lets Disk read it back. PartitionPlace carries the physical position of
 * partition 2 to the tests, and HoldsSector uses such positions to compare raw device sectors with
 * StoredSectors, bypassing the Disk code under test. The remaining helpers capture standard
 * output, switch the working directory and list directories or descriptors.
 */
#include "transfer/AtrTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace atrtest {

TestDisk MakeDisk(unsigned sectors, const std::vector<Bytes>& tableSectors) {
    TestDisk t;
    t.raw = new MemoryRawDisk(sectors);
    // The garbage goes in before the table sectors, since the other order would wipe the table.
    std::fill(t.raw->fData.begin(), t.raw->fData.end(), kGarbage);
    PutTableSectors(*t.raw, tableSectors);
    t.disk = new Disk(RCPtr<RawDisk>(t.raw));
    EXPECT_TRUE(t.disk->ReadPartitionTable());
    // Reset after the table read, so that a test counts just its own accesses.
    t.raw->fReads = 0;
    t.raw->fWrites = 0;
    return t;
}

ChsTable ImageTable(unsigned slots) {
    ChsTable t;
    t.heads = 1;
    t.sectorsPerTrack = kSectorsPerCylinder;
    // The table holds the start in units of 256 cylinders, here 256 / 256 = 1, so the constant
    // must stay a multiple of 256.
    t.imageStart = kImageStartCylinder / 256;
    t.cylindersPerImage = kCylindersPerImage;
    // Three slots give 256 + 3 * 66 = 454 cylinders.
    t.cylinders = kImageStartCylinder + slots * kCylindersPerImage;
    return t;
}

unsigned ChsCode(Density density, bool packedQD) {
    switch (density) {
    case eSD:
        return 0x00;
    case eDD:
        return 0x01;
    case eQD:
        // In this layout the high bit marks plain QD; LbaCode sets it for packed QD instead.
        return packedQD ? 0x02 : 0x82;
    default:
        return 0x05;
    }
}

unsigned LbaCode(Density density, bool packedQD) {
    switch (density) {
    case eSD:
        return 0x01;
    case eDD:
        return 0x02;
    case eQD:
        return packedQD ? 0x83 : 0x03;
    default:
        return 0x05;
    }
}

TestDisk PartitionDisk(bool lba, Density density, bool packedQD, unsigned sectors,
                       PartitionPlace& place) {
    const unsigned step = density == eQD && packedQD ? 2 : 1;
    place.step = step;
    if (lba) {
        LbaTable t;
        t.partitions = 3;
        LbaEntry small;
        small.start = 10;
        small.count = 17;
        small.code = LbaCode(eSD, false);
        small.flags = 1;
        small.drive = 1;
        LbaEntry target;
        target.start = 40;
        // One Atari sector more than asked for, because place.first skips the first one. Packed QD
        // with 400 sectors: count 802, first 42, and sector 400 fills physical sectors 840 and
        // 841, the last of the partition.
        target.count = (sectors + 1) * step;
        target.code = LbaCode(density, packedQD);
        target.flags = 1;
        target.drive = 2;
        LbaEntry inactive;
        inactive.start = target.start + target.count;
        inactive.count = 17;
        inactive.code = LbaCode(eSD, false);
        inactive.flags = 0;
        t.entries = {small, target, inactive};
        t.totalSectors = inactive.start + inactive.count;
        place.first = target.start + step;
        return MakeDisk(t.totalSectors, MakeLbaTable(t));
    }
    ChsTable t;
    t.heads = 1;
    t.sectorsPerTrack = kSectorsPerCylinder;
    t.imageStart = 0;
    t.partitions = 3;
    t.driveBits = 0x03;
    // Rounds up to whole cylinders: 64 single-step sectors need 4, giving the exclusive end 6.
    const unsigned cylinders = (sectors * step + kSectorsPerCylinder - 1) / kSectorsPerCylinder;
    ChsEntry small;
    small.drive = 1;
    small.start = 1;
    small.end = 2;
    small.code = ChsCode(eSD, false);
    small.name = "SMALL";
    ChsEntry target;
    target.drive = 2;
    target.start = 2;
    target.end = 2 + cylinders;
    target.code = ChsCode(density, packedQD);
    target.name = "TARGET";
    ChsEntry inactive;
    inactive.drive = 3;
    inactive.start = target.end;
    inactive.end = target.end + 1;
    inactive.code = ChsCode(eSD, false);
    t.entries = {small, target, inactive};
    t.cylinders = inactive.end + 1;
    // Unlike the LBA layout nothing is skipped: sector 1 is at 2 * 16 = 32.
    place.first = target.start * kSectorsPerCylinder;
    return MakeDisk(t.cylinders * kSectorsPerCylinder, {MakeChsTable(t)});
}

std::vector<Bytes> StoredSectors(Density density, bool packedQD, const Bytes& data) {
    if (density == eQD && !packedQD) {
        return {data};
    }
    // Packed QD splits the 512 bytes into halves, each packed into a physical sector of its own,
    // lower half first.
    if (density == eQD) {
        return {PackSector(Bytes(data.begin(), data.begin() + 256)),
                PackSector(Bytes(data.begin() + 256, data.end()))};
    }
    return {PackSector(data)};
}

::testing::AssertionResult HoldsSector(MemoryRawDisk& raw, unsigned at, Density density,
                                       bool packedQD, const Bytes& data) {
    const std::vector<Bytes> expected = StoredSectors(density, packedQD, data);
    for (size_t k = 0; k < expected.size(); k++) {
        const unsigned char* p = raw.Sector(at + unsigned(k));
        const Bytes actual(p, p + 512);
        ::testing::AssertionResult same = BytesEqual(expected[k], actual);
        if (!same) {
            return ::testing::AssertionFailure() << "physical sector " << at + k << ":\n"
                                                 << same.message();
        }
    }
    return ::testing::AssertionSuccess();
}

Bytes ZeroSector(Density density, unsigned sector) {
    return Bytes(AtrSectorLength(density, sector), 0);
}

Bytes PaddedAtr(Density density, unsigned sectors, unsigned dataSectors) {
    Bytes file = MakeAtr(density, dataSectors, sectors);
    // The header already declares the full count, so only the missing sectors are appended, each
    // with the length its number calls for.
    for (unsigned i = dataSectors + 1; i <= sectors; i++) {
        const Bytes zero = ZeroSector(density, i);
        file.insert(file.end(), zero.begin(), zero.end());
    }
    return file;
}

std::string FullProgress(unsigned stepPercent) {
    std::string text;
    for (unsigned percent = 0; percent <= 100; percent += stepPercent) {
        char item[8];
        std::snprintf(item, sizeof item, "%3u%%", percent);
        // Each item is four characters wide, hence four backspaces before all but the first.
        // stepPercent must be above 0 for the loop to end.
        if (percent > 0) {
            text += "\b\b\b\b";
        }
        text += item;
    }
    return text;
}

std::string Captured(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

CurrentDirectory::CurrentDirectory(const std::string& path)
    : fPrevious(std::filesystem::current_path().string()) {
    std::filesystem::current_path(path);
}

CurrentDirectory::~CurrentDirectory() {
    // The error_code overload does not throw on a failed change, which would end the process from
    // a destructor.
    std::error_code ignored;
    std::filesystem::current_path(fPrevious, ignored);
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // The iteration order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned OpenFileCount() {
    unsigned n = 0;
#ifdef __linux__
    // The iterator's own descriptor is counted too, so compare results only with each other.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        n++;
    }
#endif
    return n;
}

} // namespace atrtest
