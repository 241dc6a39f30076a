#pragma once

#include <cstdint>

// The undo file: what a run found in the sectors it wrote, and checksums of what it wrote
// there. All numbers are little-endian. A header, then records one after the other as
// the run writes, each ending with the CRC-32 of its own bytes before it, so a record cut
// off by the end of a run shows as incomplete.
namespace UndoFileLayout {

// Header.
constexpr unsigned kMagicOffset = 0;
constexpr unsigned kMagicSize = 8;
constexpr unsigned char kMagic[kMagicSize] = {'V', 'U', 'V', 'U', 'N', 'D', 'O', 0x1A};
constexpr unsigned kVersionOffset = 8;
constexpr uint32_t kVersion = 1;
constexpr unsigned kDeviceSectorsOffset = 12;    // sectors of the device it was made for
constexpr unsigned kSavedCountOffset = 16;       // saved-sector records in the file
constexpr uint32_t kRunNotFinished = 0xFFFFFFFF; // the count until the run ends
constexpr unsigned kHeaderCrcOffset = 20;        // CRC-32 of bytes 0-19
constexpr unsigned kHeaderSize = 24;

// Every record: its type, its fields, and the CRC-32 of the bytes before.
constexpr unsigned kTypeOffset = 0;
constexpr unsigned kSectorOffset = 1;
constexpr unsigned kCrcSize = 4;

// A sector's content before the run first wrote it.
constexpr unsigned char kSavedType = 'S';
constexpr unsigned kSavedContentOffset = 5; // 512 bytes
constexpr unsigned kSavedSize = 5 + 512 + kCrcSize;

// A write of the run: the CRC-32 of the 512 bytes written.
constexpr unsigned char kWrittenType = 'W';
constexpr unsigned kWrittenCrcOffset = 5;
constexpr unsigned kWrittenSize = 9 + kCrcSize;

// The end of a finished run: the CRC-32 of all records before it.
constexpr unsigned char kEndType = 'E';
constexpr unsigned kEndRecordsCrcOffset = 1;
constexpr unsigned kEndSize = 5 + kCrcSize;

// The most consecutive sectors one device write takes.
constexpr unsigned kMaxRunSectors = 2048;

} // namespace UndoFileLayout
