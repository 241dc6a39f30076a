#include "device/RawDiskPosix.h"

#include "common/ErrorObject.h"
#include "device/SystemDisk.h"
#include "host/HostFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

static_assert(sizeof(off_t) >= 8, "sector offsets need a 64-bit file offset");

namespace {

constexpr unsigned kSectorSize = RawDisk::eSectorSize;
constexpr uint64_t kMaxSectorCount = UINT32_MAX;

off_t SectorOffset(unsigned sector) {
    return static_cast<off_t>(uint64_t(sector) * kSectorSize);
}

// Errors of a read-write open after which a read-only open may still succeed.
bool IsWriteRefused(int error) {
    return error == EACCES || error == EROFS || error == EPERM;
}

int OpenFile(const char* path, int access, bool blockDevice) {
    // O_EXCL on a block device makes the open fail while the device is mounted or held
    // exclusively by another program.
    const int flags = access | O_CLOEXEC | (blockDevice ? O_EXCL : 0);
    int file;
    do {
        file = open(path, flags);
    } while (file < 0 && errno == EINTR);
    return file;
}

// The system's reason for a refused open, in the words the user sees.
std::string OpenErrorText(int error, bool blockDevice) {
    std::string text = std::strerror(error);
    if (error == EBUSY && blockDevice) {
        text += " (the device is mounted or in use by another program)";
    }
    return text;
}

[[noreturn]] void FailOpen(const char* path, const std::string& reason) {
    std::printf("%s\n", reason.c_str());
    throw FileOpenError(path);
}

} // namespace

