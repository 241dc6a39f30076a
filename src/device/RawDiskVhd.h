#pragma once

#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "device/VhdLayout.h"
#include "host/HostFile.h"

#include <cstdint>
#include <string>
#include <vector>

// The disk held in a VHD image file, fixed or dynamic. Its sectors are those of the VHD's
// current size. A write into a block of a dynamic VHD that has no storage yet gives the
// block its storage at the end of the file, in an order that leaves a usable VHD however
// far it got: the footer moves to the new end, then the block is written, then the block
// allocation table points at it.
class RawDiskVhd : public RawDisk {
public:
    // Checks the footer, and for a dynamic VHD its header and block allocation table,
    // before anything else is read. Prints the reason and throws FileOpenError for name
    // when the file is not a VHD this class can use.
    RawDiskVhd(const RCPtr<HostFile>& file, const char* name);
    // Flushes what was written (printing a message when that fails).
    ~RawDiskVhd() override;

    bool ReadSector(unsigned sector, void* buffer) override;
    // From the storage of the VHD file, past the system's cache where it allows that.
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override;
    bool WriteSector(unsigned sector, const void* buffer) override;
    // Runs: in one file call for a fixed VHD; for a dynamic one, in one call within each
    // block, split where a block ends; a block without storage gets it in the same order
    // as for one sector, with the run's sectors in it.
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override;
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override;
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override;
    unsigned GetNumberOfSectors() override;
    bool Flush() override;

    bool IsDynamic() const { return fDynamic; }
    Kind GetKind() const override { return eVhdImage; }
    // Data bytes of a block of a dynamic VHD; 0 for a fixed one.
    uint32_t GetBlockSize() const { return fSectorsPerBlock * eSectorSize; }
    bool IsReadOnly() const { return fReadOnly; }

    // Whether the file's last sector, or its first, holds a VHD footer's cookie: the file
    // is meant to be a VHD, whether or not it is a sound one.
    static bool LooksLikeVhd(HostFile& file);

private:
    [[noreturn]] void Refuse(const char* reason) const;
    void CheckFooter(const unsigned char* footer, uint64_t fileSize);
    void CheckDynamic(uint64_t fileSize);
    void CheckBlocks();

    bool Read(unsigned sector, void* buffer, bool fromStorage);
    // Reads count sectors from first on quietly: in one call, or one per block.
    bool ReadRun(unsigned first, unsigned count, unsigned char* buffer, bool fromStorage);
    bool WriteDynamic(unsigned sector, const unsigned char* data);
    // Writes count sectors that lie in one block, from sector on; false, with the file's
    // reason and the step that failed in what, when they are not all written.
    bool WriteInBlock(unsigned sector, unsigned count, const unsigned char* data,
                      const char*& what);
    bool AllocateBlock(uint32_t block, uint32_t sectorInBlock, uint32_t count,
                       const unsigned char* data, const char*& what);
    bool MarkWritten(uint64_t blockOffset, uint32_t sectorInBlock, uint32_t count);
    uint32_t TableEntry(uint32_t block) const;
    bool FileFailed(const char* what, unsigned sector);

    RCPtr<HostFile> fFile;
    const char* fName; // valid during construction only
    unsigned char fFooter[VhdLayout::kFooterSize];
    uint64_t fFooterOffset; // where the footer at the end of the file lies
    unsigned fSectors;
    bool fDynamic;
    bool fReadOnly;
    bool fUnflushed;             // sectors were written since the last flush
    bool fTableStale;            // an update of the allocation table failed: no more writes
    std::string fReadOnlyReason; // printed before a refused write; may be empty

    // Dynamic VHDs only.
    uint64_t fTableOffset;
    std::vector<unsigned char> fTable; // the table's sectors as they are stored
    uint32_t fTableEntries;
    uint32_t fSectorsPerBlock;
    uint32_t fBitmapBytes;       // a whole number of sectors
    uint64_t fBlockBytes;        // bitmap and data
    uint64_t fNextBlock;         // file offset of the next block to allocate: after every structure
    uint64_t fBitmapCacheOffset; // the bitmap sector last read, or UINT64_MAX
    unsigned char fBitmapCache[VhdLayout::kSectorSize];
};

// The disk of the VHD at path, or null when the file is not meant to be a VHD (it is not
// a plain file, or has no VHD cookie). Throws FileOpenError after a message when it is
// meant to be one but cannot be used.
RawDisk* OpenVhdDisk(const char* path, RawDisk::Access access);
