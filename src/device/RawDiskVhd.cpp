/*
 * Serves the sectors of a VHD image by turning sector numbers into file offsets. The constructor
 * checks the footer first, which yields the disk size and type, then for a dynamic image the
 * header, the block allocation table and the placement of the blocks; the read and write paths
 * divide by and index with these values without checking them again. In a dynamic image a sector
 * goes through the table: a block without storage reads as zeros and gets its storage on the first
 * write. The table, the end of the used space, the footer position and one bitmap sector are
 * mirrored in memory, so each must change in step with the file. Single-sector calls print why
 * they failed, while the calls for runs just return false.
 */
#include "device/RawDiskVhd.h"

#include "common/BigEndian.h"
#include "common/ErrorObject.h"
#include "device/RawDiskFile.h"
#include "device/VhdLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace VhdLayout;

namespace {

// Larger tables than this (a 2 TiB disk of 32 KiB blocks) are refused rather than held.
constexpr uint64_t kMaxTableEntries = uint64_t(1) << 26;
// Zeros are written into a new block in pieces of this size.
constexpr unsigned kFillSectors = 128;

// Gives the next multiple of the sector size: 513 becomes (513 + 511) / 512 * 512 = 1024, while
// 512 and 0 stay as they are.
uint64_t RoundUpToSector(uint64_t bytes) {
    return (bytes + kSectorSize - 1) / kSectorSize * kSectorSize;
}

// Compares exactly kCookieSize bytes and no terminator, so data must have at least that many
// bytes.
bool HasCookie(const unsigned char* data, const char* cookie) {
    return std::memcmp(data, cookie, kCookieSize) == 0;
}

// A failed read counts as a missing cookie, so callers that need to tell the two apart must do the
// read themselves, as the constructor does for the footer.
bool ReadCookieAt(HostFile& file, uint64_t offset, const char* cookie) {
    unsigned char bytes[kCookieSize];
    return file.Read(offset, bytes, sizeof bytes) && HasCookie(bytes, cookie);
}

// Both values are passed as unsigned long long, so a format may only use %llu, at most twice; with
// one %llu the second value is ignored. Text beyond 199 characters is cut off.
std::string Format(const char* format, unsigned long long a, unsigned long long b = 0) {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Why a new block cannot be allocated, which is no failure of the file.
const char kNoRoom[] = "the VHD image has no room for another block";

// A byte range of the file that something occupies; end is the first byte after it, so ranges that
// merely touch do not overlap.
struct Extent {
    uint64_t start;
    uint64_t end;
    uint32_t block; // the block it belongs to; UINT32_MAX for the headers and the table
};

} // namespace

// Looks at cookies only, so a damaged VHD is still recognized here and then refused with a reason
// by the constructor. The size check comes first because the offsets below are subtracted from
// size and would wrap around in a shorter file.
bool RawDiskVhd::LooksLikeVhd(HostFile& file) {
    uint64_t size = 0;
    if (!file.GetSize(size) || size < kFooterSize) {
        return false;
    }
    // Versions before 2004 wrote a footer of 511 bytes.
    return ReadCookieAt(file, size - kFooterSize, kFooterCookie) ||
           ReadCookieAt(file, size - (kFooterSize - 1), kFooterCookie) ||
           ReadCookieAt(file, 0, kFooterCookie);
}

// Every failed check leaves through Refuse, which throws. The destructor does not run then, and
// nothing has been written to the file by that point.
RawDiskVhd::RawDiskVhd(const RCPtr<HostFile>& file, const char* name)
    : fFile(file), fName(name), fFooter(), fFooterOffset(0), fSectors(0), fDynamic(false),
      fReadOnly(file->IsReadOnly()), fUnflushed(false), fTableStale(false), fTableOffset(0),
      fTableEntries(0), fSectorsPerBlock(0), fBitmapBytes(0), fBlockBytes(0), fNextBlock(0),
      fBitmapCacheOffset(UINT64_MAX), fBitmapCache() {
    uint64_t fileSize = 0;
    if (!fFile->GetSize(fileSize)) {
        Refuse(("its size cannot be read: " + fFile->Reason()).c_str());
    }
    // A file with the 511-byte footer is not a whole number of sectors, so it has to be picked out
    // here to get its own message instead of the general one.
    if (fileSize % kSectorSize != 0) {
        if (fileSize >= kFooterSize &&
            ReadCookieAt(*fFile, fileSize - (kFooterSize - 1), kFooterCookie)) {
            Refuse("the 511-byte footer of VHD versions before 2004 is not supported");
        }
        Refuse("the file is not a whole number of 512-byte sectors");
    }
    if (fileSize < kFooterSize) {
        Refuse("the file is too short");
    }
    fFooterOffset = fileSize - kFooterSize;
    if (!fFile->Read(fFooterOffset, fFooter, kFooterSize)) {
        Refuse(("reading the footer failed: " + fFile->Reason()).c_str());
    }
    if (!HasCookie(fFooter + kFooterCookieOffset, kFooterCookie)) {
        Refuse("the footer at the end of the file is missing");
    }
    // Sets fDynamic and fSectors, which the next steps depend on.
    CheckFooter(fFooter, fileSize);
    if (fDynamic) {
        CheckDynamic(fileSize);
    }
    fReadOnlyReason = fFile->ReadOnlyReason();
    // A file that is read-only already keeps its own reason; the saved state only matters where
    // writing would otherwise be possible.
    if (fFooter[kSavedStateOffset] != 0 && !fReadOnly) {
        // The saved machine expects the disk as it left it.
        fReadOnlyReason = "the VHD image holds a saved machine state";
        fReadOnly = true;
    }
    // The caller's string need not outlive the constructor. Refuse uses fName, so it must not be
    // called from here on.
    fName = nullptr;
}

RawDiskVhd::~RawDiskVhd() {
    Flush();
}

// Prints before throwing because the exception carries only the name, not the reason.
void RawDiskVhd::Refuse(const char* reason) const {
    std::printf("unusable VHD image: %s\n", reason);
    throw FileOpenError(fName);
}

// Takes the disk's type and size from the footer. The checksum is compared first, so that no other
// field is used from a footer whose bytes do not add up.
void RawDiskVhd::CheckFooter(const unsigned char* footer, uint64_t fileSize) {
    if (GetBE32(footer + kFooterChecksumOffset) !=
        Checksum(footer, kFooterSize, kFooterChecksumOffset)) {
        Refuse("the footer checksum is wrong");
    }
    const uint32_t version = GetBE32(footer + kFormatVersionOffset);
    // Only the upper 16 bits, the major version, have to match; a different minor version is
    // accepted.
    if (version >> 16 != kVersion >> 16) {
        Refuse(Format("file format version %llu.%llu is not supported", version >> 16,
                      version & 0xFFFF)
                   .c_str());
    }
    const uint32_t type = GetBE32(footer + kDiskTypeOffset);
    if (type == kDiskTypeDifferencing) {
        Refuse("a differencing VHD holds only the changes to another image: not supported");
    }
    if (type != kDiskTypeFixed && type != kDiskTypeDynamic) {
        Refuse(Format("disk type %llu is not supported", type).c_str());
    }
    fDynamic = type == kDiskTypeDynamic;
    const uint64_t size = GetBE64(footer + kCurrentSizeOffset);
    if (size % kSectorSize != 0) {
        Refuse(
            Format("the disk size of %llu bytes is not a whole number of sectors", size).c_str());
    }
    // Sector numbers are 32-bit throughout the class. Without this limit the cast below would drop
    // the upper bits and show a much smaller disk.
    if (size / kSectorSize > UINT32_MAX) {
        Refuse(
            Format("the disk of %llu sectors is larger than 4294967295 sectors", size / kSectorSize)
                .c_str());
    }
    fSectors = static_cast<unsigned>(size / kSectorSize);
    // In a fixed image the data fill everything before the footer: a disk of 10485760 bytes needs
    // a file of 10486272. The size of a dynamic file depends on how many blocks have storage, so
    // it is not compared.
    if (!fDynamic && size != fileSize - kFooterSize) {
        Refuse(Format("the disk size of %llu bytes does not match the %llu bytes before the "
                      "footer",
                      size, fileSize - kFooterSize)
                   .c_str());
    }
}

void RawDiskVhd::CheckDynamic(uint64_t fileSize) {
    // Readers differ in which of the two footers they take, so both must say the same.
    unsigned char copy[kFooterSize];
    if (fileSize < 2 * kFooterSize || !fFile->Read(0, copy, kFooterSize)) {
        Refuse("the file has no room for the copy of the footer");
    }
    // AllocateBlock later writes fFooter unchanged at the new end of the file, so the two copies
    // stay equal without the first one being touched.
    if (std::memcmp(copy, fFooter, kFooterSize) != 0) {
        Refuse("the copy of the footer at the start of the file differs from the footer "
               "at its end");
    }

    const uint64_t headerOffset = GetBE64(fFooter + kDataOffsetOffset);
    // The offset comes from the file and may be any 64-bit value. It is compared with
    // fFooterOffset before being subtracted from it, so neither a sum nor a difference can wrap
    // around. The lower bound keeps the header clear of the footer copy at offset 0.
    if (headerOffset % kSectorSize != 0 || headerOffset < kFooterSize ||
        headerOffset > fFooterOffset || fFooterOffset - headerOffset < kHeaderSize) {
        Refuse("the dynamic disk header lies outside the file");
    }
    unsigned char header[kHeaderSize];
    if (!fFile->Read(headerOffset, header, kHeaderSize)) {
        Refuse(("reading the dynamic disk header failed: " + fFile->Reason()).c_str());
    }
    if (!HasCookie(header + kHeaderCookieOffset, kHeaderCookie)) {
        Refuse("the dynamic disk header is missing");
    }
    if (GetBE32(header + kHeaderChecksumOffset) !=
        Checksum(header, kHeaderSize, kHeaderChecksumOffset)) {
        Refuse("the dynamic disk header checksum is wrong");
    }
    const uint32_t version = GetBE32(header + kHeaderVersionOffset);
    if (version >> 16 != kVersion >> 16) {
        Refuse(Format("dynamic disk header version %llu.%llu is not supported", version >> 16,
                      version & 0xFFFF)
                   .c_str());
    }
    const uint32_t blockSize = GetBE32(header + kBlockSizeOffset);
    // A power of two shares no bit with the number below it: 0x200000 & 0x1FFFFF is 0, but
    // 0x300000 & 0x2FFFFF is 0x200000. Zero would pass that test, so the lower bound is what keeps
    // fSectorsPerBlock from being 0 and used as a divisor.
    if (blockSize < kSectorSize || (blockSize & (blockSize - 1)) != 0) {
        Refuse(
            Format("the block size of %llu bytes is not a power of two of at least 512", blockSize)
                .c_str());
    }
    fSectorsPerBlock = blockSize / kSectorSize;
    // The bitmap has one bit per sector and fills whole sectors. A 2 MiB block has 4096 sectors,
    // so 512 bitmap bytes and 2097664 bytes in all; a block of a single sector needs one byte but
    // still takes 512.
    fBitmapBytes = static_cast<uint32_t>(RoundUpToSector((fSectorsPerBlock + 7) / 8));
    fBlockBytes = uint64_t(fBitmapBytes) + blockSize;

    fTableEntries = GetBE32(header + kMaxTableEntriesOffset);
    // Rounds up, so that a partly used last block counts: 4097 sectors in blocks of 4096 need 2
    // entries. With at least this many entries, every sector below fSectors has one, and
    // TableEntry needs no range check.
    const uint64_t needed = (uint64_t(fSectors) + fSectorsPerBlock - 1) / fSectorsPerBlock;
    if (fTableEntries < needed) {
        Refuse(Format("the block allocation table has %llu entries for a disk of %llu blocks",
                      fTableEntries, needed)
                   .c_str());
    }
    // Must come before the resize below, since the entry count is read from the file and decides
    // how much memory is taken.
    if (fTableEntries > kMaxTableEntries) {
        Refuse(Format("the block allocation table of %llu entries is too large", fTableEntries)
                   .c_str());
    }
    fTableOffset = GetBE64(header + kTableOffsetOffset);
    // Rounded up because AllocateBlock writes the table back in whole sectors, and the last of
    // them must be complete in fTable.
    const uint64_t tableBytes = RoundUpToSector(uint64_t(fTableEntries) * kTableEntrySize);
    if (fTableOffset % kSectorSize != 0 || fTableOffset > fFooterOffset ||
        fFooterOffset - fTableOffset < tableBytes) {
        Refuse("the block allocation table lies outside the file");
    }
    fTable.resize(static_cast<size_t>(tableBytes));
    // An empty table is possible only for a disk without sectors; there is nothing to read then.
    if (tableBytes > 0 && !fFile->Read(fTableOffset, fTable.data(), fTable.size())) {
        Refuse(("reading the block allocation table failed: " + fFile->Reason()).c_str());
    }
    CheckBlocks();
}

// Makes sure that no two structures share bytes, since a write into one block would otherwise
// damage another block or the table. It also finds where new blocks can go. Needs fTable,
// fBlockBytes and fFooterOffset to be set.
void RawDiskVhd::CheckBlocks() {
    const uint64_t headerOffset = GetBE64(fFooter + kDataOffsetOffset);
    std::vector<Extent> extents = {{0, kFooterSize, UINT32_MAX},
                                   {headerOffset, headerOffset + kHeaderSize, UINT32_MAX},
                                   {fTableOffset, fTableOffset + fTable.size(), UINT32_MAX}};
    // Goes through all entries, including those beyond the end of the disk: their blocks occupy
    // space in the file too, and fNextBlock must lie after them.
    for (uint32_t block = 0; block < fTableEntries; block++) {
        const uint32_t entry = TableEntry(block);
        if (entry == kUnallocated) {
            continue;
        }
        const uint64_t start = uint64_t(entry) * kSectorSize;
        if (start > fFooterOffset || fFooterOffset - start < fBlockBytes) {
            Refuse(Format("the block allocation table puts block %llu outside the file", block)
                       .c_str());
        }
        extents.push_back({start, start + fBlockBytes, block});
    }
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.start < b.start; });
    // In sorted order it is enough to compare neighbours, because the first overlap found ends the
    // check. At least one of the two is named in the message, unless both are headers or the
    // table.
    for (size_t i = 1; i < extents.size(); i++) {
        if (extents[i].start < extents[i - 1].end) {
            const uint32_t block =
                extents[i].block != UINT32_MAX ? extents[i].block : extents[i - 1].block;
            if (block == UINT32_MAX) {
                Refuse("the headers and the block allocation table overlap");
            }
            Refuse(Format("block %llu overlaps another block or the headers", block).c_str());
        }
    }
    // Sorted by start and without overlaps, the extents are sorted by their ends too.
    fNextBlock = extents.back().end;
}

