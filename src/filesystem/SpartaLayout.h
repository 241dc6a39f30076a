#pragma once

// The on-disk layout of SpartaDOS volumes (SpartaDOS 1.1, 2.x/3.x and SpartaDOS X on
// 128-, 256- and 512-byte sectors), shared by the reader and the writer.

#include "common/AtariLimits.h"

#include <cstdint>

// Sector 1: the boot header and the volume table.
// Bytes 0-5 are the OS boot header (PutBootHeader in BootCode.h).
enum SpartaVolumeLayout {
    eVolumeJump = 6,      // JMP into the boot code
    eVolumeSignature = 7, // the middle byte of the boot jump
    eVolumeRootMap = 9,
    eVolumeTotal = 11,
    eVolumeFree = 13,
    eVolumeBitmapCount = 15,
    eVolumeBitmapFirst = 16,
    eVolumeDataHint = 18,      // where the search for a free file sector starts
    eVolumeDirectoryHint = 20, // where the search for a free directory sector starts
    eVolumeName = 22,
    eVolumeTracks = 30,
    eVolumeSizeCode = 31,
    eVolumeVersion = 32,
    eVolumeSectorSize = 33,  // SpartaDOS X: LE16 bytes per sector
    eVolumeMapEntries = 35,  // SpartaDOS X: LE16 data sectors per map
    eVolumeClusterSize = 37, // SpartaDOS X: sectors per cluster
    eVolumeSequence = 38,    // changed by every write, so the DOS reads sector 1 again
    eVolumeRandom = 39,      // set at format; with the name it tells volumes apart
    eVolumeBootFile = 40,    // LE16 first map of the file loaded at boot, 0 for none
    eVolumeWriteLock = 42,   // older versions: $FF = write locked
    eVolumeBootCode = 48     // the boot code starts here
};
constexpr unsigned kVolumeNameLength = 8;
constexpr unsigned char kSignature = 0x80;
constexpr unsigned char kSignature512 = 0x40; // SpartaDOS X on 512-byte sectors
constexpr unsigned char kVersion11 = 0x11;
constexpr unsigned char kVersion2 = 0x20;
constexpr unsigned char kVersionX = 0x21;
constexpr unsigned char kSizeCode128 = 0x80;
constexpr unsigned char kSizeCode256 = 0x00;
constexpr unsigned char kSizeCode512 = 0x01;
constexpr unsigned char kTracks40 = 0x28;         // a 720- or 1040-sector floppy
constexpr unsigned char kTracks40TwoSides = 0xA8; // a 1440-sector floppy
constexpr unsigned char kTracksNotAFloppy = 0x01;

// The bitmap: one bit per sector from sector 0, set when the sector is free, the
// highest bit of each byte first.
constexpr unsigned char BitmapMask(unsigned sector) {
    return static_cast<unsigned char>(0x80 >> (sector % 8));
}

// A sector map: links to the next and previous maps, then the data sectors in order.
enum SpartaMapLayout { eMapNext = 0, eMapPrevious = 2, eMapEntries = 4 };

// Data sectors one map lists: 62, 126 or 254.
constexpr unsigned MapEntries(unsigned sectorSize) {
    return sectorSize / 2 - eMapEntries / 2;
}

// A directory record; record 0 is the directory's own header with the same layout (its
// map field holds the parent's first map, 0 in the root).
enum SpartaRecordLayout {
    eRecordStatus = 0,
    eRecordMap = 1,
    eRecordLength = 3,
    eRecordName = 6,
    eRecordExtension = 14,
    eRecordDate = 17, // day, month, year (two digits)
    eRecordTime = 20, // hour, minute, second
    eRecordSize = 23
};
constexpr unsigned kRecordNameLength = 8;
constexpr unsigned kRecordExtensionLength = 3;
constexpr unsigned char kProtected = 0x01;
constexpr unsigned char kHidden = 0x02;
constexpr unsigned char kArchived = 0x04;
constexpr unsigned char kInUse = 0x08;
constexpr unsigned char kDeleted = 0x10;
constexpr unsigned char kSubdirectory = 0x20;
constexpr unsigned char kOpenForWrite = 0x80;
// A new file's entry, and a new directory's entry and header.
constexpr unsigned char kNewFile = kInUse;
constexpr unsigned char kNewDirectory = kInUse | kSubdirectory;

// The longest directory read (SpartaDOS X allows 1423 entries).
constexpr uint32_t kMaxDirectoryBytes = 65536;
// The most entries a directory takes, as SpartaDOS X allows.
constexpr unsigned kMaxDirectoryEntries = 1423;
// The longest file: lengths have 24 bits.
constexpr uint32_t kMaxFileLength = 0xFFFFFF;
constexpr unsigned kMaxDirectoryDepth = 32;

// Bytes per sector of a sector size code, 0 for an unknown code.
inline unsigned SpartaSizeFromCode(unsigned char code) {
    switch (code) {
    case kSizeCode128:
        return kSdSectorSize;
    case kSizeCode256:
        return kDdSectorSize;
    case kSizeCode512:
        return kQdSectorSize;
    default:
        return 0;
    }
}

// Boot sectors before the bitmap: three 128-byte ones, or one 512-byte sector.
inline unsigned SpartaBootSectors(unsigned sectorSize) {
    return sectorSize == kQdSectorSize ? 1 : 3;
}

// Bitmap sectors that a volume of `sectors` sectors needs (bits for sectors 0..sectors).
inline unsigned SpartaBitmapSectors(unsigned sectors, unsigned sectorSize) {
    return sectors / (8 * sectorSize) + 1;
}
