/*
 * Exercises the two copy routines directly, one writing an opened ATR file to an image slot or
 * partition, the other saving such a target to an ATR file. A test builds a disk in memory, runs
 * the copy while capturing its console output, and compares the result, the exact text and the
 * sectors or files left behind. The file handle is moved into the write routine, so closing it is
 * that routine's duty, checked through the count of open files. Untouched disk sectors keep a
 * garbage fill, which shows where a copy stopped.
 */
#include "transfer/CopyEngine.h"
#include "imageformat/AtrUtils.h"
#include "support/Assertions.h"
#include "transfer/AtrTestSupport.h"
#include "transfer/BackupSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

using namespace atrtest;

namespace {

// Opens an ATR file of the test and reads its header, as the commands do.
FileHandle OpenAtr(const std::string& path, unsigned& sectors, Density& density) {
    FileHandle file = OpenFile(path.c_str(), "rb");
    // A failed open gives back an empty handle and leaves sectors and density at the caller's
    // starting values, so callers assert on the handle before they use either.
    if (file) {
        SectorLayout layout;
        ReadAtrHeader(file.get(), sectors, density, layout, true);
    }
    return file;
}

TEST(CopyEngineWrite, PadsAShortFileWithZeroSectorsInTenPercentSteps) {
    // The disk is sized to the point where slot 4 would begin, which leaves room for slots 1 to 3.
    TestDisk t = MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(ImageTable())});
    TempDir dir;
    const std::string path = dir.File("short.atr");
    WriteFileBytes(path, MakeAtr(eSD, 90));
    // Taken before the file is opened: the count can only be the same after the copy if the copy
    // closed the handle it was given.
    const unsigned filesBefore = OpenFileCount();
    unsigned sectors = 0;
    Density density = eInvalidDensity;
    FileHandle file = OpenAtr(path, sectors, density);
    ASSERT_TRUE(file);
    bool ok = false;
    const std::string out = Captured(
        [&] { ok = CopyAtrToDisk(*t.disk, false, 2, eSD, 720, sectors, std::move(file)); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, " only 90 sectors, padding to image slot size\n" + FullProgress(10) + " OK\n");
    EXPECT_EQ(OpenFileCount(), filesBefore) << "the ATR file was not closed";
    // Sectors 1 to 90 must hold the file's data and 91 to 720 zeros, which also proves that
    // padding overwrites the old content instead of leaving it.
    for (unsigned i = 1; i <= 720; i++) {
        const Bytes expected = i <= 90 ? AtrSectorPattern(eSD, i) : ZeroSector(eSD, i);
        ASSERT_TRUE(HoldsSector(*t.raw, ImageSectorPhysical(2, i), eSD, false, expected))
            << "sector " << i;
    }
    // The neighbours on both sides must be untouched: the sector right after the padded area,
    // still inside slot 2, and the first sector of slot 1.
    EXPECT_EQ(t.raw->Sector(ImageSectorPhysical(2, 721))[0], kGarbage);
    EXPECT_EQ(t.raw->Sector(ImageSectorPhysical(1, 1))[0], kGarbage);
    // One write for each of the 720 sectors. The copy writes no image-info sector; that would make
    // 721.
    EXPECT_EQ(t.raw->fWrites, 720u);
}

