/*
 * Moves Atari sectors between the disk and image files, one sector at a time through a buffer of
 * the largest sector size. Writing to the disk goes through a SectorSource, so CopyAtrToDisk only
 * wraps its file and hands over to CopyImageToDisk. A backup goes into an AtrOutputFile, is
 * committed after its last sector and can then be compared with the disk by VerifyBackup. The
 * transfers print their own progress and errors on one line, and the caller gets just true or
 * false.
 */
#include "atr/CopyEngine.h"

#include "atr/AtrOutputFile.h"
#include "atr/AtrSectorSource.h"
#include "atr/AtrUtils.h"
#include "atr/BackupSettings.h"
#include "atr/ImageFile.h"
#include "atr/XfdImage.h"
#include "common/ErrorObject.h"
#include "common/Interrupt.h"
#include "common/ProgressIndicator.h"
#include "common/RCPtr.h"
#include "disk/DurorIver.h"
#include "imageformat/ImageFormat.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Up to this many sectors the display moves in 10-percent steps, above it in 1-percent
// steps.
constexpr unsigned kCoarseProgressLimit = 5000;
constexpr unsigned kCoarseStepPercent = 10;
// The assertions below spell the limit out, so that a failing one reads as it is.
static_assert(kMaxAtariSectors == 65535, "an ATR image holds at most 65535 sectors");

// The limit itself still counts as coarse: 5000 sectors move in 10-percent steps, 5001 in the
// finer ones.
RCPtr<BaseProgressIndicator> MakeProgress(unsigned total) {
    if (total > kCoarseProgressLimit) {
        return RCPtr<BaseProgressIndicator>(new SimpleProgressIndicator(total));
    }
    return RCPtr<BaseProgressIndicator>(new SimpleProgressIndicator(total, kCoarseStepPercent));
}

// The system's reason for a failed file operation, completing the line of percentages,
// and then the message on a line of its own.
void PrintFileError(const std::string& reason, const char* message) {
    // An empty reason means that the system named no error; the message then follows the
    // percentages directly, which is why callers begin it with a space.
    if (!reason.empty()) {
        std::printf(" %s\n", reason.c_str());
    }
    std::puts(message);
}

// Whether a signal asks the transfer to stop before sector i; completes the line then.
bool StopsBefore(unsigned i) {
    // Asked once before each sector, so a signal ends a transfer between two sectors and not in
    // the middle of one.
    if (InterruptSignal() == 0) {
        return false;
    }
    std::printf(" interrupted at sector %u\n", i);
    return true;
}

} // namespace

// The copy functions below do not make this check themselves, so it has to come before them, while
// nothing has been written yet.
bool TargetFitsDevice(DurorIver& disk, bool toPartition, unsigned number, unsigned count) {
    uint64_t last = 0;
    unsigned deviceSectors = 0;
    if (disk.WriteFitsDevice(toPartition, number, count, last, deviceSectors)) {
        return true;
    }
    std::printf("the %s runs past the end of the disk (it ends at sector %llu, the disk has %u "
                "sectors)\n",
                toPartition ? "partition" : "image slot", static_cast<unsigned long long>(last),
                deviceSectors);
    return false;
}

// Enhanced density is not accepted here: its sectors are 128 bytes like those of eSD, and
// ReadAtrHeader reports only eSD, eDD or eQD.
bool CopyAtrToDisk(DurorIver& disk, bool toPartition, unsigned number, Density density,
                   unsigned writesectors, unsigned sectors, FileHandle file, SectorLayout layout) {
    assert(file);
    assert(sectors > 0 && sectors <= 65535);
    assert(density == eSD || density == eDD || density == eQD);
    assert(sectors <= writesectors);
    RCPtr<SectorSource> source(
        new AtrSectorSource(std::move(file), kAtrDataStart, density, sectors, layout));
    return CopyImageToDisk(disk, toPartition, number, writesectors, *source);
}

