/*
 * Recognises partition tables of other systems by comparing signature bytes at fixed places in the
 * first two physical sectors. It only reads the buffers and returns a string literal, so the
 * caller has nothing to free.
 */
#include "partition/ForeignTable.h"

#include <cstring>

namespace {

constexpr unsigned kMbrSignatureOffset = 510;
constexpr unsigned char kMbrSignature[2] = {0x55, 0xAA};
constexpr unsigned kGptSignatureOffset = 0; // in sector 1
constexpr unsigned char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr unsigned kAptSignatureOffset = 1; // after the header's first byte
constexpr unsigned char kAptSignature[3] = {'A', 'P', 'T'};

// N comes from the signature array itself, so the compared length always matches the signature.
template <size_t N>
bool HoldsAt(const unsigned char* sector, unsigned offset, const unsigned char (&bytes)[N]) {
    return std::memcmp(sector + offset, bytes, N) == 0;
}

} // namespace

const char* ForeignTableIn(const unsigned char sector0[kPhysicalSectorSize],
                           const unsigned char* sector1) {
    // Tested before the MBR: a GPT disk normally carries a protective MBR, whose 55 AA in sector 0
    // would otherwise match first.
    if (sector1 && HoldsAt(sector1, kGptSignatureOffset, kGptSignature)) {
        return "a GPT partition table";
    }
    if (HoldsAt(sector0, kMbrSignatureOffset, kMbrSignature)) {
        return "an MBR partition table";
    }
    if (HoldsAt(sector0, kAptSignatureOffset, kAptSignature)) {
        return "an APT partition table";
    }
    return nullptr;
}
