/*
 * Recognises disks of the DOS 2 family and lists and reads their files. Detect checks sector size,
 * VTOC and root directory in turn, then creates the object with the variant and free count it
 * found. List descends through the directories and runs Walk along the sector chain of each file
 * to learn its size and damage; Read repeats that walk with a sink for the data. Damage becomes
 * text beside the file and the listing goes on, while a failed device read also makes List return
 * false.
 */
#include "filesystem/Dos2FileSystem.h"

#include "common/AtariLimits.h"
#include "common/LittleEndian.h"
#include "filesystem/AtariName.h"
#include "filesystem/Dos2Layout.h"

#include <cstdio>

namespace {

using namespace Dos2Layout;

// The root is depth 0, so directories down to depth 31 are read. This bounds the recursion, in
// which each level keeps a whole Directory on the stack.
constexpr unsigned kMaxDepth = 32;

// Sectors 721-1023 that the second VTOC of DOS 2.5 marks free.
unsigned CountHighFree(const unsigned char* vtoc2) {
    unsigned count = 0;
    for (unsigned s = kDos25FirstHigh; s <= kDos25LastHigh; s++) {
        if (IsFree(vtoc2, s, kVtoc2FirstSector)) {
            count++;
        }
    }
    return count;
}

// A directory of 8 sectors whose first 128 bytes each hold 8 entries.
struct Directory {
    // Each row has room for the largest sector, because ReadSector fills a whole one even though
    // only the first 128 bytes hold entries.
    unsigned char bytes[kDirectorySectors][kMaxAtariSectorSize];
    const unsigned char* Entry(unsigned index) const {
        // Index 10 is in row 10 / 8 = 1 at place 10 % 8 = 2, which is byte 32 with 16-byte
        // entries.
        return bytes[index / kEntriesPerSector] + (index % kEntriesPerSector) * eEntrySize;
    }
};

// Stops at the first sector that fails, leaving the later rows unset, so the directory must not be
// used after false.
bool ReadDirectory(AtariSectors& sectors, unsigned first, Directory& directory) {
    for (unsigned i = 0; i < kDirectorySectors; i++) {
        if (!sectors.ReadSector(first + i, directory.bytes[i])) {
            return false;
        }
    }
    return true;
}

// What a plausible DOS 2 root directory looks like: entries up to the first unused
// one carry no stray status bit and point inside the disk, and every entry after it is
// unused as well.
bool IsPlausibleRoot(const Directory& root, unsigned count, bool& myDosEntries) {
    myDosEntries = false;
    bool ended = false;
    for (unsigned i = 0; i < kDirectoryEntries; i++) {
        const unsigned char* e = root.Entry(i);
        const unsigned char status = e[eEntryStatus];
        if (ended || status == 0) {
            if (status != 0) {
                return false;
            }
            ended = true;
            continue;
        }
        // A deleted entry must have exactly the status kDeleted; the flag together with any other
        // bit rules the disk out.
        if ((status & kGarbage) || ((status & kDeleted) && status != kDeleted)) {
            return false;
        }
        if (status == kDeleted) {
            // The start sector of a deleted entry is not checked, since nothing will follow it.
            continue;
        }
        // A sector count out of range is damage of that entry alone, listed with it.
        if (GetLE16(e + eEntryStart) > count) {
            return false;
        }
        // Long links on a file in use, or a subdirectory whether locked or not, are taken as signs
        // of MyDOS. Detect uses this when the VTOC code does not settle it.
        if ((status & kInUse) ? (status & kLongLinks) != 0 : (status & ~kLocked) == kSubdirectory) {
            myDosEntries = true;
        }
    }
    return true;
}

// Formats that use fewer than three numbers ignore the rest. The text is cut at 127 characters.
std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

} // namespace

// Only a reference to the sectors is kept, so they must outlive this object.
Dos2FileSystem::Dos2FileSystem(AtariSectors& sectors, Variant variant, unsigned freeSectors)
    : fSectors(sectors), fVariant(variant), fFree(freeSectors) {}

