#include "movie/MovieWriter.h"

#include "common/AtariLimits.h"
#include "common/Interrupt.h"
#include "common/MiscUtils.h"
#include "common/ProgressIndicator.h"
#include "common/RCPtr.h"
#include "disk/Disk.h"
#include "host/FileHandle.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

namespace {

// A block of a stream file fills a packed sector; in compact flash mode two blocks lie
// side by side in a physical sector.
constexpr unsigned kBlockSize = kPackedSectorSize;

// Largest frame accepted: 65536 blocks, 16 MiB of buffer. Far beyond anything a player
// on the Atari side can show, and small enough to allocate on any host.
constexpr int64_t kMaxFrameBlocks = 65536;

constexpr uint64_t kLastSectorNumber = UINT32_MAX;

// Where and how the frames go, once the settings have passed the checks.
struct MoviePlan {
    unsigned fCylinder = 0;
    unsigned fStartSector = 0;
    bool fCompactFlash = false;
    unsigned fAudioBlocks = 0;
    unsigned fVideoBlocks = 0;
    unsigned fFrameBlocks = 0;

    unsigned FrameSize() const { return fFrameBlocks * kBlockSize; }
    unsigned SectorsPerFrame() const { return fCompactFlash ? fFrameBlocks / 2 : fFrameBlocks; }
};

struct MovieStreams {
    FileHandle fVideo; // empty when no video is written
    FileHandle fAudio; // empty when no audio is written
};

// Checks the cylinder and the block counts before anything is opened; prints the message
// of the first check that fails.
bool PlanMovie(Disk& disk, unsigned cylinder, const char* video_file, const char* audio_file,
               bool compactFlash, int audio_blocks, int video_blocks, MoviePlan& plan) {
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
    const int64_t frameBlocks = int64_t(audio_blocks) + int64_t(video_blocks);
    if (frameBlocks > kMaxFrameBlocks) {
        std::printf("frame size too big: at most %d blocks per frame!\n", int(kMaxFrameBlocks));
        return false;
    }

    if (compactFlash && (frameBlocks % 2) != 0) {
        std::puts("frame size must be a multiple of 2 in compact flash mode!");
        return false;
    }

    plan.fCylinder = cylinder;
    plan.fStartSector = startSector;
    plan.fCompactFlash = compactFlash;
    plan.fAudioBlocks = unsigned(audio_blocks);
    plan.fVideoBlocks = unsigned(video_blocks);
    plan.fFrameBlocks = unsigned(frameBlocks);
    return true;
}

// Opens a stream file for reading; prints the message for a failure.
FileHandle OpenStream(const char* name, const char* format) {
    FileHandle file = OpenFile(name, "rb");
    if (!file) {
        std::printf(format, name);
    }
    GiveStreamBuffer(file);
    return file;
}

// Opens the streams that are used: a name given and a block count that is not 0.
bool OpenStreams(const char* video_file, const char* audio_file, const MoviePlan& plan,
                 MovieStreams& streams) {
    if (video_file && plan.fVideoBlocks != 0) {
        streams.fVideo = OpenStream(video_file, "cannot open video_file file %s\n");
        if (!streams.fVideo) {
            return false;
        }
    }
    if (audio_file && plan.fAudioBlocks != 0) {
        streams.fAudio = OpenStream(audio_file, "cannot open audio file %s\n");
        if (!streams.fAudio) {
            return false;
        }
    }
    return true;
}

// The frames the stream files hold in full (a frame needs all its blocks of every stream
// used); false when a file's size is not known (not a regular file).
bool FramesInFiles(const char* video_file, const char* audio_file, const MoviePlan& plan,
                   uint64_t& frames) {
    frames = UINT64_MAX;
    const struct {
        const char* name;
        unsigned blocks;
    } streams[] = {{video_file, plan.fVideoBlocks}, {audio_file, plan.fAudioBlocks}};
    for (const auto& stream : streams) {
        if (!stream.name || stream.blocks == 0) {
            continue;
        }
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(stream.name, error);
        if (error) {
            return false;
        }
        frames = std::min<uint64_t>(frames, size / (uint64_t(stream.blocks) * kBlockSize));
    }
    return true;
}

// Whether the frames the files hold end inside the disk; prints that the movie runs past
// its end when not. Checked before the first sector is written, so that a movie never
// stops half-way at the end of the disk.
bool MovieFitsDevice(Disk& disk, const char* video_file, const char* audio_file,
                     const MoviePlan& plan) {
    uint64_t frames = 0;
    if (!FramesInFiles(video_file, audio_file, plan, frames) || frames == 0) {
        return true;
    }
    const uint64_t last = plan.fStartSector + frames * plan.SectorsPerFrame() - 1;
    const unsigned deviceSectors = disk.GetNumberOfDeviceSectors();
    if (last < deviceSectors) {
        return true;
    }
    std::printf("the movie runs past the end of the disk (it ends at sector %llu, the disk has "
                "%u sectors)\n",
                static_cast<unsigned long long>(last), deviceSectors);
    return false;
}

// Reads count whole blocks into buffer; false when the stream ends before.
bool ReadBlocks(FILE* file, unsigned char* buffer, unsigned count) {
    return std::fread(buffer, kBlockSize, count, file) == count;
}

// Writes one frame onto its sectors from sector on; false after the message when a
// write fails or the frame would go past the last sector number.
bool WriteFrame(Disk& disk, const MoviePlan& plan, const unsigned char* frame, uint64_t sector) {
    for (unsigned s = 0; s < plan.SectorsPerFrame(); s++, sector++) {
        // Sector numbers are 32 bits: going on past the last one would wrap to sector 0.
        bool written = false;
        if (sector <= kLastSectorNumber) {
            const unsigned n = unsigned(sector);
            if (plan.fCompactFlash) {
                written = disk.WritePhysicalSector(n, frame + size_t(s) * kPhysicalSectorSize);
            } else {
                written = disk.WritePackedSector256(n, frame + size_t(s) * kBlockSize);
            }
        }
        if (!written) {
            std::printf(" error writing to image space");
            return false;
        }
    }
    return true;
}

// Writes frames, audio blocks first, until a stream ends or a write fails, with the
// percentage of the streams' bytes; counts the frames written.
bool WriteFrames(Disk& disk, const MoviePlan& plan, MovieStreams& streams,
                 std::vector<unsigned char>& frame, unsigned& frames) {
    int64_t totalBytes = 0;
    if (streams.fVideo) {
        totalBytes += GetFileLength(streams.fVideo.get());
    }
    if (streams.fAudio) {
        totalBytes += GetFileLength(streams.fAudio.get());
    }
    // 0 when the files hold less than one frame; the indicator shows 0% for that.
    RCPtr<SimpleProgressIndicator> progress(
        new SimpleProgressIndicator(unsigned(totalBytes / plan.FrameSize())));
    if (!disk.IsProgressShown()) {
        progress->Hide();
    }
    progress->Update(0);

    unsigned char* const videoPart = frame.data() + size_t(plan.fAudioBlocks) * kBlockSize;
    uint64_t sector = plan.fStartSector;
    bool written = true;
    frames = 0;
    for (;;) {
        // A signal stops the movie between frames.
        if (InterruptSignal() != 0) {
            std::printf(" interrupted at sector %u\n", unsigned(sector));
            written = false;
            break;
        }
        if (streams.fAudio && !ReadBlocks(streams.fAudio.get(), frame.data(), plan.fAudioBlocks)) {
            break;
        }
        if (streams.fVideo && !ReadBlocks(streams.fVideo.get(), videoPart, plan.fVideoBlocks)) {
            break;
        }
        if (!WriteFrame(disk, plan, frame.data(), sector)) {
            written = false;
            break;
        }
        sector += plan.SectorsPerFrame();
        frames++;
        progress->Update(frames);
    }
    progress->Finish();
    // " OK" says that the frames are on the disk: under -V they are checked first.
    if (written && disk.VerifyWritten()) {
        std::puts(" OK");
        return true;
    }
    return false;
}

// The frames, cylinders and sectors written.
void PrintSummary(Disk& disk, const MoviePlan& plan, unsigned frames) {
    if (frames == 0) {
        std::puts("wrote 0 frames - please check your settings!");
        return;
    }
    const uint64_t sectorsWritten = uint64_t(frames) * plan.SectorsPerFrame();
    const unsigned lastSector = unsigned(plan.fStartSector + sectorsWritten - 1);
    unsigned lastCylinder = plan.fCylinder;
    disk.SectorToCylinder(lastSector, lastCylinder);
    std::printf("wrote a total of %u frames (%u cylinders / %u sectors)\n"
                " cylinders: %u - %u / sectors: %u - %u\n",
                frames, lastCylinder - plan.fCylinder + 1, unsigned(sectorsWritten), plan.fCylinder,
                lastCylinder, plan.fStartSector, lastSector);
}

} // namespace

