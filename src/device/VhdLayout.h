#pragma once

#include <cstdint>

// Stored layout of VHD disk images. Every field is big-endian; the structures lie on
// 512-byte boundaries of the file.
//   fixed:   [disk data][footer]
//   dynamic: [footer copy][dynamic header][block allocation table][blocks...][footer]
// A block is its sector bitmap followed by its data.
namespace VhdLayout {

constexpr unsigned kSectorSize = 512;

// Footer (512 bytes): the last sector of every VHD; a dynamic VHD has a copy in its first.
constexpr unsigned kFooterSize = 512;
constexpr unsigned kFooterCookieOffset = 0;
constexpr const char* kFooterCookie = "conectix";
constexpr unsigned kCookieSize = 8;
constexpr unsigned kFeaturesOffset = 8;
constexpr unsigned kFormatVersionOffset = 12;
constexpr unsigned kDataOffsetOffset = 16; // the dynamic header; all ones for a fixed disk
constexpr unsigned kTimeStampOffset = 24;
constexpr unsigned kCreatorApplicationOffset = 28;
constexpr unsigned kCreatorVersionOffset = 32;
constexpr unsigned kCreatorHostOffset = 36;
constexpr unsigned kOriginalSizeOffset = 40;
constexpr unsigned kCurrentSizeOffset = 48;     // bytes of the disk
constexpr unsigned kCylindersOffset = 56;       // 16 bits
constexpr unsigned kHeadsOffset = 58;           // 8 bits
constexpr unsigned kSectorsPerTrackOffset = 59; // 8 bits
constexpr unsigned kDiskTypeOffset = 60;
constexpr unsigned kFooterChecksumOffset = 64;
constexpr unsigned kUniqueIdOffset = 68;   // 16 bytes
constexpr unsigned kSavedStateOffset = 84; // 8 bits: 1 while a machine's state is saved

constexpr uint32_t kVersion = 0x00010000; // 1.0: the major version in the high 16 bits
constexpr uint32_t kFeaturesReserved = 0x00000002;
constexpr uint64_t kNoDataOffset = 0xFFFFFFFFFFFFFFFFull;

constexpr uint32_t kDiskTypeFixed = 2;
constexpr uint32_t kDiskTypeDynamic = 3;
constexpr uint32_t kDiskTypeDifferencing = 4;

// The geometry writers use when the size is not one of cylinders x heads x sectors.
constexpr unsigned kMaxCylinders = 65535;
constexpr unsigned kMaxHeads = 16;
constexpr unsigned kMaxSectorsPerTrack = 255;

// Dynamic disk header (1024 bytes, at the footer's data offset).
constexpr unsigned kHeaderSize = 1024;
constexpr unsigned kHeaderCookieOffset = 0;
constexpr const char* kHeaderCookie = "cxsparse";
constexpr unsigned kHeaderDataOffsetOffset = 8; // unused: all ones
constexpr unsigned kTableOffsetOffset = 16;     // 64 bits: the block allocation table
constexpr unsigned kHeaderVersionOffset = 24;
constexpr unsigned kMaxTableEntriesOffset = 28;
constexpr unsigned kBlockSizeOffset = 32; // data bytes of a block, without its bitmap
constexpr unsigned kHeaderChecksumOffset = 36;
constexpr unsigned kParentUniqueIdOffset = 40; // differencing disks only, from here on

constexpr uint32_t kDefaultBlockSize = 2u << 20;

// Block allocation table: one 32-bit entry per block, the sector of the file where the
// block's bitmap begins; padded with unused entries to a whole sector.
constexpr unsigned kTableEntrySize = 4;
constexpr uint32_t kUnallocated = 0xFFFFFFFFu;

// Sector bitmap of a block: bit 7 of byte 0 stands for the block's first sector. A set
// bit means the sector was written; a clear one, that it reads as zeros.
inline unsigned BitmapByte(uint32_t sectorInBlock) {
    return sectorInBlock / 8;
}
inline unsigned char BitmapMask(uint32_t sectorInBlock) {
    return static_cast<unsigned char>(0x80u >> (sectorInBlock % 8));
}

// The ones' complement of the byte sum of the structure with its checksum field
// counted as zeros.
inline uint32_t Checksum(const unsigned char* data, unsigned size, unsigned checksumOffset) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < size; i++) {
        if (i < checksumOffset || i >= checksumOffset + 4) {
            sum += data[i];
        }
    }
    return ~sum;
}

} // namespace VhdLayout
