/*
 * Runs WriteMovie against disks held in memory and checks what it returns, what it prints and what
 * the sectors hold afterwards. In the MovieDisk fixture, MakeDisk lays down a partition table and
 * takes a snapshot, Run writes generated stream files and calls the writer, and ExpectFrames
 * rebuilds the wanted sectors from the same generators and compares the whole disk with them. The
 * disk, the snapshot and the captured output are shared through fixture members, so a check always
 * refers to the latest MakeDisk and the latest run. A second device that accepts any 32-bit sector
 * number covers movies at the top of the sector range.
 */
#include "movie/MovieWriter.h"

#include "common/RCPtr.h"
#include "disk/Disk.h"
#include "support/Assertions.h"
#include "support/Bytes.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

namespace {

// Bytes in one stream block. Stored packed, a block fills a 512-byte sector of its own; in compact
// flash mode two blocks share one sector.
constexpr unsigned kBlock = 256;
// Not zero, so that a sector the writer cleared differs from one it never touched.
constexpr unsigned char kUntouched = 0xEE;

// Block k of a stream file; audio and video differ so that a swap shows.
Bytes StreamBlock(bool audio, unsigned k) {
    Bytes block(kBlock);
    for (unsigned j = 0; j < kBlock; j++) {
        // Both multipliers of j are odd, so the 256 bytes of a block all differ and a shifted copy
        // shows. The term in k moves the whole pattern: audio block 1 starts at 4 instead of 1,
        // video block 1 at 0x8B instead of 0x80.
        block[j] = audio ? (k * 3 + j * 7 + 1) & 0xFF : (k * 11 + j * 5 + 0x80) & 0xFF;
    }
    return block;
}

// Joins blocks 0 to blocks - 1 and appends extraBytes of filler. A count below kBlock leaves a
// partial block at the end of the file, which must not be taken for a further block.
Bytes StreamFile(bool audio, unsigned blocks, unsigned extraBytes = 0) {
    Bytes data;
    for (unsigned k = 0; k < blocks; k++) {
        const Bytes block = StreamBlock(audio, k);
        data.insert(data.end(), block.begin(), block.end());
    }
    data.insert(data.end(), extraBytes, 0x5A);
    return data;
}

// Builds the text the writer prints ahead of its progress display. A null video or audio leaves
// out the line of that stream, so callers pass the same pointers the writer got.
std::string Header(unsigned cylinder, unsigned sector, bool compactFlash, int audioBlocks,
                   int videoBlocks, const char* video, const char* audio) {
    std::string text = "writing video_file to cylinder " + std::to_string(cylinder) + " (sector " +
                       std::to_string(sector) + ")";
    if (compactFlash) {
        text += " in compact flash mode";
    }
    text += "\n" + std::to_string(audioBlocks) + " audio blocks " + std::to_string(videoBlocks) +
            " video blocks per frame\n";
    if (video) {
        text += std::string("video: ") + video + "\n";
    }
    if (audio) {
        text += std::string("audio: ") + audio + "\n";
    }
    return text;
}

// A small CHS disk: 8 cylinders of 2 heads and 4 sectors per track, 8 sectors per
// cylinder, 64 sectors. Every sector but the table holds kUntouched.
class MovieDisk : public ::testing::Test {
protected:
    static constexpr unsigned kSectorsPerCylinder = 8;
    static constexpr unsigned kSectors = 64;

    // 4 sectors per track on 2 heads give the 8 of kSectorsPerCylinder, which the tests use to
    // work out start sectors.
    void SetUp() override { MakeDisk(false, 4); }

