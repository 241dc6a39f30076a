#pragma once

#include "common/AtariLimits.h"

// The partition tables of other systems that a disk may hold in its first sectors: a PC's
// MBR (sector 0 ends with 55 AA), a GPT (its header starts sector 1, after the protective
// MBR) and the APT of other Atari hard-disk interfaces (its header starts sector 0). None
// of them is a Velzo table, which keeps its bytes in the low byte of each 16-bit word.

// What sector 0 (and sector 1, when it is given) hold: "an MBR partition table", "a GPT
// partition table", "an APT partition table"; null when neither holds one of them. Without
// sector 1 a GPT is taken for its protective MBR.
const char* ForeignTableIn(const unsigned char sector0[kPhysicalSectorSize],
                           const unsigned char* sector1);
