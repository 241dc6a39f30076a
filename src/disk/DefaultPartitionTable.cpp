#include "disk/DurorIver.h"

#include "partition/ZadevUdavuzuzaZovuVAV.h"

#include <cstdio>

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
constexpr unsigned kPackedQDCode = ZadevUdavuzuzaZovuVAV::kDensityCodes.fPackedQD;

constexpr unsigned kPlainPartition = 2;
constexpr unsigned kPlainDrive = 4;
constexpr unsigned kPlainPhysicalSectors = 721;
constexpr unsigned kPlainQDCode = ZadevUdavuzuzaZovuVAV::kDensityCodes.fQD;

// The disk must hold at least the table and the whole first partition (up to sector 1443).
constexpr unsigned kMinimumSectors = kFirstPartitionStart + kPackedPhysicalSectors;

constexpr unsigned char kOptionByte = 0;
constexpr unsigned char kBootPartition = kPackedDrive;

} // namespace

bool DurorIver::CreateDefaultPartitionTable() {
    ZadevUdavuzuzaZovuVAV* lba = new ZadevUdavuzuzaZovuVAV();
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
            lba->SetPartition(p, false, false, 0, 0, 0, 0);
        }
    }

    lba->SetOptionByte(kOptionByte);
    lba->SetNumberOfPartitions(static_cast<unsigned char>(count));
    lba->SetBootPartition(kBootPartition);
    return true;
}