// The entries stay big-endian in fTable, so its sectors can be written back as they are. The
// result is the sector of the file where the block's bitmap starts, or kUnallocated; block must be
// below fTableEntries.
uint32_t RawDiskVhd::TableEntry(uint32_t block) const {
    return GetBE32(&fTable[size_t(block) * kTableEntrySize]);
}

// A size of 0 is a valid footer value, so it is reported here rather than refused when the image
// is opened.
unsigned RawDiskVhd::GetNumberOfSectors() {
    if (fSectors == 0) {
        std::printf("getting size of disk drive failed: the VHD disk has no sectors\n");
    }
    return fSectors;
}

bool RawDiskVhd::ReadSector(unsigned sector, void* buffer) {
    return Read(sector, buffer, false);
}

bool RawDiskVhd::ReadSectorFromMedium(unsigned sector, void* buffer) {
    return Read(sector, buffer, true);
}

// With 4096 sectors per block and a 512-byte bitmap, sector 5000 is sector 904 of block 1. If that
// block's entry is 8, the data lie at 8 * 512 + 512 + 904 * 512 = 467456.
bool RawDiskVhd::Read(unsigned sector, void* buffer, bool fromStorage) {
    if (sector >= fSectors) {
        std::printf("reading sector %u failed\n", sector);
        return false;
    }
    uint64_t offset = uint64_t(sector) * kSectorSize;
    if (fDynamic) {
        const uint32_t entry = TableEntry(sector / fSectorsPerBlock);
        if (entry == kUnallocated) {
            std::memset(buffer, 0, kSectorSize);
            return true;
        }
        // The bitmap is not consulted: a sector it marks as never written holds zeros.
        offset = uint64_t(entry) * kSectorSize + fBitmapBytes +
                 uint64_t(sector % fSectorsPerBlock) * kSectorSize;
    }
    const bool read = fromStorage ? fFile->ReadFromStorage(offset, buffer, kSectorSize)
                                  : fFile->Read(offset, buffer, kSectorSize);
    if (!read) {
        std::printf("%s\nreading sector %u failed\n", fFile->Reason().c_str(), sector);
        return false;
    }
    return true;
}

