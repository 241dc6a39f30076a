#pragma once

// Density of an Atari disk, image slot or partition.
enum Density {
    eInvalidDensity = -1,
    eSD = 0, // 128-byte sectors
    eDD = 1, // 256-byte sectors, the first three 128
    eED = 2, // 128-byte sectors, more than 720 of them (image slots only)
    eQD = 3  // 512-byte sectors
};
