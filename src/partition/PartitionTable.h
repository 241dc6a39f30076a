#pragma once

#include "common/AtariLimits.h"
#include "common/Density.h"
#include "common/RefCounted.h"
#include "partition/PartitionListing.h"

// The density codes of a table layout: one per density, QD twice (plain and packed), and
// the code written for a density that has none.
struct DensityCodes {
    unsigned char fSD;
    unsigned char fDD;
    unsigned char fQD;
    unsigned char fPackedQD;
    unsigned char fNone;
};

// The density of a stored code, eInvalidDensity for a code the layout does not define;
// packedQD is set for the packed QD code only.
Density DecodeDensity(const DensityCodes& codes, unsigned code, bool& packedQD);
unsigned char EncodeDensity(const DensityCodes& codes, Density density, bool packedQD);

// The partition-table model of a disk. It converts between table sectors (the data bytes
// of a packed physical sector) and its fields, checks and maps sector numbers, and prints the
// table; it never touches the device.
class PartitionTable : public RefCounted {
public:
    PartitionTable();

    virtual bool ParseTableSector(const unsigned char data[kPackedSectorSize]) = 0;
    virtual bool BuildTableSector(unsigned char data[kPackedSectorSize]) = 0;
    virtual bool IsCHS() { return false; }
    virtual bool IsLBA() { return false; }
    // The table sectors after physical sector 0, which ParseEntrySector and
    // BuildEntrySector fill in and take apart one by one (k from 1); none by default.
    virtual unsigned GetNumberOfEntrySectors() const { return 0; }
    virtual bool ParseEntrySector(unsigned k, const unsigned char data[kPackedSectorSize]);
    virtual bool BuildEntrySector(unsigned k, unsigned char data[kPackedSectorSize]);
    // Physical sectors per cylinder; 0 for a table without cylinders.
    virtual unsigned GetSectorsPerCylinder() const { return 0; }
    // The table as -l lists it, and its text.
    virtual PartitionListing Describe() = 0;
    void PrintPartitionTable();
    virtual unsigned GetMaxPartitions() = 0;
    virtual bool IsPartitionActive(unsigned partition) = 0;
    virtual unsigned GetNumberOfPartitionSectors(unsigned partition) = 0;
    virtual Density GetPartitionDensity(unsigned partition) = 0;
    virtual bool IsPartitionPackedQD(unsigned partition) = 0;
    virtual bool IsValidPartitionNumber(unsigned partition) = 0;
    virtual bool IsValidPartitionSectorNumber(unsigned partition, unsigned sector) = 0;
    virtual unsigned GetPartitionPhysicalSector(unsigned partition, unsigned sector) = 0;
    virtual bool ImageSpaceEnabled() = 0;
    virtual unsigned GetNumberOfImages() = 0;
    virtual unsigned GetNumberOfImageSectors() = 0;
    virtual bool IsValidImageSectorNumber(unsigned sector) = 0;
    virtual unsigned GetImagePhysicalSector(unsigned image, unsigned sector) = 0;
    virtual unsigned GetImageInfoSector(unsigned image) = 0;

    bool IsDriveBitSet(unsigned drive) const;
    static const char* GetDensityName(Density density, bool packedQD);

protected:
    unsigned char fOptionByte;
    unsigned char fDriveBits;
};