// Returns false so that a caller can pass the result straight on.
bool RawDiskVhd::FileFailed(const char* what, unsigned sector) {
    std::printf("%s\nwriting sector %u failed (%s)\n", fFile->Reason().c_str(), sector, what);
    return false;
}

bool RawDiskVhd::WriteSector(unsigned sector, const void* buffer) {
    if (fReadOnly && !fReadOnlyReason.empty()) {
        std::printf("%s\n", fReadOnlyReason.c_str());
    }
    // fTableStale stops writes into blocks that already have storage as well, not just those that
    // would need a new one.
    if (sector >= fSectors || fReadOnly || fTableStale) {
        std::printf("writing sector %u failed\n", sector);
        return false;
    }
    const unsigned char* data = static_cast<const unsigned char*>(buffer);
    if (fDynamic) {
        return WriteDynamic(sector, data);
    }
    // Set before the write, because a write that fails may still have changed part of the file.
    fUnflushed = true;
    if (!fFile->Write(uint64_t(sector) * kSectorSize, data, kSectorSize)) {
        std::printf("%s\nwriting sector %u failed\n", fFile->Reason().c_str(), sector);
        return false;
    }
    return true;
}

bool RawDiskVhd::WriteDynamic(unsigned sector, const unsigned char* data) {
    const char* what = nullptr;
    if (WriteInBlock(sector, 1, data, what)) {
        return true;
    }
    // Compares the pointer, not the text: AllocateBlock assigns this very array. The file has no
    // failure to report in this case, so its Reason is left out.
    if (what == kNoRoom) {
        std::printf("writing sector %u failed (%s)\n", sector, what);
        return false;
    }
    if (what) {
        return FileFailed(what, sector);
    }
    std::printf("%s\nwriting sector %u failed\n", fFile->Reason().c_str(), sector);
    return false;
}