    // Replaces the disk, so a test can call it again to get another table. It has to return void
    // because ASSERT_TRUE leaves it with a plain return. sectorsPerTrack matters for CHS tables
    // only; 0 gives a table without sectors per cylinder.
    void MakeDisk(bool lba, unsigned sectorsPerTrack) {
        fMemory = new MemoryRawDisk(kSectors);
        std::memset(fMemory->fData.data(), kUntouched, fMemory->fData.size());
        if (lba) {
            LbaTable table;
            table.totalSectors = kSectors;
            PutTableSectors(*fMemory, MakeLbaTable(table));
        } else {
            ChsTable table;
            table.cylinders = kSectors / kSectorsPerCylinder;
            table.heads = 2;
            table.sectorsPerTrack = sectorsPerTrack;
            table.imageStart = 0;
            PutTableSectors(*fMemory, {MakeChsTable(table)});
        }
        // The RCPtr takes over the memory disk. fMemory remains a plain pointer for looking at
        // sectors and counters, and must not be deleted by the fixture.
        fDisk = new Disk(RCPtr<RawDisk>(fMemory));
        ASSERT_TRUE(fDisk->ReadPartitionTable());
        // The snapshot is taken once the table is in place, so the table itself counts as
        // unchanged. The counter goes back to 0 so that it covers the writes of the movie alone.
        fBefore = fMemory->fData;
        fMemory->fWrites = 0;
    }

    // Runs the writer on stream files of the given number of blocks (-1: no file given).
    bool Run(unsigned cylinder, bool compactFlash, int audioBlocks, int videoBlocks,
             int audioFileBlocks, int videoFileBlocks, unsigned extraVideoBytes = 0) {
        fAudioPath = fDir.File("audio.raw");
        fVideoPath = fDir.File("video.raw");
        if (audioFileBlocks >= 0) {
            WriteFileBytes(fAudioPath, StreamFile(true, unsigned(audioFileBlocks)));
        }
        if (videoFileBlocks >= 0) {
            WriteFileBytes(fVideoPath,
                           StreamFile(false, unsigned(videoFileBlocks), extraVideoBytes));
        }
        // A null pointer stands for an absent stream, unlike a path whose file is missing. The
        // pointers refer to the path members, so tests can still hand them to Header after the
        // run; the next Run replaces them.
        fAudio = audioFileBlocks >= 0 ? fAudioPath.c_str() : nullptr;
        fVideo = videoFileBlocks >= 0 ? fVideoPath.c_str() : nullptr;
        return RunWith(cylinder, fVideo, fAudio, compactFlash, audioBlocks, videoBlocks);
    }

    bool RunWith(unsigned cylinder, const char* video, const char* audio, bool compactFlash,
                 int audioBlocks, int videoBlocks) {
        // GoogleTest allows one stdout capture at a time, so it is ended before returning,
        // whatever the result, and the next run can start its own.
        testing::internal::CaptureStdout();
        const bool result =
            WriteMovie(*fDisk, cylinder, video, audio, compactFlash, audioBlocks, videoBlocks);
        fOutput = testing::internal::GetCapturedStdout();
        return result;
    }

    // Checks the whole disk: `frames` complete frames from `start`, the sectors in `more`,
    // and every other sector as it was before the run.
    void ExpectFrames(unsigned start, bool compactFlash, unsigned audioBlocks, unsigned videoBlocks,
                      unsigned frames, std::map<unsigned, Bytes> more = {}) {
        const unsigned frameBlocks = audioBlocks + videoBlocks;
        std::map<unsigned, Bytes> expected = more;
        for (unsigned f = 0; f < frames; f++) {
            for (unsigned b = 0; b < frameBlocks; b++) {
                // A frame holds its audio blocks first, then its video blocks, and each stream
                // continues where the previous frame left off. With 1 audio and 3 video blocks,
                // block 2 of frame 1 is video block 1 * 3 + 2 - 1 = 4.
                const Bytes block = b < audioBlocks
                                        ? StreamBlock(true, f * audioBlocks + b)
                                        : StreamBlock(false, f * videoBlocks + b - audioBlocks);
                if (compactFlash) {
                    // Blocks are numbered across frames and paired. With 4 blocks per frame from
                    // sector 16, blocks 0 and 1 of frame 1 have the numbers 4 and 5, and both land
                    // in sector 18. The first creates the map entry with 256 bytes, the second
                    // extends it to 512; an entry passed in more for such a sector would grow too
                    // long.
                    Bytes& sector = expected[start + (f * frameBlocks + b) / 2];
                    sector.insert(sector.end(), block.begin(), block.end());
                } else {
                    expected[start + f * frameBlocks + b] = PackSector(block);
                }
            }
        }
        // Goes over the table and the sectors before start as well, so a stray write anywhere
        // fails with its sector number.
        for (unsigned s = 0; s < kSectors; s++) {
            const auto it = expected.find(s);
            const Bytes want = it != expected.end() ? it->second
                                                    : Bytes(fBefore.begin() + s * 512,
                                                            fBefore.begin() + s * 512 + 512);
            EXPECT_TRUE(BytesEqual(want, Bytes(fMemory->Sector(s), fMemory->Sector(s) + 512)))
                << "sector " << s;
        }
    }

