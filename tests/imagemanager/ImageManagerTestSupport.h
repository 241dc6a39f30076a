#pragma once

// Disk images with an image space and Image Manager data laid out byte by byte, for the
// Image Manager unit and command-line tests.

#include "common/Density.h"
#include "common/RCPtr.h"
#include "disk/Disk.h"
#include "support/Bytes.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <cstring>
#include <string>
#include <vector>

namespace imtest {

// One head; the image space starts at cylinder 256 (table byte 6 = 1).
struct Geometry {
    unsigned sectorsPerTrack = 1;
    unsigned cylindersPerImage = 8; // with one sector per track: 7 image sectors per slot
    unsigned slots = 4;
    bool enabled = true;
};

constexpr unsigned kImageStartCylinder = 256;

// Slots big enough for 720-sector images and for a table of 45887 entries (717 sectors
// from sector 4 on): 4 x 181 - 1 = 723 image sectors per slot.
inline Geometry BigSlots(unsigned slots) {
    Geometry g;
    g.sectorsPerTrack = 4;
    g.cylindersPerImage = 181;
    g.slots = slots;
    return g;
}

// The CHS table of the geometry; its image space starts at cylinder 256 even when the
// table disables it, so that the slots have their places.
inline ChsTable TableOf(const Geometry& g, bool enabled = true) {
    ChsTable t;
    t.cylinders = kImageStartCylinder + g.slots * g.cylindersPerImage;
    t.heads = 1;
    t.sectorsPerTrack = g.sectorsPerTrack;
    t.imageStart = enabled ? kImageStartCylinder / 256 : 0;
    t.cylindersPerImage = g.cylindersPerImage;
    return t;
}

inline unsigned TotalSectors(const Geometry& g) {
    return ChsImageSector(TableOf(g), g.slots + 1, 1);
}

inline unsigned ImagePhysical(const Geometry& g, unsigned slot, unsigned sector) {
    return ChsImageSector(TableOf(g), slot, sector);
}

inline unsigned InfoPhysical(const Geometry& g, unsigned slot) {
    return ChsInfoSector(TableOf(g), slot);
}

inline Bytes MakeImageSpaceDisk(const Geometry& g) {
    return MakeDiskImage(TotalSectors(g), {MakeChsTable(TableOf(g, g.enabled))});
}

// Stores data bytes packed one per 16-bit word; the rest of the sector becomes zero.
inline void PutData(Bytes& image, unsigned physical, const Bytes& data) {
    unsigned char* p = &image[size_t(physical) * 512];
    std::memset(p, 0, 512);
    for (size_t i = 0; i < data.size() && i < 256; i++) {
        p[2 * i] = data[i];
    }
}

inline Bytes GetData(const Bytes& image, unsigned physical, unsigned n) {
    Bytes data(n);
    for (unsigned i = 0; i < n; i++) {
        data[i] = image[size_t(physical) * 512 + 2 * i];
    }
    return data;
}

inline Bytes GetSector(const Bytes& image, unsigned physical) {
    return Bytes(image.begin() + size_t(physical) * 512,
                 image.begin() + size_t(physical + 1) * 512);
}

// The image-info sector of a slot: the name in screen code, the density marker at 30.
inline Bytes MakeImageInfoData(const std::string& name, Density density) {
    return MakeImageInfo(name, density == eSD   ? kInfoMarkerSD
                               : density == eDD ? kInfoMarkerDD
                               : density == eED ? kInfoMarkerED
                                                : 0);
}

inline void PutImageInfo(Bytes& image, const Geometry& g, unsigned slot, const std::string& name,
                         Density density) {
    PutData(image, InfoPhysical(g, slot), MakeImageInfoData(name, density));
}

struct StoredEntry {
    unsigned slot0;    // slot number minus 1
    unsigned flags;    // flag byte
    unsigned category; // category number minus 1
    bool operator==(const StoredEntry& o) const {
        return slot0 == o.slot0 && flags == o.flags && category == o.category;
    }
};

inline std::ostream& operator<<(std::ostream& os, const StoredEntry& e) {
    return os << "{slot0 " << e.slot0 << ", flags " << e.flags << ", cat0 " << e.category << "}";
}

// A config block with the given count; the category fields hold the default names.
inline Bytes MakeConfig(unsigned count, unsigned char byte3 = 0x81) {
    Bytes c = MakeImConfig(count);
    c[3] = byte3;
    return c;
}

inline void PutConfig(Bytes& image, const Geometry& g, const Bytes& config) {
    PutData(image, ImagePhysical(g, g.slots, 1), config);
}

// Table sectors 4, 5, ... (or from firstSector on) of the last slot; the bytes after the
// last entry are filler.
inline void PutTable(Bytes& image, const Geometry& g, const std::vector<StoredEntry>& entries,
                     unsigned char filler = 0, unsigned firstSector = 4) {
    for (size_t first = 0; first < entries.size(); first += 64) {
        Bytes d(256, filler);
        for (size_t i = first; i < entries.size() && i < first + 64; i++) {
            unsigned char* e = &d[4 * (i - first)];
            e[0] = entries[i].slot0 & 0xFF;
            e[1] = (entries[i].slot0 >> 8) & 0xFF;
            e[2] = static_cast<unsigned char>(entries[i].flags);
            e[3] = static_cast<unsigned char>(entries[i].category);
        }
        PutData(image, ImagePhysical(g, g.slots, firstSector + unsigned(first / 64)), d);
    }
}

inline void PutImageManager(Bytes& image, const Geometry& g,
                            const std::vector<StoredEntry>& entries) {
    PutConfig(image, g, MakeConfig(unsigned(entries.size())));
    PutTable(image, g, entries);
}

// The journal that a store which cannot simply be ordered keeps in the slot (whole sectors
// from image sector `at` on) before it writes over the old catalogue stays there after the
// store: expected takes those sectors from the disk the store left. What a journal holds
// is shown by the loads of stores cut off on their way.
inline void KeepJournal(Bytes& expected, const Bytes& after, const Geometry& g, unsigned at,
                        unsigned sectors) {
    for (unsigned k = 0; k < sectors; k++) {
        const size_t offset = size_t(ImagePhysical(g, g.slots, at + k)) * 512;
        std::memcpy(&expected[offset], &after[offset], 512);
    }
}

// The table as stored: the count from the config block, the entries from sector 4 on.
inline std::vector<StoredEntry> GetStoredTable(const Bytes& image, const Geometry& g) {
    const Bytes config = GetData(image, ImagePhysical(g, g.slots, 1), 128);
    const unsigned count = config[1] | (config[2] << 8);
    std::vector<StoredEntry> entries;
    for (unsigned i = 0; i < count; i++) {
        const Bytes d = GetData(image, ImagePhysical(g, g.slots, 4 + i / 64), 256);
        const unsigned char* e = &d[4 * (i % 64)];
        entries.push_back({unsigned(e[0] | (e[1] << 8)), e[2], e[3]});
    }
    return entries;
}

// A MemoryRawDisk holding a disk image, with its Disk.
struct MemoryDisk {
    explicit MemoryDisk(const Bytes& image) : raw(new MemoryRawDisk(0)), rawPtr(raw) {
        raw->fData = image;
        disk = new Disk(rawPtr);
        disk->ReadPartitionTable();
        raw->fReads = 0;
        raw->fWrites = 0;
    }
    MemoryRawDisk* raw;
    RCPtr<RawDisk> rawPtr;
    RCPtr<Disk> disk;
};

} // namespace imtest
