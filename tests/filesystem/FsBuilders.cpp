/*
 * Builds small disk images in memory, with DOS 2 family or SpartaDOS structures laid down byte by
 * byte, and hands them out as sectors or as an ATR image. Each builder reserves its system sectors
 * on construction, after which AddFile and AddDirectory take free sectors through Allocate and
 * write into the shared MemorySectors. The used flags live only in the builder until Disk() turns
 * them into the on-disk bitmap and free counts, so Disk() has to come after the last addition. For
 * SpartaDOS it also writes the directory contents, which are held as records until then.
 */
#include "filesystem/FsBuilders.h"

#include <algorithm>
#include <cstring>

// Sectors count from 1. The read is counted before any check, so refused reads add to fReads too,
// and a refused read leaves buf untouched.
bool MemorySectors::ReadSector(unsigned sector, unsigned char* buf) {
    fReads++;
    if (sector == 0 || sector > fCount || sector == fFailRead) {
        return false;
    }
    std::memcpy(buf, Sector(sector), fSize);
    // On 256-byte disks the first three sectors deliver only 128 bytes of content; the upper half
    // is zeroed in the caller's buffer while the stored sector keeps its bytes.
    if (fSize == 256 && sector <= 3) {
        std::memset(buf + 128, 0, 128);
    }
    return true;
}

Bytes MemorySectors::ToAtr(bool paddedBoot) const {
    Bytes body;
    for (unsigned s = 1; s <= fCount; s++) {
        const unsigned char* at = &fData[size_t(s - 1) * fSize];
        // Without padding, boot sectors 1 to 3 of a 256-byte disk take 128 bytes each, so every
        // later sector sits 384 bytes earlier than in the padded form.
        const unsigned length = fSize == 256 && s <= 3 && !paddedBoot ? 128 : fSize;
        body.insert(body.end(), at, at + length);
    }
    Bytes atr(16 + body.size(), 0);
    std::copy(body.begin(), body.end(), atr.begin() + 16);
    atr[0] = 0x96;
    atr[1] = 0x02;
    // The header gives the length in 16-byte units, low 16 bits in bytes 2 and 3 and the next 8 in
    // byte 6. An unpadded disk of 720 sectors of 256 bytes has 183936 bytes, or 11496 units
    // (0x2CE8), stored as E8 2C.
    const size_t paragraphs = body.size() / 16;
    atr[2] = static_cast<unsigned char>(paragraphs);
    atr[3] = static_cast<unsigned char>(paragraphs >> 8);
    atr[4] = static_cast<unsigned char>(fSize);
    atr[5] = static_cast<unsigned char>(fSize >> 8);
    atr[6] = static_cast<unsigned char>(paragraphs >> 16);
    return atr;
}

// Fills exactly 11 bytes, 8 for the name and 3 for the extension, padded with spaces and without
// the dot. The split is at the first dot; longer parts are cut off.
void PutName(unsigned char* at, const std::string& name) {
    std::memset(at, ' ', 11);
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    std::memcpy(at, base.data(), base.size() < 8 ? base.size() : 8);
    if (dot != std::string::npos) {
        const std::string ext = name.substr(dot + 1);
        std::memcpy(at + 8, ext.data(), ext.size() < 3 ? ext.size() : 3);
    }
}

// Since 7 is odd, the bytes run through all 256 values before repeating. Neighbouring 125-byte
// pieces start 107 apart, so swapped sectors of a DOS 2 file show up in a comparison.
Bytes Pattern(size_t length, unsigned seed) {
    Bytes data(length);
    for (size_t i = 0; i < length; i++) {
        data[i] = static_cast<unsigned char>(i * 7 + seed);
    }
    return data;
}

// --- DOS 2 family ------------------------------------------------------------------

