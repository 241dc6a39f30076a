#pragma once

#include "common/Density.h"
#include "filesystem/VolumeWriter.h"

class Disk;

// The Atari sectors of a partition or of an image slot of the disk.
class DiskSectors : public WritableSectors {
public:
    unsigned SectorSize() const override { return fSectorSize; }
    unsigned SectorCount() const override { return fSectorCount; }
    bool ReadSector(unsigned sector, unsigned char* buf) override;
    bool WriteSector(unsigned sector, const unsigned char* buf) override;

    // The sectors of an active partition. Prints why and returns false when there are
    // none to read.
    bool OpenPartition(Disk& disk, unsigned partition);
    // The sectors of the image in a slot, as many as its recorded density gives (720, or
    // 1040 for ED). Prints why and returns false for an empty slot.
    bool OpenImageSlot(Disk& disk, unsigned slot);

private:
    void Select(Disk& disk, bool partition, unsigned number, Density density, unsigned count);

    Disk* fDisk = nullptr;
    bool fPartition = false;
    unsigned fNumber = 0;
    Density fDensity = eInvalidDensity;
    unsigned fSectorSize = 0;
    unsigned fSectorCount = 0;
};