bool CopyImageToDisk(DurorIver& disk, bool toPartition, unsigned number, unsigned writesectors,
                     SectorSource& source) {
    const Density density = source.GetDensity();
    const unsigned sectors = source.GetSectors();
    assert(sectors > 0 && sectors <= 65535);
    assert(density == eSD || density == eDD || density == eQD);
    assert(sectors <= writesectors);
    if (sectors < writesectors) {
        std::printf(" only %d sectors, padding to %s size\n", sectors,
                    toPartition ? "partition" : "image slot");
    }
    // Counts the padding too, so 100 percent means the whole slot and not just the image.
    RCPtr<BaseProgressIndicator> progress = MakeProgress(writesectors);
    progress->Update(0);
    unsigned char buffer[kMaxAtariSectorSize];
    // Runs to the end of the slot, so that nothing of its former content remains behind a shorter
    // image: with 720 sectors for a slot of 1040, sectors 721 to 1040 are written as zeros.
    for (unsigned i = 1; i <= writesectors; i++) {
        if (StopsBefore(i)) {
            return false;
        }
        // Asked for each sector because it changes within a DD image: 128 bytes for sectors 1 to
        // 3, 256 from sector 4 on.
        const unsigned length = AtariSectorSize(density, i);
        if (i <= sectors) {
            if (!source.ReadSector(i, buffer)) {
                // 0 stands for a failure without a system error, and no reason is printed for it.
                const int error = source.ReadErrno();
                PrintFileError(error ? std::strerror(error) : "", " error reading ATR file");
                return false;
            }
        } else {
            std::memset(buffer, 0, length);
        }
        const bool written = toPartition ? disk.WritePartitionSector(number, i, density, buffer)
                                         : disk.WriteImageSector(number, i, density, buffer);
        // The sectors before i are already on the disk and stay there; a failed copy is not
        // undone.
        if (!written) {
            std::printf(" error writing %s sector %u\n", toPartition ? "partition" : "image", i);
            return false;
        }
        progress->Update(i);
    }
    progress->Finish();
    std::puts(" OK");
    return true;
}

namespace {

// Reads the sectors of the backup from the disk a second time and compares them with the
// file that was written.
bool VerifyBackup(DurorIver& disk, bool fromPartition, unsigned number, Density density,
                  unsigned sectors, const char* filename) {
    const char* what = fromPartition ? "partition" : "image";
    std::printf("verifying %s against %s %d: ", filename, what, number);
    FileHandle file = OpenFile(filename, "rb");
    if (!file) {
        std::printf("cannot open %s\n", filename);
        return false;
    }
    // The file is read back in the format its name tells, as a write would read it.
    RCPtr<SectorSource> image;
    // ReadImageFile reports content it refuses by throwing; here that only makes the comparison
    // fail.
    try {
        image = ReadImageFile(std::move(file), filename, false);
    } catch (const ErrorObject& error) {
        std::puts(error.GetErrorMessage());
        return false;
    }
    // A difference in count or density skips the loop below, since sectors of unlike sizes cannot
    // be compared, and ends at the message about the header.
    bool same = image->GetSectors() == sectors && image->GetDensity() == density;
    RCPtr<BaseProgressIndicator> progress = MakeProgress(sectors);
    progress->Update(0);
    unsigned char fromDisk[kMaxAtariSectorSize];
    unsigned char fromFile[kMaxAtariSectorSize];
    for (unsigned i = 1; same && i <= sectors; i++) {
        const unsigned length = AtariSectorSize(density, i);
        const bool read = fromPartition ? disk.ReadPartitionSector(number, i, density, fromDisk)
                                        : disk.ReadImageSector(number, i, density, fromDisk);
        if (!read) {
            std::printf(" error reading %s sector!\n", what);
            return false;
        }
        // Only length bytes count: behind a 128-byte sector the buffers hold leftovers. A sector
        // that cannot be read from the file is reported as a difference too.
        if (!image->ReadSector(i, fromFile) || std::memcmp(fromDisk, fromFile, length) != 0) {
            std::printf(" %s sector %d differs from %s\n", what, i, filename);
            return false;
        }
        progress->Update(i);
    }
    if (!same) {
        std::printf(" the header of %s differs from the backup\n", filename);
        return false;
    }
    progress->Finish();
    std::puts(" OK");
    return true;
}

} // namespace