Detection Dos2FileSystem::Detect(AtariSectors& sectors, std::unique_ptr<FileSystem>& found) {
    const unsigned size = sectors.SectorSize();
    const unsigned count = sectors.SectorCount();
    // The disk must reach the last system sector, because the VTOC and the directory are read by
    // fixed numbers below.
    if ((size != kSdSectorSize && size != kDdSectorSize) || count < kLastSystemSector) {
        return Detection::eNone;
    }
    unsigned char vtoc[kMaxAtariSectorSize];
    if (!sectors.ReadSector(kVtocSector, vtoc)) {
        return Detection::eReadError;
    }
    const unsigned code = vtoc[eVtocCode];
    // A code above kCodeDos2 is accepted only when MyDosVtocSectors gives a nonzero result for
    // this sector size and count.
    if (code < kCodeDos2 || (code > kCodeDos2 && MyDosVtocSectors(code, size, count) == 0)) {
        return Detection::eNone;
    }
    const unsigned total = GetLE16(vtoc + eVtocTotal);
    const unsigned freeSectors = GetLE16(vtoc + eVtocFree);
    if (total == 0 || freeSectors > total || total > count) {
        return Detection::eNone;
    }
    const unsigned char* bitmap = vtoc + eVtocBitmap;
    for (unsigned s = 0; s <= kLastSystemSector; s++) {
        // Sector 0, the boot sectors, the VTOC and the directory must be marked as used. A bitmap
        // that shows one of them free belongs to something else.
        if ((s <= kBootSectors || s >= kVtocSector) && IsFree(bitmap, s)) {
            return Detection::eNone;
        }
    }
    Directory root;
    if (!ReadDirectory(sectors, kRootDirectory, root)) {
        return Detection::eReadError;
    }
    bool myDosEntries;
    if (!IsPlausibleRoot(root, count, myDosEntries)) {
        return Detection::eNone;
    }
    if (code > kCodeDos2) {
        found.reset(new Dos2FileSystem(sectors, eMyDos, freeSectors));
        return Detection::eFound;
    }
    if (size == kSdSectorSize && count >= kDos25Sectors) {
        unsigned char vtoc2[kMaxAtariSectorSize];
        if (!sectors.ReadSector(kDos25Vtoc, vtoc2)) {
            return Detection::eReadError;
        }
        const unsigned highFree = GetLE16(vtoc2 + eVtoc2Free);
        // The stored count must match the bits set for sectors 721-1023, for instance 303 and 303
        // when all are free. Otherwise the sector is not taken as a second VTOC and the tests
        // below choose the variant.
        if (highFree == CountHighFree(vtoc2)) {
            found.reset(new Dos2FileSystem(sectors, eDos25, freeSectors + highFree));
            return Detection::eFound;
        }
    }
    const Variant variant = myDosEntries || total > kDos20Total ? eMyDos : eDos20;
    found.reset(new Dos2FileSystem(sectors, variant, freeSectors));
    return Detection::eFound;
}

std::string Dos2FileSystem::Kind() const {
    switch (fVariant) {
    case eDos25:
        return "Atari DOS 2.5";
    case eMyDos:
        return "MyDOS 4.5";
    case eDos20:
        break;
    }
    return fSectors.SectorSize() == kSdSectorSize ? "Atari DOS 2.0S" : "Atari DOS 2.0D";
}

bool Dos2FileSystem::List(std::vector<FsFile>& files, std::vector<std::string>& problems) {
    fReadFailed = false;
    // Indexed by sector number, hence one flag more than there are sectors. The root is marked at
    // once, so an entry that points back to it is reported as a loop.
    fDirectories.assign(fSectors.SectorCount() + 1, false);
    fDirectories[kRootDirectory] = true;
    ListDirectory(kRootDirectory, "", 0, files, problems);
    return !fReadFailed;
}

void Dos2FileSystem::ListDirectory(unsigned first, const std::string& prefix, unsigned depth,
                                   std::vector<FsFile>& files, std::vector<std::string>& problems) {
    // A prefix ends in "/", which is cut off for messages: "GAMES/" becomes "GAMES".
    const std::string where =
        prefix.empty() ? "the root directory" : prefix.substr(0, prefix.size() - 1);
    Directory directory;
    if (!ReadDirectory(fSectors, first, directory)) {
        fReadFailed = true;
        problems.push_back(where + ": cannot read sectors " +
                           Format("%u-%u", first, first + kDirectorySectors - 1));
        // Only this directory is given up; the callers go on with their remaining entries.
        return;
    }
    const unsigned count = fSectors.SectorCount();
    for (unsigned index = 0; index < kDirectoryEntries; index++) {
        const unsigned char* e = directory.Entry(index);
        const unsigned char status = e[eEntryStatus];
        if (status == 0) {
            break;
        }
        if (status & kDeleted) {
            continue;
        }
        FsFile file;
        file.path = prefix + AtariName(e + eEntryName, e + eEntryExtension);
        file.rawName = AtariNameBytes(e + eEntryName, e + eEntryExtension);
        file.first = GetLE16(e + eEntryStart);
        // The position in the directory is the file number that Walk expects in the sectors of a
        // file with short links.
        file.number = index;
        if (status & kLocked) {
            file.flags += 'L';
        }
        const bool inUse = (status & kInUse) != 0;
        if (!inUse && (status & ~kLocked) == kSubdirectory && fVariant != eDos25) {
            file.directory = true;
            file.sectors = kDirectorySectors;
            // Added before the checks, so a directory that cannot be entered still appears in the
            // listing.
            files.push_back(file);
            // All 8 sectors must lie on the disk. With 720 sectors, a start of 713 ends at 720 and
            // passes, while 714 would need sector 721.
            if (file.first == 0 || file.first + kDirectorySectors - 1 > count) {
                problems.push_back(file.path + ": directory sectors " +
                                   Format("%u-%u", file.first, file.first + 7) +
                                   " are out of range, not read");
            } else if (fDirectories[file.first]) {
                problems.push_back(file.path + ": directory loops back to sector " +
                                   Format("%u", file.first) + ", not read");
            } else if (depth + 1 >= kMaxDepth) {
                problems.push_back(file.path + ": directories nested too deep, not read");
            } else {
                // Marked before the descent and not cleared during the listing, so each start
                // sector is entered at most once and circular entries cannot recurse forever.
                fDirectories[file.first] = true;
                ListDirectory(file.first, file.path + "/", depth + 1, files, problems);
            }
            continue;
        }
        // In DOS 2.5 an entry can be a file without the kInUse bit, so this status is let through
        // the test below.
        const bool extended = fVariant == eDos25 && (status & kDos25ExtendedMask) == kDos25Extended;
        if (!inUse && !extended) {
            problems.push_back(
                where + Format(": entry %u has the unknown status $%02X, skipped", index, status));
            continue;
        }
        if (inUse && (status & kOpenForOutput)) {
            file.flags += 'O';
        }
        file.longLinks = fVariant != eDos25 && (status & kLongLinks) != 0;
        // The entry's own count is checked only after a complete walk, so that this message does
        // not replace the damage Walk found. A damaged file is listed as well.
        if (Walk(file, nullptr, file.size, file.sectors, file.damage) &&
            GetLE16(e + eEntryCount) > count) {
            file.damage = Format("the directory entry counts %u sectors, more than the disk has",
                                 GetLE16(e + eEntryCount));
        }
        files.push_back(file);
    }
}

