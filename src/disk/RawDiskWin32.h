#pragma once

#include "disk/RawDisk.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// A Windows physical drive (\\.\PhysicalDriveN) or a raw disk-image file of 512-byte
// sectors, opened for reading and writing.
class RawDiskWin32 : public RawDisk {
public:
    // Throws FileOpenError when the path cannot be opened.
    explicit RawDiskWin32(const char* path);
    // Flushes what was written (printing a message when that fails) and closes.
    ~RawDiskWin32() override;

    bool ReadSector(unsigned sector, void* buffer) override;
    bool WriteSector(unsigned sector, const void* buffer) override;
    // From the drive geometry (whole cylinders only); for a disk-image file, from its size.
    unsigned GetNumberOfSectors() override;
    bool Flush() override;

private:
    bool SeekToSector(unsigned sector);
    // The size of a plain file in sectors, or false when fHandle is no plain file.
    bool GetFileSectors(unsigned& sectors);

    HANDLE fHandle;
    bool fUnflushed; // sectors were written since the last flush
};
