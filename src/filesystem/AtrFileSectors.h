#pragma once

#include "common/RCPtr.h"
#include "filesystem/AtariSectors.h"
#include "imageformat/SectorSource.h"

// The sectors of a disk-image file (ATR, XFD or DCM, by its name; see OpenImageFile),
// read from the file as they are asked for.
class AtrFileSectors : public AtariSectors {
public:
    // Opens the file and reads its header; prints the system's reason (or "not a regular
    // file") and "cannot open <path>", or what is wrong with the file, and returns false
    // when it is not a readable disk image.
    bool Open(const char* path);

    unsigned SectorSize() const override { return fSectorSize; }
    unsigned SectorCount() const override { return fSectorCount; }
    bool ReadSector(unsigned sector, unsigned char* buf) override;

private:
    RCPtr<SectorSource> fImage;
    unsigned fSectorSize = 0;
    unsigned fSectorCount = 0;
};