// Relies on first, number and longLinks as List filled them in. Data handed to the sink before a
// problem turned up is not taken back.
bool Dos2FileSystem::Read(const FsFile& file, const DataSink& sink, std::string& problem) {
    uint32_t size;
    uint32_t sectors;
    return Walk(file, &sink, size, sectors, problem);
}

bool Dos2FileSystem::Walk(const FsFile& file, const DataSink* sink, uint32_t& size,
                          uint32_t& sectors, std::string& problem) {
    const unsigned count = fSectors.SectorCount();
    const unsigned sectorSize = fSectors.SectorSize();
    // The trailer at the end of a sector holds the link and the byte count, which leaves 125 of
    // 128 bytes for data.
    const unsigned dataBytes = sectorSize - kTrailerBytes;
    size = 0;
    sectors = 0;
    unsigned s = file.first;
    if (s == 0 || s > count) {
        problem = Format("first sector %u is out of range", s);
        return false;
    }
    fVisited.assign(count + 1, false);
    unsigned char buf[kMaxAtariSectorSize];
    for (;;) {
        // Each sector may occur once in a chain, so the loop ends after at most count sectors.
        if (fVisited[s]) {
            problem = Format("the sector chain loops back to sector %u", s);
            return false;
        }
        fVisited[s] = true;
        if (!fSectors.ReadSector(s, buf)) {
            fReadFailed = true;
            problem = Format("sector %u cannot be read", s);
            return false;
        }
        sectors++;
        const unsigned link = buf[sectorSize - kTrailerLink];
        const unsigned low = buf[sectorSize - kTrailerLow];
        const unsigned used = buf[sectorSize - kTrailerCount];
        unsigned next;
        if (file.longLinks) {
            // The whole link byte is the high part: $05 and $10 give sector $0510, or 1296. No
            // file number is left to check, so a chain that strays into another file is not
            // noticed here.
            next = link << 8 | low;
        } else {
            // The link byte holds the file number in its upper six bits and the high part of the
            // next sector in its lower two. $15 with low byte $20 means file 5 and sector $120, or
            // 288.
            if ((link >> kFileNumberShift) != file.number) {
                problem = Format("sector %u belongs to file number %u, not %u", s,
                                 link >> kFileNumberShift, file.number);
                return false;
            }
            next = (link & kShortLinkBits) << 8 | low;
        }
        // Checked before the sink is called, so that it is never given trailer bytes or memory
        // past the sector as data.
        if (used > dataBytes) {
            problem = Format("sector %u claims %u bytes, more than %u", s, used, dataBytes);
            return false;
        }
        // While listing there is no sink, and the walk only counts and checks.
        if (sink && !(*sink)(buf, used)) {
            problem = "writing failed";
            return false;
        }
        size += used;
        if (next == 0) {
            return true;
        }
        // Keeps next within fVisited, which is indexed with it in the next round. The data of this
        // sector has already gone to the sink.
        if (next > count) {
            problem = Format("sector %u links to sector %u, out of range", s, next);
            return false;
        }
        s = next;
    }
}
