#pragma once

// Sectors 1..n of an Atari disk, all of one size (128, 256 or 512 bytes), wherever the
// disk lies: a partition, an image slot or an ATR file. The file-system readers see
// nothing else.
class AtariSectors {
public:
    virtual ~AtariSectors() = default;

    // Bytes per sector: 128, 256 or 512.
    virtual unsigned SectorSize() const = 0;
    // Number of sectors, at most kMaxFileSystemSectors.
    virtual unsigned SectorCount() const = 0;
    // Reads sector `sector` (1..SectorCount()) into buf, SectorSize() bytes. The boot
    // sectors 1-3 of a 256-byte disk hold 128 bytes; the rest of buf is zero then.
    // False when the sector cannot be read (the device has said why).
    virtual bool ReadSector(unsigned sector, unsigned char* buf) = 0;
};

#include "common/AtariLimits.h"

// Atari file systems number sectors with 16 bits; a larger partition shows its first
// 65535 sectors.
constexpr unsigned kMaxFileSystemSectors = kMaxAtariSectors;
