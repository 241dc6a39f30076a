#include "movie/MovieWriter.h"

#include "common/AtariLimits.h"
#include "common/MiscUtils.h"
#include "common/ProgressIndicator.h"
#include "common/RCPtr.h"
#include "disk/DurorIver.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// A block of a stream file fills a packed sector; in compact flash mode two blocks lie
// side by side in a physical sector.
constexpr unsigned kBlockSize = kPackedSectorSize;

// Largest frame accepted: 65536 blocks, 16 MiB of buffer. Far beyond anything a player
// on the Atari side can show, and small enough to allocate on any host.
constexpr int64_t kMaxFrameBlocks = 65536;

constexpr uint64_t kLastSectorNumber = UINT32_MAX;

// Opens a stream file for reading; prints the message for a failure.
FILE* OpenStream(const char* name, const char* format) {
    FILE* file = std::fopen(name, "rb");
    if (!file) {
        std::printf(format, name);
    }
    return file;
}

// Reads count whole blocks into buffer; false when the stream ends before.
bool ReadBlocks(FILE* file, unsigned char* buffer, unsigned count) {
    return std::fread(buffer, kBlockSize, count, file) == count;
}

} // namespace

bool WriteMovie(DurorIver& disk, unsigned cylinder, const char* video_file, const char* audio_file,
                bool compactFlash, int audio_blocks, int video_blocks) {
    unsigned startSector = 0;
    if (!disk.CylinderToSector(cylinder, startSector)) {
        if (!disk.IsCHS()) {
            std::puts("moviewriter is only supported on CHS disks!");
        } else {
            // The cylinder's first sector lies past the last 32-bit sector number.
            std::printf("cylinder %u is beyond the end of the disk!\n", cylinder);
        }
        return false;
    }
    // The caller hands over at least one stream; without one the loop would never end.
    assert((video_file && video_blocks) || (audio_file && audio_blocks));
    if (!((video_file && video_blocks) || (audio_file && audio_blocks))) {
        std::puts("audio blocks and video blocks cannot both be 0");
        return false;
    }
    unsigned sectorsPerCylinder = 0;
    if (!disk.CylinderToSector(1, sectorsPerCylinder) || sectorsPerCylinder == 0) {
        std::puts("the partition table gives 0 sectors per cylinder!");
        return false;
    }
    if (disk.HoldsPartitionTable(startSector)) {
        std::printf("cylinder %u holds the partition table!\n", cylinder);
        return false;
    }

    // The counts come unchecked from the command line.
    if (audio_blocks < 0 || video_blocks < 0) {
        std::puts("audio blocks and video blocks per frame must not be negative!");
        return false;
    }
    const int64_t frameBlocks64 = int64_t(audio_blocks) + int64_t(video_blocks);
    if (frameBlocks64 > kMaxFrameBlocks) {
        std::printf("frame size too big: at most %d blocks per frame!\n", int(kMaxFrameBlocks));
        return false;
    }

    const unsigned audioBlocks = unsigned(audio_blocks);
    const unsigned videoBlocks = unsigned(video_blocks);
    const unsigned frameBlocks = unsigned(frameBlocks64);
    const unsigned frameSize = frameBlocks * kBlockSize;

    if (compactFlash && (frameBlocks % 2) != 0) {
        std::puts("frame size must be a multiple of 2 in compact flash mode!");
        return false;
    }

    std::vector<unsigned char> frame;
    try {
        frame.assign(frameSize, 0);
    } catch (const std::bad_alloc&) {
        std::printf("not enough memory for a frame of %u bytes!\n", frameSize);
        return false;
    }

    FILE* videoFile = nullptr;
    FILE* audioFile = nullptr;
    if (video_file && videoBlocks != 0) {
        videoFile = OpenStream(video_file, "cannot open video_file file %s\n");
        if (!videoFile) {
            return false;
        }
    }
    if (audio_file && audioBlocks != 0) {
        audioFile = OpenStream(audio_file, "cannot open audio file %s\n");
        if (!audioFile) {
            if (videoFile) {
                std::fclose(videoFile);
            }
            return false;
        }
    }

    std::printf("writing video_file to cylinder %u (sector %u)", cylinder, startSector);
    if (compactFlash) {
        std::printf(" in compact flash mode");
    }
    std::printf("\n%u audio blocks %u video blocks per frame\n", audioBlocks, videoBlocks);
    if (video_file) {
        std::printf("video: %s\n", video_file);
    }
    if (audio_file) {
        std::printf("audio: %s\n", audio_file);
    }

    int64_t totalBytes = 0;
    if (videoFile) {
        totalBytes += GetFileLength(videoFile);
    }
    if (audioFile) {
        totalBytes += GetFileLength(audioFile);
    }
    // 0 when the files hold less than one frame; the indicator shows 0% for that.
    RCPtr<SimpleProgressIndicator> progress(
        new SimpleProgressIndicator(unsigned(totalBytes / frameSize)));
    progress->Update(0);

    const unsigned sectorsPerFrame = compactFlash ? frameBlocks / 2 : frameBlocks;
    unsigned char* const videoPart = frame.data() + size_t(audioBlocks) * kBlockSize;
    uint64_t sector = startSector;
    unsigned frames = 0;
    bool writeFailed = false;
    while (!writeFailed) {
        if (audioFile && !ReadBlocks(audioFile, frame.data(), audioBlocks)) {
            break;
        }
        if (videoFile && !ReadBlocks(videoFile, videoPart, videoBlocks)) {
            break;
        }
        for (unsigned s = 0; s < sectorsPerFrame; s++, sector++) {
            // Sector numbers are 32 bits: going on past the last one would wrap to sector 0.
            bool written = false;
            if (sector <= kLastSectorNumber) {
                const unsigned n = unsigned(sector);
                if (compactFlash) {
                    written =
                        disk.WritePhysicalSector(n, frame.data() + size_t(s) * kPhysicalSectorSize);
                } else {
                    written = disk.WritePackedSector256(n, frame.data() + size_t(s) * kBlockSize);
                }
            }
            if (!written) {
                std::printf(" error writing to image space");
                writeFailed = true;
                break;
            }
        }
        if (writeFailed) {
            break;
        }
        frames++;
        progress->Update(frames);
    }
    progress->Finish();
    if (!writeFailed) {
        std::puts(" OK");
    }

    if (frames > 0) {
        const uint64_t sectorsWritten = uint64_t(frames) * sectorsPerFrame;
        const unsigned lastSector = unsigned(startSector + sectorsWritten - 1);
        unsigned lastCylinder = cylinder;
        disk.SectorToCylinder(lastSector, lastCylinder);
        std::printf("wrote a total of %u frames (%u cylinders / %u sectors)\n"
                    " cylinders: %u - %u / sectors: %u - %u\n",
                    frames, lastCylinder - cylinder + 1, unsigned(sectorsWritten), cylinder,
                    lastCylinder, startSector, lastSector);
    } else {
        std::puts("wrote 0 frames - please check your settings!");
    }

    if (audioFile) {
        std::fclose(audioFile);
    }
    if (videoFile) {
        std::fclose(videoFile);
    }
    return !writeFailed;
}
