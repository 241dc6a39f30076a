#include "transfer/CopyEngine.h"

#include "common/AlignedBuffer.h"
#include "common/ErrorObject.h"
#include "common/Interrupt.h"
#include "common/ProgressIndicator.h"
#include "common/RCPtr.h"
#include "disk/Disk.h"
#include "host/FileIdentity.h"
#include "host/NewHostFile.h"
#include "imageformat/AtrSectorSource.h"
#include "imageformat/AtrUtils.h"
#include "imageformat/ImageFile.h"
#include "imageformat/ImageFormat.h"
#include "imageformat/XfdImage.h"
#include "transfer/BackupSettings.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Up to this many sectors the display moves in 10-percent steps, above it in 1-percent
// steps.
constexpr unsigned kCoarseProgressLimit = 5000;
constexpr unsigned kCoarseStepPercent = 10;
// The assertions below spell the limit out, so that a failing one reads as it is.
static_assert(kMaxAtariSectors == 65535, "an ATR image holds at most 65535 sectors");

RCPtr<BaseProgressIndicator> MakeProgress(unsigned total, const Disk& disk) {
    SimpleProgressIndicator* progress =
        total > kCoarseProgressLimit ? new SimpleProgressIndicator(total)
                                     : new SimpleProgressIndicator(total, kCoarseStepPercent);
    if (!disk.IsProgressShown()) {
        progress->Hide();
    }
    return RCPtr<BaseProgressIndicator>(progress);
}

// The system's reason for a failed file operation, completing the line of percentages,
// and then the message on a line of its own.
void PrintFileError(const std::string& reason, const char* message) {
    if (!reason.empty()) {
        std::printf(" %s\n", reason.c_str());
    }
    std::puts(message);
}

// Completes the line when a signal has stopped the transfer before sector i.
void SayInterrupted(unsigned i) {
    std::printf(" interrupted at sector %u\n", i);
}

// Whether a signal asks the transfer to stop before sector i; completes the line then.
bool StopsBefore(unsigned i) {
    if (InterruptSignal() == 0) {
        return false;
    }
    SayInterrupted(i);
    return true;
}

// The sectors of a partition or image slot in runs of consecutive sectors, each moved in
// one device call where the disk can, and one by one where it cannot.
class SectorRuns {
public:
    SectorRuns(Disk& disk, bool partition, unsigned number, Density density)
        : fDisk(disk), fPartition(partition), fNumber(number), fDensity(density) {}

    // The sectors from first on (at most count) that the next run takes; at least 1.
    unsigned Length(unsigned first, unsigned count) {
        const unsigned limit = std::min(count, unsigned(RawDisk::eMaxRunSectors));
        const unsigned length = fPartition
                                    ? fDisk.PartitionRunLength(fNumber, first, limit, fDensity)
                                    : fDisk.ImageRunLength(fNumber, first, limit, fDensity);
        fFirst = first;
        fOffsets.assign(1, 0);
        const unsigned sectors = std::max(length, 1u);
        for (unsigned k = 0; k < sectors; k++) {
            fOffsets.push_back(fOffsets.back() + AtariSectorSize(fDensity, first + k));
        }
        // As large as the longest run so far: the sectors of SD and DD runs take less
        // than a sector of the device each. Aligned, so that a device that writes past the
        // system's cache takes the run where it is.
        fBuffer.Reserve(fOffsets.back());
        return sectors;
    }

    // The place of a sector of the current run in the buffer.
    unsigned char* Sector(unsigned sector) { return fBuffer.Data() + fOffsets[sector - fFirst]; }

    // The first count sectors of the current run in one call; false, printing nothing,
    // when that fails or a run of one sector is better moved by ReadOne or WriteOne.
    bool Read(unsigned first, unsigned count) {
        return count > 1 &&
               (fPartition
                    ? fDisk.ReadPartitionSectors(fNumber, first, count, fDensity, Sector(first))
                    : fDisk.ReadImageSectors(fNumber, first, count, fDensity, Sector(first)));
    }
    bool Write(unsigned first, unsigned count) {
        return count > 1 &&
               (fPartition
                    ? fDisk.WritePartitionSectors(fNumber, first, count, fDensity, Sector(first))
                    : fDisk.WriteImageSectors(fNumber, first, count, fDensity, Sector(first)));
    }

    // One sector of the current run, with the device's message when it fails.
    bool ReadOne(unsigned sector) {
        return fPartition ? fDisk.ReadPartitionSector(fNumber, sector, fDensity, Sector(sector))
                          : fDisk.ReadImageSector(fNumber, sector, fDensity, Sector(sector));
    }
    bool WriteOne(unsigned sector) {
        return fPartition ? fDisk.WritePartitionSector(fNumber, sector, fDensity, Sector(sector))
                          : fDisk.WriteImageSector(fNumber, sector, fDensity, Sector(sector));
    }

private:
    Disk& fDisk;
    bool fPartition;
    unsigned fNumber;
    Density fDensity;
    AlignedBuffer fBuffer;
    unsigned fFirst = 1;
    std::vector<size_t> fOffsets; // of the sectors of the current run, and of its end
};

} // namespace