// The caller must have split the run at block boundaries and checked it against fSectors. A null
// what on failure means that writing the data themselves failed.
bool RawDiskVhd::WriteInBlock(unsigned sector, unsigned count, const unsigned char* data,
                              const char*& what) {
    const uint32_t block = sector / fSectorsPerBlock;
    const uint32_t inBlock = sector % fSectorsPerBlock;
    const uint32_t entry = TableEntry(block);
    if (entry == kUnallocated) {
        return AllocateBlock(block, inBlock, count, data, what);
    }
    const uint64_t blockOffset = uint64_t(entry) * kSectorSize;
    fUnflushed = true;
    // The bitmap first: a sector it marks holds its old content until the data follow,
    // where one it leaves clear must hold zeros.
    if (!MarkWritten(blockOffset, inBlock, count)) {
        what = "updating the sector bitmap";
        return false;
    }
    what = nullptr;
    return fFile->Write(blockOffset + fBitmapBytes + uint64_t(inBlock) * kSectorSize, data,
                        size_t(count) * kSectorSize);
}

// Sets the bits of count sectors from sectorInBlock on. With eight sectors to a byte, one bitmap
// sector covers 4096 of them, so a run from 4090 to 4099 in a larger block takes two rounds: 4090
// to 4095, then 4096 to 4099.
bool RawDiskVhd::MarkWritten(uint64_t blockOffset, uint32_t sectorInBlock, uint32_t count) {
    // Blocks that other programs allocated may mark only the sectors they wrote. Each
    // bitmap sector that changes is written once.
    for (uint32_t s = sectorInBlock; s < sectorInBlock + count;) {
        const unsigned byte = BitmapByte(s);
        const uint64_t bitmapSector = blockOffset + byte / kSectorSize * kSectorSize;
        if (fBitmapCacheOffset != bitmapSector) {
            // Forgotten before the read, since a failed one may leave the buffer partly
            // overwritten. No bitmap sector can have this offset, as they all lie on multiples of
            // the sector size.
            fBitmapCacheOffset = UINT64_MAX;
            if (!fFile->Read(bitmapSector, fBitmapCache, kSectorSize)) {
                return false;
            }
            fBitmapCacheOffset = bitmapSector;
        }
        bool changed = false;
        // Advances the same s as the outer loop, which thus goes on with the first sector that
        // belongs to the next bitmap sector.
        for (; s < sectorInBlock + count && BitmapByte(s) / kSectorSize == byte / kSectorSize;
             s++) {
            unsigned char& bits = fBitmapCache[BitmapByte(s) % kSectorSize];
            if (!(bits & BitmapMask(s))) {
                bits = static_cast<unsigned char>(bits | BitmapMask(s));
                changed = true;
            }
        }
        if (changed && !fFile->Write(bitmapSector, fBitmapCache, kSectorSize)) {
            // The cached bits may be ahead of the file now. If they were kept, a retry would find
            // them set and skip the write.
            fBitmapCacheOffset = UINT64_MAX;
            return false;
        }
    }
    return true;
}

