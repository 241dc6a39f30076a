#pragma once

#include "common/AlignedBuffer.h"
#include "common/Density.h"
#include "filesystem/VolumeWriter.h"

#include <cstddef>
#include <vector>

class Disk;

// The Atari sectors of a partition or of an image slot of the disk. Reads go ahead in
// runs: a sector that was not read with the ones before it is read with up to
// eMaxReadAhead sectors after it in one device call, the run growing while the reads go
// on from sector to sector (a chain or sector map of consecutive sectors), and later
// reads of those sectors come from the run. A write drops the run.

class DiskSectors : public WritableSectors {
public:
    unsigned SectorSize() const override { return fSectorSize; }
    unsigned SectorCount() const override { return fSectorCount; }
    bool ReadSector(unsigned sector, unsigned char* buf) override;
    bool WriteSector(unsigned sector, const unsigned char* buf) override;
    bool SettleWrites() override;

    // The sectors of an active partition. Prints why and returns false when there are
    // none to read.
    bool OpenPartition(Disk& disk, unsigned partition);
    // The sectors of the image in a slot, as many as its recorded density gives (720, or
    // 1040 for ED). Prints why and returns false for an empty slot.
    bool OpenImageSlot(Disk& disk, unsigned slot);

    enum { eMinReadAhead = 8, eMaxReadAhead = 2048 };

private:
    // Copies the sector out of the run read last; false when it is not in it.
    bool FromRun(unsigned sector, unsigned char* buf) const;
    // Reads a run from sector on; false (quietly) when no run of more than one sector can
    // be read there.
    bool ReadRun(unsigned sector);
    void Select(Disk& disk, bool partition, unsigned number, Density density, unsigned count);

    Disk* fDisk = nullptr;
    bool fPartition = false;
    unsigned fNumber = 0;
    Density fDensity = eInvalidDensity;
    unsigned fSectorSize = 0;
    unsigned fSectorCount = 0;
    AlignedBuffer fRun;              // the sectors of the run read last, back to back
    std::vector<size_t> fRunOffsets; // where each of them starts in fRun, and its end
    unsigned fRunFirst = 0;          // 0: no run
    unsigned fAhead = eMinReadAhead; // sectors the next run reads
};