    TempDir fDir;
    MemoryRawDisk* fMemory = nullptr;
    RCPtr<Disk> fDisk;
    Bytes fBefore;
    std::string fAudioPath;
    std::string fVideoPath;
    const char* fAudio = nullptr;
    const char* fVideo = nullptr;
    std::string fOutput;
};

// One run that succeeds. The label becomes part of the test name, so it may hold letters, digits
// and underscores only. progress is the percentage display up to the closing OK, and summary is
// all that follows it.
struct LayoutCase {
    const char* label;
    bool compactFlash;
    int audioBlocks;
    int videoBlocks;
    int audioFileBlocks; // -1: no audio file
    int videoFileBlocks; // -1: no video file
    unsigned extraVideoBytes;
    unsigned cylinder;
    unsigned frames;
    const char* progress;
    const char* summary;
};

// GoogleTest finds this overload through the argument type and shows the label instead of dumping
// the bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.label;
}

class MovieLayout : public MovieDisk, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MovieLayout, WritesFramesFromTheCylinder) {
    const LayoutCase& c = GetParam();
    EXPECT_TRUE(Run(c.cylinder, c.compactFlash, c.audioBlocks, c.videoBlocks, c.audioFileBlocks,
                    c.videoFileBlocks, c.extraVideoBytes));
    const unsigned start = c.cylinder * kSectorsPerCylinder;
    EXPECT_EQ(fOutput, Header(c.cylinder, start, c.compactFlash, c.audioBlocks, c.videoBlocks,
                              fVideo, fAudio) +
                           c.progress + " OK\n" + c.summary);
    ExpectFrames(start, c.compactFlash, unsigned(c.audioBlocks), unsigned(c.videoBlocks), c.frames);
    const unsigned frameBlocks = unsigned(c.audioBlocks + c.videoBlocks);
    // Blocks of a dropped frame must not reach the disk, even for a moment, so the count is exact:
    // 3 * 4 = 12 for Normal and 3 * 2 = 6 for CompactFlash.
    EXPECT_EQ(fMemory->fWrites, c.frames * (c.compactFlash ? frameBlocks / 2 : frameBlocks));
}

// The percentages are based on the blocks of both files together, while the shorter stream ends
// the movie. AudioEndsFirst has 7 + 5 = 12 blocks at 4 per frame, so the display counts towards 3
// frames, but 7 audio blocks fill only 2 frames of 3 and it stops at 67%. The four backspaces step
// back over the four characters of the previous percentage.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovieLayout,
    ::testing::Values(
        LayoutCase{"Normal", false, 1, 3, 3, 9, 0, 2, 3, "  0%\b\b\b\b 33%\b\b\b\b 67%\b\b\b\b100%",
                   "wrote a total of 3 frames (2 cylinders / 12 sectors)\n"
                   " cylinders: 2 - 3 / sectors: 16 - 27\n"},
        LayoutCase{"CompactFlash", true, 1, 3, 3, 9, 0, 2, 3,
                   "  0%\b\b\b\b 33%\b\b\b\b 67%\b\b\b\b100%",
                   "wrote a total of 3 frames (1 cylinders / 6 sectors)\n"
                   " cylinders: 2 - 2 / sectors: 16 - 21\n"},
        // The video stream ends inside the third frame: that frame is dropped.
        LayoutCase{"VideoEndsFirst", false, 1, 3, 5, 6, 100, 2, 2, "  0%\b\b\b\b 50%\b\b\b\b100%",
                   "wrote a total of 2 frames (1 cylinders / 8 sectors)\n"
                   " cylinders: 2 - 2 / sectors: 16 - 23\n"},
        LayoutCase{"AudioEndsFirst", true, 3, 1, 7, 5, 0, 1, 2, "  0%\b\b\b\b 33%\b\b\b\b 67%",
                   "wrote a total of 2 frames (1 cylinders / 4 sectors)\n"
                   " cylinders: 1 - 1 / sectors: 8 - 11\n"},
        LayoutCase{"AudioOnly", false, 2, 0, 5, -1, 0, 2, 2, "  0%\b\b\b\b 50%\b\b\b\b100%",
                   "wrote a total of 2 frames (1 cylinders / 4 sectors)\n"
                   " cylinders: 2 - 2 / sectors: 16 - 19\n"},
        LayoutCase{"VideoOnlyOnTheLastCylinder", true, 0, 2, -1, 6, 0, 7, 3,
                   "  0%\b\b\b\b 33%\b\b\b\b 67%\b\b\b\b100%",
                   "wrote a total of 3 frames (1 cylinders / 3 sectors)\n"
                   " cylinders: 7 - 7 / sectors: 56 - 58\n"},
        // The audio file lacks the first frame's second block.
        LayoutCase{"NoWholeFrame", false, 2, 3, 1, 6, 0, 2, 0, "  0%",
                   "wrote 0 frames - please check your settings!\n"},
        // Both files together hold less than one frame: a progress total of 0.
        LayoutCase{"LessThanOneFrameInAll", false, 1, 3, 1, 2, 0, 2, 0, "  0%",
                   "wrote 0 frames - please check your settings!\n"}),
    [](const testing::TestParamInfo<LayoutCase>& p) { return p.param.label; });