// Each step is flushed before the next relies on it. fNextBlock moves on only in step 3, so after
// a failure in step 1 or 2 the next attempt uses the same space again.
bool RawDiskVhd::AllocateBlock(uint32_t block, uint32_t sectorInBlock, uint32_t count,
                               const unsigned char* data, const char*& what) {
    const uint64_t start = fNextBlock;
    const uint64_t end = start + fBlockBytes;
    what = nullptr;
    // A table entry is a 32-bit sector number, and kUnallocated is reserved, so a block starting
    // there or beyond could not be recorded. Nothing has been written yet, so the image stays as
    // it was.
    if (start / kSectorSize >= kUnallocated) {
        what = kNoRoom;
        return false;
    }
    fUnflushed = true;
    fBitmapCacheOffset = UINT64_MAX;

    // 1. The footer moves to the new end first, so that the file always ends in one.
    if (end > fFooterOffset) {
        what = "moving the VHD footer";
        if (!fFile->Write(end, fFooter, kFooterSize)) {
            return false;
        }
        fFooterOffset = end;
        if (!fFile->Flush()) {
            return false;
        }
    }

    // 2. The block: every sector marked as written, zeros except the sectors given. The
    //    space may hold the remains of an allocation that was cut off, so every byte of
    //    it is written.
    what = "writing a new VHD block";
    const uint64_t dataStart = start + fBitmapBytes;
    const uint64_t targetStart = dataStart + uint64_t(sectorInBlock) * kSectorSize;
    const uint64_t targetEnd = targetStart + uint64_t(count) * kSectorSize;
    // Starts as 0xFF for the bitmap and is cleared once the data begin. For 2 sectors at sector 10
    // with a 512-byte bitmap, the writes, counted from start, are ones from 0 to 512, zeros to
    // 5632, the caller's data to 6656, then zeros in pieces of up to 64 KiB.
    std::vector<unsigned char> piece(size_t(kFillSectors) * kSectorSize, 0xFF);
    for (uint64_t at = start; at < end;) {
        // Has to precede the check for targetStart: when the run begins with the block's first
        // sector both offsets are equal, and the rest of the block would otherwise be filled with
        // ones.
        if (at == dataStart) {
            std::fill(piece.begin(), piece.end(), 0);
        }
        if (at == targetStart) {
            // The given sectors straight from the caller's buffer.
            if (!fFile->Write(at, data, size_t(targetEnd - targetStart))) {
                return false;
            }
            at = targetEnd;
            continue;
        }
        // A piece ends at the latest where the content changes. Stepping over dataStart or
        // targetStart would mean that the equality tests above never match.
        uint64_t pieceEnd = std::min(at + piece.size(), at < dataStart ? dataStart : end);
        if (at < targetStart) {
            pieceEnd = std::min(pieceEnd, targetStart);
        }
        if (!fFile->Write(at, piece.data(), static_cast<size_t>(pieceEnd - at))) {
            return false;
        }
        at = pieceEnd;
    }
    // The block has to be on storage before the table refers to it; otherwise an interruption
    // could leave an entry pointing at old remains.
    if (!fFile->Flush()) {
        return false;
    }

    // 3. The table points at the block.
    what = "updating the VHD block allocation table";
    const size_t entryOffset = size_t(block) * kTableEntrySize;
    // The whole table sector around the entry is written: with 4-byte entries, block 200 has its
    // entry at byte 800, in the table sector that starts at 512. That sector is taken from fTable,
    // so the entry is changed in memory first.
    const size_t tableSector = entryOffset / kSectorSize * kSectorSize;
    PutBE32(&fTable[entryOffset], static_cast<uint32_t>(start / kSectorSize));
    fNextBlock = end;
    if (!fFile->Write(fTableOffset + tableSector, &fTable[tableSector], kSectorSize)) {
        // Whether the table on the file points at the block is not known now: nothing
        // more is written, so that no block can be given out twice.
        fTableStale = true;
        // Reads go on seeing the block as unallocated and return zeros, in line with the write
        // being reported as failed.
        PutBE32(&fTable[entryOffset], kUnallocated);
        return false;
    }
    return fFile->Flush();
}

