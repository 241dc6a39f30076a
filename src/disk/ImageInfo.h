#pragma once

#include "common/AtariLimits.h"
#include "common/Density.h"

// The longest image name an image-info sector holds.
constexpr unsigned kMaxImageNameLength = 29;

// Name and density of an image slot, as stored in its image-info sector.
struct ImageInfo {
    Density fDensity;
    char fName[kMaxImageNameLength + 1]; // ATASCII, NUL-terminated
    // As DecodeImageInfo found them: the name's bytes in screen code (without the trailing
    // blanks), and whether any of them is not the printable character fName shows
    // (inverse video, or a byte a name does not keep). EncodeImageInfo ignores them.
    unsigned char fRawName[kMaxImageNameLength];
    unsigned char fRawNameLength;
    bool fNameAltered;
};

// The image-info sector (the data bytes of the last physical sector of a slot) of info:
// the storable characters of the name in screen code and the density marker; false for a
// density that has no marker (eSD, eDD and eED have one).
bool EncodeImageInfo(const ImageInfo& info, unsigned char data[kPackedSectorSize]);
// The name (without trailing spaces) and density of an image-info sector; eInvalidDensity
// when it has no density marker.
void DecodeImageInfo(const unsigned char data[kPackedSectorSize], ImageInfo& info);

// Whether the slot holds an image: a name and a valid density.
bool IsOccupied(const ImageInfo& info);

// The two letters a listing shows for the density of a slot: SD, ED, QD, DD otherwise.
const char* ImageDensityName(Density density);

// "%5d: " with the slot, the two-letter density and " %s" with the name; nothing for an
// empty slot (empty name or invalid density). No newline.
void PrintImageInfo(const ImageInfo& info, unsigned slot);
