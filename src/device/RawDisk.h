#pragma once

#include "common/AtariLimits.h"
#include "common/RefCounted.h"

#include <functional>

// A device of 512-byte physical sectors numbered from 0.
class RawDisk : public RefCounted {
public:
    enum { eSectorSize = kPhysicalSectorSize };
    // How a device is opened: for reading and writing (or for reading only when the
    // system allows nothing more), or for reading only.
    enum Access { eReadWrite, eReadOnly };
    // What the device is: a drive of the system, a disk-image file of raw sectors, the
    // disk of a VHD image file, or an Atari disk image (ATR, XFD) as one volume.
    enum Kind { eBlockDevice, eImageFile, eVhdImage, eAtariImage };

    virtual Kind GetKind() const { return eImageFile; }

    // Each returns false after printing the device-level message.
    virtual bool ReadSector(unsigned sector, void* buffer) = 0;
    virtual bool WriteSector(unsigned sector, const void* buffer) = 0;
    // 0 when the size cannot be determined.
    virtual unsigned GetNumberOfSectors() = 0;

    // A run of count (1 to eMaxRunSectors) consecutive sectors from first on, in one
    // call where the device can. Unlike the one-sector operations these print nothing:
    // false means the run was not moved whole (sectors of it may have been), and the
    // caller moves it again one sector at a time, which names the sector that fails and
    // says why. A device that cannot move runs quietly in one call leaves them as they
    // are: they decline every run, so its transfers go one sector at a time.
    enum { eMaxRunSectors = 2048 }; // 1 MiB
    virtual bool ReadSectors(unsigned first, unsigned count, void* buffer) {
        (void)first, (void)count, (void)buffer;
        return false;
    }
    virtual bool WriteSectors(unsigned first, unsigned count, const void* buffer) {
        (void)first, (void)count, (void)buffer;
        return false;
    }
    // Makes sure every sector written so far has reached the device; false (after a
    // message) when it has not. Devices without a cache of their own have nothing to do.
    virtual bool Flush() { return true; }
    // Reads the sector as the medium holds it, past any cache of the system, to check
    // what was written (after Flush). A device without such a cache reads as ReadSector.
    virtual bool ReadSectorFromMedium(unsigned sector, void* buffer) {
        return ReadSector(sector, buffer);
    }
    // A run read as ReadSectorFromMedium reads one sector, quietly like the other runs. A
    // device that does not take such runs declines them, and the caller reads the sectors
    // one at a time.
    virtual bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) {
        (void)first, (void)count, (void)buffer;
        return false;
    }
    // Where writes are checked (-V), makes sure that every sector written since the last
    // check is on the medium: the device is flushed and the sectors are read back and
    // compared. False after a message naming what differs. A command says " OK" only
    // after this. Devices that check nothing have nothing to do.
    virtual bool VerifyWritten() { return true; }
};

// Opens the device or disk-image file named on the command line: a VHD image as the disk
// it holds, anything else with the backend of this build; throws FileOpenError when it
// cannot be opened.
RawDisk* OpenRawDisk(const char* path, RawDisk::Access access);

// How a run opens its device: OpenRawDisk, or a stand-in of the tests; throws
// FileOpenError when the device cannot be opened.
using DeviceOpener = std::function<RawDisk*(const char* path, RawDisk::Access access)>;