bool RawDiskVhd::ReadSectors(unsigned first, unsigned count, void* buffer) {
    return ReadRun(first, count, static_cast<unsigned char*>(buffer), false);
}

bool RawDiskVhd::ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) {
    return ReadRun(first, count, static_cast<unsigned char*>(buffer), true);
}

bool RawDiskVhd::ReadRun(unsigned first, unsigned count, unsigned char* buffer, bool fromStorage) {
    // The sum is taken in 64 bits: in 32 bits, first 4294967295 with count 1 would wrap to 0 and
    // pass.
    if (count == 0 || uint64_t(first) + count > fSectors) {
        return false;
    }
    const auto read = [&](uint64_t offset, unsigned char* into, size_t length) {
        return fromStorage ? fFile->ReadFromStorage(offset, into, length)
                           : fFile->Read(offset, into, length);
    };
    if (!fDynamic) {
        return read(uint64_t(first) * kSectorSize, buffer, size_t(count) * kSectorSize);
    }
    // Each round covers the part of the run inside one block. With 4096 sectors per block, 10
    // sectors from 4090 on become 6 from block 0 and 4 from block 1. When a later part fails, the
    // earlier ones are already in the buffer.
    for (unsigned done = 0; done < count;) {
        const unsigned sector = first + done;
        const uint32_t inBlock = sector % fSectorsPerBlock;
        const unsigned length = std::min(count - done, fSectorsPerBlock - inBlock);
        unsigned char* into = buffer + size_t(done) * kSectorSize;
        const uint32_t entry = TableEntry(sector / fSectorsPerBlock);
        if (entry == kUnallocated) {
            std::memset(into, 0, size_t(length) * kSectorSize);
        } else if (!read(uint64_t(entry) * kSectorSize + fBitmapBytes +
                             uint64_t(inBlock) * kSectorSize,
                         into, size_t(length) * kSectorSize)) {
            return false;
        }
        done += length;
    }
    return true;
}

