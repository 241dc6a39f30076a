#pragma once

#include "atr/AtrUtils.h"
#include "filesystem/AtariSectors.h"

#include <cstdint>
#include <cstdio>

// The sectors of an ATR file, read from the file as they are asked for. The three boot
// sectors of a 256-byte image may be stored with 128 bytes each (the usual form) or
// padded to 256 (see SectorLayout).
class AtrFileSectors : public AtariSectors {
public:
    AtrFileSectors() = default;
    ~AtrFileSectors() override;
    AtrFileSectors(const AtrFileSectors&) = delete;
    AtrFileSectors& operator=(const AtrFileSectors&) = delete;

    // Opens the file and reads its header; prints "cannot open <path>" or the header's
    // message and returns false when it is not a readable ATR file.
    bool Open(const char* path);

    unsigned SectorSize() const override { return fSectorSize; }
    unsigned SectorCount() const override { return fSectorCount; }
    bool ReadSector(unsigned sector, unsigned char* buf) override;

private:
    uint64_t SectorOffset(unsigned sector) const;

    FILE* fFile = nullptr;
    Density fDensity = eInvalidDensity;
    SectorLayout fLayout = eStandardSectors;
    unsigned fSectorSize = 0;
    unsigned fSectorCount = 0;
};
