#pragma once

#include "imageformat/SectorSource.h"

#include <vector>

// A disk image read or decoded into memory, its sectors laid out as in the data of an
// ATR file.
class MemoryImage : public SectorSource {
public:
    // data holds ImageDataSize(density, sectors) bytes.
    MemoryImage(Density density, unsigned sectors, std::vector<unsigned char> data);

    bool ReadSector(unsigned sector, unsigned char* buffer) override;

private:
    std::vector<unsigned char> fData;
};
