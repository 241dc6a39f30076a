#include "disk/RawDiskWin32.h"

#include "common/ErrorObject.h"
#include "disk/RawDiskVhd.h"

#include <cstdint>
#include <cstdio>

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

} // namespace

RawDiskWin32::RawDiskWin32(const char* path, RawDisk::Access access)
    : fHandle(INVALID_HANDLE_VALUE), fImageFile(false), fUnflushed(false),
      fImageSectors(UINT64_MAX) {
    const DWORD rights = access == eReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    fHandle = CreateFileA(path, rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          0, nullptr);
    if (fHandle == INVALID_HANDLE_VALUE) {
        throw FileOpenError(path);
    }
    fImageFile = IsPlainFile(path);
    LARGE_INTEGER size;
    if (fImageFile && GetFileSizeEx(fHandle, &size) && size.QuadPart >= 0) {
        fImageSectors = uint64_t(size.QuadPart) / kSectorSize;
    }
}

RawDiskWin32::~RawDiskWin32() {
    if (fHandle != INVALID_HANDLE_VALUE) {
        Flush();
        CloseHandle(fHandle);
        fHandle = INVALID_HANDLE_VALUE;
    }
}

bool RawDiskWin32::SeekToSector(unsigned sector) {
    if (fHandle == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(uint64_t(sector) * kSectorSize);
    if (!SetFilePointerEx(fHandle, distance, nullptr, FILE_BEGIN)) {
        std::printf("seeking to sector %d failed\n", sector);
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
    if (!ReadFile(fHandle, buffer, kSectorSize, &done, nullptr) || done != kSectorSize) {
        std::printf("reading sector %d failed\n", sector);
        return false;
    }
    return true;
}

bool RawDiskWin32::WriteSector(unsigned sector, const void* buffer) {
    if (fHandle != INVALID_HANDLE_VALUE && sector >= fImageSectors) {
        std::printf("writing sector %d failed\n", sector);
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
    if (!written || done != kSectorSize) {
        std::printf("writing sector %d failed\n", sector);
        return false;
    }
    return true;
}

bool RawDiskWin32::IsPlainFile(const char* path) const {
    // Paths in the device namespace (\\.\PhysicalDrive0, \\.\C:) name devices. A file
    // system may answer a geometry query on one of its files with the geometry of the
    // drive below, so files are told apart before a size is asked for.
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (separator(path[0]) && separator(path[1]) && path[2] == '.' && separator(path[3])) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(fHandle) == FILE_TYPE_DISK && GetFileInformationByHandle(fHandle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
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

RawDisk* OpenRawDisk(const char* path, RawDisk::Access access) {
    // A VHD image is told by its footer, whatever its name.
    if (RawDisk* vhd = OpenVhdDisk(path, access)) {
        return vhd;
    }
    return new RawDiskWin32(path, access);
}
