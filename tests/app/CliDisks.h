#pragma once

// Small disks for the command-line tests and the listings the program prints for them.

#include "support/DiskBuilders.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace clidisks {

constexpr unsigned kSectorsPerCylinder = 8; // 1 head, 8 sectors per track
constexpr unsigned kImageStartCylinder = 256;

// 262 cylinders: partition 1 (D1:, SD, cylinder 1, 8 sectors), partition 2 (D2:, DD,
// cylinders 2-3, 16 sectors) and 6 image slots of one cylinder from cylinder 256.
inline ChsTable SmallTable() {
    ChsTable t;
    t.cylinders = 262;
    t.heads = 1;
    t.sectorsPerTrack = kSectorsPerCylinder;
    t.partitions = 2;
    t.driveBits = 0x03;
    t.imageStart = 1;
    t.cylindersPerImage = 1;
    ChsEntry games;
    games.drive = 1;
    games.start = 1;
    games.end = 2;
    games.code = 0x00;
    games.name = "GAMES";
    ChsEntry work;
    work.drive = 2;
    work.start = 2;
    work.end = 4;
    work.code = 0x01;
    work.name = "WORK";
    t.entries = {games, work};
    return t;
}

inline unsigned Sectors(const ChsTable& t) {
    return t.cylinders * t.heads * t.sectorsPerTrack;
}

// The last physical sector of a slot.
inline unsigned InfoSector(const ChsTable& t, unsigned slot) {
    return ChsInfoSector(t, slot);
}

// Image-info data bytes: the name in internal screen code, then the SD marker.
inline Bytes InfoData(const std::string& name) {
    return MakeImageInfo(name, kInfoMarkerSD);
}

inline void PutPacked(Bytes& image, unsigned sector, const Bytes& data) {
    const Bytes packed = PackSector(data);
    std::copy(packed.begin(), packed.end(), image.begin() + size_t(sector) * 512);
}

// The small disk with named images in slots 3, 4 and 5.
inline Bytes SmallDisk() {
    const ChsTable t = SmallTable();
    Bytes image = MakeDiskImage(Sectors(t), {MakeChsTable(t)});
    for (unsigned slot = 3; slot <= 5; slot++) {
        PutPacked(image, InfoSector(t, slot), InfoData("SLOT" + std::to_string(slot)));
    }
    return image;
}

// The small table with four slots of 91 cylinders (727 image sectors each, room for a
// standard SD image); slot 4 is where the Image Manager keeps its data.
inline ChsTable BigTable() {
    ChsTable t = SmallTable();
    t.cylinders = kImageStartCylinder + 4 * 91;
    t.cylindersPerImage = 91;
    return t;
}

inline Bytes BigDisk() {
    const ChsTable t = BigTable();
    return MakeDiskImage(Sectors(t), {MakeChsTable(t)});
}

inline void ZeroSector(Bytes& image, unsigned sector) {
    std::fill(image.begin() + size_t(sector) * 512, image.begin() + size_t(sector + 1) * 512, 0);
}

inline std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

inline std::string Bits(unsigned value) {
    std::string bits;
    for (int i = 7; i >= 0; i--) {
        bits += (value >> i) & 1 ? '1' : '0';
    }
    return bits;
}

// What -l prints for a CHS table built by MakeChsTable (SD and DD entries only).
inline std::string ChsListing(const ChsTable& t) {
    const unsigned perCylinder = t.heads * t.sectorsPerTrack;
    std::string text = "\nVelzo 3.x/4.x CHS partition table:\n";
    text += Format("%d cylinders %d heads %d sectors (%d sectors per cyl)\n", t.cylinders, t.heads,
                   t.sectorsPerTrack, perCylinder);
    const unsigned first = t.imageStart * 256;
    if (first != 0 && first < t.cylinders && t.cylindersPerImage != 0) {
        text += Format("Image space: first cylinder: %d  cylinders per slot: %d  total slots: %d\n",
                       first, t.cylindersPerImage, (t.cylinders - first) / t.cylindersPerImage);
    } else {
        text += "Image space: disabled\n";
    }
    text += Format("partitions: %d max: 15\n", t.partitions);
    text += "option byte: " + Bits(t.optionByte) + " drive bits: " + Bits(t.driveBits) + "\n";
    text += "part active drv start   end dns sectors name\n";
    for (unsigned p = 1; p <= 15; p++) {
        ChsEntry e;
        if (p <= t.entries.size()) {
            e = t.entries[p - 1];
        }
        const bool active = e.drive >= 1 && e.drive <= 8 && ((t.driveBits >> (e.drive - 1)) & 1);
        const std::string drive = e.drive >= 1 && e.drive <= 8 ? Format("D%d:", e.drive) : "---";
        text += Format("%3d  %s    %s %5d %5d %s    %5d %s\n", p, active ? "yes" : "no ",
                       drive.c_str(), e.start, e.end, e.code == 0x01 ? "DD" : "SD",
                       (e.end - e.start) * perCylinder, e.name.c_str());
    }
    return text;
}

// The default LBA table that --create-partition-table writes on a disk of the given size.
inline LbaTable DefaultLbaTable(unsigned totalSectors) {
    LbaTable t;
    t.totalSectors = totalSectors;
    t.version = 0x10;
    t.entrySectors = 1;
    t.partitions = 2;
    t.boot = 3;
    LbaEntry packed;
    packed.start = 2;
    packed.count = 1442;
    packed.code = 0x83;
    packed.flags = 0x03;
    packed.drive = 3;
    LbaEntry plain;
    plain.start = 1444;
    plain.count = 721;
    plain.code = 0x03;
    plain.flags = 0x03;
    plain.drive = 4;
    t.entries = {packed, plain};
    return t;
}

inline std::string DefaultLbaListing(unsigned totalSectors) {
    std::string text = "\nVelzo SDX LBA partition table V1.0:\n";
    text += Format("total LBA sectors: %d\n", totalSectors);
    text += "partitions: 2 max: 31 boot: 3\n";
    text += "option byte: 00000000\n";
    text += "part flags drv       start dns sectors\n";
    text += Format("%3d  %c %c   %-4s  %9d  %s   %5d\n", 1, 'A', 'W', "D3:", 2, "qd", 721);
    text += Format("%3d  %c %c   %-4s  %9d  %s   %5d\n", 2, 'A', 'W', "D4:", 1444, "QD", 721);
    for (int p = 3; p <= 31; p++) {
        text += Format("%3d  %c %c   %-4s  %9d  %s   %5d\n", p, ' ', ' ', "----", 0, "??", 0);
    }
    return text;
}

} // namespace clidisks
