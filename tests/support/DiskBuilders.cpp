/*
 * Builds partition tables, image-info sectors, Image Manager data and ATR files as byte strings.
 * The table builders work in data bytes, 256 to a sector; PutTableSectors passes each sector
 * through PackSector to get the 512 bytes stored on the disk, so offsets in the builders are not
 * disk offsets. Numbers wider than a byte are stored low byte first. Both ATR builders take sector
 * contents from AtrSectorPattern, which lets a test work out any sector without parsing the file.
 */
#include "support/DiskBuilders.h"

#include "support/MemoryRawDisk.h"

#include <cstring>

// Data byte 3 lands at sector byte 6, and the odd bytes stay 0. Shorter input leaves the rest
// zero; anything past 256 bytes is dropped.
Bytes PackSector(const Bytes& data256) {
    Bytes sector(512, 0);
    for (size_t i = 0; i < data256.size() && i < 256; i++) {
        sector[2 * i] = data256[i];
    }
    return sector;
}

Bytes UnpackSector(const unsigned char* sector512) {
    Bytes data(256);
    for (size_t i = 0; i < 256; i++) {
        data[i] = sector512[2 * i];
    }
    return data;
}

unsigned ChsImageSector(const ChsTable& table, unsigned slot, unsigned sector) {
    const unsigned perCylinder = table.heads * table.sectorsPerTrack;
    // With the default table a cylinder has 16 sectors, so sector 1 of slot 1 is 256 * 16 = 4096
    // and sector 1 of slot 2 is (256 + 66) * 16 = 5152. Slot and sector must be at least 1, as the
    // arithmetic is unsigned.
    return (table.imageStart * 256 + (slot - 1) * table.cylindersPerImage) * perCylinder + sector -
           1;
}

unsigned ChsInfoSector(const ChsTable& table, unsigned slot) {
    // One before the next slot's first sector: 5151 for slot 1 of the default table.
    return ChsImageSector(table, slot + 1, 1) - 1;
}

Bytes MakeImageInfo(const std::string& name, unsigned char marker) {
    Bytes d(256, 0);
    for (size_t i = 0; i < name.size() && i < 29; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Codes 0x20 to 0x5F move down by 0x20, so "A" (0x41) becomes 0x21; others, such as
        // lower-case letters, are kept.
        d[i] = c >= 0x20 && c <= 0x5F ? static_cast<unsigned char>(c - 0x20) : c;
    }
    d[30] = marker;
    return d;
}

Bytes MakeImConfig(unsigned entries) {
    Bytes c(128, 0);
    c[0] = 1;
    c[1] = entries & 0xFF;
    c[2] = (entries >> 8) & 0xFF;
    c[3] = 0x81;
    const char* names[] = {"game", "demo", "util", "dos", "misc", "gfx", "musx", "prog", "dev"};
    for (unsigned k = 0; k < 9; k++) {
        // Names start every 5 bytes from offset 4 and are copied without a terminator. The zero
        // fill ends them: "dos" takes bytes 19 to 21 and leaves 22 and 23 zero.
        std::memcpy(&c[4 + 5 * k], names[k], std::strlen(names[k]));
    }
    return c;
}

std::vector<Bytes> MakeImTable(const std::vector<ImEntry>& entries) {
    std::vector<Bytes> sectors;
    for (size_t i = 0; i < entries.size(); i++) {
        // A sector holds 64 entries of 4 bytes, so entry 64 opens the second one at offset 0. An
        // empty list gives no sectors at all.
        if (i % 64 == 0) {
            sectors.push_back(Bytes(256, 0));
        }
        unsigned char* e = &sectors.back()[4 * (i % 64)];
        e[0] = entries[i].slot0 & 0xFF;
        e[1] = (entries[i].slot0 >> 8) & 0xFF;
        e[2] = entries[i].flags;
        e[3] = entries[i].category0;
    }
    return sectors;
}

