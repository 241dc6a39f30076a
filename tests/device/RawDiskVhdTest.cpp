/*
 * Exercises RawDiskVhd on VHD images built in memory: reading, writing, flushing, refusing and
 * recognising them. A test builds an image and opens it through Open, which hands back both the
 * disk and the memory file below it, so that file bytes can be compared, writes and flushes
 * counted, or the n-th of them made to fail. After a change, CheckVhdStructure judges the layout
 * and VhdDiskBytes gives the disk's content from the file bytes. The fault tests first run an
 * operation undisturbed to count its writes and flushes, then repeat it on a new copy of the image
 * with one of these failing each time.
 */
#include "device/RawDiskVhd.h"

#include "common/BigEndian.h"
#include "common/ErrorObject.h"
#include "common/RCPtr.h"
#include "device/VhdLayout.h"
#include "support/Bytes.h"
#include "support/MemoryHostFile.h"
#include "support/VhdBuilders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace VhdLayout;

namespace {

constexpr uint32_t kBlock = 4096; // 8 sectors: small blocks keep the images small
constexpr unsigned kSpb = kBlock / 512;
// An allocation grows the file by this much: 4608 bytes, or 9 sectors. With 8 sectors to a block,
// only the first byte of the bitmap sector carries marks.
constexpr unsigned kBlockBytes = 512 + kBlock; // bitmap sector and data

// Sector content that tells its seed: byte i is seed * 13 + i + 1 modulo 256, so Pattern(5) starts
// with 66 and Pattern(6) with 79. As 13 is odd, seeds less than 256 apart give different sectors,
// and a sector stored in the wrong place shows up in a comparison.
Bytes Pattern(unsigned seed) {
    Bytes data(512);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<unsigned char>(seed * 13 + i + 1);
    }
    return data;
}

// The buffer starts as 0xEE, so a read that reports success without filling it is not mistaken for
// a sector of zeros. A failed read is recorded without ending the test, and the buffer is returned
// all the same.
Bytes ReadBack(RawDisk& disk, unsigned sector) {
    Bytes data(512, 0xEE);
    EXPECT_TRUE(disk.ReadSector(sector, data.data())) << "sector " << sector;
    return data;
}

// The file is kept beside the disk that uses it, so that a test can look at fData and the counters
// or set a fault while the disk is open.
struct Opened {
    RCPtr<MemoryHostFile> file;
    RCPtr<RawDiskVhd> disk;
};

// Both pointers refer to one MemoryHostFile: whatever the disk writes appears in o.file->fData.
// The image passed in is const and stays as it was, which lets a test open the same bytes again
// for another round.
Opened Open(const Bytes& vhd, bool readOnly = false) {
    Opened o;
    o.file = new MemoryHostFile(vhd, readOnly);
    o.disk = new RawDiskVhd(RCPtr<HostFile>(o.file), "disk.vhd");
    return o;
}

// What opening prints before it refuses the file.
std::string Refusal(const Bytes& vhd) {
    testing::internal::CaptureStdout();
    try {
        Open(vhd);
    } catch (const FileOpenError& e) {
        return testing::internal::GetCapturedStdout() + e.GetErrorMessage();
    }
    // The capture has to end on this path too, since Google Test allows only one capture of stdout
    // at a time and the next CaptureStdout would abort.
    testing::internal::GetCapturedStdout();
    return "accepted";
}

