#include "device/RawDiskWin32.h"

#include "common/ErrorObject.h"
#include "device/SystemDisk.h"
#include "host/HostFile.h"
#include "host/PlainFileWin32.h"
#include "host/SystemErrorWin32.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kSectorSize = RawDisk::eSectorSize;
constexpr uint64_t kMaxSectorCount = UINT32_MAX;

// A count of 0 tells the caller that there is no size to work with, and the device is
// the one to say why.
unsigned SayWhenEmpty(unsigned sectors) {
    if (sectors == 0) {
        std::printf("getting size of disk drive failed: no whole sector on the device\n");
    }
    return sectors;
}

HANDLE Open(const char* path, DWORD access, DWORD share) {
    return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

RawDiskWin32::RawDiskWin32(const char* path, RawDisk::Access access)
    : fHandle(INVALID_HANDLE_VALUE), fPath(path), fImageFile(false), fReadOnly(access == eReadOnly),
      fUnflushed(false), fImageSectors(UINT64_MAX) {
    // A drive is shared with the volumes on it, as always. A disk-image file is held
    // exclusively (shared with readers when only read), so that a second run cannot write
    // it at the same time.
    const bool device = IsDevicePath(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD error = ERROR_SUCCESS;
    if (!fReadOnly) {
        // A disk-image file is shared for reading only with handles that let it be
        // written: the unbuffered handle that reads back what -V checks. Every other run
        // opens it without that and is refused.
        fHandle = Open(path, GENERIC_READ | GENERIC_WRITE, device ? share : FILE_SHARE_READ);
        error = fHandle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
            (device && error == ERROR_SHARING_VIOLATION)) {
            // Listings and backups need no more than reading; the first write is refused
            // with the reason why the device could not be opened for writing.
            fReadOnlyReason = SystemErrorText(error);
            if (error == ERROR_SHARING_VIOLATION) {
                fReadOnlyReason += " (the device is mounted or in use by another program)";
            }
            fReadOnly = true;
        }
    }
    if (fReadOnly) {
        fHandle = Open(path, GENERIC_READ, device ? share : FILE_SHARE_READ);
        error = fHandle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (fHandle == INVALID_HANDLE_VALUE) {
        std::printf("%s\n", HeldFileReason(int(error)).c_str());
        throw FileOpenError(path);
    }
    fImageFile = !device && IsPlainFile();
    LARGE_INTEGER size;
    if (fImageFile && GetFileSizeEx(fHandle, &size) && size.QuadPart >= 0) {
        fImageSectors = uint64_t(size.QuadPart) / kSectorSize;
    }
}

RawDiskWin32::~RawDiskWin32() {
    if (fUnbuffered != INVALID_HANDLE_VALUE) {
        CloseHandle(fUnbuffered);
    }
    if (fBlock) {
        VirtualFree(fBlock, 0, MEM_RELEASE);
    }
    if (fHandle != INVALID_HANDLE_VALUE) {
        Flush();
        CloseHandle(fHandle);
        fHandle = INVALID_HANDLE_VALUE;
    }
}

bool RawDiskWin32::SeekQuietly(unsigned sector) {
    if (fHandle == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(uint64_t(sector) * kSectorSize);
    return SetFilePointerEx(fHandle, distance, nullptr, FILE_BEGIN) != 0;
}

bool RawDiskWin32::SeekToSector(unsigned sector) {
    if (fHandle == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (!SeekQuietly(sector)) {
        std::printf("%s\nseeking to sector %u failed\n", SystemErrorText(GetLastError()).c_str(),
                    sector);
        return false;
    }
    return true;
}

bool RawDiskWin32::ReadSector(unsigned sector, void* buffer) {
    if (!SeekToSector(sector)) {
        return false;
    }
    DWORD done = 0;
    // A short read (past the end of an image file) is as much a failure as a refused one.
    if (!ReadFile(fHandle, buffer, kSectorSize, &done, nullptr)) {
        std::printf("%s\n", SystemErrorText(GetLastError()).c_str());
    } else if (done == kSectorSize) {
        return true;
    }
    std::printf("reading sector %u failed\n", sector);
    return false;
}

bool RawDiskWin32::WriteSector(unsigned sector, const void* buffer) {
    if (fReadOnly) {
        // Opened for reading only: as asked (no reason to give), or because the system
        // refused more.
        if (!fReadOnlyReason.empty()) {
            std::printf("%s\n", fReadOnlyReason.c_str());
        }
        std::printf("writing sector %u failed\n", sector);
        return false;
    }
    if (fHandle != INVALID_HANDLE_VALUE && sector >= fImageSectors) {
        std::printf("writing sector %u failed\n", sector);
        return false;
    }
    if (!SeekToSector(sector)) {
        return false;
    }
    DWORD done = 0;
    const BOOL written = WriteFile(fHandle, buffer, kSectorSize, &done, nullptr);
    if (done > 0) {
        fUnflushed = true;
    }
    if (!written) {
        std::printf("%s\n", SystemErrorText(GetLastError()).c_str());
    }
    if (!written || done != kSectorSize) {
        std::printf("writing sector %u failed\n", sector);
        return false;
    }
    return true;
}

bool RawDiskWin32::ReadSectors(unsigned first, unsigned count, void* buffer) {
    if (!SeekQuietly(first)) {
        return false;
    }
    const DWORD bytes = count * kSectorSize;
    DWORD done = 0;
    return ReadFile(fHandle, buffer, bytes, &done, nullptr) && done == bytes;
}

bool RawDiskWin32::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    if (fReadOnly || uint64_t(first) + count > fImageSectors || !SeekQuietly(first)) {
        return false;
    }
    const DWORD bytes = count * kSectorSize;
    DWORD done = 0;
    const BOOL written = WriteFile(fHandle, buffer, bytes, &done, nullptr);
    if (done > 0) {
        fUnflushed = true;
    }
    return written && done == bytes;
}

bool RawDiskWin32::IsPlainFile() const {
    return IsPlainFileHandle(fHandle);
}

unsigned RawDiskWin32::GetFileSectors() {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(fHandle, &size) || size.QuadPart < 0) {
        std::printf("getting size of disk drive failed: %d\n", static_cast<int>(GetLastError()));
        return 0;
    }
    const uint64_t count = uint64_t(size.QuadPart) / kSectorSize;
    return SayWhenEmpty(static_cast<unsigned>(count > kMaxSectorCount ? kMaxSectorCount : count));
}

unsigned RawDiskWin32::GetNumberOfSectors() {
    if (fHandle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    if (fImageFile) {
        return GetFileSectors();
    }
    DISK_GEOMETRY geometry;
    DWORD returned = 0;
    if (!DeviceIoControl(fHandle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                         sizeof geometry, &returned, nullptr)) {
        std::printf("getting size of disk drive failed: %d\n", static_cast<int>(GetLastError()));
        return 0;
    }
    return SayWhenEmpty(SectorsFromGeometry(geometry));
}

unsigned RawDiskWin32::SectorsFromGeometry(const DISK_GEOMETRY& geometry) {
    const uint64_t count = uint64_t(geometry.Cylinders.QuadPart) *
                           uint64_t(geometry.TracksPerCylinder) *
                           uint64_t(geometry.SectorsPerTrack);
    return static_cast<unsigned>(count);
}

bool RawDiskWin32::Flush() {
    if (!fUnflushed || fHandle == INVALID_HANDLE_VALUE) {
        return true;
    }
    const BOOL flushed = FlushFileBuffers(fHandle);
    // A failure is reported once, as on the other systems.
    fUnflushed = false;
    if (!flushed) {
        std::printf("flushing device failed: %d\n", static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

bool RawDiskWin32::ReadSectorFromMedium(unsigned sector, void* buffer) {
    if (fUnbufferedRefused) {
        return ReadSector(sector, buffer);
    }
    if (!ReadUnbuffered(uint64_t(sector) * kSectorSize, kSectorSize,
                        static_cast<unsigned char*>(buffer))) {
        if (fUnbufferedRefused) {
            return ReadSector(sector, buffer);
        }
        std::printf("reading sector %u failed\n", sector);
        return false;
    }
    return true;
}

bool RawDiskWin32::ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) {
    if (fUnbufferedRefused) {
        return ReadSectors(first, count, buffer);
    }
    return ReadUnbuffered(uint64_t(first) * kSectorSize, size_t(count) * kSectorSize,
                          static_cast<unsigned char*>(buffer)) ||
           (fUnbufferedRefused && ReadSectors(first, count, buffer));
}

bool RawDiskWin32::ReadUnbuffered(uint64_t offset, size_t length, unsigned char* buffer) {
    if (fUnbuffered == INVALID_HANDLE_VALUE && !fUnbufferedRefused) {
        fUnbuffered = CreateFileA(fPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
        fBlock = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, kUnbufferedBytes + kUnbufferedAlign, MEM_COMMIT, PAGE_READWRITE));
        fUnbufferedRefused = fUnbuffered == INVALID_HANDLE_VALUE || !fBlock;
    }
    if (fUnbufferedRefused) {
        return false;
    }
    // Unbuffered transfers take whole sectors of the volume or drive into memory aligned
    // to them: a page holds the largest sector size there is, at an aligned offset. Near
    // the end of the device a whole page may not be there; 512 bytes always are.
    while (length > 0) {
        const size_t take = std::min(length, kUnbufferedBytes);
        bool read = false;
        for (uint64_t align : {uint64_t(kUnbufferedAlign), uint64_t(kSectorSize)}) {
            const uint64_t start = offset - offset % align;
            const size_t skip = size_t(offset - start);
            const DWORD span = DWORD((skip + take + align - 1) / align * align);
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(start);
            DWORD done = 0;
            if (SetFilePointerEx(fUnbuffered, at, nullptr, FILE_BEGIN) &&
                ReadFile(fUnbuffered, fBlock, span, &done, nullptr) && done >= skip + take) {
                std::memcpy(buffer, fBlock + skip, take);
                read = true;
                break;
            }
        }
        if (!read) {
            return false;
        }
        buffer += take;
        offset += take;
        length -= take;
    }
    return true;
}

RawDisk* OpenSystemDisk(const char* path, RawDisk::Access access) {
    return new RawDiskWin32(path, access);
}
