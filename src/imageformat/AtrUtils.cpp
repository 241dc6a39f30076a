/*
 * Converts between the shape of a disk (sector count, density, layout) and its ATR header and data
 * size. Writing goes from the shape through AtrDataSize to the paragraph count. Reading takes the
 * declared size back out of the header, decides the layout from it, compares it with the real file
 * length and only then counts sectors. Both directions must agree on the sizes, or sectors would
 * be looked for at wrong offsets.
 */
#include "imageformat/AtrUtils.h"

#include "common/ErrorObject.h"
#include "common/LittleEndian.h"

#include <cassert>
#include <cstdint>
#include <cstring>

namespace {

// The 16-byte ATR header. The paragraph count (data size / 16) is split: bits 0-15 at
// offset 2, bits 16-23 at offset 6 and bits 24-31 at offset 7. Bytes 8-15 are unused.
enum AtrHeaderLayout {
    eAtrMagic1 = 0,
    eAtrMagic2 = 1,
    eAtrParagraphsLow = 2,
    eAtrSectorSize = 4,
    eAtrParagraphsHigh = 6,
    eAtrParagraphsTop = 7,
    eAtrHeaderSize = 16
};

constexpr unsigned char kAtrMagic1 = 0x96;
constexpr unsigned char kAtrMagic2 = 0x02;
// The first three sectors of a DD image are stored with 128 bytes each.
constexpr uint64_t kShortDdBytes = kShortDdSectors * kSdSectorSize;
// Data sizes from 2^31 bytes on are refused.
constexpr uint64_t kMaxDeclaredSize = 0x7FFFFFFFu;

} // namespace

// Standard sizes above 384 leave a remainder of 128 when divided by 256, so the first test never
// takes them for full sectors. 256 bytes pass that test but not the second: they are two 128-byte
// sectors, while 512 bytes are two full ones.
SectorLayout DdLayoutOfSize(uint64_t size) {
    return size % kDdSectorSize == 0 && size > kShortDdBytes ? eFullDdSectors : eStandardSectors;
}

// A partial sector at the end is not counted. In the standard layout, adding the 384 bytes that
// the three short sectors lack makes a plain division work: 640 bytes give (640 + 384) / 256 = 4
// sectors.
uint64_t DdSectorsOfSize(uint64_t size, SectorLayout layout) {
    if (layout == eFullDdSectors) {
        return size / kDdSectorSize;
    }
    return size <= kShortDdBytes ? size / kSdSectorSize : (size + kShortDdBytes) / kDdSectorSize;
}

unsigned FileSectorSize(Density density, SectorLayout layout, unsigned sector) {
    if (density == eDD && layout == eFullDdSectors) {
        return kDdSectorSize;
    }
    return AtariSectorSize(density, sector);
}

// For DD this is the inverse of DdSectorsOfSize in the standard layout: 4 sectors give 1024 - 384
// = 640 bytes. Headers made from it therefore describe standard images, not full-sector ones.
uint64_t AtrDataSize(unsigned sectors, Density density) {
    switch (density) {
    case eDD:
        return sectors <= kShortDdSectors ? uint64_t(sectors) * kSdSectorSize
                                          : uint64_t(sectors) * kDdSectorSize - kShortDdBytes;
    case eQD:
        return uint64_t(sectors) * kQdSectorSize;
    default:
        return uint64_t(sectors) * kSdSectorSize;
    }
}

void MakeAtrHeader(unsigned char* header, unsigned sectors, Density density) {
    assert(density == eSD || density == eDD || density == eQD);
    if (sectors == 0 || sectors > kMaxAtariSectors) {
        throw ErrorObject("illegal number of sectors");
    }
    std::memset(header, 0, eAtrHeaderSize);
    header[eAtrMagic1] = kAtrMagic1;
    header[eAtrMagic2] = kAtrMagic2;
    PutLE16(header + eAtrSectorSize, density == eDD   ? kDdSectorSize
                                     : density == eQD ? kQdSectorSize
                                                      : kSdSectorSize);
    // 720 DD sectors are 183936 bytes or 11496 paragraphs (0x2CE8), stored as E8 2C at offset 2
    // and zeros at offsets 6 and 7.
    const uint32_t paragraphs = uint32_t(AtrDataSize(sectors, density) / 16);
    PutLE16(header + eAtrParagraphsLow, paragraphs & 0xFFFF);
    header[eAtrParagraphsHigh] = static_cast<unsigned char>(paragraphs >> 16);
    header[eAtrParagraphsTop] = static_cast<unsigned char>(paragraphs >> 24);
}

