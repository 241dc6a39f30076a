#pragma once

#include "common/AtariLimits.h"
#include "common/Density.h"

#include <cstdint>
#include <cstdio>

// How the sectors of an image lie in a file. In the standard layout each sector takes its
// own size (AtariSectorSize), so the first three sectors of a DD image take 128 bytes. In
// the full-sector layout, which only DD images have, every sector takes 256 bytes and
// sectors 1-3 hold their data in the first 128 of them.
enum SectorLayout { eStandardSectors, eFullDdSectors };

// The layout of DD image data of `size` bytes. The standard sizes are 128 x n for n <= 3
// and 384 + 256 x (n - 3) above; a size that is a multiple of 256 and not one of these
// (512 and up) is the full-sector layout. Every other size is the standard layout.
SectorLayout DdLayoutOfSize(uint64_t size);

// Whole DD sectors in `size` bytes of data of that layout.
uint64_t DdSectorsOfSize(uint64_t size, SectorLayout layout);

// Bytes that Atari sector `sector` (from 1) takes in a file of that density and layout;
// the first AtariSectorSize of them are its data.
unsigned FileSectorSize(Density density, SectorLayout layout, unsigned sector);

// The 16-byte ATR header of an image of that many sectors; throws ErrorObject.
void MakeAtrHeader(unsigned char* header, unsigned sectors, Density density);
// Bytes of the image data after the header.
uint64_t AtrDataSize(unsigned sectors, Density density);

// Writes the 16-byte ATR header at the current position; throws ErrorObject.
void WriteAtrHeader(FILE* f, unsigned sectors, Density density);

// The ATR header: its size, and whether bytes start with its magic number.
constexpr unsigned kAtrHeaderBytes = 16;
bool HasAtrMagic(const unsigned char* bytes);

// Checks the header of an ATR file of fileSize bytes, as ReadAtrHeader does; throws
// ErrorObject.
void ParseAtrHeader(const unsigned char* header, uint64_t fileSize, unsigned& sectors,
                    Density& density, SectorLayout& layout, bool allowTruncated);

// Reads and checks the header at the start of file and leaves the file at byte 16;
// sectors >= 1, density is eSD, eDD or eQD, and layout tells how the sectors lie (the
// layout is decided by the declared size, also when the file is truncated). Throws
// ErrorObject.
void ReadAtrHeader(FILE* f, unsigned& sectors, Density& density, SectorLayout& layout,
                   bool allowTruncated);
