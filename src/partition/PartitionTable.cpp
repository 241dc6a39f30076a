/*
 * Holds what the table layouts share: translating density codes through a layout's DensityCodes,
 * the default answers for optional operations, and printing. PrintPartitionTable lets the derived
 * class fill a listing through Describe and passes it on.
 */
#include "partition/PartitionTable.h"

// packedQD is written on every call, so a value left from an earlier code is cleared.
Density DecodeDensity(const DensityCodes& codes, unsigned code, bool& packedQD) {
    packedQD = code == codes.fPackedQD;
    if (code == codes.fSD) {
        return eSD;
    }
    if (code == codes.fDD) {
        return eDD;
    }
    if (code == codes.fQD || code == codes.fPackedQD) {
        return eQD;
    }
    return eInvalidDensity;
}

unsigned char EncodeDensity(const DensityCodes& codes, Density density, bool packedQD) {
    switch (density) {
    case eSD:
        return codes.fSD;
    case eDD:
        return codes.fDD;
    case eQD:
        return packedQD ? codes.fPackedQD : codes.fQD;
    default:
        return codes.fNone;
    }
}

PartitionTable::PartitionTable() : fOptionByte(0), fDriveBits(0) {}

// Refuses by default, in line with GetNumberOfEntrySectors returning 0; a layout with further
// table sectors overrides all three.
bool PartitionTable::ParseEntrySector(unsigned, const unsigned char[kPackedSectorSize]) {
    return false;
}

bool PartitionTable::BuildEntrySector(unsigned, unsigned char[kPackedSectorSize]) {
    return false;
}

void PartitionTable::PrintPartitionTable() {
    PrintPartitionListing(Describe());
}

bool PartitionTable::IsDriveBitSet(unsigned drive) const {
    // Drives D1: to D8: have one bit each.
    if (!IsAtariDrive(drive, kLastDriveBitDrive)) {
        return false;
    }
    // D3: is bit 2, mask 0x04. The range check above keeps the subtraction from wrapping around.
    return (fDriveBits & (1u << (drive - kFirstAtariDrive))) != 0;
}

const char* PartitionTable::GetDensityName(Density density, bool packedQD) {
    switch (density) {
    case eSD:
        return "SD";
    case eDD:
        return "DD";
    case eQD:
        // Lower case is the only thing that tells packed QD from plain QD in a listing.
        return packedQD ? "qd" : "QD";
    default:
        return "??";
    }
}
