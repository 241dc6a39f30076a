// The Image Manager load, listing, sorting, appending and storing from a mutated last
// image slot of a CHS disk with an image space.
//
// Input:
//   byte 0          geometry (see kGeometries)
//   bytes 1-128     config block (image sector 1 of the last slot)
//   bytes 129-130   number T of table sectors that follow, little-endian (at most 717)
//   T x 256 bytes   table sectors (image sectors 4, 5, ... of the last slot)
//   1 byte          journal flags: bit 0, a store's header and journal follow; bit 1, the
//                   header is made to name the journal and match its checksum
//   (bit 0 set)     128 bytes for image sector 2 (the header), 1 byte J (at most 64), and
//                   J x 512 bytes of whole sectors from the sector the header names (image
//                   sector 5 or later, within the slot)
//   the rest        32 data bytes per slot for the image-info sectors of slots 1, 2, ...

#include "FuzzSupport.h"

#include "common/LittleEndian.h"
#include "common/RCPtr.h"
#include "disk/Disk.h"
#include "imagemanager/ImageManager.h"
#include "imagemanager/ImageManagerLayout.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Geometry {
    unsigned cylinders, heads, sectorsPerTrack, imageStart, cylindersPerImage;
};

// 3 slots of 1055 sectors; 40 slots of 1055; 300 slots of 1007.
constexpr Geometry kGeometries[] = {
    {454, 1, 16, 1, 66},
    {256 + 40 * 66, 1, 16, 1, 66},
    {256 + 300, 16, 63, 1, 1},
};

enum {
    eConfigOffset = 1,
    eConfigSize = 128,
    eTableCountOffset = eConfigOffset + eConfigSize,
    eTableOffset = eTableCountOffset + 2,
    eTableSectorSize = 256,
    eMaxTableSectors = 717,
    eInfoChunk = 32,
    eFirstTableSector = 4,
};

std::vector<unsigned char> ChsTableSector(const Geometry& g) {
    std::vector<unsigned char> d(256, 0);
    PutLE16(&d[0], g.cylinders - 1);
    d[2] = static_cast<unsigned char>(g.heads - 1);
    d[3] = static_cast<unsigned char>(g.sectorsPerTrack);
    d[6] = static_cast<unsigned char>(g.imageStart);
    d[7] = static_cast<unsigned char>(g.cylindersPerImage);
    return d;
}

// Physical sector of image sector s (from 1) of slot i (from 1), and of its info sector.
unsigned ImageSector(const Geometry& g, unsigned i, unsigned s) {
    const unsigned perCylinder = g.heads * g.sectorsPerTrack;
    return (g.imageStart * 256 + (i - 1) * g.cylindersPerImage) * perCylinder + s - 1;
}
unsigned InfoSector(const Geometry& g, unsigned i) {
    const unsigned perCylinder = g.heads * g.sectorsPerTrack;
    return (g.imageStart * 256 + i * g.cylindersPerImage) * perCylinder - 1;
}