// The commands refuse such transfers first; a call that breaks the rules stops.
TEST(CopyEngineDeathTest, BrokenPreconditionsStop) {
    TestDisk t = MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(ImageTable())});
    TempDir dir;
    const std::string path = dir.File("one.atr");
    WriteFileBytes(path, MakeAtr(eSD, 1));
    // The same assertion text is expected for a sector count of 0 and of 65536, the values just
    // outside the valid range, and for both copy directions.
    const std::string sectors = AssertionReport("sectors > 0 && sectors <= 65535");
    // Death tests run the statement in a child process, so the disk and the file of this test
    // survive each call and can be used again.
    EXPECT_DEATH(CopyAtrToDisk(*t.disk, false, 1, eSD, 720, 0, OpenFile(path.c_str(), "rb")),
                 sectors);
    EXPECT_DEATH(CopyAtrToDisk(*t.disk, false, 1, eSD, 65536, 65536, OpenFile(path.c_str(), "rb")),
                 sectors);
    EXPECT_DEATH(CopyDiskToAtr(*t.disk, false, 1, eSD, 720, nullptr, BackupSettings()),
                 AssertionReport("filename"));
    EXPECT_DEATH(CopyDiskToAtr(*t.disk, false, 1, eSD, 0, path.c_str(), BackupSettings()), sectors);
}

TEST(CopyEngineBackup, SavesADdImageSlot) {
    TestDisk t = MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(ImageTable())});
    // The slot is filled through the disk's own sector write, so the backup has to return what the
    // disk layer stored, not a raw sector layout prepared by the test.
    for (unsigned i = 1; i <= 720; i++) {
        ASSERT_TRUE(t.disk->WriteImageSector(3, i, eDD, AtrSectorPattern(eDD, i).data()));
    }
    TempDir dir;
    const std::string path = dir.File("dd.atr");
    bool ok = false;
    const std::string out = Captured(
        [&] { ok = CopyDiskToAtr(*t.disk, false, 3, eDD, 720, path.c_str(), BackupSettings()); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "writing image 3 to " + path + ": " + FullProgress(10) + " OK\n");
    const Bytes file = ReadFileBytes(path);
    // The first three sectors of a DD file hold only 128 bytes each, so the data is 720 * 256 - 3
    // * 128 = 183936 bytes, after a header of 16.
    EXPECT_EQ(file.size(), 16u + 183936u);
    EXPECT_TRUE(BytesEqual(MakeAtr(eDD, 720), file));
    // No second entry may remain, such as a temporary file used while saving.
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"dd.atr"});
}

struct ThresholdCase {
    unsigned sectors;
    unsigned stepPercent;
};

class CopyEngineProgress : public ::testing::TestWithParam<ThresholdCase> {};

