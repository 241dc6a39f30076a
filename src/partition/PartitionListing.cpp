/*
 * Prints a PartitionListing to standard output as a text table. The listing is a plain copy of the
 * table's fields, so nothing here reads the partition table itself; only the static GetDensityName
 * is borrowed from it. Each layout has its own printer, with a header part followed by one line
 * per entry, inactive ones included.
 */
#include "partition/PartitionListing.h"

#include "common/MiscUtils.h"
#include "partition/PartitionTable.h"

#include <cstdio>

namespace {

void PrintChs(const PartitionListing& t) {
    std::printf("\nVelzo 3.x/4.x CHS partition table:\n");
    // The last figure is worked out here from heads and sectors per track, for example 4 * 32 =
    // 128.
    std::printf("%u cylinders %u heads %u sectors (%u sectors per cyl)\n", t.fCylinders, t.fHeads,
                t.fSectorsPerTrack, t.fHeads * t.fSectorsPerTrack);
    std::printf("Image space: ");
    if (t.fImageSpace) {
        std::printf("first cylinder: %u  cylinders per slot: %u  total slots: %u\n",
                    t.fImageSpaceStart, t.fCylindersPerSlot, t.fSlots);
    } else {
        std::printf("disabled\n");
    }
    std::printf("partitions: %u max: %u\n", t.fPartitions, t.fMaxPartitions);

    // Eight digits and the terminating null.
    char optionBits[9];
    char driveBits[9];
    ByteToBitString(t.fOptionByte, optionBits);
    ByteToBitString(t.fDriveBits, driveBits);
    std::printf("option byte: %s", optionBits);
    std::printf(" drive bits: %s\n", driveBits);

    std::printf("part active drv start   end dns sectors name\n");
    for (const PartitionListingEntry& entry : t.fEntries) {
        // Stays as dashes when the stored drive value names no drive. The buffer holds a drive
        // number of up to five digits; snprintf cuts off a longer one.
        char drive[8] = "---";
        if (entry.fHasDrive) {
            std::snprintf(drive, sizeof(drive), "D%u:", entry.fDrive);
        }
        std::printf("%3u  %s    %s %5u %5u %s    %5u %s\n", entry.fNumber,
                    entry.fActive ? "yes" : "no ", drive, entry.fStart, entry.fEnd,
                    PartitionTable::GetDensityName(entry.fDensity, entry.fPackedQD), entry.fSectors,
                    entry.fName.c_str());
    }
}

void PrintLba(const PartitionListing& t) {
    // The high four bits are the major version and the low four the minor: 0x21 prints as V2.1.
    std::printf("\nVelzo SDX LBA partition table V%u.%u:\n", t.fVersion / 16u, t.fVersion % 16u);
    std::printf("total LBA sectors: %u\n", t.fTotalSectors);
    std::printf("partitions: %u max: %u boot: %u\n", t.fPartitions, t.fMaxPartitions,
                t.fBootPartition);
    char optionBits[9];
    ByteToBitString(t.fOptionByte, optionBits);
    std::printf("option byte: %s\n", optionBits);
    std::printf("part flags drv       start dns sectors\n");
    for (const PartitionListingEntry& entry : t.fEntries) {
        char drive[8] = "----";
        if (entry.fHasDrive) {
            std::snprintf(drive, sizeof(drive), "D%u:", entry.fDrive);
        }
        // The drive is padded to four characters, so "D1:" and the four dashes keep the later
        // columns aligned.
        std::printf("%3u  %c %c   %-4s  %9u  %s   %5u\n", entry.fNumber, entry.fActive ? 'A' : ' ',
                    entry.fWritable ? 'W' : ' ', drive, entry.fStart,
                    PartitionTable::GetDensityName(entry.fDensity, entry.fPackedQD),
                    entry.fSectors);
    }
}

} // namespace

void PrintPartitionListing(const PartitionListing& listing) {
    if (listing.fChs) {
        PrintChs(listing);
    } else {
        PrintLba(listing);
    }
}
