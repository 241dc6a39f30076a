#pragma once

#include "partition/PartitionTable.h"

struct LBAPartitionEntry {
    unsigned fStartSector;
    unsigned fNumberOfSectors;
    unsigned fNumberOfPhysicalSectors;
    Density fDensity;
    // The code as read, written back as it was when it defines no density.
    unsigned char fDensityCode;
    unsigned fDrive;
    bool fActive;
    bool fFlagW;
    bool fPackedQD;
};

// The SDX LBA partition table: a header and up to 15 + 16 * 15 entries in physical
// sector 0 and up to 15 further table sectors.
class LbaPartitionTable : public PartitionTable {
public:
    // The density codes of the entries: SD, DD, QD, packed QD; 0x00 for none.
    static constexpr DensityCodes kDensityCodes = {0x01, 0x02, 0x03, 0x83, 0x00};

    LbaPartitionTable();
    ~LbaPartitionTable() override;

    bool ParseTableSector(const unsigned char data[kPackedSectorSize]) override;
    bool BuildTableSector(unsigned char data[kPackedSectorSize]) override;
    bool IsLBA() override { return true; }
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

    bool ParseEntrySector(unsigned k, const unsigned char data[kPackedSectorSize]) override;
    bool BuildEntrySector(unsigned k, unsigned char data[kPackedSectorSize]) override;
    unsigned GetNumberOfEntrySectors() const override { return fNumberOfEntrySectors; }

    // Whether table sector 0 is of this layout: either form of the header.
    static bool IsLayoutOf(const unsigned char data[kPackedSectorSize]);
    bool AllocateEntries(unsigned n);
    bool SetPartition(unsigned p, bool active, bool flagW, unsigned drive, unsigned start,
                      unsigned physicalSectors, unsigned code);
    void SetTotalSectors(unsigned total) { fTotalSectors = total; }
    void SetOptionByte(unsigned char option) { fOptionByte = option; }
    void SetNumberOfPartitions(unsigned char count) { fNumberOfPartitions = count; }
    void SetBootPartition(unsigned char boot) { fBootPartition = boot; }
    void SetVersion(unsigned char version) { fVersion = version; }

private:
    LBAPartitionEntry* fEntries;
    unsigned fTotalSectors;
    bool fImageSpaceFlag;
    unsigned fNumberOfImages;
    unsigned fMaxPartitions;
    unsigned fNumberOfPartitions;
    unsigned fBootPartition;
    unsigned fNumberOfEntrySectors;
    unsigned char fVersion;
};
