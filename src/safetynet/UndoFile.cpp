/*
 * Turns undo records into bytes and reads a whole undo file back into UndoContents. The encoders
 * fill fixed-size buffers and finish with a CRC-32 over the preceding bytes, which the parser
 * checks before it takes a sector or content from a record. The parser walks the records from the
 * header on, collecting old contents by sector and adding write checksums to them, so a saved
 * record has to come before the write records of its sector. The count in the header decides how
 * strict it is: kRunNotFinished allows an incomplete end, another value demands an end record and
 * a matching count.
 */
#include "safetynet/UndoFile.h"

#include "common/Crc32.h"
#include "common/LittleEndian.h"

#include <cstring>

using namespace UndoFileLayout;

namespace {

constexpr unsigned kContentSize = 512;

// Puts the CRC-32 of the record's bytes before its last four.
void SealRecord(unsigned char* record, unsigned size) {
    PutLE32(record + size - kCrcSize, Crc32(record, size - kCrcSize));
}

bool IsSealed(const unsigned char* record, unsigned size) {
    return GetLE32(record + size - kCrcSize) == Crc32(record, size - kCrcSize);
}

// Gives 0 for an unknown type, which the parser takes as no record at all. A new type needs its
// size here and its own branch in the parser, where whatever is neither an end nor a saved record
// is handled as a write.
unsigned RecordSize(unsigned char type) {
    switch (type) {
    case kSavedType:
        return kSavedSize;
    case kWrittenType:
        return kWrittenSize;
    case kEndType:
        return kEndSize;
    default:
        return 0;
    }
}

} // namespace

void EncodeUndoHeader(unsigned char out[kHeaderSize], uint32_t deviceSectors, uint32_t savedCount) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out + kMagicOffset, kMagic, kMagicSize);
    PutLE32(out + kVersionOffset, kVersion);
    PutLE32(out + kDeviceSectorsOffset, deviceSectors);
    PutLE32(out + kSavedCountOffset, savedCount);
    // Goes in last because it covers the 20 bytes before it, so a new count means encoding the
    // whole header again.
    PutLE32(out + kHeaderCrcOffset, Crc32(out, kHeaderCrcOffset));
}

void EncodeSavedRecord(unsigned char out[kSavedSize], unsigned sector,
                       const unsigned char old[512]) {
    out[kTypeOffset] = kSavedType;
    PutLE32(out + kSectorOffset, sector);
    std::memcpy(out + kSavedContentOffset, old, kContentSize);
    SealRecord(out, kSavedSize);
}

void EncodeWrittenRecord(unsigned char out[kWrittenSize], unsigned sector,
                         const unsigned char written[512]) {
    out[kTypeOffset] = kWrittenType;
    PutLE32(out + kSectorOffset, sector);
    PutLE32(out + kWrittenCrcOffset, Crc32(written, kContentSize));
    SealRecord(out, kWrittenSize);
}

void EncodeEndRecord(unsigned char out[kEndSize], uint32_t recordsCrc) {
    out[kTypeOffset] = kEndType;
    PutLE32(out + kEndRecordsCrcOffset, recordsCrc);
    SealRecord(out, kEndSize);
}

bool ParseUndoFile(const unsigned char* data, size_t size, UndoContents& contents,
                   std::string& problem) {
    contents = UndoContents();
    if (size == 0) {
        contents.fEmpty = true;
        return true;
    }
    if (size < kHeaderSize || std::memcmp(data + kMagicOffset, kMagic, kMagicSize) != 0) {
        problem = "it is not an undo file";
        return false;
    }
    if (GetLE32(data + kHeaderCrcOffset) != Crc32(data, kHeaderCrcOffset)) {
        problem = "its header is damaged";
        return false;
    }
    // Compared after the checksum, so a damaged version field is reported as damage and not as an
    // unknown version.
    if (GetLE32(data + kVersionOffset) != kVersion) {
        problem = "it is of an unknown version";
        return false;
    }
    contents.fDeviceSectors = GetLE32(data + kDeviceSectorsOffset);
    const uint32_t count = GetLE32(data + kSavedCountOffset);
    const auto damaged = [&problem](size_t at) {
        problem = "it is damaged at byte " + std::to_string(at);
        return false;
    };

    size_t at = kHeaderSize;
    uint32_t saved = 0;
    while (at < size) {
        const unsigned char* record = data + at;
        const unsigned length = RecordSize(record[kTypeOffset]);
        // at is below size here, so size - at cannot wrap. The length test has to precede
        // IsSealed, which reads up to the record's last byte: with 10 bytes left, a write record
        // of 13 bytes is turned down without reading past the data.
        if (length == 0 || length > size - at || !IsSealed(record, length)) {
            // A run cut off while it wrote records leaves an incomplete end, and nothing was
            // written to the device for them.
            if (count == kRunNotFinished) {
                break;
            }
            return damaged(at);
        }
        if (record[kTypeOffset] == kEndType) {
            // The end record closes the file; the header gets its count after it.
            if (at + length != size ||
                GetLE32(record + kEndRecordsCrcOffset) !=
                    Crc32(data + kHeaderSize, at - kHeaderSize) ||
                (count != kRunNotFinished && count != saved)) {
                return damaged(at);
            }
            contents.fFinished = true;
            break;
        }
        const unsigned sector = GetLE32(record + kSectorOffset);
        if (sector >= contents.fDeviceSectors) {
            return damaged(at);
        }
        if (record[kTypeOffset] == kSavedType) {
            UndoContents::Saved entry;
            std::memcpy(entry.fOld.data(), record + kSavedContentOffset, kContentSize);
            if (!contents.fSectors.emplace(sector, entry).second) {
                return damaged(at); // saved twice
            }
            saved++;
        } else {
            const auto entry = contents.fSectors.find(sector);
            if (entry == contents.fSectors.end()) {
                return damaged(at); // written before it was saved
            }
            entry->second.fWrittenCrcs.push_back(GetLE32(record + kWrittenCrcOffset));
            // Consecutive sectors may have gone to the device in one call.
            const bool continues = contents.fAnyWrite && sector == contents.fLastWritten + 1 &&
                                   sector - contents.fLastRunFirst < kMaxRunSectors;
            if (!continues) {
                contents.fLastRunFirst = sector;
            }
            contents.fAnyWrite = true;
            contents.fLastWritten = sector;
        }
        at += length;
    }
    // Reached when the data stops exactly between two records. The count says that the run ended,
    // so a missing end record means that bytes were lost.
    if (count != kRunNotFinished && !contents.fFinished) {
        problem = "it ends before its end record";
        return false;
    }
    return true;
}
