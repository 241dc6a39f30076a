#pragma once

#include "common/AtariLimits.h"

// The layout of a DiskComm (DCM) archive. An archive is a run of passes; each pass is a
// header, sector records and the end-of-pass byte. Numbers are little-endian.
namespace dcm {

// The pass header.
enum PassHeaderLayout {
    eArchiveType = 0, // kSingleFile or kMultiFile, the same in every pass
    ePassByte = 1,    // kLastPass | density | pass number
    eFirstSector = 2, // 16 bits: the sector of the pass's first record
    ePassHeaderSize = 4
};

constexpr unsigned char kSingleFile = 0xFA; // the whole archive in one file
constexpr unsigned char kMultiFile = 0xF9;  // a part of an archive split over files

constexpr unsigned char kLastPass = 0x80;
constexpr unsigned char kDensityMask = 0x60;
constexpr unsigned char kSingleDensity = 0x00;
constexpr unsigned char kDoubleDensity = 0x20;
constexpr unsigned char kEnhancedDensity = 0x40;
constexpr unsigned char kPassNumberMask = 0x1F; // counts from 1, wraps after 31
constexpr unsigned kFirstPassNumber = 1;

// A record starts with its type byte. With kNextIsFollowing set the next record is for
// the following sector; otherwise the record's data are followed by the 16-bit number of
// the next record's sector (0 before the end of the pass).
constexpr unsigned char kNextIsFollowing = 0x80;
constexpr unsigned char kRecordKindMask = 0x7F;
constexpr unsigned kNextSectorSize = 2;

// Every record gives the whole of one sector by changing what the previous record left.
enum RecordKind {
    eModifyBeginning = 0x41, // k, then bytes k down to 0 (stored last first)
    eDos2Sector = 0x42,      // 128-byte sectors: kDos2Bytes for the end, the rest filled
    eCompressed = 0x43,      // spans: literal, fill, literal, ... (see below)
    eModifyEnd = 0x44,       // k, then bytes k to the end of the sector
    eEndOfPass = 0x45,       // not a sector
    eSameAsPrevious = 0x46,  // no data
    eUncompressed = 0x47     // the whole sector
};

// eDos2Sector: the bytes go to kDos2DataOffset and on; the bytes before it get the
// value of the first of them.
constexpr unsigned kDos2DataOffset = 123;
constexpr unsigned kDos2Bytes = 5;

// eCompressed: each span starts with its end offset in the sector. A literal span's data
// bytes follow, a fill span's one byte is repeated up to the end. An end of 0 after the
// first span means 256.
constexpr unsigned kWrappedSpanEnd = kDdSectorSize;

// An archive stores every sector with the size of its density, in double density the
// first three too: only their first 128 bytes are the sectors.
constexpr unsigned kSingleSectorSize = kSdSectorSize;
constexpr unsigned kDoubleSectorSize = kDdSectorSize;

// Sectors that no record gives are zero. A disk has at least the standard number of
// sectors of its density and grows to the highest sector stored, which DiskComm keeps
// below 10000.
constexpr unsigned kMaxSectors = 9999;

} // namespace dcm
