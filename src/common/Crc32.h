#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of IEEE 802.3 (the checksum of zip and PNG) of length bytes; crc continues
// the checksum of the bytes before them (0 to start).
uint32_t Crc32(const void* data, size_t length, uint32_t crc = 0);
