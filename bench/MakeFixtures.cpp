// Disk-image fixtures of the benchmark, made with the builders of the tests and the fuzz
// corpus (tests/support/DiskBuilders.h):
//   make_fixtures lba-qd FILE PAIRS        an LBA disk of PAIRS plain and packed QD partitions
//   make_fixtures image-space FILE SLOTS   a CHS image space of ED images, Image Manager last
//   make_fixtures image-manager FILE HEADS 45887 image infos and an Image Manager of them all
// Files are sparse; what is not written reads as zeros. Every region the program writes back
// is made in the form the program writes it (packed data with zero high bytes), so that a
// backup written back leaves the image byte for byte as it was. The geometry the benchmark
// needs is printed as "name value" lines.

#include "support/DiskBuilders.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kSector = 512;

class ImageFile {
public:
    ImageFile(const char* path, uint64_t sectors) {
        fFile = open(path, O_CREAT | O_RDWR | O_TRUNC, 0644);
        if (fFile < 0 || ftruncate(fFile, off_t(sectors * kSector)) != 0) {
            std::perror(path);
            std::exit(1);
        }
    }
    ~ImageFile() { close(fFile); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    void Write(uint64_t sector, const Bytes& data) {
        if (pwrite(fFile, data.data(), data.size(), off_t(sector * kSector)) !=
            ssize_t(data.size())) {
            std::perror("writing a fixture");
            std::exit(1);
        }
    }
    void WritePacked(uint64_t sector, const Bytes& data) { Write(sector, PackSector(data)); }
    // Fills `sectors` sectors from `first` on with copies of tile.
    void Fill(uint64_t first, uint64_t sectors, const Bytes& tile) {
        const uint64_t tileSectors = tile.size() / kSector;
        for (uint64_t s = 0; s < sectors; s += tileSectors) {
            const uint64_t n = std::min(tileSectors, sectors - s);
            Write(first + s,
                  n == tileSectors ? tile : Bytes(tile.begin(), tile.begin() + n * kSector));
        }
    }

private:
    int fFile = -1;
};

// `sectors` whole sectors of random bytes, or with `packed` data bytes each, packed.
Bytes Tile(std::mt19937& random, unsigned sectors, unsigned packed = 0) {
    Bytes tile(sectors * kSector, 0);
    for (unsigned s = 0; s < sectors; s++) {
        Bytes data(packed ? packed : kSector);
        for (unsigned char& b : data) {
            b = static_cast<unsigned char>(random());
        }
        const Bytes sector = packed ? PackSector(data) : data;
        std::copy(sector.begin(), sector.end(), tile.begin() + s * kSector);
    }
    return tile;
}

// Partition 2k-1 a plain QD partition, 2k a packed one, of 65535 sectors each.
void LbaQdDisk(const char* path, unsigned pairs) {
    constexpr unsigned kPlainPhysical = 65536; // position 0 and 65535 sectors
    constexpr unsigned kPackedPhysical = 2 * 65536;
    LbaTable table;
    table.partitions = 2 * pairs;
    table.boot = 1;
    unsigned start = 1;
    for (unsigned p = 1; p <= 2 * pairs; p++) {
        const bool packed = p % 2 == 0;
        LbaEntry e;
        e.start = start;
        e.count = packed ? kPackedPhysical : kPlainPhysical;
        e.code = packed ? 0x83 : 0x03;
        e.flags = 0x03; // active, W
        e.drive = p;
        table.entries.push_back(e);
        start += e.count;
    }
    table.totalSectors = start;

    ImageFile file(path, start);
    file.WritePacked(0, MakeLbaTable(table)[0]);
    std::mt19937 random(1);
    const Bytes plain = Tile(random, 2048);
    const Bytes packed = Tile(random, 2048, 256);
    std::printf("total_sectors %u\n", start);
    for (unsigned p = 1; p <= 2 * pairs; p++) {
        const LbaEntry& e = table.entries[p - 1];
        const bool isPacked = p % 2 == 0;
        file.Fill(e.start, e.count, isPacked ? packed : plain);
        // What a backup reads: from Atari sector 1, one or two physical sectors each.
        const unsigned first = e.start + (isPacked ? 2 : 1);
        std::printf("partition %u %u %u\n", p, first, e.count - (first - e.start));
    }
}

// One cylinder per slot from cylinder 256.
ChsTable ImageSpaceTable(unsigned slots, unsigned heads, unsigned sectorsPerTrack) {
    ChsTable t;
    t.heads = heads;
    t.sectorsPerTrack = sectorsPerTrack;
    t.imageStart = 1;
    t.cylindersPerImage = 1;
    t.cylinders = 256 + slots;
    return t;
}

void PrintSlots(const ChsTable& t, unsigned slots) {
    std::printf("slots %u\n", slots);
    std::printf("slot_first_sector %u\n", ChsImageSector(t, 1, 1));
    std::printf("slot_sectors %u\n", ChsImageSector(t, 2, 1) - ChsImageSector(t, 1, 1));
    std::printf("info_sector %u\n", ChsInfoSector(t, 1));
}

uint64_t Sectors(const ChsTable& t) {
    return uint64_t(t.cylinders) * t.heads * t.sectorsPerTrack;
}

std::string ImageName(unsigned slot) {
    char name[16];
    std::snprintf(name, sizeof name, "img%04u", slot);
    return name;
}

// Slots 1 to slots-1 hold 1040-sector ED images named img0001..., the last slot an empty
// Image Manager table and no image info. Slots of 1055 image sectors (16 x 66).
void ImageSpaceDisk(const char* path, unsigned slots) {
    const ChsTable t = ImageSpaceTable(slots, 16, 66);
    ImageFile file(path, Sectors(t));
    file.WritePacked(0, MakeChsTable(t));
    std::mt19937 random(3);
    const Bytes image = Tile(random, 1040, 128);
    for (unsigned slot = 1; slot < slots; slot++) {
        file.Fill(ChsImageSector(t, slot, 1), 1040, image);
        file.WritePacked(ChsInfoSector(t, slot), MakeImageInfo(ImageName(slot), kInfoMarkerED));
    }
    file.WritePacked(ChsImageSector(t, slots, 1), MakeImConfig(0));
    PrintSlots(t, slots);
}

// 45888 one-cylinder slots (heads x 63 sectors): slots 1 to 45887 hold image infos of
// random names and densities and no image data; the last slot an Image Manager table of
// all of them in a random order with random categories.
void ImageManagerDisk(const char* path, unsigned heads) {
    constexpr unsigned kEntries = 45887;
    const unsigned slots = kEntries + 1;
    const ChsTable t = ImageSpaceTable(slots, heads, 63);
    ImageFile file(path, Sectors(t));
    file.WritePacked(0, MakeChsTable(t));
    std::mt19937 random(7);
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-";
    const unsigned char markers[] = {kInfoMarkerSD, kInfoMarkerDD, kInfoMarkerED};
    const unsigned char flags[] = {0x00, 0x40, 0x20}; // SD, DD, ED in the table
    std::vector<ImEntry> entries;
    for (unsigned slot = 1; slot < slots; slot++) {
        std::string name;
        for (unsigned n = 4 + random() % 21; n > 0; n--) {
            name += letters[random() % letters.size()];
        }
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (name.empty()) {
            name = "X";
        }
        const unsigned density = random() % 3;
        file.WritePacked(ChsInfoSector(t, slot), MakeImageInfo(name, markers[density]));
        const unsigned char basic = random() % 10 < 3 ? 0x10 : 0x00;
        entries.push_back({slot - 1, static_cast<unsigned char>(flags[density] | basic),
                           static_cast<unsigned char>(random() % 20)});
    }
    std::shuffle(entries.begin(), entries.end(), random);
    file.WritePacked(ChsImageSector(t, slots, 1), MakeImConfig(kEntries));
    const std::vector<Bytes> table = MakeImTable(entries);
    for (size_t k = 0; k < table.size(); k++) {
        file.WritePacked(ChsImageSector(t, slots, 4 + unsigned(k)), table[k]);
    }
    file.WritePacked(ChsInfoSector(t, slots),
                     MakeImageInfo("Velzo Image Manager Config", kInfoMarkerDD));
    PrintSlots(t, slots);
}

} // namespace

int main(int argc, char** argv) {
    const std::string kind = argc == 4 ? argv[1] : "";
    const unsigned n = argc == 4 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 0;
    if (kind == "lba-qd" && n >= 1 && n <= 7) {
        LbaQdDisk(argv[2], n);
    } else if (kind == "image-space" && n >= 2 && n <= 65536 - 256) {
        ImageSpaceDisk(argv[2], n);
    } else if (kind == "image-manager" && n >= 1 && n <= 256) {
        ImageManagerDisk(argv[2], n);
    } else {
        std::fprintf(stderr, "usage: make_fixtures lba-qd|image-space|image-manager FILE N\n");
        return 2;
    }
    return 0;
}
