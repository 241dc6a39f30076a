#pragma once

#include "device/RawDisk.h"

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <string>

// A Windows physical drive (\\.\PhysicalDriveN) or a raw disk-image file of 512-byte
// sectors, opened for reading and writing, or for reading only when the system allows
// nothing more (or when asked to); every write is then refused, with the reason. An
// image file is held exclusively while open (shared with readers when only read); one
// that another program holds is refused.
class RawDiskWin32 : public RawDisk {
public:
    // Prints the reason and throws FileOpenError when the path cannot be opened.
    explicit RawDiskWin32(const char* path, Access access = eReadWrite);
    // Flushes what was written (printing a message when that fails) and closes.
    ~RawDiskWin32() override;

    bool ReadSector(unsigned sector, void* buffer) override;
    bool WriteSector(unsigned sector, const void* buffer) override;
    // One ReadFile or WriteFile per run.
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override;
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override;
    // From the drive geometry (whole cylinders only); for a disk-image file, from its size
    // (at most 4294967295).
    unsigned GetNumberOfSectors() override;
    bool Flush() override;
    // Through a second handle opened without buffering by the system, into one buffer
    // that is reused for every read; where the system refuses that handle, through the
    // system's cache, which FlushFileBuffers has written out.
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override;
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override;
    Kind GetKind() const override { return fImageFile ? eImageFile : eBlockDevice; }

    // Cylinders x heads x sectors per track, the low 32 bits of the 64-bit product;
    // sectors past the last whole cylinder are not counted.
    static unsigned SectorsFromGeometry(const DISK_GEOMETRY& geometry);

private:
    bool SeekToSector(unsigned sector);
    // The same without a message.
    bool SeekQuietly(unsigned sector);
    // Whether the open file is a plain (disk-image) file rather than a device.
    bool IsPlainFile() const;
    // The size of the disk-image file in sectors, 0 when it cannot be determined.
    unsigned GetFileSectors();

    HANDLE fHandle;
    std::string fPath;
    // Quiet: false when the bytes were not read (fUnbufferedRefused tells when the handle
    // could not be made).
    bool ReadUnbuffered(uint64_t offset, size_t length, unsigned char* buffer);

    static constexpr size_t kUnbufferedBytes = size_t(1) << 20; // one read at most
    static constexpr size_t kUnbufferedAlign = 4096;
    HANDLE fUnbuffered = INVALID_HANDLE_VALUE; // opened once needed
    unsigned char* fBlock = nullptr;           // its aligned buffer
    bool fUnbufferedRefused = false;           // the system gives no such handle
    bool fImageFile; // a disk-image file: it has a size but no drive geometry
    bool fReadOnly;
    std::string fReadOnlyReason; // why a read-write open was refused
    bool fUnflushed;             // sectors were written since the last flush
    // Whole sectors of an image file when it was opened; a write beyond them would grow
    // the file instead of failing like the end of a real disk.
    unsigned long long fImageSectors;
};