Bytes MakeChsTable(const ChsTable& table) {
    Bytes d(256, 0);
    // Cylinders and heads are stored less one: 454 cylinders become 453 (0x1C5), bytes 0xC5 and
    // 0x01.
    d[0] = (table.cylinders - 1) & 0xFF;
    d[1] = ((table.cylinders - 1) >> 8) & 0xFF;
    d[2] = (table.heads - 1) & 0xFF;
    d[3] = table.sectorsPerTrack & 0xFF;
    d[4] = table.partitions & 0xFF;
    d[5] = table.driveBits & 0xFF;
    d[6] = table.imageStart & 0xFF;
    d[7] = table.cylindersPerImage & 0xFF;
    // Fifteen records of 8 bytes fill offsets 8 to 127, right up to the names at 128; a sixteenth
    // would run into them, so further entries are ignored.
    for (size_t i = 0; i < table.entries.size() && i < 15; i++) {
        const ChsEntry& e = table.entries[i];
        unsigned char* p = &d[8 * (i + 1)];
        p[0] = e.drive & 0xFF;
        p[1] = e.start & 0xFF;
        p[2] = (e.start >> 8) & 0xFF;
        p[3] = e.end & 0xFF;
        p[4] = (e.end >> 8) & 0xFF;
        p[5] = e.code & 0xFF;
        unsigned char* name = &d[128 + 8 * i];
        std::memset(name, ' ', 8);
        for (size_t c = 0; c < e.name.size() && c < 8; c++) {
            name[c] = static_cast<unsigned char>(e.name[c]);
        }
    }
    // This lies inside the first partition's record (8 to 15), but the fields written there end at
    // 13, so neither overwrites the other.
    d[14] = table.optionByte & 0xFF;
    return d;
}

std::vector<Bytes> MakeLbaTable(const LbaTable& table) {
    std::vector<Bytes> sectors(table.entrySectors + 1, Bytes(256, 0));
    Bytes& h = sectors[0];
    for (int i = 0; i < 4; i++) {
        h[i] = (table.totalSectors >> (8 * i)) & 0xFF;
    }
    h[8] = table.entrySectors & 0xFF;
    // The two forms put the counts at different offsets, but both keep entrySectors in byte 8 and
    // leave the first 16 bytes to the header.
    if (table.oldHeader) {
        h[4] = 0x10;
        h[5] = table.partitions & 0xFF;
        h[6] = table.boot & 0xFF;
        h[7] = table.optionByte & 0xFF;
    } else {
        h[4] = 0xCC;
        h[5] = 0xC2;
        h[6] = 0xC1;
        h[7] = table.version & 0xFF;
        h[9] = table.partitions & 0xFF;
        h[10] = table.boot & 0xFF;
        h[11] = table.optionByte & 0xFF;
    }
    for (size_t i = 0; i < table.entries.size(); i++) {
        const unsigned p = unsigned(i) + 1;
        // Partition p takes the 16 bytes at 16 * p, counted on through the sectors: 15 is the last
        // in sector 0, 16 opens sector 1, and 33 is in sector 2 at offset 16.
        const unsigned k = p < 16 ? 0 : p / 16;
        // Entries that do not fit into the declared sectors are left out; partition 16 needs
        // entrySectors of at least 1.
        if (k > table.entrySectors) {
            break;
        }
        unsigned char* e = k == 0 ? &sectors[0][16 * p] : &sectors[k][16 * (p - 16 * k)];
        const LbaEntry& entry = table.entries[i];
        for (int b = 0; b < 4; b++) {
            e[b] = (entry.start >> (8 * b)) & 0xFF;
            e[4 + b] = (entry.count >> (8 * b)) & 0xFF;
        }
        e[8] = entry.code & 0xFF;
        e[9] = entry.flags & 0xFF;
        e[10] = entry.drive & 0xFF;
    }
    return sectors;
}