// With no table or bitmap in a fixed VHD, sector s lies at byte s * 512 of the file. Writing
// sector 2 must therefore change bytes 1024 to 1535 and nothing else, the footer included.
TEST(RawDiskVhd, FixedDiskIsTheDataBeforeTheFooter) {
    Bytes data;
    for (unsigned s = 0; s < 6; s++) {
        const Bytes p = Pattern(s);
        data.insert(data.end(), p.begin(), p.end());
    }
    const Bytes vhd = MakeFixedVhd(data);
    Opened o = Open(vhd);
    EXPECT_FALSE(o.disk->IsDynamic());
    EXPECT_EQ(o.disk->GetNumberOfSectors(), 6u);
    EXPECT_TRUE(BytesEqual(Pattern(5), ReadBack(*o.disk, 5)));

    const Bytes written = Pattern(40);
    EXPECT_TRUE(o.disk->WriteSector(2, written.data()));
    Bytes expected = vhd;
    std::copy(written.begin(), written.end(), expected.begin() + 2 * 512);
    EXPECT_TRUE(BytesEqual(expected, o.file->fData));

    // The footer is not a sector of the disk.
    testing::internal::CaptureStdout();
    // Sector 6 would start at byte 3072, which is where the footer lies. Both calls must fail on
    // the disk's size, although the file does have bytes there.
    Bytes buffer(512);
    EXPECT_FALSE(o.disk->ReadSector(6, buffer.data()));
    EXPECT_FALSE(o.disk->WriteSector(6, buffer.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "reading sector 6 failed\nwriting sector 6 failed\n");
    EXPECT_TRUE(BytesEqual(expected, o.file->fData));
}

// A dynamic disk of 3 blocks and a half, with storage for blocks 2 and 0 in that order;
// block 0 marks only its first four sectors as written.
Bytes SampleDynamic() {
    // The disk has 14336 bytes, or 28 sectors, in 4 blocks. Footer copy, header and table take the
    // first 2048 bytes; block 2 follows at 2048, block 0 at 6656 and the footer at 11264, which
    // makes a file of 11776 bytes. Blocks 1 and 3 have no storage.
    Bytes vhd = MakeDynamicVhd(3 * kBlock + 2048, kBlock);
    AppendVhdBlock(vhd, 2);
    AppendVhdBlock(vhd, 0, 0xF0);
    return vhd;
}

TEST(RawDiskVhd, DynamicDiskReadsBlocksWhereTheTableSaysAndZerosElsewhere) {
    const Bytes vhd = SampleDynamic();
    ASSERT_EQ(CheckVhdStructure(vhd), "");
    Opened o = Open(vhd);
    EXPECT_TRUE(o.disk->IsDynamic());
    EXPECT_EQ(o.disk->GetNumberOfSectors(), 3 * kSpb + 4);
    const Bytes disk = VhdDiskBytes(vhd);
    for (unsigned s = 0; s < o.disk->GetNumberOfSectors(); s++) {
        const Bytes expected(disk.begin() + s * 512, disk.begin() + (s + 1) * 512);
        ASSERT_TRUE(BytesEqual(expected, ReadBack(*o.disk, s))) << "sector " << s;
    }
    // Checked against literal values as well, so that the result does not rest on VhdDiskBytes
    // alone: sector 17 is sector 1 of block 2 and is filled with 4, and sector 8 opens block 1,
    // which has no storage and reads as zeros.
    EXPECT_EQ(ReadBack(*o.disk, 2 * kSpb + 1), Bytes(512, 2 + 1 + 1));
    EXPECT_EQ(ReadBack(*o.disk, kSpb), Bytes(512, 0));
}

TEST(RawDiskVhd, WriteIntoAnAllocatedBlockMarksItsSectorInTheBitmap) {
    Opened o = Open(SampleDynamic());
    const size_t fileSize = o.file->fData.size();
    // Sector 6 belongs to block 0 and is not marked yet, while sector 19 belongs to block 2, where
    // all are marked. Neither write needs new storage, so the file must keep its size.
    ASSERT_TRUE(o.disk->WriteSector(6, Pattern(6).data()));
    ASSERT_TRUE(o.disk->WriteSector(2 * kSpb + 3, Pattern(7).data()));
    EXPECT_EQ(o.file->fData.size(), fileSize);
    EXPECT_EQ(CheckVhdStructure(o.file->fData), "");
    const Bytes disk = VhdDiskBytes(o.file->fData);
    EXPECT_TRUE(BytesEqual(Pattern(6), Bytes(disk.begin() + 6 * 512, disk.begin() + 7 * 512)));
    // Block 0 lies after block 2: its bitmap is the first sector after that block.
    const size_t bitmap0 = 1536 + 512 + kBlockBytes;
    // The highest bit stands for the first sector of the block, so sector 6 is 0x80 >> 6 = 0x02,
    // and 0xF0 becomes 0xF2. The marks of sectors 0 to 3 must survive the update.
    EXPECT_EQ(o.file->fData[bitmap0], 0xF2);
    EXPECT_EQ(o.file->fData[1536 + 512], 0xFF);
}

TEST(RawDiskVhd, WriteIntoAnUnallocatedBlockAppendsItAndMovesTheFooter) {
    const Bytes before = SampleDynamic();
    Opened o = Open(before);
    const unsigned sector = 3 * kSpb + 2; // in the last, partial block
    const Bytes written = Pattern(9);
    ASSERT_TRUE(o.disk->WriteSector(sector, written.data()));
    // A reference, not a copy: the checks after the second write below see the file as it is by
    // then.
    const Bytes& after = o.file->fData;
    ASSERT_EQ(after.size(), before.size() + kBlockBytes);
    EXPECT_EQ(CheckVhdStructure(after), "");
    // The new block starts where the footer was; the footer is unchanged.
    const size_t newBlock = before.size() - 512;
    // Table entries are big-endian sector numbers, 4 bytes for each block. The footer was at byte
    // 11264, so entry 3 must become 22.
    EXPECT_EQ(GetBE32(&after[1536 + 3 * 4]), newBlock / 512);
    EXPECT_TRUE(
        BytesEqual(Bytes(before.end() - 512, before.end()), Bytes(after.end() - 512, after.end())));
    // All sectors of the new block are marked, not just the one written. The others must then hold
    // zeros in the file, or the disk would show stale bytes where it read as zeros before; the
    // comparison of the whole disk below covers that.
    EXPECT_EQ(Bytes(after.begin() + newBlock, after.begin() + newBlock + 512), Bytes(512, 0xFF));
    Bytes expected = VhdDiskBytes(before);
    std::copy(written.begin(), written.end(), expected.begin() + sector * 512);
    EXPECT_TRUE(BytesEqual(expected, VhdDiskBytes(after)));
    // A second sector of the same block goes into it.
    ASSERT_TRUE(o.disk->WriteSector(sector + 1, Pattern(10).data()));
    EXPECT_EQ(after.size(), before.size() + kBlockBytes);
    EXPECT_TRUE(BytesEqual(Pattern(10), ReadBack(*Open(after).disk, sector + 1)));
}

TEST(RawDiskVhd, RefusesWritesToAReadOnlyFileOrASavedState) {
    Bytes saved = MakeDynamicVhd(kBlock, kBlock);
    // The flag lies in the footer at the end of the file. Sealing the image afterwards is needed
    // to get past the footer checks, so that the saved state is what makes the disk read-only.
    saved[saved.size() - 512 + kSavedStateOffset] = 1;
    SealVhd(saved);
    struct Case {
        const char* label;
        Bytes vhd;
        bool readOnlyFile;
        const char* note;
    } cases[] = {
        {"read-only file", MakeDynamicVhd(kBlock, kBlock), true, ""},
        {"saved state", saved, false, "the VHD image holds a saved machine state\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Capturing starts before the file is opened because the note on the saved state is
        // printed by the opening, ahead of the message for the refused write.
        testing::internal::CaptureStdout();
        Opened o = Open(c.vhd, c.readOnlyFile);
        EXPECT_TRUE(o.disk->IsReadOnly());
        EXPECT_FALSE(o.disk->WriteSector(0, Pattern(1).data()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(c.note) + "writing sector 0 failed\n");
        EXPECT_TRUE(BytesEqual(c.vhd, o.file->fData));
    }
}

TEST(RawDiskVhd, FlushReachesTheFileOnceAfterWritesAndReportsAFailure) {
    Opened o = Open(MakeFixedVhd(Bytes(4 * 512, 0)));
    EXPECT_TRUE(o.disk->Flush());
    // Nothing has been written yet, so the flush succeeds without reaching the file. The count is
    // still 0, which makes the flush after the write below number 1, the one set to fail.
    EXPECT_EQ(o.file->fFlushes, 0u);
    ASSERT_TRUE(o.disk->WriteSector(1, Pattern(1).data()));
    o.file->fFailFlush = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(o.disk->Flush());
    // The failure is reported once: this second flush succeeds and adds no line to the output.
    EXPECT_TRUE(o.disk->Flush());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "flushing device failed: flush refused\n");
}

// Every step of an allocation is cut short in turn: by a failed write, or a failed flush
// (after which the run goes on as if the data had reached the file). The file left behind
// is a sound VHD that holds the disk as it was before or with the new sector, and another
// run can write the sector.
TEST(RawDiskVhd, AllocationCutShortAtAnyStepLeavesASoundVhd) {
    const Bytes before = SampleDynamic();
    // Sector 13 is in block 1, which has no storage, so the write has to go through a whole
    // allocation.
    const unsigned sector = kSpb + 5;
    const Bytes written = Pattern(3);
    Bytes after = VhdDiskBytes(before);
    std::copy(written.begin(), written.end(), after.begin() + sector * 512);

    unsigned writes = 0;
    unsigned flushes = 0;
    {
        // An undisturbed run gives the number of writes and flushes that the loop below goes
        // through, so the loop follows if the write sequence gets longer.
        Opened o = Open(before);
        ASSERT_TRUE(o.disk->WriteSector(sector, Pattern(3).data()));
        writes = o.file->fWrites;
        flushes = o.file->fFlushes;
    }
    ASSERT_GE(writes, 3u);
    ASSERT_EQ(flushes, 3u);
    // Faults up to writes make that write fail; the higher ones make flush number fault - writes
    // fail. With 3 flushes, the last three rounds are the flush faults.
    for (unsigned fault = 1; fault <= writes + flushes; fault++) {
        const bool flushFault = fault > writes;
        SCOPED_TRACE((flushFault ? "flush " : "write ") +
                     std::to_string(flushFault ? fault - writes : fault));
        Opened o = Open(before);
        (flushFault ? o.file->fFailFlush : o.file->fFailWrite) =
            flushFault ? fault - writes : fault;
        testing::internal::CaptureStdout();
        const bool done = o.disk->WriteSector(sector, written.data());
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(done);
        // The text fits both "write refused" and "flush refused". What follows the parenthesis
        // names the step that failed and differs between rounds, so it is left out.
        EXPECT_NE(output.find("refused\nwriting sector 13 failed ("), std::string::npos) << output;

        const Bytes left = o.file->fData;
        ASSERT_EQ(CheckVhdStructure(left), "");
        const Bytes disk = VhdDiskBytes(left);
        // The new content may already be in place although the write reported failure, for
        // instance when the flush after the table update is the one that fails. A mixture of old
        // and new is not accepted.
        EXPECT_TRUE(disk == VhdDiskBytes(before) || disk == after);
        // The second attempt uses a new disk object, as a later run of the program would, and has
        // nothing but the file to go by. Sector 16, in the allocated block 2, shows that ordinary
        // writes work as well.
        Opened again = Open(left);
        ASSERT_TRUE(again.disk->WriteSector(sector, Pattern(3).data()));
        ASSERT_TRUE(again.disk->WriteSector(2 * kSpb, Pattern(4).data()));
        EXPECT_EQ(CheckVhdStructure(again.file->fData), "");
        const Bytes second = Pattern(4);
        Bytes expected = after;
        std::copy(second.begin(), second.end(), expected.begin() + 2 * kSpb * 512);
        EXPECT_TRUE(BytesEqual(expected, VhdDiskBytes(again.file->fData)));
        // An allocation cut off leaves at most one block unused, which the next one takes.
        EXPECT_EQ(again.file->fData.size(), before.size() + kBlockBytes);
    }
}

// The k-th sector of the run holds Pattern(first + k), so its content names the disk sector it
// belongs to, and a run split at the wrong place does not compare equal.
Bytes RunPattern(unsigned first, unsigned count) {
    Bytes run;
    for (unsigned k = 0; k < count; k++) {
        const Bytes sector = Pattern(first + k);
        run.insert(run.end(), sector.begin(), sector.end());
    }
    return run;
}

// A run leaves the file exactly as the same sectors written one at a time do: split where a
// block ends, allocating the blocks without storage in the same order, and marking the
// bitmap; runs read back what was written, through the cache and from the storage.
TEST(RawDiskVhd, RunsLeaveTheFileAsOneSectorWritesDoAcrossBlockEnds) {
    struct Case {
        const char* name;
        bool fixed;
        unsigned first;
        unsigned count;
    };
    // Blocks begin at sectors 0, 8, 16 and 24. The run 6 to 18, for example, takes the last two
    // sectors of block 0, all of block 1, which gets storage, and the first three of block 2. The
    // run 1 to 6 stays in block 0 and newly marks 4, 5 and 6, turning 0xF0 into 0xFE.
    const Case cases[] = {
        {"inside an allocated block, marking new sectors", false, 1, 6},
        {"from an allocated block into one without storage", false, 5, 6},
        {"over a whole block without storage into an allocated one", false, 6, 13},
        {"into the last, half block", false, 22, 6},
        {"a fixed VHD", true, 3, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed disk has the same 28 sectors and is filled with 0x11, so sectors outside the
        // run can be told from zeros if they get overwritten.
        const Bytes before = c.fixed ? MakeFixedVhd(Bytes(28 * 512, 0x11)) : SampleDynamic();
        const Bytes run = RunPattern(c.first, c.count);
        Opened byRun = Open(before);
        Opened bySector = Open(before);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(byRun.disk->WriteSectors(c.first, c.count, run.data()));
        for (unsigned k = 0; k < c.count; k++) {
            ASSERT_TRUE(bySector.disk->WriteSector(c.first + k, &run[size_t(k) * 512]));
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(CheckVhdStructure(byRun.file->fData), "");
        // The whole files are compared, not only the disk contents, so the table, the bitmaps and
        // the place of each new block have to agree too.
        EXPECT_TRUE(BytesEqual(bySector.file->fData, byRun.file->fData));
        for (const bool fromStorage : {false, true}) {
            Bytes back(run.size(), 0xEE);
            EXPECT_TRUE(fromStorage
                            ? byRun.disk->ReadSectorsFromMedium(c.first, c.count, back.data())
                            : byRun.disk->ReadSectors(c.first, c.count, back.data()));
            EXPECT_TRUE(BytesEqual(run, back));
        }
        // The whole disk in one run: zeros where no block has storage.
        Bytes whole(28 * 512, 0xEE);
        EXPECT_TRUE(byRun.disk->ReadSectors(0, 28, whole.data()));
        EXPECT_TRUE(BytesEqual(VhdDiskBytes(byRun.file->fData), whole));
        // Sectors 20 to 28 reach one past the last sector, 27. The run must be refused as a whole,
        // and before its data is touched, since most of the runs here are shorter than 9 sectors.
        EXPECT_FALSE(byRun.disk->ReadSectors(20, 9, whole.data())); // past the end
        EXPECT_FALSE(byRun.disk->WriteSectors(20, 9, run.data()));
    }
}

// A run that allocates two blocks, cut short at every write and flush of the file in
// turn: declined without a word, it leaves a sound VHD whose run sectors hold their old or
// their new content, and the same run written again completes it (unless the table
// update failed, after which nothing more is written).
TEST(RawDiskVhd, ARunCutShortAtAnyStepLeavesASoundVhd) {
    // The run covers sectors 6 to 25: two in block 0, all of blocks 1 and 2, and two in block 3.
    const Bytes before = SampleDynamic();
    const unsigned first = 6;
    const unsigned count = 20; // blocks 0 to 3; 1 and 3 have no storage
    const Bytes run = RunPattern(first, count);
    Bytes after = VhdDiskBytes(before);
    std::copy(run.begin(), run.end(), after.begin() + first * 512);
    unsigned writes = 0;
    unsigned flushes = 0;
    {
        Opened o = Open(before);
        ASSERT_TRUE(o.disk->WriteSectors(first, count, run.data()));
        writes = o.file->fWrites;
        flushes = o.file->fFlushes;
        EXPECT_TRUE(BytesEqual(after, VhdDiskBytes(o.file->fData)));
    }
    ASSERT_EQ(flushes, 6u); // footer, block and table, for each of the two blocks
    for (unsigned fault = 1; fault <= writes + flushes; fault++) {
        const bool flushFault = fault > writes;
        SCOPED_TRACE((flushFault ? "flush " : "write ") +
                     std::to_string(flushFault ? fault - writes : fault));
        Opened o = Open(before);
        (flushFault ? o.file->fFailFlush : o.file->fFailWrite) =
            flushFault ? fault - writes : fault;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(o.disk->WriteSectors(first, count, run.data()));
        // Unlike WriteSector, a failed run prints nothing. The caller learns of it only from the
        // result and can then write the sectors one at a time, which does print the reason.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const Bytes left = o.file->fData;
        ASSERT_EQ(CheckVhdStructure(left), "");
        const Bytes disk = VhdDiskBytes(left);
        const Bytes old = VhdDiskBytes(before);
        // A run is not all or nothing: blocks finished before the fault keep their new data. Each
        // sector by itself must still be wholly old or wholly new, whichever step failed.
        for (unsigned s = 0; s < 28; s++) {
            const Bytes now(disk.begin() + s * 512, disk.begin() + (s + 1) * 512);
            EXPECT_TRUE(now == Bytes(old.begin() + s * 512, old.begin() + (s + 1) * 512) ||
                        now == Bytes(after.begin() + s * 512, after.begin() + (s + 1) * 512))
                << "sector " << s;
        }
        // Opening the file anew matters: after a failed table update the old object takes no more
        // writes, while a new one reads the table as it now stands.
        Opened again = Open(left);
        ASSERT_TRUE(again.disk->WriteSectors(first, count, run.data()));
        EXPECT_EQ(CheckVhdStructure(again.file->fData), "");
        EXPECT_TRUE(BytesEqual(after, VhdDiskBytes(again.file->fData)));
    }
}

// Once writing a table entry has failed, the disk can't tell what the file holds there, so it
// refuses later writes, even to sector 0, whose block has storage.
TEST(RawDiskVhd, AFailedTableUpdateStopsFurtherWrites) {
    unsigned writes = 0;
    {
        // Allocating block 1 once without a fault gives the number of its last write, which is
        // then set to fail in the second image.
        Opened clean = Open(SampleDynamic());
        ASSERT_TRUE(clean.disk->WriteSector(kSpb, Pattern(1).data()));
        writes = clean.file->fWrites;
    }
    Opened o = Open(SampleDynamic());
    o.file->fFailWrite = writes; // the last one: the table entry
    testing::internal::CaptureStdout();
    EXPECT_FALSE(o.disk->WriteSector(kSpb, Pattern(1).data()));
    EXPECT_FALSE(o.disk->WriteSector(0, Pattern(2).data()));
    // Sector 0 has no "write refused" line before it: that write is turned down before it gets to
    // the file.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "write refused\nwriting sector 8 failed (updating the VHD block allocation "
              "table)\nwriting sector 0 failed\n");
    EXPECT_EQ(CheckVhdStructure(o.file->fData), "");
}

// One way to spoil a sound image. The damage is done in place to a new SampleDynamic, and the
// reason is the part of the message between the fixed prefix and the line end.
struct RefusalCase {
    const char* label;
    std::function<void(Bytes&)> damage;
    const char* reason;
};

// Changes a big-endian field of the footer at the end and seals the image again. Without that the
// checksum would be reported instead of the field. For 64-bit fields, offset + 4 addresses the low
// half.
void SetFooter32(Bytes& vhd, unsigned offset, uint32_t value) {
    PutBE32(&vhd[vhd.size() - 512 + offset], value);
    SealVhd(vhd);
}

// The same for the dynamic disk header, which starts at byte 512 in these images.
void SetHeader32(Bytes& vhd, unsigned offset, uint32_t value) {
    PutBE32(&vhd[512 + offset], value);
    SealVhd(vhd);
}

TEST(RawDiskVhd, RefusesWhatItCannotReadSoundly) {
    // Some values worked out: 0x200 in the high half of the size adds 2^41 bytes, or 2^32 sectors,
    // to the 28 there are, giving 4294967324. Table entries are changed without sealing, as no
    // checksum covers them. Block 2 starts at sector 4, so block 1 at sector 5 overlaps it; sector
    // 3 is the table itself; and a block at sector 21 needs 9 sectors, though the footer begins at
    // 22.
    const RefusalCase cases[] = {
        {"footer checksum", [](Bytes& v) { v[v.size() - 512 + 70] ^= 1; },
         "the footer checksum is wrong"},
        {"differencing", [](Bytes& v) { SetFooter32(v, kDiskTypeOffset, 4); },
         "a differencing VHD holds only the changes to another image: not supported"},
        {"disk type 5", [](Bytes& v) { SetFooter32(v, kDiskTypeOffset, 5); },
         "disk type 5 is not supported"},
        {"version 2", [](Bytes& v) { SetFooter32(v, kFormatVersionOffset, 0x00020000); },
         "file format version 2.0 is not supported"},
        {"size not whole sectors",
         [](Bytes& v) { SetFooter32(v, kCurrentSizeOffset + 4, 3 * kBlock + 100); },
         "the disk size of 12388 bytes is not a whole number of sectors"},
        {"too large", [](Bytes& v) { SetFooter32(v, kCurrentSizeOffset, 0x200); },
         "the disk of 4294967324 sectors is larger than 4294967295 sectors"},
        {"copy differs",
         [](Bytes& v) {
             // This offset counts from the start of the file, so it is the copy that changes and
             // not the footer at the end. Passing false keeps the two different, which is the
             // point of the case.
             v[kUniqueIdOffset] ^= 1;
             SealVhd(v, false);
         },
         "the copy of the footer at the start of the file differs from the footer at its end"},
        {"tail footer missing", [](Bytes& v) { v[v.size() - 512] = 'C'; },
         "the footer at the end of the file is missing"},
        {"file not whole sectors", [](Bytes& v) { v.push_back(0); },
         "the file is not a whole number of 512-byte sectors"},
        {"511-byte footer", [](Bytes& v) { v.pop_back(); },
         "the 511-byte footer of VHD versions before 2004 is not supported"},
        {"header outside", [](Bytes& v) { SetFooter32(v, kDataOffsetOffset + 4, 0x100000); },
         "the dynamic disk header lies outside the file"},
        {"header unaligned", [](Bytes& v) { SetFooter32(v, kDataOffsetOffset + 4, 513); },
         "the dynamic disk header lies outside the file"},
        {"header cookie", [](Bytes& v) { v[512] = 'X'; }, "the dynamic disk header is missing"},
        {"header checksum", [](Bytes& v) { v[512 + 60] = 1; },
         "the dynamic disk header checksum is wrong"},
        {"header version", [](Bytes& v) { SetHeader32(v, kHeaderVersionOffset, 0x00030001); },
         "dynamic disk header version 3.1 is not supported"},
        {"block size", [](Bytes& v) { SetHeader32(v, kBlockSizeOffset, 3 * 512); },
         "the block size of 1536 bytes is not a power of two of at least 512"},
        {"table too small", [](Bytes& v) { SetHeader32(v, kMaxTableEntriesOffset, 3); },
         "the block allocation table has 3 entries for a disk of 4 blocks"},
        {"table outside", [](Bytes& v) { SetHeader32(v, kTableOffsetOffset + 4, 0x10000000); },
         "the block allocation table lies outside the file"},
        {"block outside", [](Bytes& v) { PutBE32(&v[1536 + 4], 0x100000); },
         "the block allocation table puts block 1 outside the file"},
        {"block into the footer",
         [](Bytes& v) { PutBE32(&v[1536 + 4], uint32_t(v.size() / 512 - 2)); },
         "the block allocation table puts block 1 outside the file"},
        {"blocks overlap", [](Bytes& v) { PutBE32(&v[1536 + 4], GetBE32(&v[1536 + 8]) + 1); },
         "block 1 overlaps another block or the headers"},
        {"block over the table", [](Bytes& v) { PutBE32(&v[1536 + 4], 3); },
         "block 1 overlaps another block or the headers"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes vhd = SampleDynamic();
        c.damage(vhd);
        // Refusal puts the printed reason before the message of the exception, so the text, its
        // order and the file name are checked together.
        EXPECT_EQ(Refusal(vhd),
                  std::string("unusable VHD image: ") + c.reason + "\nerror opening disk.vhd");
    }
}

TEST(RawDiskVhd, FixedDiskMustFillTheFileBeforeItsFooter) {
    Bytes vhd = MakeFixedVhd(Bytes(4 * 512, 0));
    // The footer now claims 1536 bytes while 2048 lie before it. The size is a whole number of
    // sectors, so only the comparison with the file can catch this.
    SetFooter32(vhd, kCurrentSizeOffset + 4, 3 * 512);
    EXPECT_EQ(Refusal(vhd), "unusable VHD image: the disk size of 1536 bytes does not match the "
                            "2048 bytes before the footer\nerror opening disk.vhd");
}

TEST(RawDiskVhd, RecognisesAVhdByItsFooterOrItsCopy) {
    // The 100-byte file is shorter than a footer and must simply give false. The last case keeps
    // only the copy at the start, which is enough for a dynamic VHD; a fixed one has no such copy.
    const struct {
        const char* label;
        Bytes file;
        bool vhd;
    } cases[] = {
        {"fixed", MakeFixedVhd(Bytes(1024, 0)), true},
        {"dynamic", MakeDynamicVhd(kBlock, kBlock), true},
        {"raw image", Bytes(4096, 0), false},
        {"short", Bytes(100, 0), false},
        {"cookie at the start only",
         [] {
             Bytes v = MakeDynamicVhd(kBlock, kBlock);
             v.back() ^= 1;
             // Cuts off the footer, which is the last 512 bytes, and leaves the copy at byte 0.
             v.resize(v.size() - 512);
             return v;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryHostFile file(c.file);
        EXPECT_EQ(RawDiskVhd::LooksLikeVhd(file), c.vhd);
    }
}

} // namespace