using MovieDiskDeathTest = MovieDisk;

// The interpreter never calls the writer without a stream; such a call stops.
TEST_F(MovieDiskDeathTest, NoStreamStops) {
    // The condition needs a file together with a block count above or below 0 for the same stream.
    // The first call has counts but no files, the second has files but no counts.
    const std::string report =
        AssertionReport("(video_file && video_blocks) || (audio_file && audio_blocks)");
    EXPECT_DEATH(WriteMovie(*fDisk, 1, nullptr, nullptr, false, 3, 27), report);
    EXPECT_DEATH(WriteMovie(*fDisk, 1, "video.raw", "audio.raw", false, 0, 0), report);
}

TEST_F(MovieDisk, StoresBlocksPackedOrWhole) {
    // Audio block 0 starts 01 08 0F, video block 0 starts 80 85 8A.
    EXPECT_TRUE(Run(2, false, 1, 1, 1, 1));
    // Packed storage follows each stream byte with a 0, which turns 256 bytes into 512. Byte 511
    // is therefore the 0 behind the last stream byte.
    const unsigned char packedAudio[] = {0x01, 0x00, 0x08, 0x00, 0x0F, 0x00};
    const unsigned char packedVideo[] = {0x80, 0x00, 0x85, 0x00, 0x8A, 0x00};
    EXPECT_EQ(0, std::memcmp(fMemory->Sector(16), packedAudio, sizeof(packedAudio)));
    EXPECT_EQ(0, std::memcmp(fMemory->Sector(17), packedVideo, sizeof(packedVideo)));
    EXPECT_EQ(fMemory->Sector(17)[511], 0);

    // Cylinder 3 starts at sector 24. Both blocks of the frame fit in that sector, audio in the
    // lower 256 bytes and video in the upper, so sector 25 must keep its fill.
    EXPECT_TRUE(Run(3, true, 1, 1, 1, 1));
    const unsigned char whole[] = {0x01, 0x08, 0x0F};
    const unsigned char secondHalf[] = {0x80, 0x85, 0x8A};
    EXPECT_EQ(0, std::memcmp(fMemory->Sector(24), whole, sizeof(whole)));
    EXPECT_EQ(0, std::memcmp(fMemory->Sector(24) + 256, secondHalf, sizeof(secondHalf)));
    EXPECT_EQ(fMemory->Sector(25)[0], kUntouched);
}

TEST_F(MovieDisk, FailedWriteKeepsTheEarlierFrames) {
    // Frame 1 takes sectors 16 to 19 and frame 2 starts at 20. Its audio block gets through before
    // the failure, yet the summary must count only the complete frame.
    fMemory->fFailWrite = 21; // second sector of the second frame
    EXPECT_FALSE(Run(2, false, 1, 3, 3, 9));
    EXPECT_EQ(fOutput, Header(2, 16, false, 1, 3, fVideo, fAudio) +
                           "  0%\b\b\b\b 33%writing sector 21 failed\n"
                           " error writing to image space"
                           "wrote a total of 1 frames (1 cylinders / 4 sectors)\n"
                           " cylinders: 2 - 2 / sectors: 16 - 19\n");
    // Frame 1 is complete, frame 2 has its first block, nothing follows the failure.
    ExpectFrames(16, false, 1, 3, 1, {{20, PackSector(StreamBlock(true, 1))}});
}