bool TargetFitsDevice(Disk& disk, bool toPartition, unsigned number, unsigned count) {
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

bool CopyAtrToDisk(Disk& disk, bool toPartition, unsigned number, Density density,
                   unsigned writesectors, unsigned sectors, FileHandle file, SectorLayout layout) {
    assert(file);
    assert(sectors > 0 && sectors <= 65535);
    assert(density == eSD || density == eDD || density == eQD);
    assert(sectors <= writesectors);
    RCPtr<SectorSource> source(
        new AtrSectorSource(std::move(file), kAtrDataStart, density, sectors, layout));
    return CopyImageToDisk(disk, toPartition, number, writesectors, *source);
}

bool CopyImageToDisk(Disk& disk, bool toPartition, unsigned number, unsigned writesectors,
                     SectorSource& source, unsigned* written) {
    if (written) {
        *written = 0;
    }
    const Density density = source.GetDensity();
    const unsigned sectors = source.GetSectors();
    assert(sectors > 0 && sectors <= 65535);
    assert(density == eSD || density == eDD || density == eQD);
    assert(sectors <= writesectors);
    if (sectors < writesectors) {
        std::printf(" only %d sectors, padding to %s size\n", sectors,
                    toPartition ? "partition" : "image slot");
    }
    RCPtr<BaseProgressIndicator> progress = MakeProgress(writesectors, disk);
    progress->Update(0);
    SectorRuns runs(disk, toPartition, number, density);
    for (unsigned i = 1; i <= writesectors;) {
        const unsigned length = runs.Length(i, writesectors - i + 1);
        // The run's sectors from the image (zeros after its data), up to a signal or a
        // failed read; what stopped it is told once the sectors before are written.
        unsigned filled = 0;
        bool interrupted = false;
        bool readFailed = false;
        for (; filled < length; filled++) {
            const unsigned sector = i + filled;
            if (InterruptSignal() != 0) {
                interrupted = true;
                break;
            }
            if (sector > sectors) {
                std::memset(runs.Sector(sector), 0, AtariSectorSize(density, sector));
            } else if (!source.ReadSector(sector, runs.Sector(sector))) {
                readFailed = true;
                break;
            }
        }
        if (filled > 0) {
            const bool whole = runs.Write(i, filled);
            for (unsigned sector = i; sector < i + filled; sector++) {
                // A run that failed is written again sector by sector, which names the
                // sector that fails, and stops at a signal like any transfer of single
                // sectors.
                if (!whole && StopsBefore(sector)) {
                    return false;
                }
                if (!whole && !runs.WriteOne(sector)) {
                    std::printf(" error writing %s sector %u\n",
                                toPartition ? "partition" : "image", sector);
                    return false;
                }
                progress->Update(sector);
                if (written) {
                    *written = sector;
                }
            }
        }
        i += filled;
        if (interrupted) {
            SayInterrupted(i);
            return false;
        }
        if (readFailed) {
            const int error = source.ReadErrno();
            PrintFileError(error ? std::strerror(error) : "", " error reading ATR file");
            return false;
        }
    }
    progress->Finish();
    // " OK" says that the sectors are on the disk: under -V they are checked first.
    if (!disk.VerifyWritten()) {
        return false;
    }
    std::puts(" OK");
    return true;
}

namespace {

// Reads the sectors of the backup from the disk a second time, in the runs (and the
// buffer) of the backup, and compares them with the file that was written.
bool VerifyBackup(Disk& disk, SectorRuns& runs, bool fromPartition, unsigned number,
                  Density density, unsigned sectors, const char* filename) {
    const char* what = fromPartition ? "partition" : "image";
    std::printf("verifying %s against %s %d: ", filename, what, number);
    FileHandle file = OpenFile(filename, "rb");
    if (!file) {
        std::printf("cannot open %s\n", filename);
        return false;
    }
    GiveStreamBuffer(file); // read sector by sector: 64 KiB a call, not the library's 4 KiB
    // The file is read back in the format its name tells, as a write would read it.
    RCPtr<SectorSource> image;
    try {
        image = ReadImageFile(std::move(file), filename, false);
    } catch (const ErrorObject& error) {
        std::puts(error.GetErrorMessage());
        return false;
    }
    bool same = image->GetSectors() == sectors && image->GetDensity() == density;
    RCPtr<BaseProgressIndicator> progress = MakeProgress(sectors, disk);
    progress->Update(0);
    unsigned char fromFile[kMaxAtariSectorSize];
    // The disk in runs, as the backup read it; a run that fails is read again sector by
    // sector, which names the sector that fails.
    for (unsigned i = 1; same && i <= sectors;) {
        const unsigned length = runs.Length(i, sectors - i + 1);
        const bool whole = runs.Read(i, length);
        for (unsigned sector = i; sector < i + length; sector++) {
            if (!whole && !runs.ReadOne(sector)) {
                std::printf(" error reading %s sector!\n", what);
                return false;
            }
            if (!image->ReadSector(sector, fromFile) ||
                std::memcmp(runs.Sector(sector), fromFile, AtariSectorSize(density, sector)) != 0) {
                std::printf(" %s sector %u differs from %s\n", what, sector, filename);
                return false;
            }
            progress->Update(sector);
        }
        i += length;
    }
    if (!same) {
        std::printf(" the header of %s differs from the backup\n", filename);
        return false;
    }
    progress->Finish();
    std::puts(" OK");
    return true;
}

// CopyDiskToAtr after its first line.
bool SaveDiskToFile(Disk& disk, bool fromPartition, unsigned number, Density density,
                    unsigned sectors, const char* filename, const BackupSettings& settings,
                    ImageFormat format) {
    const char* what = fromPartition ? "partition" : "image";
    if (format == eDcmFormat) {
        std::puts("writing DCM images is not supported");
        return false;
    }
    if (format == eXfdFormat && !XfdHolds(density, sectors)) {
        std::printf("an XFD image cannot hold %d %s sectors\n", sectors,
                    density == eDD   ? "DD"
                    : density == eQD ? "QD"
                                     : "SD");
        return false;
    }
    // The undo file does not exist in a dry run: then the names are compared.
    if (!settings.fUndoFile.empty() && NamesSameFile(filename, settings.fUndoFile)) {
        std::printf("%s is the undo file of this run\ncannot create %s\n", filename, filename);
        return false;
    }
    const std::string device = DeviceTargetProblem(filename, settings.fDevice);
    if (!device.empty()) {
        std::printf("%s\ncannot create %s\n", device.c_str(), filename);
        return false;
    }
    // The new file replaces one of the same name only once it is complete.
    NewHostFile output(NewHostFile::eReplaceExisting, settings.fDryRunFiles);
    if (!output.Create(filename)) {
        // The reason (none in a dry run) on a line of its own.
        if (!output.Reason().empty()) {
            std::printf("%s\n", output.Reason().c_str());
        }
        std::printf("cannot create %s\n", filename);
        return false;
    }
    FILE* file = output.Stream();
    try {
        if (format == eAtrFormat) {
            WriteAtrHeader(file, sectors, density);
        }
    } catch (const ErrorObject& error) {
        std::puts(error.GetErrorMessage());
        return false;
    }
    RCPtr<BaseProgressIndicator> progress = MakeProgress(sectors, disk);
    progress->Update(0);
    SectorRuns runs(disk, fromPartition, number, density);
    for (unsigned i = 1; i <= sectors;) {
        const unsigned length = runs.Length(i, sectors - i + 1);
        const bool whole = runs.Read(i, length);
        for (unsigned sector = i; sector < i + length; sector++) {
            if (StopsBefore(sector)) {
                return false; // the unfinished file is removed
            }
            // A run that failed is read again sector by sector, which names the sector
            // that fails.
            if (!whole && !runs.ReadOne(sector)) {
                std::printf(" error reading %s sector!\n", what);
                return false;
            }
            const unsigned size = AtariSectorSize(density, sector);
            if (!output.Write(runs.Sector(sector), size)) {
                PrintFileError(output.Reason(), " error writing ATR file");
                return false;
            }
            progress->Update(sector);
        }
        i += length;
    }
    progress->Finish();
    switch (output.Commit()) {
    case NewHostFile::eCommitted:
        break;
    case NewHostFile::eWriteFailed:
        PrintFileError(output.Reason(), " error writing ATR file");
        return false;
    case NewHostFile::eReplaceFailed:
        PrintFileError(output.Reason(), (" cannot create " + std::string(filename)).c_str());
        return false;
    }
    std::puts(" OK");
    // A dry run has no file to compare with.
    if (settings.fVerify && !settings.fDryRunFiles) {
        return VerifyBackup(disk, runs, fromPartition, number, density, sectors, filename);
    }
    return true;
}

} // namespace

bool CopyDiskToAtr(Disk& disk, bool fromPartition, unsigned number, Density density,
                   unsigned sectors, const char* filename, const BackupSettings& settings) {
    assert(filename);
    assert(sectors > 0 && sectors <= 65535);
    assert(density == eSD || density == eDD || density == eQD);
    const ImageFormat format = ImageFormatOfName(filename);
    const char* what = fromPartition ? "partition" : "image";
    std::printf("writing %s %d to %s: ", what, number, filename);
    ChangeRecord* record =
        RecordChange(settings.fChanges, "backup", std::string(what) + " " + std::to_string(number),
                     filename, filename);
    const bool ok =
        SaveDiskToFile(disk, fromPartition, number, density, sectors, filename, settings, format);
    if (record) {
        // A backup that fails leaves no file: it moved nothing.
        record->fHasSectors = true;
        record->fSectors = ok ? sectors : 0;
        record->fOk = ok;
    }
    return ok;
}