void PutTableSectors(MemoryRawDisk& disk, const std::vector<Bytes>& tableSectors) {
    for (size_t k = 0; k < tableSectors.size(); k++) {
        const Bytes packed = PackSector(tableSectors[k]);
        std::memcpy(disk.Sector(unsigned(k)), packed.data(), 512);
    }
}

void PutTableSectors(Bytes& image, const std::vector<Bytes>& tableSectors) {
    for (size_t k = 0; k < tableSectors.size(); k++) {
        const Bytes packed = PackSector(tableSectors[k]);
        // The image is not enlarged, so it must already hold 512 bytes for each table sector.
        std::memcpy(&image[512 * k], packed.data(), 512);
    }
}

Bytes MakeDiskImage(unsigned sectors, const std::vector<Bytes>& tableSectors) {
    Bytes image(size_t(sectors) * 512, 0);
    PutTableSectors(image, tableSectors);
    return image;
}

unsigned AtrSectorLength(Density density, unsigned sector) {
    switch (density) {
    case eDD:
        // The first three sectors of a DD image are short, which every size calculation here has
        // to allow for.
        return sector <= 3 ? 128 : 256;
    case eQD:
        return 512;
    default:
        return 128;
    }
}

Bytes AtrSectorPattern(Density density, unsigned sector) {
    Bytes data(AtrSectorLength(density, sector));
    for (size_t j = 0; j < data.size(); j++) {
        // Sector 2 starts with 14, 15, 16. Neighbouring sectors start 7 apart, so a shifted sector
        // shows up, but sectors 256 apart have equal contents.
        data[j] = static_cast<unsigned char>((sector * 7 + j) & 0xFF);
    }
    return data;
}

Bytes MakeAtr(Density density, unsigned sectors, unsigned declaredSectors) {
    const unsigned declared = declaredSectors ? declaredSectors : sectors;
    unsigned long long size = 0;
    for (unsigned i = 1; i <= declared; i++) {
        size += AtrSectorLength(density, i);
    }
    // The header counts in units of 16 bytes: 720 DD sectors are 3 * 128 + 717 * 256 = 183936
    // bytes, or 11496 units (0x2CE8). The upper half goes to bytes 6 and 7, behind the sector
    // size.
    const unsigned long long paragraphs = size / 16;
    const unsigned sectorSize = density == eDD ? 256 : density == eQD ? 512 : 128;
    Bytes file(16, 0);
    file[0] = 0x96;
    file[1] = 0x02;
    file[2] = paragraphs & 0xFF;
    file[3] = (paragraphs >> 8) & 0xFF;
    file[4] = sectorSize & 0xFF;
    file[5] = (sectorSize >> 8) & 0xFF;
    file[6] = (paragraphs >> 16) & 0xFF;
    file[7] = (paragraphs >> 24) & 0xFF;
    for (unsigned i = 1; i <= sectors; i++) {
        const Bytes sector = AtrSectorPattern(density, i);
        file.insert(file.end(), sector.begin(), sector.end());
    }
    return file;
}

Bytes MakeFullSectorDdAtr(unsigned sectors) {
    Bytes file = MakeAtr(eDD, 1);
    // Only the header of the one-sector file is kept; its size fields are then replaced, since
    // here sectors 1 to 3 count as 256 bytes too.
    file.resize(16);
    const unsigned long long paragraphs = sectors * 256ull / 16;
    file[2] = paragraphs & 0xFF;
    file[3] = (paragraphs >> 8) & 0xFF;
    file[6] = (paragraphs >> 16) & 0xFF;
    file[7] = (paragraphs >> 24) & 0xFF;
    for (unsigned i = 1; i <= sectors; i++) {
        Bytes sector = AtrSectorPattern(eDD, i);
        // Pads sectors 1 to 3 only, as the others already have 256 bytes.
        sector.resize(256, 0xA5);
        file.insert(file.end(), sector.begin(), sector.end());
    }
    return file;
}