// The frames the files hold are checked against the end of the disk before the first
// write: a movie that would run past it writes nothing; one that ends on the last sector
// is written.
TEST_F(MovieDisk, AMoviePastTheEndOfTheDiskIsRefusedBeforeAnyWrite) {
    // 10 blocks make 5 frames of 2. From sector 7 * 8 = 56 they would end at sector 65, while the
    // last sector is 63.
    EXPECT_FALSE(Run(7, false, 0, 2, -1, 10));
    EXPECT_EQ(fOutput,
              "the movie runs past the end of the disk (it ends at sector 65, the disk has 64 "
              "sectors)\n");
    ExpectFrames(56, false, 0, 2, 0);

    // 8 blocks fill sectors 56 to 63 exactly. The 100 extra bytes are no whole frame and must not
    // push the calculated end past the disk.
    EXPECT_TRUE(Run(7, false, 0, 2, -1, 8, 100));
    ExpectFrames(56, false, 0, 2, 4);
}

// One call that is turned down. lba and sectorsPerTrack choose the disk; message is the entire
// expected output, so a header printed ahead of the refusal fails the case too.
struct RefusalCase {
    const char* label;
    bool lba;
    unsigned sectorsPerTrack;
    unsigned cylinder;
    bool compactFlash;
    int audioBlocks;
    int videoBlocks;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class MovieRefusal : public MovieDisk, public ::testing::WithParamInterface<RefusalCase> {};

// The stream files do not exist: a refusal that came after opening them would show as
// "cannot open" instead of its own message.
TEST_P(MovieRefusal, RefusesBeforeOpeningAnything) {
    const RefusalCase& c = GetParam();
    // Takes the place of the disk that SetUp made and renews the snapshot compared below.
    MakeDisk(c.lba, c.sectorsPerTrack);
    const std::string video = fDir.File("missing-video.raw");
    const std::string audio = fDir.File("missing-audio.raw");
    EXPECT_FALSE(RunWith(c.cylinder, video.c_str(), audio.c_str(), c.compactFlash, c.audioBlocks,
                         c.videoBlocks));
    EXPECT_EQ(fOutput, c.message);
    EXPECT_EQ(fMemory->fWrites, 0u);
    EXPECT_TRUE(BytesEqual(fBefore, fMemory->fData));
}

// NegativeVideo has 3 - 1 = 2 blocks, an even sum that would pass a check of the frame size alone,
// so the sign has to be tested separately. FrameTooBig is one block over the limit, and twice
// INT_MAX does not fit in an int.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovieRefusal,
    ::testing::Values(
        RefusalCase{"LbaDisk", true, 4, 2, false, 3, 27,
                    "moviewriter is only supported on CHS disks!\n"},
        RefusalCase{"OddFrameInCompactFlash", false, 4, 2, true, 3, 26,
                    "frame size must be a multiple of 2 in compact flash mode!\n"},
        RefusalCase{"NegativeAudio", false, 4, 2, false, -3, 27,
                    "audio blocks and video blocks per frame must not be negative!\n"},
        RefusalCase{"NegativeVideo", false, 4, 2, true, 3, -1,
                    "audio blocks and video blocks per frame must not be negative!\n"},
        RefusalCase{"FrameTooBig", false, 4, 2, false, 65536, 1,
                    "frame size too big: at most 65536 blocks per frame!\n"},
        RefusalCase{"FrameSizeBeyond32Bits", false, 4, 2, false, INT_MAX, INT_MAX,
                    "frame size too big: at most 65536 blocks per frame!\n"},
        // 2^29 cylinders of 8 sectors start at sector 2^32, which would wrap to sector 0.
        RefusalCase{"CylinderBeyondSectorNumbers", false, 4, 0x20000000u, false, 3, 27,
                    "cylinder 536870912 is beyond the end of the disk!\n"},
        RefusalCase{"NoSectorsPerCylinder", false, 0, 2, false, 3, 27,
                    "the partition table gives 0 sectors per cylinder!\n"},
        RefusalCase{"CylinderZeroHoldsTheTable", false, 4, 0, false, 3, 27,
                    "cylinder 0 holds the partition table!\n"}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return p.param.label; });

