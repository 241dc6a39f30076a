/*
 * Works byte by byte, so neither the host's byte order nor the alignment of p matters. The caller
 * vouches for 2, 4 or 8 bytes at p.
 */
#pragma once

#include <cstdint>

// Big-endian fields of the on-disk layouts, read and written at named offsets.
inline uint32_t GetBE16(const unsigned char* p) {
    return (uint32_t(p[0]) << 8) | uint32_t(p[1]);
}

inline uint32_t GetBE32(const unsigned char* p) {
    // Widened before the shift, or a first byte of 0x80 and up would reach the sign bit of int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t GetBE64(const unsigned char* p) {
    return (uint64_t(GetBE32(p)) << 32) | GetBE32(p + 4);
}

inline void PutBE16(unsigned char* p, uint32_t value) {
    // Higher bits are dropped: 0x12345 is stored as 0x23 0x45.
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

inline void PutBE32(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

inline void PutBE64(unsigned char* p, uint64_t value) {
    PutBE32(p, static_cast<uint32_t>(value >> 32));
    PutBE32(p + 4, static_cast<uint32_t>(value));
}