// Nothing is undone on failure: the parts in earlier blocks stay written, so after false the
// caller cannot assume that the run holds its old content.
bool RawDiskVhd::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    if (fReadOnly || fTableStale || count == 0 || uint64_t(first) + count > fSectors) {
        return false;
    }
    const unsigned char* data = static_cast<const unsigned char*>(buffer);
    fUnflushed = true;
    if (!fDynamic) {
        return fFile->Write(uint64_t(first) * kSectorSize, data, size_t(count) * kSectorSize);
    }
    for (unsigned done = 0; done < count;) {
        const unsigned sector = first + done;
        const unsigned length =
            std::min(count - done, fSectorsPerBlock - sector % fSectorsPerBlock);
        const char* what = nullptr;
        if (!WriteInBlock(sector, length, data + size_t(done) * kSectorSize, what)) {
            return false;
        }
        done += length;
    }
    return true;
}

bool RawDiskVhd::Flush() {
    return FlushDeviceFile(*fFile, fUnflushed);
}

RawDisk* OpenVhdDisk(const char* path, RawDisk::Access access) {
    {
        // The inner scope releases the probe before the file is opened again for use.
        RCPtr<HostFile> probe(InspectHostFile(path));
        if (!probe || !RawDiskVhd::LooksLikeVhd(*probe)) {
            return nullptr;
        }
    }
    RCPtr<HostFile> file(OpenHostFile(path, access == RawDisk::eReadOnly));
    return new RawDiskVhd(file, path);
}
