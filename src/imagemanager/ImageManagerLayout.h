#pragma once

#include "common/AtariLimits.h"

// Stored layout of the Image Manager data in the last image slot of the image space.
namespace ImageManagerLayout {

// Image sectors of the Image Manager slot (numbered from 1).
constexpr unsigned kConfigSector = 1;
constexpr unsigned kFirstTableSector = 4;

// Config block (128 bytes, read and written as a single-density sector).
constexpr unsigned kConfigSize = kSdSectorSize;
constexpr unsigned kConfigIdOffset = 0; // identification byte
constexpr unsigned char kConfigIdValue = 1;
constexpr unsigned kConfigCountOffset = 1; // number of entries, 16-bit little-endian
constexpr unsigned kConfigByte3Offset = 3; // not interpreted; kept as loaded
constexpr unsigned char kConfigByte3Default = 0x81;
constexpr unsigned kCategoryNamesOffset = 4; // 20 fields of 5 bytes
constexpr unsigned kCategoryFieldSize = 5;
constexpr unsigned kNumberOfCategories = 20;
constexpr unsigned kCategoryDisplayLength = 4;
constexpr unsigned kConfigByte104Offset = 104; // 104 to 127: not interpreted; kept as loaded

// Table: 4-byte entries, 64 to a double-density sector of 256 bytes.
constexpr unsigned kTableSectorSize = kDdSectorSize;
constexpr unsigned kEntrySize = 4;
constexpr unsigned kEntriesPerSector = kTableSectorSize / kEntrySize;
constexpr unsigned kEntrySlotOffset = 0; // slot number minus 1, 16-bit little-endian
constexpr unsigned kEntryFlagsOffset = 2;
constexpr unsigned kEntryCategoryOffset = 3; // category number minus 1

// Flag byte of an entry.
constexpr unsigned char kFlagDensityMask = 0x60;
constexpr unsigned char kFlagDensitySD = 0x00;
constexpr unsigned char kFlagDensityED = 0x20;
constexpr unsigned char kFlagDensityDD = 0x40;
constexpr unsigned char kFlagDensityOther = 0x60;
constexpr unsigned char kFlagBasic = 0x10;
constexpr unsigned char kFlagX = 0x80;

// Journal of a store in progress, this program's own addition: image sectors 2 and 3 are
// not used by the catalogue, and nothing reads the sectors after the table. Sector 2 holds
// the journal header; the journal lies in whole 512-byte sectors after the table sectors of
// both the old and the new catalogue. It holds, one after the other: the bytes image sector
// 2 held before the header (one whole sector, when they were not all zero), the new config
// block, a checksum of each sector of the catalogue the store replaces (its config block,
// then its table sectors), and the new table's entries. A store that has no room for a
// journal writes a header without one, which only keeps the bytes of sector 2 and says
// that a store was going on. The header is replaced by the bytes sector 2 held when the
// store is complete.
constexpr unsigned kJournalHeaderSector = 2; // 128 bytes, read and written as SD
constexpr unsigned kJournalMagicOffset = 0;  // kJournalMagic
constexpr unsigned kJournalMagicSize = 8;
constexpr const char* kJournalMagic = "vuvJrnl2";
constexpr unsigned kJournalKindOffset = 8;
constexpr unsigned char kJournalKindCopy = 1;   // the journal holds the new catalogue
constexpr unsigned char kJournalKindNoCopy = 2; // a store without a journal
constexpr unsigned kJournalFlagsOffset = 9;
constexpr unsigned char kJournalFlagSavedSector = 0x01; // the first journal sector: sector 2
constexpr unsigned kJournalStartOffset = 12;            // first journal sector, 32-bit
constexpr unsigned kJournalLengthOffset = 16;           // journal sectors, 32-bit
constexpr unsigned kJournalChecksumOffset = 20;         // 32-bit FNV-1a over the journal sectors
constexpr unsigned kJournalOldChecksumOffset = 24;      // over the replaced catalogue's sectors
constexpr unsigned kJournalOldSectorsOffset = 28;       // its table sectors, 32-bit
constexpr unsigned kJournalNewChecksumOffset = 32;      // over the new catalogue's sectors
constexpr unsigned kJournalSectorSize = 512;            // whole sectors, written as QD
constexpr unsigned kSectorChecksumSize = 4;             // each sector's checksum in the journal

// The journal of earlier versions: the header names the journal, which is the new config
// block in the first 128 bytes of a table-sized sector, followed by copies of the new table
// sectors; the header was cleared to zero at the end of the store.
constexpr const char* kOldJournalMagic = "vuvJrnl1";
constexpr unsigned kOldJournalStartOffset = 8;     // 16-bit
constexpr unsigned kOldJournalLengthOffset = 10;   // 16-bit
constexpr unsigned kOldJournalChecksumOffset = 12; // 32-bit FNV-1a over the journal's bytes

// Image info given to the Image Manager slot when the data is stored.
constexpr const char* kSlotImageName = "Velzo Image Manager Config";

} // namespace ImageManagerLayout