Dos2Builder::Dos2Builder(Kind kind, unsigned size, unsigned count)
    : fKind(kind), fDisk(size, count), fUsed(count + 1, false) {
    for (unsigned s = 0; s <= 3; s++) {
        fUsed[s] = true;
    }
    unsigned code = 2;
    if (kind == eMyDos && count > (size == 128 ? 943u : 1023u)) {
        // Rounds the bitmap up to 256-byte units: 10 header bytes plus count / 8 + 1 bitmap bytes,
        // plus 255 before dividing. With 1040 sectors of 128 bytes, (130 + 266) / 256 gives 1,
        // hence code 3 and two VTOC sectors.
        code = 2 + (count / 8 + 266) / 256;
        fVtocSectors = size == 256 ? code - 2 : 2 * (code - 2);
    }
    // The VTOC grows downwards from 360, while 361 to 368 hold the directory. Two VTOC sectors
    // thus reserve 359 to 368.
    for (unsigned s = 360 - fVtocSectors + 1; s <= 368; s++) {
        fUsed[s] = true;
    }
    if (kind != eMyDos && count >= 720) {
        fUsed[720] = true; // DOS 2 does not use it
    }
    // Short links have 10 bits for a sector number, so nothing above 1023 can be chained; 1024
    // itself holds the second VTOC.
    for (unsigned s = 1025; kind == eDos25 && s <= count; s++) {
        fUsed[s] = true;
    }
    if (kind == eDos25) {
        fUsed[1024] = true;
    }
    fDisk.Sector(360)[0] = static_cast<unsigned char>(code);
}

void Dos2Builder::MarkUsed(unsigned sector) {
    fUsed[sector] = true;
}

// Searches upwards from fNext and never goes back, so sectors marked used in advance leave gaps in
// a file's chain. There is no end check: a free sector must remain at or after fNext.
unsigned Dos2Builder::Allocate() {
    while (fUsed[fNext]) {
        fNext++;
    }
    MarkUsed(fNext);
    return fNext;
}

// Eight 16-byte entries go into each sector whatever its size, so on 256-byte disks only the first
// half is used.
unsigned char* Dos2Builder::Entry(unsigned directory, unsigned index) {
    return fDisk.Sector(directory + index / 8) + (index % 8) * 16;
}

// A zero status byte marks a free entry. The search has no limit, so the caller must leave room
// within the directory's eight sectors.
unsigned Dos2Builder::FreeEntry(unsigned directory) {
    unsigned index = 0;
    while (Entry(directory, index)[0] != 0) {
        index++;
    }
    return index;
}

unsigned Dos2Builder::AddFile(const std::string& name, const Bytes& data, unsigned directory,
                              unsigned char status) {
    const unsigned index = FreeEntry(directory);
    const unsigned size = fDisk.SectorSize();
    const unsigned perSector = size - 3;
    const bool longLinks = (status & 0x04) != 0;
    // An empty file still gets one sector, with a byte count of 0. With 128-byte sectors, 300
    // bytes need (300 + 124) / 125 = 3 sectors, the last holding 50.
    const size_t count = data.empty() ? 1 : (data.size() + perSector - 1) / perSector;
    std::vector<unsigned> sectors;
    // All sectors are taken before any is written, because each one stores the number of its
    // successor.
    for (size_t i = 0; i < count; i++) {
        sectors.push_back(Allocate());
    }
    for (size_t i = 0; i < count; i++) {
        unsigned char* s = fDisk.Sector(sectors[i]);
        const size_t from = i * perSector;
        const size_t n = data.size() - from < perSector ? data.size() - from : perSector;
        if (n > 0) {
            std::memcpy(s, &data[from], n);
        }
        const unsigned next = i + 1 < count ? sectors[i + 1] : 0;
        // Short links share this byte between the entry index (upper six bits) and the top two
        // bits of the next sector. Index 5 followed by sector 400 (0x190) gives 0x15 here and 0x90
        // in the next byte. Long links use the whole byte for the sector number and drop the
        // index.
        s[size - 3] = longLinks ? static_cast<unsigned char>(next >> 8)
                                : static_cast<unsigned char>(index << 2 | (next >> 8 & 3));
        s[size - 2] = static_cast<unsigned char>(next);
        s[size - 1] = static_cast<unsigned char>(n);
    }
    unsigned char* e = Entry(directory, index);
    e[0] = status;
    e[1] = static_cast<unsigned char>(count);
    e[2] = static_cast<unsigned char>(count >> 8);
    e[3] = static_cast<unsigned char>(sectors[0]);
    e[4] = static_cast<unsigned char>(sectors[0] >> 8);
    PutName(e + 5, name);
    return sectors[0];
}

