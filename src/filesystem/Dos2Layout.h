#pragma once

#include "common/AtariLimits.h"

// The on-disk layout of the DOS 2 family (Atari DOS 2.0S/2.0D, DOS 2.5, MyDOS 4.5), shared
// by the reader and the writer.
namespace Dos2Layout {

// Fixed places on the disk.
constexpr unsigned kVtocSector = 360;
constexpr unsigned kRootDirectory = 361;
constexpr unsigned kDirectorySectors = 8;
constexpr unsigned kLastSystemSector = kRootDirectory + kDirectorySectors - 1; // 368
constexpr unsigned kBootSectors = 3;
constexpr unsigned kFirstDataSector = kBootSectors + 1;
constexpr unsigned kDos25Vtoc = 1024; // second VTOC of DOS 2.5
constexpr unsigned kDos25Sectors = 1024;
constexpr unsigned kDos20Total = 707; // sectors for files on a DOS 2.0 disk
constexpr unsigned kDos20Sectors = kStandardDiskSectors;
constexpr unsigned kDos25DiskSectors = kEnhancedDiskSectors;
constexpr unsigned kDos25Total = 1010;
// Sectors that 10-bit links reach.
constexpr unsigned kLastShortLinkSector = 1023;

// The VTOC (sector 360, continued downwards in 359, 358, ... by MyDOS).
enum VtocLayout { eVtocCode = 0, eVtocTotal = 1, eVtocFree = 3, eVtocBitmap = 10 };
constexpr unsigned char kCodeDos2 = 2; // one VTOC sector; MyDOS writes 3 and more
// The bytes of the DOS 2.0 bitmap: sectors 0-719.
constexpr unsigned kDos20BitmapEnd = eVtocBitmap + kDos20Sectors / 8; // 100
// The second VTOC of DOS 2.5: one bitmap of sectors 48-1023 (sector s at byte s / 8 - 6)
// and, after it, the free count of sectors 720-1023.
enum Vtoc2Layout { eVtoc2Free = 122 };
constexpr unsigned kVtoc2FirstSector = 48;
// Bytes 0-83 of the second VTOC repeat bytes 16-99 of the first.
constexpr unsigned kVtoc2CopyFrom = eVtocBitmap + kVtoc2FirstSector / 8; // 16
constexpr unsigned kDos25FirstHigh = kStandardDiskSectors + 1;           // sector 720 stays unused
constexpr unsigned kDos25LastHigh = 1023;

// A directory entry, 8 of them in the first 128 bytes of each directory sector.
enum EntryLayout {
    eEntryStatus = 0,
    eEntryCount = 1,
    eEntryStart = 3,
    eEntryName = 5,
    eEntryExtension = 13,
    eEntrySize = 16
};
constexpr unsigned kEntriesPerSector = 8;
constexpr unsigned kDirectoryEntries = kEntriesPerSector * kDirectorySectors;
constexpr unsigned kNameBytes = eEntryExtension - eEntryName;
constexpr unsigned kExtensionBytes = eEntrySize - eEntryExtension;

// Status bits of an entry.
constexpr unsigned char kOpenForOutput = 0x01;
constexpr unsigned char kCreatedByDos2 = 0x02;
constexpr unsigned char kLongLinks = 0x04; // MyDOS: 16-bit links, no file number
constexpr unsigned char kGarbage = 0x08;   // never set by any DOS
constexpr unsigned char kSubdirectory = 0x10;
constexpr unsigned char kLocked = 0x20;
constexpr unsigned char kInUse = 0x40;
constexpr unsigned char kDeleted = 0x80;
// DOS 2.5 gives files that use sectors above 719 the status $03 (in-use bit clear).
constexpr unsigned char kDos25ExtendedMask = 0xC3;
constexpr unsigned char kDos25Extended = 0x03;

// The trailer of a data sector, counted back from its end.
constexpr unsigned kTrailerLink = 3;  // file number (bits 7-2) and link bits 9-8
constexpr unsigned kTrailerLow = 2;   // link bits 7-0
constexpr unsigned kTrailerCount = 1; // bytes of data in the sector
constexpr unsigned kTrailerBytes = 3;
constexpr unsigned kShortLinkBits = 0x03;
constexpr unsigned kFileNumberShift = 2;

// Whether sector s is marked free in a bitmap whose first byte holds the sectors from
// `first` (a multiple of 8) on: one bit per sector, the highest bit first, 1 = free.
inline bool IsFree(const unsigned char* bitmap, unsigned s, unsigned first = 0) {
    return (bitmap[(s - first) / 8] & (0x80 >> (s % 8))) != 0;
}
inline void SetFree(unsigned char* bitmap, unsigned s, bool free, unsigned first = 0) {
    unsigned char& byte = bitmap[(s - first) / 8];
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (s % 8));
    byte = static_cast<unsigned char>(free ? byte | mask : byte & ~mask);
}

// The VTOC sectors a MyDOS code stands for: code - 2 of 256 bytes, or twice as many of
// 128 bytes; 0 when the code cannot describe a bitmap of this disk.
inline unsigned MyDosVtocSectors(unsigned code, unsigned sectorSize, unsigned count) {
    const unsigned pages = code - kCodeDos2;
    const unsigned vtocSectors = sectorSize == kDdSectorSize ? pages : 2 * pages;
    const unsigned needed = (eVtocBitmap + count / 8 + 1 + sectorSize - 1) / sectorSize;
    if (vtocSectors < needed || vtocSectors > needed + 2 || vtocSectors > kVtocSector - 4) {
        return 0;
    }
    return vtocSectors;
}

} // namespace Dos2Layout