// Runs a write and then a backup on the same partition, so that the step size is checked in both
// directions and the second half reads back what the first half stored.
TEST_P(CopyEngineProgress, UsesOnePercentStepsAbove5000Sectors) {
    const ThresholdCase& c = GetParam();
    PartitionPlace place;
    // With 5008 sectors the partition is larger than both tested sizes; the size passed to the
    // copy, not the partition itself, sets the number of sectors and the step.
    TestDisk t = PartitionDisk(true, eSD, false, 5008, place);
    TempDir dir;
    const std::string in = dir.File("one.atr");
    WriteFileBytes(in, MakeAtr(eSD, 1));
    unsigned sectors = 0;
    Density density = eInvalidDensity;
    FileHandle file = OpenAtr(in, sectors, density);
    ASSERT_TRUE(file);
    bool ok = false;
    std::string out = Captured(
        [&] { ok = CopyAtrToDisk(*t.disk, true, 2, eSD, c.sectors, sectors, std::move(file)); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, " only 1 sectors, padding to partition size\n" + FullProgress(c.stepPercent) +
                       " OK\n");

    const std::string saved = dir.File("saved.atr");
    out = Captured([&] {
        ok = CopyDiskToAtr(*t.disk, true, 2, eSD, c.sectors, saved.c_str(), BackupSettings());
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out,
              "writing partition 2 to " + saved + ": " + FullProgress(c.stepPercent) + " OK\n");
    // The saved file must hold the single data sector followed by the zero sectors that the write
    // added as padding.
    EXPECT_TRUE(BytesEqual(PaddedAtr(eSD, c.sectors, 1), ReadFileBytes(saved)));
}

// The two values sit on either side of the limit: 5000 sectors still use ten percent steps, 5001
// are the first to use one percent steps.
INSTANTIATE_TEST_SUITE_P(CopyEngine, CopyEngineProgress,
                         ::testing::Values(ThresholdCase{5000, 10}, ThresholdCase{5001, 1}));

TEST(CopyEngineBackup, DirectoryAsPathTouchesNothing) {
    PartitionPlace place;
    TestDisk t = PartitionDisk(false, eSD, false, 64, place);
    TempDir dir;
    // Starts as the opposite of the expected result, so the check below cannot pass unless the
    // call really returned false.
    bool ok = true;
    const std::string out = Captured([&] {
        ok = CopyDiskToAtr(*t.disk, true, 2, eSD, 64, dir.Path().c_str(), BackupSettings());
    });
    EXPECT_FALSE(ok);
    // The system's reason comes on a line of its own before the message.
    const std::string start = "writing partition 2 to " + dir.Path() + ": ";
    const std::string end = "\ncannot create " + dir.Path() + "\n";
    // Must stop the test here: with a shorter output the unsigned length calculations below would
    // wrap around.
    ASSERT_GT(out.size(), start.size() + end.size()) << out;
    EXPECT_EQ(out.substr(0, start.size()), start);
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
    // What remains between start and end is the system's reason. Its wording depends on the
    // platform, so the test only demands that it is a single line.
    EXPECT_EQ(out.substr(start.size(), out.size() - start.size() - end.size()).find('\n'),
              std::string::npos)
        << out;
    // The output file has to be created before the first sector is read, so a bad path costs no
    // disk access.
    EXPECT_EQ(t.raw->fReads, 0u);
    EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
}

struct FailCase {
    bool partition; // else image slot 1
};

class CopyEngineDeviceFailure : public ::testing::TestWithParam<FailCase> {};

// A 64-sector SD target: partition 2, or the first 64 sectors of image slot 1.
struct FailTarget {
    TestDisk t;
    unsigned first; // physical sector of Atari sector 1
};

FailTarget MakeFailTarget(bool partition) {
    if (partition) {
        PartitionPlace place;
        // PartitionDisk fills in place, so the first sector is copied from it once the call is
        // done.
        FailTarget f{PartitionDisk(false, eSD, false, 64, place), 0};
        f.first = place.first;
        return f;
    }
    return FailTarget{MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(ImageTable())}),
                      ImageSectorPhysical(1, 1)};
}

TEST_P(CopyEngineDeviceFailure, WriteStopsAtTheFailingSector) {
    const bool partition = GetParam().partition;
    FailTarget f = MakeFailTarget(partition);
    const unsigned number = partition ? 2 : 1;
    // Atari sectors count from 1, so sector 10 lies nine sectors after the first one.
    const unsigned failing = f.first + 9; // Atari sector 10
    f.t.raw->fFailWrite = failing;
    TempDir dir;
    const std::string in = dir.File("in.atr");
    WriteFileBytes(in, MakeAtr(eSD, 64));
    const unsigned filesBefore = OpenFileCount();
    unsigned sectors = 0;
    Density density = eInvalidDensity;
    FileHandle file = OpenAtr(in, sectors, density);
    ASSERT_TRUE(file);
    bool ok = true;
    const std::string out = Captured([&] {
        ok = CopyAtrToDisk(*f.t.disk, partition, number, eSD, 64, sectors, std::move(file));
    });
    EXPECT_FALSE(ok);
    // The device's message follows the percentage directly because the progress display ends
    // without a line break. It names the physical sector, while the copy's own message names the
    // Atari sector, 10. The four backspaces step back over the four characters of the previous
    // percentage.
    EXPECT_EQ(out, "  0%\b\b\b\b 10%writing sector " + std::to_string(failing) + " failed\n" +
                       " error writing " + (partition ? "partition" : "image") + " sector 10\n");
    EXPECT_EQ(OpenFileCount(), filesBefore) << "the ATR file was not closed";
    for (unsigned i = 1; i <= 9; i++) {
        EXPECT_TRUE(HoldsSector(*f.t.raw, f.first + i - 1, eSD, false, AtrSectorPattern(eSD, i)));
    }
    // Neither the failing sector nor a later one may be changed: the copy gives up at the first
    // error and does not try the rest.
    for (unsigned i = 10; i <= 64; i++) {
        EXPECT_EQ(f.t.raw->Sector(f.first + i - 1)[0], kGarbage) << "sector " << i;
    }
}

