/*
 * Unpacks a DCM archive held in memory into a MemoryImage. Decode walks the passes in order:
 * PassHeader checks each header and gives the first sector, Record applies each record to fBuffer,
 * and Store copies the result into fSectors. Since a record may change only part of fBuffer,
 * records must be decoded strictly in sequence, and the buffer carries over from pass to pass.
 * Disk builds the image only after the last pass has been read to its end, so an error on the way
 * throws and yields no partial disk.
 */
#include "imageformat/DcmImage.h"

#include "common/AtariLimits.h"
#include "common/ErrorObject.h"
#include "common/LittleEndian.h"
#include "imageformat/DcmLayout.h"
#include "imageformat/ImageFormat.h"
#include "imageformat/MemoryImage.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>
#include <vector>

using namespace dcm;

namespace {

// Every sector of the largest disk stored uncompressed, with room for pass headers: no
// archive is larger.
constexpr uint64_t kMaxArchiveSize = 4 * 1024 * 1024;

// Cuts a detail that is too long instead of overrunning; the prefix and the longest detail fit in
// message together.
[[noreturn]] void Damaged(const char* format, ...) {
    char detail[100];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
    char message[140];
    std::snprintf(message, sizeof message, "damaged DCM image: %s", detail);
    throw ErrorObject(message);
}

class DcmDecoder {
public:
    DcmDecoder(const unsigned char* data, size_t size) : fData(data), fSize(size) {}

    RCPtr<SectorSource> Decode();

private:
    unsigned char Byte();
    const unsigned char* Take(size_t count);
    // Reads the pass header at the current position; returns the pass's first sector.
    unsigned PassHeader(unsigned pass, bool& last);
    void Record(unsigned kind, unsigned sector);
    void Compressed(unsigned sector);
    void Store(unsigned sector);
    RCPtr<SectorSource> Disk() const;

