#pragma once

#include <cstdint>
#include <cstdio>

// A number argument: base 16 after a leading "0x", base 10 otherwise; clamped to 32 bits.
int32_t ParseNumber(const char* text);

// Eight '0'/'1' characters of the low byte of value, most significant bit first, and a
// NUL: buffer must hold 9 characters.
void ByteToBitString(unsigned value, char* buffer);

// Length in bytes of an open file; the file position is kept.
int32_t GetFileLength(FILE* file);
