#pragma once

#include "device/RawDisk.h"
#include "host/StorageReaderPosix.h"

#include <memory>
#include <string>

// A block device or a raw disk-image file of 512-byte sectors. It is opened for reading
// and writing, or for reading only when the system allows nothing more (or when asked
// to): a block device that is mounted or held exclusively by another program is read,
// and every write is refused with the reason. An image file is locked for as long as it
// is open (shared when read only); one that another program has locked is refused.
class RawDiskPosix : public RawDisk {
public:
    // Prints the reason and throws FileOpenError when the path cannot be opened.
    explicit RawDiskPosix(const char* path, Access access = eReadWrite);
    // Flushes what was written (printing a message when that fails) and closes.
    ~RawDiskPosix() override;

    bool ReadSector(unsigned sector, void* buffer) override;
    bool WriteSector(unsigned sector, const void* buffer) override;
    // One pread or pwrite per run; runs written to a block device go past the system's
    // cache where it takes them (DirectWriterPosix).
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override;
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override;
    unsigned GetNumberOfSectors() override;
    bool Flush() override;
    // Past the system's cache (StorageReaderPosix): a block device or image file through a
    // second descriptor that bypasses the cache where the system allows that, otherwise
    // after the cached pages are dropped.
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override;
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override;

    bool IsReadOnly() const { return fReadOnly; }
    bool IsBlockDevice() const { return fBlockDevice; }
    Kind GetKind() const override { return fBlockDevice ? eBlockDevice : eImageFile; }

private:
    StorageReaderPosix& Storage();

    int fFile;
    std::unique_ptr<StorageReaderPosix> fStorage;     // made when first needed
    std::unique_ptr<DirectWriterPosix> fDirectWriter; // block devices, once needed
    bool fReadOnly;
    std::string fReadOnlyReason; // why a read-write open was refused
    bool fBlockDevice;
    bool fUnflushed; // sectors were written since the last flush
    // Whole sectors of an image file when it was opened; a write beyond them would grow
    // the file instead of failing like the end of a real disk.
    unsigned long long fImageSectors;
};