unsigned Dos2Builder::AddDirectory(const std::string& name, unsigned directory) {
    while (true) {
        // Eight consecutive free sectors.
        unsigned first = fNext;
        while (fUsed[first]) {
            first++;
        }
        bool free = true;
        for (unsigned s = first; s < first + 8; s++) {
            free = free && !fUsed[s];
        }
        if (!free) {
            // Moves the window on by one sector. Free sectors passed over this way stay free in
            // the bitmap, but Allocate will not return to them.
            fNext = first + 1;
            continue;
        }
        for (unsigned s = first; s < first + 8; s++) {
            MarkUsed(s);
        }
        unsigned char* e = Entry(directory, FreeEntry(directory));
        e[0] = 0x10;
        e[1] = 8;
        e[3] = static_cast<unsigned char>(first);
        e[4] = static_cast<unsigned char>(first >> 8);
        PutName(e + 5, name);
        return first;
    }
}

// Follows the links on the disk itself, so it sees changes made to the sectors. longLinks must
// match bit 0x04 of the file's status. The length limit ends a looping chain, which then shows as
// more entries than the disk has sectors.
std::vector<unsigned> Dos2Builder::Chain(unsigned first, bool longLinks) {
    std::vector<unsigned> chain;
    const unsigned size = fDisk.SectorSize();
    for (unsigned s = first; s != 0 && chain.size() <= fDisk.SectorCount();) {
        chain.push_back(s);
        const unsigned char* d = fDisk.Sector(s);
        s = (longLinks ? d[size - 3] : d[size - 3] & 3) << 8 | d[size - 2];
    }
    return chain;
}

MemorySectors& Dos2Builder::Disk() {
    const unsigned size = fDisk.SectorSize();
    const unsigned count = fDisk.SectorCount();
    unsigned total;
    switch (fKind) {
    case eDos2:
        total = 707;
        break;
    case eDos25:
        total = 1010;
        break;
    default:
        total = count - 3 - fVtocSectors - 8;
        break;
    }
    // The bitmap runs over sectors 360, 359, ... from byte 10 of sector 360.
    const unsigned bitmapEnd = fKind == eMyDos ? count : (count < 720 ? count : 719);
    unsigned freeLow = 0;
    // Sets or clears every bit, so the result does not depend on an earlier call. With 128-byte
    // sectors, sector 1000 falls in byte 10 + 125 = 135, which is byte 7 of sector 359, mask 0x80.
    for (unsigned s = 0; s <= bitmapEnd; s++) {
        const unsigned byte = 10 + s / 8;
        unsigned char* at = fDisk.Sector(360 - byte / size) + byte % size;
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (s % 8));
        if (fUsed[s]) {
            *at &= static_cast<unsigned char>(~mask);
        } else {
            *at |= mask;
            freeLow++;
        }
    }
    unsigned char* vtoc = fDisk.Sector(360);
    vtoc[1] = static_cast<unsigned char>(total);
    vtoc[2] = static_cast<unsigned char>(total >> 8);
    vtoc[3] = static_cast<unsigned char>(freeLow);
    vtoc[4] = static_cast<unsigned char>(freeLow >> 8);
    if (fKind == eDos25) {
        unsigned char* vtoc2 = fDisk.Sector(1024);
        std::memset(vtoc2, 0, 128);
        unsigned freeHigh = 0;
        // This bitmap starts at sector 48, hence the 6 taken off the byte index; sector 1023 lands
        // in byte 121, just before the count. Sectors 48 to 719 repeat bits from sector 360, so
        // only those from 720 up are counted here.
        for (unsigned s = 48; s <= 1023; s++) {
            if (!fUsed[s]) {
                vtoc2[s / 8 - 6] |= static_cast<unsigned char>(0x80 >> (s % 8));
                freeHigh += s >= 720;
            }
        }
        vtoc2[122] = static_cast<unsigned char>(freeHigh);
        vtoc2[123] = static_cast<unsigned char>(freeHigh >> 8);
    }
    return fDisk;
}

