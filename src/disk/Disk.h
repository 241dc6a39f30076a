#pragma once

#include "common/AtariLimits.h"
#include "common/Density.h"
#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "disk/ImageInfo.h"
#include "partition/PartitionTable.h"
#include "safetynet/SectorNamer.h"

#include <cstdint>
#include <string>
#include <vector>

// The disk as every command sees it: the raw device together with its partition-table
// model. Maps partition and image-slot sectors to physical sectors and moves Atari
// sectors of every density, packed one data byte per 16-bit word where the layout asks.
// Returns false without messages; the device prints device-level errors.
class Disk : public RefCounted, public SectorNamer {
public:
    explicit Disk(const RCPtr<RawDisk>& rawDisk);
    ~Disk() override;

    // SectorNamer: what physical sectors belong to (disk/SectorNames.cpp).
    bool CanNameSectors() const override { return HasPartitionTable(); }
    unsigned NameSectors(unsigned first, unsigned last, std::string& text) override;

    // Table
    bool ReadPartitionTable(); // throws ErrorObject for an unknown layout
    bool WritePartitionTable();
    bool CreateDefaultPartitionTable();
    // What physical sectors 0 and 1 hold, for the refusal to create a table over it: null
    // when every byte is zero, else a description ("a Velzo 3.x/4.x CHS partition table",
    // "an MBR partition table", "unknown data", ...). False when they cannot be read.
    bool DescribeTableSectors(const char*& contents);
    // Whether a table model has been installed.
    bool HasPartitionTable() const { return bool(fPartitionInfo); }

    // Questions answered by the model
    void PrintPartitionTable();
    PartitionListing DescribePartitionTable();
    bool IsCHS();
    unsigned GetMaxPartitions();
    bool IsValidPartitionNumber(unsigned partition);
    bool IsPartitionActive(unsigned partition);
    unsigned GetNumberOfPartitionSectors(unsigned partition);
    Density GetPartitionDensity(unsigned partition);
    bool IsPartitionPackedQD(unsigned partition);
    bool IsValidPartitionSectorNumber(unsigned partition, unsigned sector);
    bool ImageSpaceEnabled();
    unsigned GetNumberOfImages();
    bool IsValidImageNumber(unsigned image);
    unsigned GetNumberOfImageSectors();
    bool IsValidImageSectorNumber(unsigned sector);

    // Mapping
    bool MapPartitionSector(unsigned partition, unsigned sector, unsigned& physical);
    bool MapImageSector(unsigned image, unsigned sector, unsigned& physical);
    bool MapImageInfoSector(unsigned image, unsigned& physical);
    bool SectorToCylinder(unsigned physical, unsigned& cylinder);
    // Physical sector 0 and the further LBA table sectors. Partition, image and image-info
    // writes never go there, whatever a table maps onto them.
    bool HoldsPartitionTable(unsigned physical);
    bool CylinderToSector(unsigned cylinder, unsigned& physical);
    // Whether the device holds every physical sector that writing sectors 1 to count of a
    // partition (toPartition) or of an image slot (with its image-info sector) touches;
    // last is the last of them, deviceSectors the device's size. Sectors the table does
    // not map are left to the transfer.
    bool WriteFitsDevice(bool toPartition, unsigned number, unsigned count, uint64_t& last,
                         unsigned& deviceSectors);
    // The device's size in physical sectors.
    unsigned GetNumberOfDeviceSectors();
    // Where writes are checked (-V): every sector written since the last check is on the
    // medium; false after a message naming what differs (RawDisk::VerifyWritten). A
    // command checks its writes before it says " OK".
    bool VerifyWritten();

    // Physical-sector transfers
    bool ReadPhysicalSector(unsigned n, unsigned char buf[kPhysicalSectorSize]);
    bool WritePhysicalSector(unsigned n, const unsigned char buf[kPhysicalSectorSize]);
    bool ReadPackedSector128(unsigned n, unsigned char buf[kSdSectorSize]);
    bool ReadPackedSector256(unsigned n, unsigned char buf[kPackedSectorSize]);
    bool WritePackedSector128(unsigned n, const unsigned char buf[kSdSectorSize]);
    bool WritePackedSector256(unsigned n, const unsigned char buf[kPackedSectorSize]);

