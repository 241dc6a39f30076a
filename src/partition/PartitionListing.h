#pragma once

#include "common/Density.h"

#include <string>
#include <vector>

// One entry of a partition table as -l lists it.
struct PartitionListingEntry {
    unsigned fNumber = 0;
    bool fActive = false;
    bool fWritable = false; // the W flag (LBA tables)
    unsigned fDrive = 0;    // as stored; fHasDrive tells whether it names D1: and up
    bool fHasDrive = false;
    unsigned fStart = 0; // first cylinder (CHS) or physical sector (LBA)
    unsigned fEnd = 0;   // first cylinder after the partition (CHS)
    unsigned fSectors = 0;
    Density fDensity = eInvalidDensity;
    bool fPackedQD = false;
    std::string fName;         // CHS tables: the decoded name
    std::string fRawName;      // its bytes as stored
    bool fNameAltered = false; // a byte of it is not the printable character shown
};

// A partition table as -l lists it: the fields of its layout and every entry.
struct PartitionListing {
    bool fChs = false;
    // CHS tables
    unsigned fCylinders = 0;
    unsigned fHeads = 0;
    unsigned fSectorsPerTrack = 0;
    bool fImageSpace = false;
    unsigned fImageSpaceStart = 0; // first cylinder
    unsigned fCylindersPerSlot = 0;
    unsigned fSlots = 0;
    unsigned char fDriveBits = 0;
    // LBA tables
    unsigned fVersion = 0; // major * 16 + minor
    unsigned fTotalSectors = 0;
    unsigned fBootPartition = 0;
    // Both
    unsigned fPartitions = 0; // as the header counts them
    unsigned fMaxPartitions = 0;
    unsigned char fOptionByte = 0;
    std::vector<PartitionListingEntry> fEntries;
};

// The text of -l.
void PrintPartitionListing(const PartitionListing& listing);