TEST_F(MovieDisk, StreamThatCannotBeOpened) {
    const std::string missing = fDir.File("missing.raw");
    const std::string present = fDir.File("present.raw");
    WriteFileBytes(present, StreamFile(false, 27));
    struct Case {
        const char* video;
        const char* audio;
        int audioBlocks;
        int videoBlocks;
        std::string message;
    };
    // The paths point into the strings above, which outlive the array. In the second case the
    // video file can be opened, so the message must name the audio file.
    const Case cases[] = {
        {missing.c_str(), present.c_str(), 3, 27, "cannot open video_file file " + missing + "\n"},
        {present.c_str(), missing.c_str(), 3, 27, "cannot open audio file " + missing + "\n"},
        // The largest frame is accepted and gets as far as opening the files.
        {missing.c_str(), nullptr, 0, 65536, "cannot open video_file file " + missing + "\n"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(RunWith(2, c.video, c.audio, false, c.audioBlocks, c.videoBlocks));
        EXPECT_EQ(fOutput, c.message);
        EXPECT_EQ(fMemory->fWrites, 0u);
    }
}

// A device that takes any 32-bit sector number and keeps what was written.
class SparseRawDisk : public RawDisk {
public:
    bool ReadSector(unsigned sector, void* buffer) override {
        // Looks the sector up with find, since operator[] would add an entry and spoil the test's
        // count of written sectors. A sector never written reads as zeros.
        const auto it = fSectors.find(sector);
        if (it == fSectors.end()) {
            std::memset(buffer, 0, 512);
        } else {
            std::memcpy(buffer, it->second.data(), 512);
        }
        return true;
    }
    bool WriteSector(unsigned sector, const void* buffer) override {
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
        fSectors[sector] = Bytes(bytes, bytes + 512);
        return true;
    }
    unsigned GetNumberOfSectors() override { return UINT_MAX; }

    std::map<unsigned, Bytes> fSectors;
};

// Past the last 32-bit sector number a movie would wrap around to the table: it is refused
// before anything is written.
TEST(MovieSectorNumbers, AMoviePastTheLastSectorNumberIsRefused) {
    // 16 sectors per cylinder let a cylinder begin at 0xFFFFFFF0, because 268435455 * 16 =
    // 4294967280.
    ChsTable table;
    table.cylinders = 65536;
    table.heads = 1;
    table.sectorsPerTrack = 16;
    table.imageStart = 0;
    SparseRawDisk* sparse = new SparseRawDisk;
    sparse->fSectors[0] = PackSector(MakeChsTable(table));
    const Bytes tableSector = sparse->fSectors[0];
    RCPtr<Disk> disk(new Disk(RCPtr<RawDisk>(sparse)));
    ASSERT_TRUE(disk->ReadPartitionTable());

    TempDir dir;
    const std::string video = dir.File("video.raw");
    WriteFileBytes(video, StreamFile(false, 20));
    // The last cylinder of 32-bit sector numbers: sectors 0xFFFFFFF0 to 0xFFFFFFFF.
    testing::internal::CaptureStdout();
    // 20 blocks make 5 frames of 4 sectors, so the last sector would be 4294967280 + 19 =
    // 4294967299. Cut to 32 bits that is sector 3, and sector 0 with the table would be
    // overwritten on the way.
    EXPECT_FALSE(WriteMovie(*disk, 268435455u, video.c_str(), nullptr, false, 0, 4));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "the movie runs past the end of the disk (it ends at sector 4294967299, the disk "
              "has 4294967295 sectors)\n");
    // The table put there by the test must remain the only entry, and its contents must match the
    // copy taken before the run.
    EXPECT_EQ(sparse->fSectors.size(), 1u);
    EXPECT_TRUE(BytesEqual(tableSector, sparse->fSectors[0]));
}

} // namespace
