#pragma once

#include "common/AtariLimits.h"
#include "common/Density.h"
#include "common/RefCounted.h"

#include <cstdint>

// The sectors of an Atari disk image, whatever file format holds them: the density as an
// ATR file gives it (eSD, eDD or eQD; an enhanced-density disk is eSD with 1040 sectors),
// the number of sectors and the data of each one.
class SectorSource : public RefCounted {
public:
    SectorSource(Density density, unsigned sectors) : fDensity(density), fSectors(sectors) {}

    Density GetDensity() const { return fDensity; }
    unsigned GetSectors() const { return fSectors; }

    // Reads sector `sector` (1 to GetSectors()) into buffer, AtariSectorSize(density,
    // sector) bytes. False when the data cannot be read.
    virtual bool ReadSector(unsigned sector, unsigned char* buffer) = 0;
    // The errno of the system call that made the last ReadSector fail, 0 when no system
    // call failed (the data ended early, say).
    int ReadErrno() const { return fReadErrno; }

protected:
    int fReadErrno = 0;

private:
    Density fDensity;
    unsigned fSectors;
};

// Bytes that `sectors` sectors take in the data of an ATR file, where they lie one after
// the other and the first three of a DD disk have 128 bytes each. Sector i starts at
// ImageDataSize(density, i - 1).
inline uint64_t ImageDataSize(Density density, unsigned sectors) {
    if (density == eDD && sectors > kShortDdSectors) {
        return uint64_t(sectors) * kDdSectorSize - kShortDdSectors * kSdSectorSize;
    }
    return uint64_t(sectors) * AtariSectorSize(density, 1);
}