void WriteAtrHeader(FILE* f, unsigned sectors, Density density) {
    assert(f);
    unsigned char header[eAtrHeaderSize];
    MakeAtrHeader(header, sectors, density);
    if (std::fwrite(header, 1, eAtrHeaderSize, f) < eAtrHeaderSize) {
        throw ErrorObject("error writing ATR header");
    }
}

bool HasAtrMagic(const unsigned char* bytes) {
    return bytes[eAtrMagic1] == kAtrMagic1 && bytes[eAtrMagic2] == kAtrMagic2;
}

void ParseAtrHeader(const unsigned char* header, uint64_t fileSize, unsigned& sectors,
                    Density& density, SectorLayout& layout, bool allowTruncated) {
    static_assert(kAtrHeaderBytes == eAtrHeaderSize, "one header size");
    if (!HasAtrMagic(header)) {
        throw ErrorObject("not an ATR-Image");
    }
    const unsigned sectorSize = GetLE16(header + eAtrSectorSize);
    // Computed in 64 bits because 32 bits of paragraphs times 16 can need 36, and the size check
    // below must see the value before any wrapping.
    const uint64_t paragraphs = GetLE16(header + eAtrParagraphsLow) |
                                (uint64_t(header[eAtrParagraphsHigh]) << 16) |
                                (uint64_t(header[eAtrParagraphsTop]) << 24);
    uint64_t size = paragraphs * 16;
    if (size > kMaxDeclaredSize) {
        throw ErrorObject("illegal ATR image");
    }
    // Must come before size is cut to the file's length. If 184320 declared bytes (720 full
    // sectors) are cut to 1000, the layout stays full and 3 sectors are counted; 1000 itself would
    // look like the standard layout with 5.
    layout = sectorSize == kDdSectorSize ? DdLayoutOfSize(size) : eStandardSectors;
    if (size + eAtrHeaderSize > fileSize) {
        if (!allowTruncated) {
            throw ErrorObject("truncated ATR file");
        }
        size = fileSize - eAtrHeaderSize;
    }
    uint64_t count;
    switch (sectorSize) {
    case kSdSectorSize:
        density = eSD;
        count = size / kSdSectorSize;
        break;
    case kDdSectorSize:
        density = eDD;
        count = DdSectorsOfSize(size, layout);
        break;
    case kQdSectorSize:
        density = eQD;
        count = size / kQdSectorSize;
        break;
    default:
        throw ErrorObject("illegal ATR image");
    }
    // size is below 2^31 here, so the count fits.
    sectors = unsigned(count);
    // Reached with 0 when the header declares no data, or when a truncated file holds less than
    // one sector after its header.
    if (sectors == 0) {
        throw ErrorObject("illegal ATR image");
    }
}

void ReadAtrHeader(FILE* f, unsigned& sectors, Density& density, SectorLayout& layout,
                   bool allowTruncated) {
    assert(f);
    unsigned char header[eAtrHeaderSize];
    if (std::fread(header, 1, eAtrHeaderSize, f) < eAtrHeaderSize) {
        throw ErrorObject("error reading ATR-header");
    }
    if (!HasAtrMagic(header)) {
        throw ErrorObject("not an ATR-Image");
    }
    if (std::fseek(f, 0, SEEK_END) != 0) {
        throw ErrorObject("seeking to end of file failed");
    }
    const long end = std::ftell(f);
    if (end < 0) {
        throw ErrorObject("seeking to end of file failed");
    }
    // 16 bytes were read, so only a file that shrank meanwhile can be shorter.
    if (end < eAtrHeaderSize) {
        throw ErrorObject("error reading ATR-header");
    }
    ParseAtrHeader(header, uint64_t(end), sectors, density, layout, allowTruncated);
    // The seek to the end moved the stream; AtrSectorSource reads sector 1 without seeking and
    // relies on this position.
    if (std::fseek(f, eAtrHeaderSize, SEEK_SET) != 0) {
        throw ErrorObject("cannot seek to start of data");
    }
}
