#pragma once

#include "support/Bytes.h"

#include <cstdint>
#include <string>

// VHD images built in memory, laid out as qemu-img lays them out.

// A footer for a disk of size bytes (geometry from the size, random-free unique id).
Bytes MakeVhdFooter(uint64_t size, uint32_t diskType, uint64_t dataOffset);
// The fixed VHD of a disk: its bytes and a footer.
Bytes MakeFixedVhd(const Bytes& disk);
// An empty dynamic VHD: footer copy, header at 512, table at 1536, footer.
Bytes MakeDynamicVhd(uint64_t size, uint32_t blockSize = 2u << 20);
// Appends storage for the block of a dynamic VHD: the bitmap byte pattern, then data
// whose sector i holds the byte (block + i + 1) or, where the bitmap bit is clear, zeros.
void AppendVhdBlock(Bytes& vhd, uint32_t block, unsigned char bitmapPattern = 0xFF);
// Recomputes the checksums of the footer, its copy and the dynamic header after a test
// changed fields; the copy at 0 is made equal to the footer when sameCopy is set.
void SealVhd(Bytes& vhd, bool sameCopy = true);

// Checks the structure of a VHD without the program's reader: cookies, checksums, the
// footer copy, table entries inside the file and apart, and that every sector a bitmap
// leaves clear holds zeros. Empty when sound, else what is wrong.
std::string CheckVhdStructure(const Bytes& vhd);
// The disk a sound VHD holds, read without the program's reader.
Bytes VhdDiskBytes(const Bytes& vhd);
