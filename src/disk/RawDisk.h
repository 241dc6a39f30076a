#pragma once

#include "common/AtariLimits.h"
#include "common/RefCounted.h"

// A device of 512-byte physical sectors numbered from 0.
class RawDisk : public RefCounted {
public:
    enum { eSectorSize = kPhysicalSectorSize };

    // Each returns false after printing the device-level message.
    virtual bool ReadSector(unsigned sector, void* buffer) = 0;
    virtual bool WriteSector(unsigned sector, const void* buffer) = 0;
    // 0 when the size cannot be determined.
    virtual unsigned GetNumberOfSectors() = 0;
    // Makes sure every sector written so far has reached the device; false (after a
    // message) when it has not. Devices without a cache of their own have nothing to do.
    virtual bool Flush() { return true; }
};

// Opens the device or disk-image file named on the command line with the backend of
// this build; throws FileOpenError when it cannot be opened.
RawDisk* OpenRawDisk(const char* path);
