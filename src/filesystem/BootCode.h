#pragma once

#include <vector>

// The boot code of the data disks that --format writes, for loading at address: 6502 code
// that prints "THIS IS A DATA DISK, NOT A BOOT DISK" through the screen editor and returns
// with the carry set, so the OS reports a boot error and tries again: the disk holds no DOS.
// Its last code byte, before the text, is an RTS.
std::vector<unsigned char> NotBootableCode(unsigned address);

// Bytes of the code before the text.
constexpr unsigned kNotBootableCodeBytes = 32;

// Puts the header the OS reads from the first boot sector of every Atari disk into its
// first 6 bytes: a flag byte, the number of sectors to load, the address they are loaded
// to and the address the OS calls once they are loaded.
void PutBootHeader(unsigned char* sector, unsigned char flag, unsigned sectors, unsigned load,
                   unsigned init);
