#include "disk/ImageInfo.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// The image-info sector (data bytes).
constexpr unsigned kInfoNameOffset = 0;
constexpr unsigned kInfoMarkerOffset = 30;
constexpr unsigned char kInfoMarkerSD = 0xB3; // inverse 'S' in screen code
constexpr unsigned char kInfoMarkerDD = 0xA4; // inverse 'D'
constexpr unsigned char kInfoMarkerED = 0xAD; // inverse 'M'

// Internal screen code <-> ATASCII for the characters a name may hold.
constexpr bool IsStorableNameCharacter(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != 0x60 && c != 0x7B && c <= 0x7C;
}

unsigned char AtasciiToScreenCode(unsigned char c) {
    return c <= 0x5F ? static_cast<unsigned char>(c - 0x20) : c;
}

constexpr unsigned char ScreenCodeToAtascii(unsigned char c) {
    c &= 0x7F;
    if (c <= 0x3F) {
        return static_cast<unsigned char>(c + 0x20);
    }
    if (c <= 0x5F) {
        return static_cast<unsigned char>(c - 0x40);
    }
    return c;
}

// The name character of each screen code, 0 for one a name does not keep: a table, so that
// decoding a name takes no branch per character.
constexpr std::array<unsigned char, 256> MakeNameCharacters() {
    std::array<unsigned char, 256> table{};
    for (unsigned code = 0; code < 256; code++) {
        const unsigned char c = ScreenCodeToAtascii(static_cast<unsigned char>(code));
        table[code] = IsStorableNameCharacter(c) ? c : 0;
    }
    return table;
}

constexpr std::array<unsigned char, 256> kNameCharacters = MakeNameCharacters();

} // namespace

bool EncodeImageInfo(const ImageInfo& info, unsigned char data[kPackedSectorSize]) {
    std::memset(data, 0, kPackedSectorSize);
    switch (info.fDensity) {
    case eSD:
        data[kInfoMarkerOffset] = kInfoMarkerSD;
        break;
    case eDD:
        data[kInfoMarkerOffset] = kInfoMarkerDD;
        break;
    case eED:
        data[kInfoMarkerOffset] = kInfoMarkerED;
        break;
    default:
        return false;
    }

    unsigned stored = 0;
    for (unsigned i = 0; i < kMaxImageNameLength && info.fName[i] != 0; i++) {
        const unsigned char c = static_cast<unsigned char>(info.fName[i]);
        if (IsStorableNameCharacter(c)) {
            data[kInfoNameOffset + stored++] = AtasciiToScreenCode(c);
        }
    }
    return true;
}

void DecodeImageInfo(const unsigned char data[kPackedSectorSize], ImageInfo& info) {
    unsigned length = 0;
    unsigned rawLength = 0;
    bool altered = false;
    for (unsigned i = 0; i < kMaxImageNameLength; i++) {
        const unsigned char code = data[kInfoNameOffset + i];
        const unsigned char c = kNameCharacters[code];
        info.fName[length] = static_cast<char>(c);
        info.fRawName[i] = code;
        length += c != 0;
        // Screen code 0 is the blank that pads the name.
        rawLength = code != 0 ? i + 1 : rawLength;
        altered |= (code >= 0x80) | (c == 0);
    }
    while (length > 0 && info.fName[length - 1] == ' ') {
        length--;
    }
    info.fName[length] = 0;
    info.fRawNameLength = static_cast<unsigned char>(rawLength);
    info.fNameAltered = altered;

    switch (data[kInfoMarkerOffset]) {
    case kInfoMarkerSD:
        info.fDensity = eSD;
        break;
    case kInfoMarkerDD:
        info.fDensity = eDD;
        break;
    case kInfoMarkerED:
        info.fDensity = eED;
        break;
    default:
        info.fDensity = eInvalidDensity;
        break;
    }
}

bool IsOccupied(const ImageInfo& info) {
    return info.fName[0] != 0 && info.fDensity != eInvalidDensity;
}

const char* ImageDensityName(Density density) {
    switch (density) {
    case eSD:
        return "SD";
    case eED:
        return "ED";
    case eQD:
        return "QD";
    default:
        return "DD";
    }
}

void PrintImageInfo(const ImageInfo& info, unsigned slot) {
    if (!IsOccupied(info)) {
        return;
    }
    const char* densityName = ImageDensityName(info.fDensity);
    // The name field holds at most 29 characters, even when its NUL is missing.
    static_assert(kMaxImageNameLength == 29, "the format below prints the whole name");
    std::printf("%5d: %s %.29s", slot, densityName, info.fName);
}
