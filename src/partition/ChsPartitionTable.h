/*
 * Models a partition table laid out by cylinders as one implementation of PartitionTable.
 * ParseTableSector takes the fields from the data bytes of table sector 0 and BuildTableSector
 * turns them back into bytes, while the queries answer from the fields held in between. The class
 * leaves GetNumberOfEntrySectors, ParseEntrySector and BuildEntrySector at the base's defaults (0
 * and false), so the whole table has to fit in sector 0.
 */
#pragma once

#include "partition/PartitionTable.h"

struct CHSPartitionEntry {
    unsigned fDrive;
    unsigned fStartCylinder;
    unsigned fEndCylinder;
    unsigned fNumberOfSectors;
    unsigned fNumberOfPhysicalSectors;
    Density fDensity;
    unsigned char fDensityCode; // as stored: written back as it was for an undefined code
    bool fActive;
    bool fPackedQD;
    char fName[10];
    unsigned char fRawName[8]; // the name's bytes as stored
};

// The cylinder-based 3.x/4.x partition table with its optional image space.
class ChsPartitionTable : public PartitionTable {
public:
    ChsPartitionTable();

    bool ParseTableSector(const unsigned char data[kPackedSectorSize]) override;
    bool BuildTableSector(unsigned char data[kPackedSectorSize]) override;
    bool IsCHS() override { return true; }
    PartitionListing Describe() override;
    unsigned GetMaxPartitions() override;
    bool IsPartitionActive(unsigned partition) override;
    unsigned GetNumberOfPartitionSectors(unsigned partition) override;
    Density GetPartitionDensity(unsigned partition) override;
    bool IsPartitionPackedQD(unsigned partition) override;
    bool IsValidPartitionNumber(unsigned partition) override;
    bool IsValidPartitionSectorNumber(unsigned partition, unsigned sector) override;
    unsigned GetPartitionPhysicalSector(unsigned partition, unsigned sector) override;
    bool ImageSpaceEnabled() override;
    unsigned GetNumberOfImages() override;
    unsigned GetNumberOfImageSectors() override;
    bool IsValidImageSectorNumber(unsigned sector) override;
    unsigned GetImagePhysicalSector(unsigned image, unsigned sector) override;
    unsigned GetImageInfoSector(unsigned image) override;

    // Replaces the base's 0, which stands for a table without cylinders.
    unsigned GetSectorsPerCylinder() const override { return fSectorsPerCylinder; }

    // Whether table sector 0 is of this layout: at most 15 partitions.
    static bool IsLayoutOf(const unsigned char data[kPackedSectorSize]);

private:
    enum { eMaxPartitions = 15 };

    unsigned fCylinders;
    unsigned fHeads;
    unsigned fSectorsPerTrack;
    unsigned fSectorsPerCylinder;
    unsigned fNumberOfPartitions;
    // Held by value, since eMaxPartitions bounds the count. The LBA table instead allocates its
    // entries by a count from the header and has to free them.
    CHSPartitionEntry fPartitions[eMaxPartitions];
    unsigned fImageSpaceStart;
    unsigned fCylindersPerImage;
};
