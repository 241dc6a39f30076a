#pragma once

// The sizes and limits that every layer shares: of the device's sectors, of Atari sectors
// and of the numbers the Atari side uses.

// A physical sector of the device.
constexpr unsigned kPhysicalSectorSize = 512;
// Data bytes of a packed physical sector: one in the low byte of each of its 16-bit words.
// Partition tables, image-info sectors and Image Manager data are stored that way.
constexpr unsigned kPackedSectorSize = kPhysicalSectorSize / 2;

// Atari sectors: single (and enhanced) density, double density, quad density.
constexpr unsigned kSdSectorSize = 128;
constexpr unsigned kDdSectorSize = 256;
constexpr unsigned kQdSectorSize = 512;
constexpr unsigned kMaxAtariSectorSize = kQdSectorSize;
// The first three sectors of a DD disk are single-density sized.
constexpr unsigned kShortDdSectors = 3;

// The standard disks: 720 sectors in single and in double density, 1040 single-density
// sectors in enhanced density, 1440 in quad density. An image slot holds an enhanced-
// density disk.
constexpr unsigned kStandardDiskSectors = 720;
constexpr unsigned kEnhancedDiskSectors = 1040;
constexpr unsigned kQdDiskSectors = 1440;

// Atari sector numbers are 16 bits: a disk, an ATR file or a partition as the Atari sees
// it has at most this many sectors.
constexpr unsigned kMaxAtariSectors = 65535;

// Atari drives D1: to D15:; the drive bits of a CHS table cover D1: to D8:.
constexpr unsigned kFirstAtariDrive = 1;
constexpr unsigned kLastAtariDrive = 15;
constexpr unsigned kLastDriveBitDrive = 8;

inline bool IsAtariDrive(unsigned drive, unsigned lastDrive = kLastAtariDrive) {
    return drive >= kFirstAtariDrive && drive <= lastDrive;
}
