#pragma once

#include "host/FileHandle.h"
#include "imageformat/AtrUtils.h"
#include "imageformat/SectorSource.h"

#include <cstdio>

// The start of the sector data in an ATR file, after its header.
constexpr long kAtrDataStart = 16;

// The sectors of an ATR file whose header has been read, or of a headerless (XFD) image,
// read from the file as they are asked for. Owns the file.
class AtrSectorSource : public SectorSource {
public:
    // The sectors lie in `layout` from byte dataStart of file, where file is positioned.
    AtrSectorSource(FileHandle file, long dataStart, Density density, unsigned sectors,
                    SectorLayout layout);

    // One fread per sector; the file is only repositioned when the sectors are not read
    // in order.
    bool ReadSector(unsigned sector, unsigned char* buffer) override;

private:
    FileHandle fFile;
    long fDataStart;
    SectorLayout fLayout;
    unsigned fNextSector = 1; // the sector at the file's position, 0 when not known
};
