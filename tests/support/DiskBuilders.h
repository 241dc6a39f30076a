#pragma once

#include "common/Density.h"
#include "support/Bytes.h"

#include <string>
#include <vector>

class MemoryRawDisk;

// 256 data bytes stored one per 16-bit word: data byte i is sector byte 2i.
Bytes PackSector(const Bytes& data256);
Bytes UnpackSector(const unsigned char* sector512);

struct ChsEntry {
    unsigned drive = 0;
    unsigned start = 0; // first cylinder
    unsigned end = 0;   // first cylinder after the partition
    unsigned code = 0;  // density code: 0x00 SD, 0x01 DD, 0x02 packed QD, 0x82 QD
    std::string name;   // up to 8 bytes, blank padded on the disk
};

struct ChsTable {
    unsigned cylinders = 454;
    unsigned heads = 1;
    unsigned sectorsPerTrack = 16;
    unsigned partitions = 0;
    unsigned driveBits = 0;
    unsigned imageStart = 1; // first image cylinder / 256; 0 disables the image space
    unsigned cylindersPerImage = 66;
    unsigned optionByte = 0;
    std::vector<ChsEntry> entries; // partitions 1, 2, ...
};

// The 256 data bytes of a CHS table sector.
Bytes MakeChsTable(const ChsTable& table);

// Where the image space of a CHS table lies: the physical sector of image sector `sector`
// (from 1) of a slot (from 1), and the slot's image-info sector, its last physical sector.
unsigned ChsImageSector(const ChsTable& table, unsigned slot, unsigned sector);
unsigned ChsInfoSector(const ChsTable& table, unsigned slot);

struct LbaEntry {
    unsigned start = 0;
    unsigned count = 0; // physical sectors
    unsigned code = 0;  // 0x01 SD, 0x02 DD, 0x03 QD, 0x83 packed QD
    unsigned flags = 0; // bit 0 active, bit 1 W
    unsigned drive = 0;
};

struct LbaTable {
    unsigned totalSectors = 4096;
    bool oldHeader = false; // the version-0.9 form (byte 4 = 0x10)
    unsigned version = 0x10;
    unsigned entrySectors = 0;
    unsigned partitions = 0;
    unsigned boot = 0;
    unsigned optionByte = 0;
    std::vector<LbaEntry> entries; // partitions 1, 2, ...
};

// The data bytes of table sectors 0 to entrySectors, 256 each.
std::vector<Bytes> MakeLbaTable(const LbaTable& table);

// The data bytes of a slot's image-info sector: the name (at most 29 characters) in
// internal screen code, then the density marker.
constexpr unsigned char kInfoMarkerSD = 0xB3;
constexpr unsigned char kInfoMarkerDD = 0xA4;
constexpr unsigned char kInfoMarkerED = 0xAD;
Bytes MakeImageInfo(const std::string& name, unsigned char marker);

// Image Manager data: the 128-byte config block for `entries` entries with the default
// category names, and the 256-byte table sectors (image sectors 4, 5, ...) of entries.
struct ImEntry {
    unsigned slot0;          // slot number minus 1
    unsigned char flags;     // density bits and BASIC flag
    unsigned char category0; // category number minus 1
};
Bytes MakeImConfig(unsigned entries);
std::vector<Bytes> MakeImTable(const std::vector<ImEntry>& entries);

// Stores packed table sectors at physical sectors 0, 1, ...
void PutTableSectors(MemoryRawDisk& disk, const std::vector<Bytes>& tableSectors);
void PutTableSectors(Bytes& image, const std::vector<Bytes>& tableSectors);

// A whole disk image of the given size with the table sectors packed at its start.
Bytes MakeDiskImage(unsigned sectors, const std::vector<Bytes>& tableSectors);

// An ATR file: the header and sectors whose byte j of sector i is (i * 7 + j) & 0xFF.
// declaredSectors, if non-zero, overrides the size the header states.
Bytes MakeAtr(Density density, unsigned sectors, unsigned declaredSectors = 0);
// A DD ATR file in the full-sector layout: every sector takes 256 bytes, sectors 1-3
// hold the MakeAtr pattern in their first 128 and 0xA5 after it.
Bytes MakeFullSectorDdAtr(unsigned sectors);
// Length of Atari sector i (1-based) of the density in an ATR file.
unsigned AtrSectorLength(Density density, unsigned sector);
// The content MakeAtr puts into sector i.
Bytes AtrSectorPattern(Density density, unsigned sector);