// Each return before Commit leaves the cleanup to the destructor of output, which closes the
// stream and removes the temporary file, so a regular file of the same name keeps its content.
bool CopyDiskToAtr(DurorIver& disk, bool fromPartition, unsigned number, Density density,
                   unsigned sectors, const char* filename, const BackupSettings& settings) {
    assert(filename);
    assert(sectors > 0 && sectors <= 65535);
    assert(density == eSD || density == eDD || density == eQD);
    const char* what = fromPartition ? "partition" : "image";
    std::printf("writing %s %d to %s: ", what, number, filename);
    // The format is settled before Create, so a refused one touches no file.
    const ImageFormat format = ImageFormatOfName(filename);
    if (format == eDcmFormat) {
        std::puts("writing DCM images is not supported");
        return false;
    }
    // An XFD file gets no header below, so nothing in it records density or count; combinations
    // the format cannot hold are refused here.
    if (format == eXfdFormat && !XfdHolds(density, sectors)) {
        std::printf("an XFD image cannot hold %d %s sectors\n", sectors,
                    density == eDD   ? "DD"
                    : density == eQD ? "QD"
                                     : "SD");
        return false;
    }
    // The new file replaces one of the same name only once it is complete.
    AtrOutputFile output(settings.fDryRunFiles);
    if (!output.Create(filename)) {
        // The reason (none in a dry run) on a line of its own.
        if (!output.Reason().empty()) {
            std::printf("%s\n", output.Reason().c_str());
        }
        std::printf("cannot create %s\n", filename);
        return false;
    }
    // Borrowed: output keeps the stream and closes it in Commit or Discard, so it must not be
    // closed here.
    FILE* file = output.Stream();
    try {
        if (format == eAtrFormat) {
            WriteAtrHeader(file, sectors, density);
        }
    } catch (const ErrorObject& error) {
        std::puts(error.GetErrorMessage());
        return false;
    }
    RCPtr<BaseProgressIndicator> progress = MakeProgress(sectors);
    progress->Update(0);
    unsigned char buffer[kMaxAtariSectorSize];
    // A dry run passes through this loop as well: the sectors are really read from the disk, only
    // the stream discards them.
    for (unsigned i = 1; i <= sectors; i++) {
        if (StopsBefore(i)) {
            return false; // the unfinished file is removed
        }
        // For 720 DD sectors this adds up to 3 * 128 + 717 * 256 = 183936 bytes of data.
        const unsigned length = AtariSectorSize(density, i);
        const bool read = fromPartition ? disk.ReadPartitionSector(number, i, density, buffer)
                                        : disk.ReadImageSector(number, i, density, buffer);
        if (!read) {
            std::printf(" error reading %s sector!\n", what);
            return false;
        }
        // The stream is buffered, so a full disk may show up only in Commit.
        if (std::fwrite(buffer, 1, length, file) < length) {
            PrintFileError(std::strerror(errno), " error writing ATR file");
            return false;
        }
        progress->Update(i);
    }
    progress->Finish();
    // Has to precede both the OK and the verification, which opens the file by its final name.
    switch (output.Commit()) {
    case AtrOutputFile::eCommitted:
        break;
    case AtrOutputFile::eWriteFailed:
        PrintFileError(output.Reason(), " error writing ATR file");
        return false;
    // The data was written but could not take the name; the temporary file is gone by now and the
    // old file still stands.
    case AtrOutputFile::eReplaceFailed:
        PrintFileError(output.Reason(), (" cannot create " + std::string(filename)).c_str());
        return false;
    }
    std::puts(" OK");
    // A dry run has no file to compare with.
    if (settings.fVerify && !settings.fDryRunFiles) {
        // A difference makes the backup fail, but the file is already committed and stays.
        return VerifyBackup(disk, fromPartition, number, density, sectors, filename);
    }
    return true;
}
