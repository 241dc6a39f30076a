#pragma once

#include "common/AtariLimits.h"

// Density of an Atari disk, image slot or partition. The underlying type is fixed so
// that any int read from outside is a valid (if unknown) Density and can be refused.
enum Density : int {
    eInvalidDensity = -1,
    eSD = 0, // 128-byte sectors
    eDD = 1, // 256-byte sectors, the first three 128
    eED = 2, // 128-byte sectors, more than 720 of them (image slots only)
    eQD = 3  // 512-byte sectors
};

// Bytes in Atari sector `sector` (from 1) of a density: 128, 256 or 512, or 0 for a
// density that has no sectors.
inline unsigned AtariSectorSize(Density density, unsigned sector) {
    switch (density) {
    case eSD:
    case eED:
        return kSdSectorSize;
    case eDD:
        return sector <= kShortDdSectors ? kSdSectorSize : kDdSectorSize;
    case eQD:
        return kQdSectorSize;
    default:
        return 0;
    }
}
