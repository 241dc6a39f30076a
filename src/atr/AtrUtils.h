#pragma once

#include "atr/Density.h"

#include <cstdio>

// The most sectors an ATR file holds.
constexpr unsigned kMaxAtrSectors = 65535;

// Writes the 16-byte ATR header at the current position; throws ErrorObject.
void WriteAtrHeader(FILE* file, unsigned sectors, Density density);

// Reads and checks the header at the start of file and leaves the file at byte 16;
// sectors >= 1 and density is eSD, eDD or eQD on return. Throws ErrorObject.
void ReadAtrHeader(FILE* file, unsigned& sectors, Density& density, bool allowTruncated);

// Opens the ATR file at path and reads its header, for the commands that write it to the
// disk. Prints "cannot open <path>" or the header's message and returns null on failure;
// otherwise the file is at its first data byte and the caller owns it.
FILE* OpenAtrFile(const char* path, unsigned& sectors, Density& density, bool allowTruncated);
