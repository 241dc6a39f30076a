#pragma once

#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "host/HostFile.h"

#include <cstdint>
#include <vector>

// A plain file of any size as a device of 512-byte sectors: sector k holds the bytes from
// 512 k on. The last sector may be short: its missing bytes read as zeros and a write
// stores only the bytes inside the file, so the file never changes its size. An Atari
// disk-image file (ATR, XFD) opened as the device is one.
class RawDiskFile : public RawDisk {
public:
    RawDiskFile(const RCPtr<HostFile>& file, uint64_t size) : fFile(file), fSize(size) {}
    ~RawDiskFile() override;

    bool ReadSector(unsigned sector, void* buffer) override;
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override;
    bool WriteSector(unsigned sector, const void* buffer) override;
    // Runs of whole sectors inside the file, in one call; a run that reaches the short
    // last sector, or that fails, is declined without a word.
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override;
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override;
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override;
    unsigned GetNumberOfSectors() override;
    bool Flush() override;
    Kind GetKind() const override { return eAtariImage; }

    // The size of the file in bytes.
    uint64_t FileSize() const { return fSize; }

private:
    // The bytes of the sector inside the file; 0 past its end.
    size_t BytesIn(unsigned sector) const;
    bool Read(unsigned sector, void* buffer, bool fromStorage);
    // Whether the run of sectors lies whole inside the file.
    bool RunInside(unsigned first, unsigned count) const;

    RCPtr<HostFile> fFile;
    uint64_t fSize;
    bool fUnflushed = false;
};

// The flush of a device held in a host file (a disk-image file, a VHD): the file's storage
// takes what was written since the last flush. A failure is told once, and false returned.
bool FlushDeviceFile(HostFile& file, bool& unflushed);

// Opens the file at path as a RawDiskFile (read-only as asked, or when the system allows
// nothing more), locked like an image file; prints the reason and throws FileOpenError.
RawDiskFile* OpenRawDiskFile(const char* path, RawDisk::Access access);

// A RawDiskFile over bytes in memory, for a dry run of a file that is not made.
RawDiskFile* NewMemoryRawDiskFile(std::vector<unsigned char> bytes);
