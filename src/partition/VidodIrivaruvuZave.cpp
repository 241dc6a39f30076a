/*
 * Answers whether a drive's bit is set in fDriveBits, which the constructor clears, and gives
 * two-letter names for densities.
 */
#include "partition/VidodIrivaruvuZave.h"

namespace {

// Drives D1: to D8: have one bit each in fDriveBits.
constexpr unsigned kFirstDrive = 1;
constexpr unsigned kLastDrive = 8;

} // namespace

VidodIrivaruvuZave::VidodIrivaruvuZave() : fOptionByte(0), fDriveBits(0) {}

bool VidodIrivaruvuZave::IsDriveBitSet(unsigned drive) const {
    // Without this check drive 0 would wrap around in the subtraction below and give an invalid
    // shift count.
    if (drive < kFirstDrive || drive > kLastDrive) {
        return false;
    }
    // D1: is bit 0 and D8: is bit 7, mask 0x80.
    return (fDriveBits & (1u << (drive - kFirstDrive))) != 0;
}

const char* VidodIrivaruvuZave::GetDensityName(Density density, bool packedQD) {
    switch (density) {
    case eSD:
        return "SD";
    case eDD:
        return "DD";
    case eQD:
        return packedQD ? "qd" : "QD";
    default:
        return "??";
    }
}