RawDiskPosix::RawDiskPosix(const char* path, RawDisk::Access access)
    : fFile(-1), fReadOnly(false), fBlockDevice(false), fUnflushed(false),
      fImageSectors(UINT64_MAX) {
    struct stat info;
    if (stat(path, &info) != 0) {
        FailOpen(path, std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        std::printf("not a block device or disk image file\n");
        throw FileOpenError(path);
    }
    fBlockDevice = S_ISBLK(info.st_mode);

    fFile = access == eReadOnly ? -1 : OpenFile(path, O_RDWR, fBlockDevice);
    if (access != eReadOnly && fFile < 0 &&
        (IsWriteRefused(errno) || (fBlockDevice && errno == EBUSY))) {
        // Listings and backups need no more than reading; the first write is refused
        // with the reason why the device could not be opened for writing.
        fReadOnlyReason = OpenErrorText(errno, fBlockDevice);
    }
    if (access == eReadOnly || !fReadOnlyReason.empty()) {
        fFile = OpenFile(path, O_RDONLY, fBlockDevice);
        if (fFile < 0 && fBlockDevice && errno == EBUSY) {
            // Mounted: reading it beside its file system does no harm.
            fFile = OpenFile(path, O_RDONLY, false);
        }
        fReadOnly = fFile >= 0;
    }
    if (fFile < 0) {
        FailOpen(path, OpenErrorText(errno, fBlockDevice));
    }

    // The path may have been replaced between the check and the open.
    struct stat opened;
    if (fstat(fFile, &opened) != 0 || (S_ISBLK(opened.st_mode) != fBlockDevice) ||
        (!fBlockDevice && !S_ISREG(opened.st_mode))) {
        close(fFile);
        fFile = -1;
        std::printf("not a block device or disk image file\n");
        throw FileOpenError(path);
    }
    if (!fBlockDevice) {
        fImageSectors = static_cast<unsigned long long>(opened.st_size) / kSectorSize;
        // A second run on the same image file would write it at the same time as this
        // one; the exclusive open of a block device does the same for devices.
        if (flock(fFile, (fReadOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            const int error = errno;
            close(fFile);
            fFile = -1;
            FailOpen(path, HeldFileReason(error));
        }
    }
}

RawDiskPosix::~RawDiskPosix() {
    fStorage.reset();
    fDirectWriter.reset();
    if (fFile >= 0) {
        Flush();
        close(fFile);
        fFile = -1;
    }
}

bool RawDiskPosix::ReadSector(unsigned sector, void* buffer) {
    ssize_t done;
    do {
        done = pread(fFile, buffer, kSectorSize, SectorOffset(sector));
    } while (done < 0 && errno == EINTR);
    if (done != static_cast<ssize_t>(kSectorSize)) {
        if (done < 0) {
            std::printf("%s\n", std::strerror(errno));
        }
        std::printf("reading sector %u failed\n", sector);
        return false;
    }
    return true;
}

bool RawDiskPosix::WriteSector(unsigned sector, const void* buffer) {
    if (fReadOnly) {
        // Opened for reading only: as asked (no reason to give), or because the system
        // refused more.
        if (!fReadOnlyReason.empty()) {
            std::printf("%s\n", fReadOnlyReason.c_str());
        }
        std::printf("writing sector %u failed\n", sector);
        return false;
    }
    ssize_t done = -1;
    if (sector < fImageSectors) {
        do {
            done = pwrite(fFile, buffer, kSectorSize, SectorOffset(sector));
        } while (done < 0 && errno == EINTR);
        if (done > 0) {
            fUnflushed = true;
        } else if (done < 0) {
            std::printf("%s\n", std::strerror(errno));
        }
    }
    if (done != static_cast<ssize_t>(kSectorSize)) {
        std::printf("writing sector %u failed\n", sector);
        return false;
    }
    return true;
}

bool RawDiskPosix::ReadSectors(unsigned first, unsigned count, void* buffer) {
    const size_t bytes = size_t(count) * kSectorSize;
    ssize_t done;
    do {
        done = pread(fFile, buffer, bytes, SectorOffset(first));
    } while (done < 0 && errno == EINTR);
    return done == static_cast<ssize_t>(bytes);
}

bool RawDiskPosix::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    if (fReadOnly || uint64_t(first) + count > fImageSectors) {
        return false;
    }
    const size_t bytes = size_t(count) * kSectorSize;
    if (fBlockDevice) {
        // Past the cache where the device takes it: the flush at the end then has only
        // the device's own cache to empty.
        if (!fDirectWriter) {
            fDirectWriter.reset(new DirectWriterPosix(fFile));
        }
        const DirectWriterPosix::Result direct =
            fDirectWriter->Write(uint64_t(first) * kSectorSize, buffer, bytes);
        if (direct != DirectWriterPosix::eNotTaken) {
            fUnflushed = true;
            return direct == DirectWriterPosix::eWritten;
        }
    }
    ssize_t done;
    do {
        done = pwrite(fFile, buffer, bytes, SectorOffset(first));
    } while (done < 0 && errno == EINTR);
    if (done > 0) {
        fUnflushed = true;
    }
    return done == static_cast<ssize_t>(bytes);
}

unsigned RawDiskPosix::GetNumberOfSectors() {
    uint64_t bytes = 0;
    if (fBlockDevice) {
#ifdef BLKGETSIZE64
        if (ioctl(fFile, BLKGETSIZE64, &bytes) != 0) {
            std::printf("getting size of disk drive failed: %d\n", errno);
            return 0;
        }
#else
        const off_t end = lseek(fFile, 0, SEEK_END);
        if (end < 0) {
            std::printf("getting size of disk drive failed: %d\n", errno);
            return 0;
        }
        bytes = static_cast<uint64_t>(end);
#endif
    } else {
        struct stat info;
        if (fstat(fFile, &info) != 0) {
            std::printf("getting size of disk drive failed: %d\n", errno);
            return 0;
        }
        bytes = static_cast<uint64_t>(info.st_size);
    }
    const uint64_t sectors = bytes / kSectorSize;
    if (sectors == 0) {
        // A count of 0 tells the caller that there is no size to work with, and the
        // device is the one to say why.
        std::printf("getting size of disk drive failed: no whole sector on the device\n");
        return 0;
    }
    return static_cast<unsigned>(sectors > kMaxSectorCount ? kMaxSectorCount : sectors);
}

bool RawDiskPosix::Flush() {
    if (!fUnflushed) {
        return true;
    }
    int result;
    do {
        result = fsync(fFile);
    } while (result != 0 && errno == EINTR);
    // A failure is reported once: the system forgets it after telling, so a second
    // attempt would claim a success it cannot vouch for.
    fUnflushed = false;
    if (result != 0) {
        std::printf("flushing device failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

StorageReaderPosix& RawDiskPosix::Storage() {
    if (!fStorage) {
        fStorage.reset(new StorageReaderPosix(fFile, fBlockDevice));
    }
    return *fStorage;
}

bool RawDiskPosix::ReadSectorFromMedium(unsigned sector, void* buffer) {
    if (Storage().Read(uint64_t(sector) * kSectorSize, buffer, kSectorSize)) {
        return true;
    }
    if (errno != 0) {
        std::printf("%s\n", std::strerror(errno));
    }
    std::printf("reading sector %u failed\n", sector);
    return false;
}

bool RawDiskPosix::ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) {
    return Storage().Read(uint64_t(first) * kSectorSize, buffer, size_t(count) * kSectorSize);
}

RawDisk* OpenSystemDisk(const char* path, RawDisk::Access access) {
    return new RawDiskPosix(path, access);
}
