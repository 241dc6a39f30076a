#pragma once

#include "common/Density.h"

// Name and density of an image slot, as stored in its image-info sector.
struct ImageInfo {
    Density fDensity;
    char fName[30]; // ATASCII, at most 29 characters, NUL-terminated
};

// "%5d: " with the slot, the two-letter density and " %s" with the name; nothing for an
// empty slot (empty name or invalid density). No newline.
void PrintImageInfo(const ImageInfo& info, unsigned slot);