    const unsigned char* fData;
    size_t fSize;
    size_t fPosition = 0;
    unsigned char fArchiveType = 0;
    unsigned char fDensityBits = 0;
    unsigned fSectorSize = 0;
    // The sector the last record gave; each record changes it into the next one.
    unsigned char fBuffer[kDoubleSectorSize] = {};
    // Sector i at (i - 1) * kDoubleSectorSize, for every sector up to the last stored.
    std::vector<unsigned char> fSectors;
    unsigned fLastSector = 0;
};

unsigned char DcmDecoder::Byte() {
    return *Take(1);
}

// The returned pointer leads into the archive itself. fPosition never exceeds fSize, so the
// subtraction cannot wrap, whereas adding count to the position first could overflow.
const unsigned char* DcmDecoder::Take(size_t count) {
    if (fSize - fPosition < count) {
        throw ErrorObject("truncated DCM image");
    }
    const unsigned char* p = fData + fPosition;
    fPosition += count;
    return p;
}

unsigned DcmDecoder::PassHeader(unsigned pass, bool& last) {
    const bool first = pass == kFirstPassNumber;
    // Tested before Take so that an archive ending cleanly between passes gets the hint about
    // joining its parts, not the message for a truncated one.
    if (fPosition == fSize && !first) {
        throw ErrorObject("incomplete DCM image: the last pass is missing (the parts of a "
                          "multi-file archive must be joined into one file)");
    }
    if (first &&
        (fSize == 0 || (fData[eArchiveType] != kSingleFile && fData[eArchiveType] != kMultiFile))) {
        throw ErrorObject("not a DCM image");
    }
    const unsigned char* header = Take(ePassHeaderSize);
    const unsigned char passByte = header[ePassByte];
    const unsigned char density = passByte & kDensityMask;
    if (first) {
        fArchiveType = header[eArchiveType];
        fDensityBits = density;
        if (density != kSingleDensity && density != kDoubleDensity && density != kEnhancedDensity) {
            throw ErrorObject("not a DCM image");
        }
        fSectorSize = density == kDoubleDensity ? kDoubleSectorSize : kSingleSectorSize;
    } else if (header[eArchiveType] != fArchiveType || density != fDensityBits) {
        Damaged("pass %u does not continue the archive", pass);
    }
    const unsigned number = passByte & kPassNumberMask;
    // Only five bits are stored, so the expected number is masked as well: pass 32 is stored as 0
    // and pass 33 as 1.
    if (number != (pass & kPassNumberMask)) {
        Damaged("pass number %u where pass %u belongs", number, pass);
    }
    last = (passByte & kLastPass) != 0;
    return GetLE16(header + eFirstSector);
}

void DcmDecoder::Record(unsigned kind, unsigned sector) {
    switch (kind) {
    case eModifyBeginning: {
        const unsigned last = Byte();
        if (last >= fSectorSize) {
            Damaged("sector %u changes byte %u", sector, last);
        }
        const unsigned char* bytes = Take(last + 1);
        // With last = 2 the archive holds the new bytes 2, 1, 0 in that order; the bytes from 3 on
        // keep the previous sector's values.
        for (unsigned i = 0; i <= last; i++) {
            fBuffer[last - i] = bytes[i];
        }
        break;
    }
    case eDos2Sector:
        if (fSectorSize != kSingleSectorSize) {
            Damaged("sector %u has a DOS 2 record in double density", sector);
        }
        std::memcpy(fBuffer + kDos2DataOffset, Take(kDos2Bytes), kDos2Bytes);
        // Has to follow the copy, because the fill value is the first of the bytes just copied.
        std::memset(fBuffer, fBuffer[kDos2DataOffset], kDos2DataOffset);
        break;
    case eCompressed:
        Compressed(sector);
        break;
    case eModifyEnd: {
        const unsigned start = Byte();
        if (start >= fSectorSize) {
            Damaged("sector %u changes bytes from %u", sector, start);
        }
        std::memcpy(fBuffer + start, Take(fSectorSize - start), fSectorSize - start);
        break;
    }
    case eSameAsPrevious:
        break;
    case eUncompressed:
        std::memcpy(fBuffer, Take(fSectorSize), fSectorSize);
        break;
    default:
        Damaged("sector %u has a record of unknown type $%02X", sector, kind);
    }
}

// Literal and fill spans alternate until the sector is full. In single density, 3 a b c 128 0 sets
// bytes 0-2 to a, b, c and clears bytes 3-127. A first end of 0 is an empty literal, which lets a
// sector begin with a fill: in double density, 0 0 x fills all 256 bytes with x.
void DcmDecoder::Compressed(unsigned sector) {
    unsigned position = 0;
    bool literal = true;
    bool firstSpan = true;
    while (position < fSectorSize) {
        unsigned end = Byte();
        if (end == 0 && !firstSpan) {
            end = kWrappedSpanEnd;
        }
        firstSpan = false;
        // An end before position would make the unsigned lengths below wrap. An end equal to
        // position is allowed and gives an empty span. In single density a wrapped end of 256 is
        // refused here.
        if (end < position || end > fSectorSize) {
            Damaged("sector %u has a compressed span ending at %u", sector, end);
        }
        if (literal) {
            std::memcpy(fBuffer + position, Take(end - position), end - position);
        } else {
            std::memset(fBuffer + position, Byte(), end - position);
        }
        position = end;
        literal = !literal;
    }
}

// Needs sector to be at least 1 and above fLastSector, which Decode checks; so the resize only
// grows the vector and fills skipped sectors with zeros. Slots are 256 bytes in each density, of
// which single density uses the first 128.
void DcmDecoder::Store(unsigned sector) {
    fSectors.resize(size_t(sector) * kDoubleSectorSize);
    std::memcpy(fSectors.data() + size_t(sector - 1) * kDoubleSectorSize, fBuffer, fSectorSize);
    fLastSector = sector;
}

RCPtr<SectorSource> DcmDecoder::Decode() {
    bool last = false;
    for (unsigned pass = kFirstPassNumber; !last; pass++) {
        unsigned sector = PassHeader(pass, last);
        for (;;) {
            const unsigned char type = Byte();
            const unsigned kind = type & kRecordKindMask;
            // Tested before the sector number, since the number given ahead of the end of a pass
            // may be 0 and belongs to no record.
            if (kind == eEndOfPass) {
                break;
            }
            if (sector == 0 || sector > kMaxSectors) {
                Damaged("a record for sector %u", sector);
            }
            // Holds across passes too: a later pass must begin above the last sector stored by the
            // one before.
            if (sector <= fLastSector) {
                Damaged("sector %u after sector %u", sector, fLastSector);
            }
            Record(kind, sector);
            Store(sector);
            // The number of the next sector lies behind the record's data, so it can be taken only
            // after Record has consumed them.
            sector = (type & kNextIsFollowing) ? sector + 1 : GetLE16(Take(kNextSectorSize));
        }
    }
    // Whatever follows the last pass (the padding of a file transfer, say) is not read.
    return Disk();
}

RCPtr<SectorSource> DcmDecoder::Disk() const {
    const Density density = fDensityBits == kDoubleDensity ? eDD : eSD;
    const unsigned standard =
        fDensityBits == kEnhancedDensity ? kEnhancedDiskSectors : kStandardDiskSectors;
    const unsigned sectors = std::max(standard, fLastSector);
    std::vector<unsigned char> data(ImageDataSize(density, sectors));
    // Moves sectors from the even 256-byte slots to their places in the image. In double density,
    // sector 4 goes from offset 768 to 384, and sectors 1-3 lose their upper 128 bytes. Sectors
    // above fLastSector stay zero.
    for (unsigned i = 1; i <= fLastSector; i++) {
        std::memcpy(data.data() + ImageDataSize(density, i - 1),
                    fSectors.data() + size_t(i - 1) * kDoubleSectorSize,
                    AtariSectorSize(density, i));
    }
    return RCPtr<SectorSource>(new MemoryImage(density, sectors, std::move(data)));
}

} // namespace

RCPtr<SectorSource> DecodeDcm(const unsigned char* data, size_t size) {
    return DcmDecoder(data, size).Decode();
}

RCPtr<SectorSource> ReadDcmImage(FILE* file) {
    const uint64_t size = ImageFileSize(file);
    // Checked before the file is read, so an oversized file is refused without taking memory for
    // it.
    if (size > kMaxArchiveSize) {
        throw ErrorObject("not a DCM image: file too large");
    }
    std::vector<unsigned char> data;
    ReadWholeFile(file, size, data);
    return DecodeDcm(data.data(), data.size());
}