// --- SpartaDOS ---------------------------------------------------------------------

SpartaBuilder::SpartaBuilder(unsigned size, unsigned count, unsigned char version)
    : fDisk(size, count), fVersion(version), fUsed(count + 1, false) {
    fBitmapFirst = size == 512 ? 2 : 4;
    // Rounds up count + 1 bits, because sector 0 has a bit too. With 128-byte sectors, 720 sectors
    // need one bitmap sector and 1040 need two.
    fBitmapCount = (count + 1 + size * 8 - 1) / (size * 8);
    for (unsigned s = 0; s < fBitmapFirst + fBitmapCount; s++) {
        fUsed[s] = true;
    }
    fNext = fBitmapFirst + fBitmapCount;
    fRootMap = Allocate();
    // Indexing alone creates the empty record list, so that Disk() writes a directory even if
    // nothing is added to it.
    fDirectories[fRootMap];
    fParents[fRootMap] = 0;
    fNames[fRootMap] = "MAIN";
}

unsigned SpartaBuilder::Allocate() {
    while (fUsed[fNext]) {
        fNext++;
    }
    fUsed[fNext] = true;
    return fNext;
}

// Writes data behind an already allocated map sector. Each map has links to the next and previous
// map in its first 4 bytes, then 2-byte sector numbers: 62 per map with 128-byte sectors, so a
// 63rd data sector starts a second map.
void SpartaBuilder::WriteChain(unsigned firstMap, const Bytes& data) {
    const unsigned size = fDisk.SectorSize();
    const unsigned perMap = size / 2 - 2;
    const size_t sectors = (data.size() + size - 1) / size;
    unsigned map = firstMap;
    unsigned previous = 0;
    // The second condition lets empty data through once, so that its map is still cleared and
    // written.
    for (size_t done = 0; done < sectors || map == firstMap;) {
        unsigned char* m = fDisk.Sector(map);
        std::memset(m, 0, size);
        m[2] = static_cast<unsigned char>(previous);
        m[3] = static_cast<unsigned char>(previous >> 8);
        for (unsigned e = 0; e < perMap && done < sectors; e++, done++) {
            const unsigned s = Allocate();
            std::memcpy(fDisk.Sector(s), &data[done * size],
                        data.size() - done * size < size ? data.size() - done * size : size);
            m[4 + 2 * e] = static_cast<unsigned char>(s);
            m[5 + 2 * e] = static_cast<unsigned char>(s >> 8);
        }
        // Leaving here before Allocate keeps an exactly full map from getting an empty successor.
        if (done >= sectors) {
            break;
        }
        const unsigned next = Allocate();
        m[0] = static_cast<unsigned char>(next);
        m[1] = static_cast<unsigned char>(next >> 8);
        previous = map;
        map = next;
    }
}

std::vector<unsigned> SpartaBuilder::Maps(unsigned firstMap) {
    std::vector<unsigned> maps;
    for (unsigned m = firstMap; m != 0 && maps.size() <= fDisk.SectorCount();) {
        maps.push_back(m);
        m = fDisk.Sector(m)[0] | fDisk.Sector(m)[1] << 8;
    }
    return maps;
}

namespace {

// The 23 bytes are status, first map sector, 3-byte length, 11-byte name and a 6-byte stamp, which
// is constant so that images come out the same on each run.
Bytes MakeRecord(unsigned char status, unsigned map, uint32_t length, const std::string& name) {
    Bytes r(23, 0);
    r[0] = status;
    r[1] = static_cast<unsigned char>(map);
    r[2] = static_cast<unsigned char>(map >> 8);
    r[3] = static_cast<unsigned char>(length);
    r[4] = static_cast<unsigned char>(length >> 8);
    r[5] = static_cast<unsigned char>(length >> 16);
    PutName(&r[6], name);
    const unsigned char stamp[6] = {2, 1, 24, 3, 4, 5};
    std::memcpy(&r[17], stamp, 6);
    return r;
}

} // namespace

