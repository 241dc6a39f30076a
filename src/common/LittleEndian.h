/*
 * Assembles and splits integers one byte at a time, lowest byte first, so neither the host's byte
 * order nor the pointer's alignment matters.
 */
#pragma once

#include <cstdint>

// Little-endian fields of the on-disk layouts, read and written at named offsets.
inline unsigned GetLE16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

inline uint32_t GetLE24(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

inline uint32_t GetLE32(const unsigned char* p) {
    // Each byte is widened before its shift: left as a promoted signed int, 0x80 << 24 would not
    // fit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void PutLE16(unsigned char* p, unsigned value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

// Bits 24 to 31 are dropped: 0x12345678 is stored as 78 56 34.
inline void PutLE24(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
}

inline void PutLE32(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}