void CheckTable(const ImageManager& im) {
    // Every slot 1..n appears exactly once.
    const unsigned n = im.GetNumberOfEntries();
    std::vector<bool> seen(n + 1, false);
    for (unsigned p = 1; p <= n; p++) {
        const unsigned slot = im.GetEntrySlot(p);
        if (slot == 0 || slot > n || seen[slot] || !im.GetEntryCategoryName(p)) {
            std::abort();
        }
        seen[slot] = true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (SilenceStdout(), true);
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    const Geometry& g = kGeometries[data[0] % (sizeof(kGeometries) / sizeof(kGeometries[0]))];
    const unsigned slots = (g.cylinders - g.imageStart * 256) / g.cylindersPerImage;
    RCPtr<SparseRawDisk> raw(new SparseRawDisk(g.cylinders * g.heads * g.sectorsPerTrack));
    const std::vector<unsigned char> table = ChsTableSector(g);
    raw->Put(0, table.data(), table.size(), true);

    size_t pos = eConfigOffset;
    auto take = [&](size_t want) {
        const size_t have = pos < size ? (size - pos < want ? size - pos : want) : 0;
        const uint8_t* p = data + pos;
        pos += have;
        return std::make_pair(p, have);
    };
    auto config = take(eConfigSize);
    raw->Put(ImageSector(g, slots, 1), config.first, config.second, true);
    unsigned char countBytes[2] = {0, 0};
    auto count = take(2);
    std::memcpy(countBytes, count.first, count.second);
    unsigned tableSectors = GetLE16(countBytes);
    if (tableSectors > eMaxTableSectors) {
        tableSectors = eMaxTableSectors;
    }
    for (unsigned k = 0; k < tableSectors; k++) {
        auto sector = take(eTableSectorSize);
        raw->Put(ImageSector(g, slots, eFirstTableSector + k), sector.first, sector.second, true);
    }
    auto flags = take(1);
    if (flags.second == 1 && (flags.first[0] & 1)) {
        unsigned char header[ImageManagerLayout::kConfigSize] = {};
        auto given = take(sizeof header);
        std::memcpy(header, given.first, given.second);
        auto countByte = take(1);
        const unsigned count = countByte.second == 1 ? countByte.first[0] % 65 : 0;
        const unsigned slotSectors = g.cylindersPerImage * g.heads * g.sectorsPerTrack - 1;
        const unsigned start =
            5 + GetLE32(header + ImageManagerLayout::kJournalStartOffset) % (slotSectors - 4);
        std::vector<unsigned char> journal(size_t(count) * 512, 0);
        for (unsigned k = 0; k < count; k++) {
            auto sector = take(512);
            std::memcpy(&journal[size_t(k) * 512], sector.first, sector.second);
            if (start + k <= slotSectors) {
                raw->Put(ImageSector(g, slots, start + k), &journal[size_t(k) * 512], 512, false);
            }
        }
        if (flags.first[0] & 2) {
            using namespace ImageManagerLayout;
            std::memcpy(header + kJournalMagicOffset, kJournalMagic, kJournalMagicSize);
            PutLE32(header + kJournalStartOffset, start);
            PutLE32(header + kJournalLengthOffset, count);
            uint32_t hash = 2166136261u;
            for (unsigned char b : journal) {
                hash = (hash ^ b) * 16777619u;
            }
            PutLE32(header + kJournalChecksumOffset, hash);
        }
        raw->Put(ImageSector(g, slots, 2), header, sizeof header, true);
    }
    for (unsigned i = 1; i <= slots && pos < size; i++) {
        auto info = take(eInfoChunk);
        raw->Put(InfoSector(g, i), info.first, info.second, true);
    }

    RCPtr<Disk> disk(new Disk(RCPtr<RawDisk>(raw)));
    if (!disk->ReadPartitionTable()) {
        std::abort(); // the table sector above is always a valid CHS table
    }
    RCPtr<ImageManager> im(new ImageManager);
    if (!im->ReadFromDisk(disk)) {
        return 0;
    }
    CheckTable(*im);
    ListImageManager(im, disk);
    ListCategories(*im);
    const SortMode modes[] = {eSortByName, eSortByCategory, eSortByNameDescending,
                              eSortByCategoryDescending, eSortBySlot};
    for (SortMode mode : modes) {
        im->SortTable(disk, mode);
        CheckTable(*im);
    }
    const unsigned n = im->GetNumberOfEntries();
    im->AddImage(n + 2, eSD, false, 0); // refused: not consecutive
    im->AddImage(n + 1, eDD, true, 3);
    im->AddImage(1, eED, false, 20);
    im->AddImage(1, eSD, false, 21); // refused: no such category
    CheckTable(*im);
    ListImageManager(im, disk);

    // What is stored loads again with the same table.
    if (!im->WriteToDisk(disk)) {
        return 0;
    }
    RCPtr<ImageManager> again(new ImageManager);
    if (!again->ReadFromDisk(disk)) {
        std::abort();
    }
    if (again->GetNumberOfEntries() != im->GetNumberOfEntries()) {
        std::abort();
    }
    for (unsigned p = 1; p <= im->GetNumberOfEntries(); p++) {
        if (again->GetEntrySlot(p) != im->GetEntrySlot(p) ||
            again->GetEntryFlags(p) != im->GetEntryFlags(p)) {
            std::abort();
        }
    }

    // The scan over the same slots.
    RCPtr<ImageManager> scanned(new ImageManager);
    scanned->CreateEmptyTable();
    ScanImageSlots(scanned, disk);
    if (scanned->IsInitialized()) {
        CheckTable(*scanned);
    }
    return 0;
}
