/*
 * Builds the default LBA table in memory, and names what the first two physical sectors of a disk
 * hold at present. CreateDefaultPartitionTable puts a new model into fPartitionInfo and fills it
 * from the constants here; it writes nothing to the device, which is left to a separate call of
 * WritePartitionTable. DescribeTableSectors goes by the device alone and neither uses nor changes
 * the model, so it needs no table to have been read.
 */
#include "disk/Disk.h"

#include "partition/ChsPartitionTable.h"
#include "partition/ForeignTable.h"
#include "partition/LbaPartitionTable.h"

#include <cstdio>
#include <cstring>

namespace {

// The default LBA table for an empty disk: the table in physical sectors 0 and 1, then a
// packed QD partition for D3: and a plain QD partition for D4:, 720 usable sectors each.
constexpr unsigned kSectorsPerMB = 2048;
constexpr unsigned kEntrySectors = 1;
constexpr unsigned char kVersion = 0x10;
constexpr unsigned kFirstPartitionStart = 2;

constexpr unsigned kPackedPartition = 1;
constexpr unsigned kPackedDrive = 3;
constexpr unsigned kPackedPhysicalSectors = 1442;
constexpr unsigned kPackedQDCode = LbaPartitionTable::kDensityCodes.fPackedQD;

constexpr unsigned kPlainPartition = 2;
constexpr unsigned kPlainDrive = 4;
constexpr unsigned kPlainPhysicalSectors = 721;
constexpr unsigned kPlainQDCode = LbaPartitionTable::kDensityCodes.fQD;

// The disk must hold at least the table and the whole first partition (up to sector 1443).
constexpr unsigned kMinimumSectors = kFirstPartitionStart + kPackedPhysicalSectors;

constexpr unsigned char kOptionByte = 0;
constexpr unsigned char kBootPartition = kPackedDrive;

} // namespace

// The new model replaces the old one before the size is checked, so after a false result
// fPartitionInfo holds an unfinished table.
bool Disk::CreateDefaultPartitionTable() {
    LbaPartitionTable* lba = new LbaPartitionTable();
    fPartitionInfo = lba;

    const unsigned size = fRawDisk->GetNumberOfSectors();
    if (size == 0) {
        return false;
    }
    std::printf("detected disk size: %u sectors (%u MB)\n", size, size / kSectorsPerMB);
    if (size < kMinimumSectors) {
        std::puts("disk too small - cannot create default partition table");
        return false;
    }

    lba->SetTotalSectors(size);
    if (!lba->AllocateEntries(kEntrySectors)) {
        return false;
    }
    lba->SetVersion(kVersion);

    // The partitions follow each other without a gap: the packed one takes sectors 2 to 1443, the
    // plain one 1444 to 2164.
    unsigned start = kFirstPartitionStart;
    unsigned count = 0;
    const unsigned maxPartitions = lba->GetMaxPartitions();
    for (unsigned p = 1; p <= maxPartitions; p++) {
        if (p == kPackedPartition) {
            lba->SetPartition(p, true, true, kPackedDrive, start, kPackedPhysicalSectors,
                              kPackedQDCode);
            start += kPackedPhysicalSectors;
            count++;
        } else if (p == kPlainPartition) {
            lba->SetPartition(p, true, true, kPlainDrive, start, kPlainPhysicalSectors,
                              kPlainQDCode);
            start += kPlainPhysicalSectors;
            count++;
        } else {
            // The remaining entries are cleared one by one and are left out of count.
            lba->SetPartition(p, false, false, 0, 0, 0, 0);
        }
    }

    lba->SetOptionByte(kOptionByte);
    lba->SetNumberOfPartitions(static_cast<unsigned char>(count));
    lba->SetBootPartition(kBootPartition);
    return true;
}

// Returns false, with contents untouched, when either sector cannot be read. On true, contents is
// null if both sectors are all zeros and a text for the user otherwise.
bool Disk::DescribeTableSectors(const char*& contents) {
    unsigned char sectors[2][kPhysicalSectorSize];
    if (!fRawDisk->ReadSector(0, sectors[0]) || !fRawDisk->ReadSector(1, sectors[1])) {
        return false;
    }
    contents = nullptr;
    bool empty[2] = {true, true};
    bool packed = true; // sector 0 holds one data byte per 16-bit word
    for (unsigned s = 0; s < 2; s++) {
        for (unsigned i = 0; i < kPhysicalSectorSize; i++) {
            empty[s] = empty[s] && sectors[s][i] == 0;
            packed = packed && (s == 1 || i % 2 == 0 || sectors[s][i] == 0);
        }
    }
    if (empty[0] && empty[1]) {
        return true;
    }
    // An all-zero sector 0 passes the packed test too. With data in sector 1 only, it must not be
    // tried as a Velzo table.
    packed = packed && !empty[0];
    unsigned char table[kPackedSectorSize];
    for (unsigned i = 0; i < kPackedSectorSize; i++) {
        table[i] = sectors[0][2 * i];
    }
    if ((contents = ForeignTableIn(sectors[0], sectors[1])) != nullptr) {
        // A PC's table, or another Atari interface's.
    } else if (packed && ChsPartitionTable::IsLayoutOf(table)) {
        contents = "a Velzo 3.x/4.x CHS partition table";
    } else if (packed && LbaPartitionTable::IsLayoutOf(table)) {
        contents = "a Velzo SDX LBA partition table";
    } else {
        contents = "unknown data";
    }
    return true;
}