TEST_P(CopyEngineDeviceFailure, BackupLeavesAnEarlierFileIntactAndNoTemporaryFile) {
    const bool partition = GetParam().partition;
    FailTarget f = MakeFailTarget(partition);
    const unsigned number = partition ? 2 : 1;
    const unsigned failing = f.first + 9;
    f.t.raw->fFailRead = failing;
    TempDir dir;
    const std::string earlier = dir.File("earlier.atr");
    const Bytes previous = MakeAtr(eSD, 5);
    WriteFileBytes(earlier, previous);
    const std::string fresh = dir.File("fresh.atr");
    const std::string what = partition ? "partition" : "image";
    // The same failing read is met twice, once with a file already at the target path and once
    // with none there.
    for (const std::string& path : {earlier, fresh}) {
        bool ok = true;
        const std::string out = Captured([&] {
            ok = CopyDiskToAtr(*f.t.disk, partition, number, eSD, 64, path.c_str(),
                               BackupSettings());
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "writing " + what + " " + std::to_string(number) + " to " + path + ": " +
                           "  0%\b\b\b\b 10%reading sector " + std::to_string(failing) +
                           " failed\n error reading " + what + " sector!\n");
    }
    // The five-sector file must survive byte for byte, so a backup may not open its target for
    // overwriting before all sectors have been read.
    EXPECT_TRUE(BytesEqual(previous, ReadFileBytes(earlier)));
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"earlier.atr"});
}

INSTANTIATE_TEST_SUITE_P(CopyEngine, CopyEngineDeviceFailure,
                         ::testing::Values(FailCase{true}, FailCase{false}),
                         [](const ::testing::TestParamInfo<FailCase>& p) {
                             return std::string(p.param.partition ? "Partition" : "ImageSlot");
                         });

TEST(CopyEngineWrite, AtrDataEndingEarlyStopsTheCopy) {
    PartitionPlace place;
    TestDisk t = PartitionDisk(true, eDD, false, 64, place);
    TempDir dir;
    const std::string in = dir.File("cut.atr");
    WriteFileBytes(in, MakeAtr(eDD, 20, 64)); // declares 64 sectors, holds 20
    FileHandle file = OpenFile(in.c_str(), "rb");
    ASSERT_TRUE(file);
    // This test does not read the header through OpenAtr, so it moves past the 16 header bytes
    // itself to reach sector 1.
    ASSERT_EQ(std::fseek(file.get(), 16, SEEK_SET), 0);
    bool ok = true;
    const std::string out =
        Captured([&] { ok = CopyAtrToDisk(*t.disk, true, 2, eDD, 64, 64, std::move(file)); });
    EXPECT_FALSE(ok);
    // 20 of 64 sectors are 31 percent, so 30% is the last step shown.
    EXPECT_EQ(out, "  0%\b\b\b\b 10%\b\b\b\b 20%\b\b\b\b 30% error reading ATR file\n");
    for (unsigned i = 1; i <= 20; i++) {
        EXPECT_TRUE(HoldsSector(*t.raw, place.first + i - 1, eDD, false, AtrSectorPattern(eDD, i)));
    }
    // Sector 21 stays as it was. Padding is meant for files whose header declares fewer sectors
    // than the target has, not for files that hold less than they declare.
    EXPECT_EQ(t.raw->Sector(place.first + 20)[0], kGarbage);
    EXPECT_EQ(t.raw->fWrites, 20u);
}

} // namespace