bool WriteMovie(Disk& disk, unsigned cylinder, const char* video_file, const char* audio_file,
                bool compactFlash, int audio_blocks, int video_blocks) {
    MoviePlan plan;
    if (!PlanMovie(disk, cylinder, video_file, audio_file, compactFlash, audio_blocks, video_blocks,
                   plan)) {
        return false;
    }

    std::vector<unsigned char> frame;
    try {
        frame.assign(plan.FrameSize(), 0);
    } catch (const std::bad_alloc&) {
        std::printf("not enough memory for a frame of %u bytes!\n", plan.FrameSize());
        return false;
    }
    MovieStreams streams;
    if (!OpenStreams(video_file, audio_file, plan, streams) ||
        !MovieFitsDevice(disk, video_file, audio_file, plan)) {
        return false;
    }

    std::printf("writing video_file to cylinder %u (sector %u)", cylinder, plan.fStartSector);
    if (compactFlash) {
        std::printf(" in compact flash mode");
    }
    std::printf("\n%u audio blocks %u video blocks per frame\n", plan.fAudioBlocks,
                plan.fVideoBlocks);
    if (video_file) {
        std::printf("video: %s\n", video_file);
    }
    if (audio_file) {
        std::printf("audio: %s\n", audio_file);
    }

    unsigned frames = 0;
    const bool written = WriteFrames(disk, plan, streams, frame, frames);
    PrintSummary(disk, plan, frames);
    return written;
}