// Directories are identified by their first map sector, as returned by AddDirectory; kRoot stands
// for the main one. Any other number would create a record list without parent or name, and Header
// would then throw in Disk().
unsigned SpartaBuilder::AddFile(const std::string& name, const Bytes& data, unsigned directory,
                                unsigned char status) {
    const unsigned dir = directory == kRoot ? fRootMap : directory;
    const unsigned map = Allocate();
    WriteChain(map, data);
    fDirectories[dir].push_back(MakeRecord(status, map, uint32_t(data.size()), name));
    return map;
}

unsigned SpartaBuilder::AddDirectory(const std::string& name, unsigned directory) {
    const unsigned dir = directory == kRoot ? fRootMap : directory;
    const unsigned map = Allocate();
    fDirectories[map];
    fParents[map] = dir;
    fNames[map] = name;
    // The entry in the parent gets the length of an empty directory, as SpartaDOS
    // leaves it while the directory grows.
    fDirectories[dir].push_back(MakeRecord(0x28, map, 23, name));
    return map;
}

// Index 1 is the first record added, since position 0 on disk belongs to the header, which is not
// kept here. Changes reach the image only if made before Disk(), and adding to the same directory
// can invalidate the reference.
Bytes& SpartaBuilder::Record(unsigned directory, unsigned index) {
    return fDirectories[directory == kRoot ? fRootMap : directory][index - 1];
}

// In a directory's own header the map field points to the parent, 0 for the root, and the length
// includes the header: three records give 23 * 4 = 92.
Bytes SpartaBuilder::Header(unsigned directory) const {
    const std::vector<Bytes>& records = fDirectories.at(directory);
    return MakeRecord(0x28, fParents.at(directory), uint32_t(23 * (records.size() + 1)),
                      fNames.at(directory));
}

MemorySectors& SpartaBuilder::Disk() {
    // Directories must be written before the bitmap is built, as WriteChain still allocates
    // sectors for them. Every call of Disk() allocates these anew.
    for (const auto& d : fDirectories) {
        Bytes bytes = Header(d.first);
        for (const Bytes& r : d.second) {
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        WriteChain(d.first, bytes);
    }
    const unsigned size = fDisk.SectorSize();
    const unsigned count = fDisk.SectorCount();
    unsigned freeSectors = 0;
    for (unsigned s = 0; s <= count; s++) {
        // With 128-byte sectors one bitmap sector covers 1024 sectors, so sector 1030 is in the
        // second one, byte 0, mask 0x02. Here a set bit means free, as in the DOS 2 bitmap.
        unsigned char* at = fDisk.Sector(fBitmapFirst + s / (8 * size)) + (s / 8) % size;
        if (!fUsed[s]) {
            *at |= static_cast<unsigned char>(0x80 >> (s % 8));
            freeSectors++;
        }
    }
    unsigned char* b = fDisk.Sector(1);
    const unsigned char boot[] = {
        0x00, static_cast<unsigned char>(size == 512 ? 1 : 3),       0x00, 0x30, 0x00, 0x00,
        0x4C, static_cast<unsigned char>(size == 512 ? 0x40 : 0x80), 0x30};
    std::memcpy(b, boot, sizeof boot);
    b[9] = static_cast<unsigned char>(fRootMap);
    b[10] = static_cast<unsigned char>(fRootMap >> 8);
    b[11] = static_cast<unsigned char>(count);
    b[12] = static_cast<unsigned char>(count >> 8);
    b[13] = static_cast<unsigned char>(freeSectors);
    b[14] = static_cast<unsigned char>(freeSectors >> 8);
    b[15] = static_cast<unsigned char>(fBitmapCount);
    b[16] = static_cast<unsigned char>(fBitmapFirst);
    b[17] = static_cast<unsigned char>(fBitmapFirst >> 8);
    std::memcpy(b + 22, "TESTDISK", 8);
    // The sector size is stored as a code: 0x80 for 128 bytes, 0x00 for 256 and 0x01 for 512.
    b[31] = size == 128 ? 0x80 : size == 256 ? 0x00 : 0x01;
    b[32] = fVersion;
    return fDisk;
}
