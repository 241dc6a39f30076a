/*
 * Builds the disks, expected bytes and expected console texts that ATR tests compare with. A test
 * disk pairs the partitioned disk under test with the raw memory behind it, so that what was
 * written through the first can be checked in the second. The physical form of a logical sector is
 * worked out in one place, StoredSectors, on which HoldsSector relies. The remaining helpers deal
 * with the process around a test: its output, current directory and open files.
 */
#include "atr/AtrTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace atrtest {

// The RCPtr given to the disk holds the raw disk, and t.raw is a plain second way to it. The fill
// with kGarbage comes before the table sectors, which would otherwise be overwritten.
TestDisk MakeDisk(unsigned sectors, const std::vector<Bytes>& tableSectors) {
    TestDisk t;
    t.raw = new MemoryRawDisk(sectors);
    std::fill(t.raw->fData.begin(), t.raw->fData.end(), kGarbage);
    PutTableSectors(*t.raw, tableSectors);
    t.disk = new DurorIver(RCPtr<RawDisk>(t.raw));
    EXPECT_TRUE(t.disk->ReadPartitionTable());
    // Setting up is not counted: a test sees the accesses made from here on.
    t.raw->fReads = 0;
    t.raw->fWrites = 0;
    return t;
}

ChsTable ImageTable(unsigned slots) {
    ChsTable t;
    t.heads = 1;
    t.sectorsPerTrack = kSectorsPerCylinder;
    // The start is kept in units of 256 cylinders, so kImageStartCylinder has to be a multiple of
    // 256 or the remainder is lost.
    t.imageStart = kImageStartCylinder / 256;
    t.cylindersPerImage = kCylindersPerImage;
    t.cylinders = kImageStartCylinder + slots * kCylindersPerImage;
    return t;
}

std::vector<Bytes> StoredSectors(Density density, bool packedQD, const Bytes& data) {
    // An unpacked QD sector fills one physical sector as it stands. A packed one is cut after byte
    // 256 into two physical sectors, and every other density packs into one.
    if (density == eQD && !packedQD) {
        return {data};
    }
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
        // A packed QD sector is looked up at "at" and at + 1.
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
    // Sector numbers start at 1: with 5 sectors and 3 of data, zeros for 4 and 5 are appended,
    // each as long as its number requires.
    for (unsigned i = dataSectors + 1; i <= sectors; i++) {
        const Bytes zero = ZeroSector(density, i);
        file.insert(file.end(), zero.begin(), zero.end());
    }
    return file;
}

std::string FullProgress(unsigned stepPercent) {
    std::string text;
    // The step must not be 0, or the loop never ends, and it must divide 100 for the text to reach
    // 100%: a step of 30 stops at 90%.
    for (unsigned percent = 0; percent <= 100; percent += stepPercent) {
        char item[8];
        std::snprintf(item, sizeof item, "%3u%%", percent);
        if (percent > 0) {
            // Every item is four characters wide, such as " 10%", so four backspaces take back the
            // one before.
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
    // With an error code a failure is not thrown; an exception leaving a destructor would end the
    // program.
    std::error_code ignored;
    std::filesystem::current_path(fPrevious, ignored);
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator gives entries in no fixed order, and callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned OpenFileCount() {
    unsigned n = 0;
#ifdef __linux__
    // The descriptor that the iterator itself holds is counted too, so only the difference between
    // two calls is meaningful. Other systems get 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        n++;
    }
#endif
    return n;
}

} // namespace atrtest
