/*
 * Converts number arguments and bytes to and from text, and measures open files.
 */
#include "common/MiscUtils.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

int32_t ParseNumber(const char* text) {
    if (!text) {
        assert(false);
        return 0;
    }
    const int base = (text[0] == '0' && text[1] == 'x') ? 16 : 10;
    errno = 0;
    // Text beyond 64 bits comes back as the nearest long long limit, so the clamps below cover it
    // too; text without digits gives 0.
    const long long value = std::strtoll(text, nullptr, base);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

void ByteToBitString(unsigned value, char* buffer) {
    for (int i = 0; i < 8; i++) {
        // The mask moves from 0x80 down to 0x01, so 5 becomes 00000101.
        buffer[i] = (value & (0x80u >> i)) ? '1' : '0';
    }
    buffer[8] = 0;
}

int32_t GetFileLength(FILE* file) {
    const long position = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    if (length < 0) {
        return 0;
    }
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}