    // Atari-sector transfers; buf holds 128, 256 or 512 bytes by density and sector.
    bool ReadPartitionSector(unsigned partition, unsigned sector, Density density,
                             unsigned char* buf);
    bool WritePartitionSector(unsigned partition, unsigned sector, Density density,
                              const unsigned char* buf);
    bool ReadImageSector(unsigned image, unsigned sector, Density density, unsigned char* buf);
    bool WriteImageSector(unsigned image, unsigned sector, Density density,
                          const unsigned char* buf);

    // Runs of Atari sectors of a partition or image slot, moved in one device call (runs
    // of packed sectors: in parts of at most ePackedPartSectors physical sectors, each
    // one call, through a buffer of that size): buf holds them back to back, each of the
    // size that density and sector number give.
    // The RunLength operations tell how many of the count sectors from first on one run
    // can take: sectors on consecutive physical sectors, at most RawDisk::eMaxRunSectors
    // physical ones, before the table's own sectors and the end of the device; 0 when
    // sector first cannot be moved that way. The run transfers take at most that many
    // and print nothing: false means the run was not moved whole, and the caller moves
    // it again one sector at a time, which names the sector that fails.
    enum { ePackedPartSectors = 512 }; // 256 KiB: as fast as longer calls
    unsigned PartitionRunLength(unsigned partition, unsigned first, unsigned count,
                                Density density);
    unsigned ImageRunLength(unsigned image, unsigned first, unsigned count, Density density);
    bool ReadPartitionSectors(unsigned partition, unsigned first, unsigned count, Density density,
                              unsigned char* buf);
    bool WritePartitionSectors(unsigned partition, unsigned first, unsigned count, Density density,
                               const unsigned char* buf);
    bool ReadImageSectors(unsigned image, unsigned first, unsigned count, Density density,
                          unsigned char* buf);
    bool WriteImageSectors(unsigned image, unsigned first, unsigned count, Density density,
                           const unsigned char* buf);

    // Whether the transfers and the other long commands on this disk show their progress in
    // percentages (on unless the run is quiet).
    void SetProgressShown(bool shown) { fProgressShown = shown; }
    bool IsProgressShown() const { return fProgressShown; }

    // Image info
    bool GetImageInfo(unsigned image, ImageInfo& info);
    // GetImageInfo that prints nothing: false when the sector was not read (as a run of one
    // sector, which a layer that declines runs never reads); the caller reads it again with
    // GetImageInfo to name the failure.
    bool GetImageInfoQuietly(unsigned image, ImageInfo& info);
    bool SetImageInfo(unsigned image, const ImageInfo& info);
    bool ClearImageInfo(unsigned image);

private:
    // The first length data bytes of a packed sector.
    bool ReadPacked(unsigned n, unsigned char* buf, unsigned length);
    bool WritePacked(unsigned n, const unsigned char* buf, unsigned length);

    // Where a run of Atari sectors lies: its first physical sector, how many physical
    // sectors each Atari sector takes (2 for packed QD, otherwise 1), and whether each
    // fills its physical sector (unpacked QD).
    struct Run {
        unsigned fFirst;
        unsigned fStep;
        bool fWhole;
    };
    bool MapRun(bool partition, unsigned number, unsigned first, Density density, Run& run);
    // MapRun for a transfer of count sectors, which the run must be able to take.
    bool StartRun(bool partition, unsigned number, unsigned first, unsigned count, Density density,
                  Run& run);
    unsigned RunLength(bool partition, unsigned number, unsigned first, unsigned count,
                       Density density);
    bool ReadRun(bool partition, unsigned number, unsigned first, unsigned count, Density density,
                 unsigned char* buf);
    bool WriteRun(bool partition, unsigned number, unsigned first, unsigned count, Density density,
                  const unsigned char* buf);
    // The device's size in sectors, asked once.
    unsigned DeviceSectors();

    RCPtr<RawDisk> fRawDisk;
    RCPtr<PartitionTable> fPartitionInfo;
    unsigned char fSectorBuffer[kPhysicalSectorSize];
    // The Atari sectors of one part of a packed run.
    static unsigned PackedPartSectors(const Run& run) {
        return run.fStep >= ePackedPartSectors ? 1u : unsigned(ePackedPartSectors) / run.fStep;
    }
    // The physical sectors of a part of a packed run, allocated at its first use.
    std::vector<unsigned char> fRunBuffer;
    bool fProgressShown = true;
    bool fDeviceSizeKnown = false;
    unsigned fDeviceSectors = 0;
};
