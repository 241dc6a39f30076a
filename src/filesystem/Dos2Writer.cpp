/*
 * Changes and formats disks of the DOS 2 family. Each change starts by reading the whole volume
 * again: the scan walks the directory tree and the sector chains, notes an owner for each sector
 * it meets and compares the result with the VTOC bitmap. The operation then works on that picture
 * in memory (directory bytes, chains, bitmap) and writes back the sectors it touched. The order of
 * the writes matters: sectors are marked in use before an entry points to them and freed after no
 * entry does. Formatting stands apart from the writer class and builds its sectors from nothing.
 */
#include "filesystem/Dos2Writer.h"

#include "common/LittleEndian.h"
#include "filesystem/BootCode.h"
#include "filesystem/Dos2FileSystem.h"
#include "filesystem/Dos2Layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Dos2Layout;

namespace {

// The root is depth 0, so directories at depths 0 to 31 are read; a deeper one is reported
// instead, which bounds the recursion of ScanDirectory.
constexpr unsigned kMaxDepth = 32;
constexpr unsigned kNoOwner = 0xFFFFFFFF;
// MyDOS looks for the 8 sectors of a new directory from here on.
constexpr unsigned kFirstDirectorySector = kLastSystemSector + 1;
constexpr unsigned kDos20LastSector = kDos20Sectors - 1; // the DOS 2.0 bitmap ends at 719

// The status bytes of new entries.
constexpr unsigned char kNewFile = kInUse | kCreatedByDos2;   // $42
constexpr unsigned char kNewLongFile = kNewFile | kLongLinks; // $46, MyDOS with VTOC code 3+
constexpr unsigned char kNewDirectory = kSubdirectory;        // $10
constexpr unsigned char kNewHighFile = kDos25Extended;        // $03, DOS 2.5 above sector 719

// The boot sectors of a formatted data disk: the OS loads the 3 sectors to $0700 and
// jumps to the code of NotBootableCode at $0714.
constexpr unsigned kBootLoadAddress = 0x0700;
// Bytes 0-5 are the OS boot header (PutBootHeader).
enum BootLayout {
    eBootJump = 6,
    eBootBuffers = 9,
    eBootDriveBits = 10,
    eBootLinkOffset = 17,
    eBootCode = 20
};
constexpr unsigned char kMyDosBootFlag = 'M';
constexpr unsigned char kJmp = 0x4C;
constexpr unsigned char kBootBuffers = 3;
constexpr unsigned char kDos2DriveBits = 3;
constexpr unsigned char kMyDosDriveBits = 0xFF;

// Takes numbers only. Names and paths are joined on outside, so they cannot be cut off by the
// 160-byte buffer or be taken for conversions. Unused arguments are ignored by snprintf.
std::string Format(const char* format, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// What one directory holds, as read for an operation.
struct Directory {
    unsigned first = 0;
    std::string path; // "" for the root, else "GAMES/NEW"
    // The 8 directory sectors one after the other at full sector size. Operations change an entry
    // here first, then write back the one sector that holds it.
    std::vector<unsigned char> bytes;
    // The sectors of each file entry's chain as the check found them (empty when broken).
    std::vector<unsigned> chains[kDirectoryEntries];
    // Has no initial value here; ScanDirectory fills it before anything can fail. It stays -1 for
    // files and for subdirectories that were not read.
    int children[kDirectoryEntries]; // index of a subdirectory's Directory, or -1

    // Entries fill only the first 128 bytes of a sector, whatever its size. Entry 10 on a disk of
    // 256-byte sectors is the third in the second sector: 1 * 256 + 2 * 16 = byte 288. The pointer
    // goes into bytes and lasts as long as that vector is not refilled.
    unsigned char* Entry(unsigned index, unsigned sectorSize) {
        return bytes.data() + (index / kEntriesPerSector) * sectorSize +
               (index % kEntriesPerSector) * eEntrySize;
    }
    std::string Where() const { return path.empty() ? "the root directory" : path; }
    std::string Child(const std::string& name) const {
        return path.empty() ? name : path + "/" + name;
    }
};

// Bit 7 of each character is dropped, so two entries that differ only in that bit have the same
// name for every lookup and for the check for duplicates.
AtariFileName EntryName(const unsigned char* entry) {
    AtariFileName name;
    for (unsigned i = 0; i < kNameBytes; i++) {
        name.name[i] = entry[eEntryName + i] & 0x7F;
    }
    for (unsigned i = 0; i < kExtensionBytes; i++) {
        name.extension[i] = entry[eEntryExtension + i] & 0x7F;
    }
    return name;
}

// True for $10 and, when locked, $30. Another bit set makes it something else, and on DOS 2.5 the
// bit is not taken for a directory at all.
bool IsSubdirectory(unsigned char status, Dos2FileSystem::Variant variant) {
    return variant != Dos2FileSystem::eDos25 && !(status & kInUse) &&
           (status & ~kLocked) == kSubdirectory;
}

// Does not ask for the in-use bit, because DOS 2.5 files with status $03 and directories with $10
// have it clear and still hold sectors.
bool IsLive(unsigned char status) {
    return status != 0 && !(status & kDeleted);
}

// Open must succeed before any other method is used, as it works out the limits that the rest
// relies on. The results of a scan (fDirectories, fOwner, fOwners) hold until the next scan
// replaces them. The sectors object is kept by reference and must outlive the writer.
class Dos2Writer : public VolumeWriter {
public:
    Dos2Writer(WritableSectors& sectors, Dos2FileSystem::Variant variant, const std::string& kind)
        : fSectors(sectors), fVariant(variant), fKind(kind), fSize(sectors.SectorSize()),
          fCount(sectors.SectorCount()) {}

    // Reads the VTOC and works out where the bitmap lies; false with the reason.
    bool Open(std::string& problem);

    std::string Kind() const override { return fKind; }
    NameRules Rules() const override {
        NameRules rules;
        rules.underscore = fVariant == Dos2FileSystem::eMyDos;
        return rules;
    }
    // Counts the bits of the bitmap in memory, not the count stored in the VTOC, which may
    // disagree with it.
    unsigned FreeSectors() override { return CountFree(0, fLastBit); }
    bool Check(CheckReport& report) override;
    bool Add(const VolumePath& directory, const NewFile& file, std::string& problem) override;
    bool Delete(const VolumePath& directory, const AtariFileName& name,
                std::string& problem) override;
    bool MakeDirectory(const VolumePath& directory, const AtariFileName& name,
                       std::string& problem) override;
    bool Rename(const VolumePath& directory, const AtariFileName& from, const AtariFileName& to,
                std::string& problem) override;
    bool SetLocked(const VolumePath& directory, const AtariFileName& name, bool locked,
                   std::string& problem) override;

private:
    // Reads the VTOC sectors into fVtoc (and fVtoc2).
    bool ReadVtoc();
    // Whether a file or directory may be given the sector.
    bool IsUsable(unsigned s) const;
    // With 3 VTOC sectors these are 358, 359 and 360.
    bool IsVtocSector(unsigned s) const {
        return s <= kVtocSector && s > kVtocSector - fVtocSectors;
    }
    bool IsFreeBit(unsigned s) const;
    void SetFreeBit(unsigned s, bool free);
    unsigned CountFree(unsigned from, unsigned to) const;
    // Sets the free counts from the bitmap and writes the VTOC sectors that changed, the
    // sector 360 last.
    bool WriteVtoc(std::string& problem);

    // Reads the whole volume into fDirectories and fOwner, and reports what is wrong.
    bool Scan(CheckReport& report);
    void ScanDirectory(unsigned first, const std::string& path, unsigned depth,
                       CheckReport& report);
    void ScanFile(Directory& directory, unsigned index, CheckReport& report);
    // Gives the sector to an owner; false (with the fault) when it has one already.
    bool Own(unsigned s, unsigned owner, CheckReport& report);
    unsigned NewOwner(const std::string& name);
    // Scan, refusing a damaged volume; false with the reason.
    bool Prepare(std::string& problem);
    // The directory of the path in fDirectories; -1 with the reason.
    int FindDirectory(const VolumePath& path, std::string& problem);
    // Prepare, then FindDirectory; null with the reason.
    Directory* PrepareDirectory(const VolumePath& path, std::string& problem);
    // The entry of that name; -1 when there is none.
    int FindEntry(Directory& directory, const AtariFileName& name);
    // The first entry free for a new file: never used or deleted; -1 when full.
    int FreeEntry(Directory& directory);
    bool WriteEntrySector(const Directory& directory, unsigned index, std::string& problem);
    bool WriteFailed(unsigned s, std::string& problem);
    // Sets the sectors' bits and writes the VTOC.
    bool MarkSectors(const std::vector<unsigned>& sectors, bool free, std::string& problem);
    // Finds a live entry for an operation that changes it; -1 with the reason.
    int FindExisting(Directory& directory, const AtariFileName& name, bool lockedTooOk,
                     std::string& problem);

    WritableSectors& fSectors;
    Dos2FileSystem::Variant fVariant;
    std::string fKind;
    unsigned fSize;
    // Sectors are numbered from 1, so this is also the number of the last sector.
    unsigned fCount;
    unsigned char fCode = 0;
    // Stays 1 for VTOC code 2.
    unsigned fVtocSectors = 1;
    bool fLongLinks = false;  // new files get 16-bit links
    unsigned fLastBit = 0;    // the last sector with a bit in the bitmap
    unsigned fLastUsable = 0; // the last sector a file may get
    // The VTOC sectors 360, 359, ... one after the other, as read and as changed.
    std::vector<unsigned char> fVtoc;
    // What the disk is known to hold; WriteVtoc compares with it to write only the sectors that
    // changed.
    std::vector<unsigned char> fVtocOnDisk;
    std::vector<unsigned char> fVtoc2; // DOS 2.5: sector 1024
    std::vector<unsigned char> fVtoc2OnDisk;

    // Element 0 is the root, since the scan reads it first. The vector grows during a scan, so
    // references into it do not last across ScanDirectory; afterwards they last until the next
    // scan.
    std::vector<Directory> fDirectories;
    std::vector<unsigned> fOwner; // index into fOwners per sector, kNoOwner when free
    std::vector<std::string> fOwners;
    // Set by ScanDirectory and ScanFile. It tells an unreadable volume from one that was read in
    // full but has faults.
    bool fReadFailed = false;
};

// Reads sector 360 alone first, because its code byte decides how many VTOC sectors there are;
// ReadVtoc then reads them all.
bool Dos2Writer::Open(std::string& problem) {
    fVtoc.assign(fSize, 0);
    if (!fSectors.ReadSector(kVtocSector, fVtoc.data())) {
        problem = "cannot read the VTOC";
        return false;
    }
    fCode = fVtoc[eVtocCode];
    if (fCode < kCodeDos2) {
        problem = "cannot write a volume of DOS 1";
        return false;
    }
    // A code above 2 means a longer bitmap and 16-bit links. Code 3, for example, stands for one
    // VTOC sector of 256 bytes or two of 128.
    if (fCode > kCodeDos2) {
        fVtocSectors = MyDosVtocSectors(fCode, fSize, fCount);
        fLongLinks = true;
    }
    // The first 10 bytes of sector 360 are no bitmap. One sector of 128 bytes leaves 118 * 8 = 944
    // bits, for sectors 0-943.
    const unsigned bitmapBits = (fVtocSectors * fSize - eVtocBitmap) * 8;
    switch (fVariant) {
    case Dos2FileSystem::eDos20:
        fLastBit = kDos20LastSector;
        break;
    case Dos2FileSystem::eDos25:
        fLastBit = kDos25LastHigh;
        break;
    case Dos2FileSystem::eMyDos:
        // Bits past the end of the volume mean nothing.
        fLastBit = bitmapBits - 1 < fCount ? bitmapBits - 1 : fCount;
        break;
    }
    // The bitmap and the volume need not end at the same sector, so the smaller limit counts.
    fLastUsable = fLastBit < fCount ? fLastBit : fCount;
    // One 256-byte VTOC sector has bits for sectors 0-1967, more than a 10-bit link can reach.
    // Without this limit a file could be given a sector whose number does not fit in its trailer.
    if (!fLongLinks && fLastUsable > kLastShortLinkSector) {
        fLastUsable = kLastShortLinkSector;
    }
    if (!ReadVtoc()) {
        problem = "cannot read the VTOC";
        return false;
    }
    return true;
}

// Sector 360 goes to the front of fVtoc, then 359 and so on. The sectors run downwards on the
// disk, but the bitmap in memory is one unbroken array that can be indexed by sector number. As
// each scan calls this, changes left in memory by an operation that failed are dropped.
bool Dos2Writer::ReadVtoc() {
    fVtoc.assign(size_t(fVtocSectors) * fSize, 0);
    for (unsigned i = 0; i < fVtocSectors; i++) {
        if (!fSectors.ReadSector(kVtocSector - i, fVtoc.data() + size_t(i) * fSize)) {
            return false;
        }
    }
    fVtocOnDisk = fVtoc;
    if (fVariant == Dos2FileSystem::eDos25) {
        fVtoc2.assign(fSize, 0);
        if (!fSectors.ReadSector(kDos25Vtoc, fVtoc2.data())) {
            return false;
        }
        fVtoc2OnDisk = fVtoc2;
    }
    return true;
}

// Goes by position alone, whatever the bitmap says; callers that allocate also ask IsFreeBit. The
// second VTOC of DOS 2.5 needs no test of its own, because fLastUsable ends at 1023 there.
bool Dos2Writer::IsUsable(unsigned s) const {
    if (s < kFirstDataSector || s > fLastUsable || IsVtocSector(s) ||
        (s >= kRootDirectory && s <= kLastSystemSector)) {
        return false;
    }
    return !(fVariant == Dos2FileSystem::eDos25 && s == kDos20Sectors);
}

// On DOS 2.5 the second VTOC answers for sectors 720 and up, the first for all below, including
// 48-719, which both hold. Sector 1000 is in byte (1000 - 48) / 8 = 119 of sector 1024, in the
// highest bit.
bool Dos2Writer::IsFreeBit(unsigned s) const {
    if (fVariant == Dos2FileSystem::eDos25 && s >= kDos20Sectors) {
        return IsFree(fVtoc2.data(), s, kVtoc2FirstSector);
    }
    return IsFree(fVtoc.data() + eVtocBitmap, s);
}

// On DOS 2.5 a sector from 48 to 719 is changed in both VTOCs. Sector 100 is bit $08 of byte 6 in
// the second one and of byte 12 of the bitmap in the first. The change is in memory until
// WriteVtoc is called.
void Dos2Writer::SetFreeBit(unsigned s, bool free) {
    if (fVariant == Dos2FileSystem::eDos25 && s >= kVtoc2FirstSector) {
        // The second VTOC repeats the bits of sectors 48-719.
        SetFree(fVtoc2.data(), s, free, kVtoc2FirstSector);
        // The bitmap of the first VTOC ends with sector 719; a higher one would land in the bytes
        // behind it.
        if (s >= kDos20Sectors) {
            return;
        }
    }
    SetFree(fVtoc.data() + eVtocBitmap, s, free);
}

// Both ends are included.
unsigned Dos2Writer::CountFree(unsigned from, unsigned to) const {
    unsigned count = 0;
    for (unsigned s = from; s <= to; s++) {
        if (IsFreeBit(s)) {
            count++;
        }
    }
    return count;
}

bool Dos2Writer::WriteFailed(unsigned s, std::string& problem) {
    problem = Format("writing sector %u failed", s);
    return false;
}

bool Dos2Writer::WriteVtoc(std::string& problem) {
    // DOS 2.5 keeps two counts: sectors 0-719 in the first VTOC and 720-1023 in the second. Both
    // are recounted from the bitmaps, so a stale count is put right by the next change to the
    // allocation.
    if (fVariant == Dos2FileSystem::eDos25) {
        PutLE16(fVtoc.data() + eVtocFree, CountFree(0, kDos20LastSector));
        PutLE16(fVtoc2.data() + eVtoc2Free, CountFree(kDos20Sectors, kDos25LastHigh));
        if (fVtoc2 != fVtoc2OnDisk) {
            if (!fSectors.WriteSector(kDos25Vtoc, fVtoc2.data())) {
                return WriteFailed(kDos25Vtoc, problem);
            }
            // The copy is updated only after the write has succeeded, so a sector that failed
            // still counts as changed.
            fVtoc2OnDisk = fVtoc2;
        }
    } else {
        PutLE16(fVtoc.data() + eVtocFree, CountFree(0, fLastBit));
    }
    // The sectors below 360 hold only bitmap; 360 with the counts comes last.
    for (unsigned i = fVtocSectors; i-- > 0;) {
        const size_t at = size_t(i) * fSize;
        // A file that takes a few sectors seldom touches more than one part of a long bitmap;
        // parts that are the same as on the disk are not written.
        if (std::memcmp(fVtoc.data() + at, fVtocOnDisk.data() + at, fSize) == 0) {
            continue;
        }
        if (!fSectors.WriteSector(kVtocSector - i, fVtoc.data() + at)) {
            return WriteFailed(kVtocSector - i, problem);
        }
        std::memcpy(fVtocOnDisk.data() + at, fVtoc.data() + at, fSize);
    }
    return true;
}

// All bits are changed in memory first, so the VTOC sectors are written at most once however long
// the chain is.
bool Dos2Writer::MarkSectors(const std::vector<unsigned>& sectors, bool free,
                             std::string& problem) {
    for (unsigned s : sectors) {
        SetFreeBit(s, free);
    }
    return WriteVtoc(problem);
}

unsigned Dos2Writer::NewOwner(const std::string& name) {
    fOwners.push_back(name);
    return unsigned(fOwners.size() - 1);
}

// The first owner keeps the sector; the second claim is reported as damage and changes nothing.
// fOwner is indexed without a check, so s must not be above fCount.
bool Dos2Writer::Own(unsigned s, unsigned owner, CheckReport& report) {
    if (fOwner[s] != kNoOwner) {
        const std::string first = fOwners[fOwner[s]];
        report.faults.push_back({VolumeFault::eDamage, Format("sector %u is used twice: by ", s) +
                                                           first + " and " + fOwners[owner]});
        return false;
    }
    fOwner[s] = owner;
    return true;
}

// False means that something could not be read. Faults in what was read go to the report and still
// give true, so a caller that wants to write must look at both. The fixed areas are claimed first,
// so that a file or directory running into them is reported as the second user.
bool Dos2Writer::Scan(CheckReport& report) {
    fReadFailed = false;
    fDirectories.clear();
    fOwners.clear();
    fOwner.assign(fCount + 1, kNoOwner);
    if (!ReadVtoc()) {
        report.faults.push_back({VolumeFault::eDamage, "cannot read the VTOC"});
        return false;
    }
    const unsigned boot = NewOwner("the boot sectors");
    // Sector 0 does not exist but has a bit in the bitmap. Giving it an owner lets the comparison
    // below report it when it is marked free.
    for (unsigned s = 0; s <= kBootSectors; s++) {
        Own(s, boot, report);
    }
    const unsigned vtoc = NewOwner("the VTOC");
    for (unsigned i = 0; i < fVtocSectors; i++) {
        Own(kVtocSector - i, vtoc, report);
    }
    // These two sectors belong to no entry. With owners, a chain that runs through one of them is
    // reported as using it twice.
    if (fVariant == Dos2FileSystem::eDos25) {
        Own(kDos20Sectors, NewOwner("sector 720, which DOS 2.5 leaves unused"), report);
        Own(kDos25Vtoc, NewOwner("the second VTOC"), report);
    }
    const unsigned root = NewOwner("the root directory");
    for (unsigned s = kRootDirectory; s <= kLastSystemSector; s++) {
        Own(s, root, report);
    }
    ScanDirectory(kRootDirectory, "", 0, report);

    // The bitmap against the owners.
    unsigned unownedFrom = 0;
    // Reports a run of sectors as one fault and closes it. 0 means that no run is open, which
    // works because sector 0 is never usable. With 400-402 unowned, the run opens at 400 and the
    // call with s = 403 reports "sectors 400-402".
    const auto endUnowned = [&](unsigned s) {
        if (unownedFrom == 0) {
            return;
        }
        const unsigned last = s - 1;
        report.faults.push_back(
            {VolumeFault::eLeftover,
             unownedFrom == last
                 ? Format("sector %u is marked in use, but no file or directory holds it", last)
                 : Format("sectors %u-%u are marked in use, but no file or directory holds them",
                          unownedFrom, last)});
        unownedFrom = 0;
    };
    for (unsigned s = 0; s <= fLastBit; s++) {
        const bool free = IsFreeBit(s);
        // The bitmap may reach past the end of the volume, where fOwner has no element.
        const bool owned = s <= fCount && fOwner[s] != kNoOwner;
        const bool usable = IsUsable(s);
        // Space that is lost but harms no file, so it is a leftover and not damage.
        if (usable && !free && !owned) {
            if (unownedFrom == 0) {
                unownedFrom = s;
            }
            continue;
        }
        // Any sector that does not continue the run ends it, whether or not it has a fault of its
        // own.
        endUnowned(s);
        if (!free) {
            continue;
        }
        // This is damage because the next allocation could give the sector to another file and
        // overwrite what its owner has there. The sectors of the fixed areas all have owners by
        // now, so the other case below concerns sectors above fLastUsable.
        if (owned) {
            report.faults.push_back(
                {VolumeFault::eDamage,
                 Format("sector %u of ", s) + fOwners[fOwner[s]] + " is marked free"});
        } else if (!usable) {
            report.faults.push_back(
                {VolumeFault::eDamage,
                 Format("sector %u is marked free, but the DOS cannot use it", s)});
        }
    }
    // Closes a run that goes up to the last bit.
    endUnowned(fLastBit + 1);

    // The free counts against the bitmap.
    if (fVariant == Dos2FileSystem::eDos25) {
        const unsigned low = CountFree(0, kDos20LastSector);
        const unsigned high = CountFree(kDos20Sectors, kDos25LastHigh);
        if (GetLE16(fVtoc.data() + eVtocFree) != low) {
            report.faults.push_back(
                {VolumeFault::eLeftover, Format("the VTOC counts %u free sectors, its bitmap %u",
                                                GetLE16(fVtoc.data() + eVtocFree), low)});
        }
        if (GetLE16(fVtoc2.data() + eVtoc2Free) != high) {
            report.faults.push_back({VolumeFault::eLeftover,
                                     Format("the second VTOC counts %u free sectors, its bitmap %u",
                                            GetLE16(fVtoc2.data() + eVtoc2Free), high)});
        }
        // For these sectors the first VTOC is the one that IsFreeBit reads, so the second is
        // merely compared with it. The first difference is enough for the report.
        for (unsigned s = kVtoc2FirstSector; s < kDos20Sectors; s++) {
            if (IsFree(fVtoc2.data(), s, kVtoc2FirstSector) !=
                IsFree(fVtoc.data() + eVtocBitmap, s)) {
                report.faults.push_back(
                    {VolumeFault::eLeftover,
                     Format("the second VTOC's copy of the bitmap differs from the first, from "
                            "sector %u on",
                            s)});
                break;
            }
        }
    } else {
        const unsigned free = CountFree(0, fLastBit);
        if (GetLE16(fVtoc.data() + eVtocFree) != free) {
            report.faults.push_back(
                {VolumeFault::eLeftover, Format("the VTOC counts %u free sectors, its bitmap %u",
                                                GetLE16(fVtoc.data() + eVtocFree), free)});
        }
    }
    return !fReadFailed;
}

// Adds one Directory to fDirectories, then goes through its entries and calls itself for
// subdirectories, so a parent stands before its children. The caller must have checked that the 8
// sectors from first on lie within the volume.
void Dos2Writer::ScanDirectory(unsigned first, const std::string& path, unsigned depth,
                               CheckReport& report) {
    const size_t at = fDirectories.size();
    fDirectories.emplace_back();
    {
        // The reference is kept to this block, since the entries below may cause fDirectories to
        // grow and move.
        Directory& directory = fDirectories[at];
        directory.first = first;
        directory.path = path;
        directory.bytes.assign(size_t(kDirectorySectors) * fSize, 0);
        for (int& child : directory.children) {
            child = -1;
        }
        for (unsigned i = 0; i < kDirectorySectors; i++) {
            // The directory stays in the list with what was read so far; fReadFailed makes the
            // whole scan fail, so no operation goes on to change it.
            if (!fSectors.ReadSector(first + i, directory.bytes.data() + size_t(i) * fSize)) {
                fReadFailed = true;
                report.faults.push_back(
                    {VolumeFault::eDamage,
                     directory.Where() + ": cannot read sectors " +
                         Format("%u-%u", first, first + kDirectorySectors - 1)});
                return;
            }
        }
    }
    // A status of 0 marks the end of the directory. What follows is reported and not scanned,
    // which agrees with FindEntry, where the search stops at the same place.
    bool ended = false;
    std::set<std::string> names;
    for (unsigned index = 0; index < kDirectoryEntries; index++) {
        // fDirectories grows while subdirectories are read: look the directory up each time.
        Directory& directory = fDirectories[at];
        const unsigned char* e = directory.Entry(index, fSize);
        const unsigned char status = e[eEntryStatus];
        if (ended || status == 0) {
            if (status != 0) {
                report.faults.push_back(
                    {VolumeFault::eDamage,
                     directory.Where() +
                         Format(": entry %u follows the end of the directory", index)});
            }
            ended = true;
            continue;
        }
        // A deleted entry is exactly $80. Other values with the top bit, such as $C0, are
        // reported, and FreeEntry does not reuse them.
        if (status & kDeleted) {
            if (status != kDeleted) {
                report.faults.push_back(
                    {VolumeFault::eDamage,
                     directory.Where() +
                         Format(": entry %u has the unknown status $%02X", index, status)});
            }
            continue;
        }
        const std::string name = EntryName(e).Text();
        const std::string child = directory.Child(name);
        // FindEntry returns the first match, so the second entry of the same name could never be
        // reached by name.
        if (!names.insert(name).second) {
            report.faults.push_back(
                {VolumeFault::eDamage, directory.Where() + ": " + name + " is there twice"});
        }
        if (IsSubdirectory(status, fVariant)) {
            const unsigned start = GetLE16(e + eEntryStart);
            // The last of the 8 sectors must exist too: on a volume of 720 sectors the highest
            // start is 713.
            if (start == 0 || start + kDirectorySectors - 1 > fCount) {
                report.faults.push_back(
                    {VolumeFault::eDamage,
                     child + Format(": directory sectors %u-%u are out of range", start,
                                    start + kDirectorySectors - 1)});
                continue;
            }
            const unsigned owner = NewOwner(child);
            bool owned = true;
            for (unsigned s = start; s < start + kDirectorySectors; s++) {
                // Own stands on the left of && so that it is called for all 8 sectors even after
                // one has failed; each clash is then reported.
                owned = Own(s, owner, report) && owned;
            }
            if (GetLE16(e + eEntryCount) != kDirectorySectors) {
                report.faults.push_back(
                    {VolumeFault::eDamage,
                     child + Format(": the directory entry counts %u sectors, not 8",
                                    GetLE16(e + eEntryCount))});
            }
            if (!owned) {
                continue; // a loop or a directory over other sectors: not read
            }
            // The sectors are claimed already, so a directory that is not read does not show up as
            // unowned space, though what lies below it may.
            if (depth + 1 >= kMaxDepth) {
                report.faults.push_back(
                    {VolumeFault::eDamage, child + ": directories nested too deep, not read"});
                continue;
            }
            // ScanDirectory appends its Directory at the present end of the list, so the index is
            // known before the call. It is stored through fDirectories[at] because the call may
            // move the vector.
            fDirectories[at].children[index] = int(fDirectories.size());
            ScanDirectory(start, child, depth + 1, report);
            continue;
        }
        // The mask leaves out the locked bit, so $03 and $23 both match, while the in-use and
        // deleted bits must be clear.
        const bool extended =
            fVariant == Dos2FileSystem::eDos25 && (status & kDos25ExtendedMask) == kDos25Extended;
        if (!(status & kInUse) && !extended) {
            report.faults.push_back(
                {VolumeFault::eDamage,
                 directory.Where() +
                     Format(": entry %u has the unknown status $%02X", index, status)});
            continue;
        }
        // Bit 0 is part of the normal status $03, so it means an open file only when the entry is
        // not such a one. The file is scanned all the same; otherwise its sectors would be
        // reported as held by nobody.
        if ((status & kGarbage) || (!extended && (status & kOpenForOutput))) {
            report.faults.push_back(
                {VolumeFault::eDamage,
                 child + Format((status & kGarbage) ? ": the unknown status $%02X"
                                                    : ": left open for writing (status $%02X)",
                                status)});
        }
        ScanFile(directory, index, report);
    }
}

// Follows the chain from the start sector in the entry, claims each sector and keeps the list in
// chains[index], which Delete and Add later use to free the sectors. It adds no directory, so the
// reference passed in stays valid throughout.
void Dos2Writer::ScanFile(Directory& directory, unsigned index, CheckReport& report) {
    const unsigned char* e = directory.Entry(index, fSize);
    const unsigned char status = e[eEntryStatus];
    const std::string path = directory.Child(EntryName(e).Text());
    // Each file says for itself which kind of link it has, so both kinds can stand side by side on
    // one volume.
    const bool longLinks = fVariant != Dos2FileSystem::eDos25 && (status & kLongLinks);
    const unsigned owner = NewOwner(path);
    const unsigned dataBytes = fSize - kTrailerBytes;
    std::vector<unsigned>& chain = directory.chains[index];
    std::vector<unsigned char> buf(fSize);
    bool high = false;
    unsigned s = GetLE16(e + eEntryStart);
    // An empty chain marks a broken file. The sectors claimed so far keep their owner, so they are
    // not reported as unowned as well.
    const auto damage = [&](const std::string& text) {
        report.faults.push_back({VolumeFault::eDamage, path + ": " + text});
        chain.clear();
    };
    // Each round claims a sector that had no owner or returns, so the loop ends after at most
    // fCount rounds even when the links go in circles.
    for (;;) {
        if (s == 0 || s > fCount) {
            damage(chain.empty()
                       ? Format("first sector %u is out of range", s)
                       : Format("sector %u links to sector %u, out of range", chain.back(), s));
            return;
        }
        // Tested before Own, which would otherwise report a file that shares a sector with itself.
        if (fOwner[s] == owner) {
            damage(Format("the sector chain loops back to sector %u", s));
            return;
        }
        // Own has reported the clash, so the chain is cleared here without a second fault.
        if (!Own(s, owner, report)) {
            chain.clear();
            return;
        }
        chain.push_back(s);
        if (!fSectors.ReadSector(s, buf.data())) {
            fReadFailed = true;
            damage(Format("sector %u cannot be read", s));
            return;
        }
        high = high || s >= kDos20Sectors;
        const unsigned link = buf[fSize - kTrailerLink];
        const unsigned low = buf[fSize - kTrailerLow];
        const unsigned used = buf[fSize - kTrailerCount];
        unsigned next;
        // The same trailer bytes mean different things: $16 $90 is sector $1690 = 5776 as a long
        // link, but file number 5 and sector $290 = 656 as a short one.
        if (longLinks) {
            next = link << 8 | low;
        } else {
            // The file number is the position of the entry in its directory (0-63). A mismatch
            // shows that the chain has run into sectors of another file, even where that file has
            // not been scanned yet.
            if ((link >> kFileNumberShift) != index) {
                damage(Format("sector %u belongs to file number %u, not %u", s,
                              link >> kFileNumberShift, index));
                return;
            }
            next = (link & kShortLinkBits) << 8 | low;
        }
        // At most 125 bytes in a sector of 128 and 253 in one of 256.
        if (used > dataBytes) {
            damage(Format("sector %u claims %u bytes, more than %u", s, used, dataBytes));
            return;
        }
        if (next == 0) {
            break;
        }
        s = next;
    }
    const unsigned count = GetLE16(e + eEntryCount);
    if (count != chain.size()) {
        report.faults.push_back(
            {VolumeFault::eDamage,
             path + Format(": the directory entry counts %u sectors, the file has %u", count,
                           unsigned(chain.size()))});
    }
    if (high && fVariant == Dos2FileSystem::eDos25 && (status & kInUse)) {
        report.faults.push_back(
            {VolumeFault::eDamage,
             path + Format(": uses sectors above 719 with the status $%02X, which DOS 2.0 "
                           "does not keep away from them",
                           status)});
    }
}

bool Dos2Writer::Check(CheckReport& report) {
    return Scan(report);
}

// Runs before each change, so a change builds on the disk as it is now and not on an earlier scan.
// Changing a damaged volume could free or overwrite sectors that two files share. The first damage
// found becomes the reason; a failed read is reported as damage too, so there is a reason in that
// case as well.
bool Dos2Writer::Prepare(std::string& problem) {
    CheckReport report;
    const bool read = Scan(report);
    if (!read || !report.Writable()) {
        for (const VolumeFault& fault : report.faults) {
            if (fault.kind == VolumeFault::eDamage) {
                problem = "the volume is damaged (" + fault.text + "), not changed";
                break;
            }
        }
        return false;
    }
    return true;
}

// Needs a finished scan. An empty path gives 0, the root. The message names the path up to the
// first part that fails, not the whole path asked for.
int Dos2Writer::FindDirectory(const VolumePath& path, std::string& problem) {
    int at = 0;
    VolumePath walked;
    for (const AtariFileName& name : path) {
        Directory& directory = fDirectories[size_t(at)];
        const int index = FindEntry(directory, name);
        walked.push_back(name);
        if (index < 0 ||
            !IsSubdirectory(directory.Entry(unsigned(index), fSize)[eEntryStatus], fVariant)) {
            problem = "there is no directory " + VolumePathText(walked);
            return -1;
        }
        at = directory.children[index];
        if (at < 0) {
            problem = "the directory " + VolumePathText(walked) + " cannot be read";
            return -1;
        }
    }
    return at;
}

// The pointer goes into fDirectories and is invalid after the next scan, so an operation calls
// this once and keeps the result for itself.
Directory* Dos2Writer::PrepareDirectory(const VolumePath& path, std::string& problem) {
    if (!Prepare(problem)) {
        return nullptr;
    }
    const int at = FindDirectory(path, problem);
    return at < 0 ? nullptr : &fDirectories[size_t(at)];
}

// Files and subdirectories share one set of names, and either kind is found here. The search ends
// at the first entry never used.
int Dos2Writer::FindEntry(Directory& directory, const AtariFileName& name) {
    for (unsigned index = 0; index < kDirectoryEntries; index++) {
        const unsigned char* e = directory.Entry(index, fSize);
        if (e[eEntryStatus] == 0) {
            break;
        }
        if (IsLive(e[eEntryStatus]) && EntryName(e) == name) {
            return int(index);
        }
    }
    return -1;
}

// Takes the lowest entry of either kind. As no never-used entry is skipped, the used part of the
// directory stays without gaps and the end mark moves up by one at most.
int Dos2Writer::FreeEntry(Directory& directory) {
    for (unsigned index = 0; index < kDirectoryEntries; index++) {
        const unsigned char status = directory.Entry(index, fSize)[eEntryStatus];
        if (status == 0 || status == kDeleted) {
            return int(index);
        }
    }
    return -1;
}

// Locked entries are refused unless the caller allows them, as SetLocked must in order to unlock
// one.
int Dos2Writer::FindExisting(Directory& directory, const AtariFileName& name, bool lockedTooOk,
                             std::string& problem) {
    const int index = FindEntry(directory, name);
    if (index < 0) {
        problem = "there is no " + name.Text() + " in " + directory.Where();
        return -1;
    }
    if (!lockedTooOk && (directory.Entry(unsigned(index), fSize)[eEntryStatus] & kLocked)) {
        problem = name.Text() + " is locked";
        return -1;
    }
    return index;
}

// Writes the whole sector with its 8 entries from memory: a change to entry 10 rewrites the second
// sector of the directory, entries 8-15.
bool Dos2Writer::WriteEntrySector(const Directory& directory, unsigned index,
                                  std::string& problem) {
    const unsigned i = index / kEntriesPerSector;
    if (!fSectors.WriteSector(directory.first + i, directory.bytes.data() + size_t(i) * fSize)) {
        return WriteFailed(directory.first + i, problem);
    }
    return true;
}

// A replaced file keeps its sectors until the new one is complete, so there must be room for both
// at once. When a data write fails, the old entry is still in place and the new sectors are left
// marked in use with no owner, which Scan reports as a leftover.
bool Dos2Writer::Add(const VolumePath& path, const NewFile& file, std::string& problem) {
    Directory* found = PrepareDirectory(path, problem);
    if (!found) {
        return false;
    }
    Directory& directory = *found;
    const std::string name = file.name.Text();
    int index = FindEntry(directory, file.name);
    std::vector<unsigned> replaced;
    if (index >= 0) {
        const unsigned char status = directory.Entry(unsigned(index), fSize)[eEntryStatus];
        if (IsSubdirectory(status, fVariant)) {
            problem = name + " exists as a directory";
            return false;
        }
        if (!file.replace) {
            problem = name + " exists (--replace before --add replaces it)";
            return false;
        }
        if (status & kLocked) {
            problem = name + " is locked";
            return false;
        }
        // A copy of the chain, freed at the very end. The new file takes over the same entry, so
        // its file number is the old one.
        replaced = directory.chains[index];
    } else {
        index = FreeEntry(directory);
        if (index < 0) {
            problem = directory.Where() + " is full (64 entries)";
            return false;
        }
    }
    const unsigned dataBytes = fSize - kTrailerBytes;
    const size_t length = file.data.size();
    // Rounds up: 300 bytes in sectors of 128 take (300 + 124) / 125 = 3 sectors with 125, 125 and
    // 50 bytes. An empty file still takes one sector, because an entry must point to a first
    // sector.
    const size_t needed = length == 0 ? 1 : (length + dataBytes - 1) / dataBytes;
    std::vector<unsigned> sectors;
    // Takes the lowest free sectors, which need not be next to each other but are in rising order.
    for (unsigned s = kFirstDataSector; s <= fLastUsable && sectors.size() < needed; s++) {
        if (IsUsable(s) && IsFreeBit(s)) {
            sectors.push_back(s);
        }
    }
    // Nothing has been changed up to here. The needed count is capped in the message because
    // size_t may be wider than the unsigned that Format takes.
    if (sectors.size() < needed) {
        problem =
            Format("not enough room: the file takes %u sectors, %u are free",
                   unsigned(needed < 0xFFFFFFFF ? needed : 0xFFFFFFFF), unsigned(FreeSectors()));
        return false;
    }
    bool high = false;
    for (unsigned s : sectors) {
        high = high || s >= kDos20Sectors;
    }
    // Allocation first, then the data, then the entry that makes the file visible.
    if (!MarkSectors(sectors, false, problem)) {
        return false;
    }
    std::vector<unsigned char> buf(fSize);
    for (size_t i = 0; i < sectors.size(); i++) {
        // Clears the data of the sector before, which would otherwise remain behind the end of a
        // short last sector.
        std::fill(buf.begin(), buf.end(), 0);
        const size_t from = i * dataBytes;
        const size_t used = length - from < dataBytes ? length - from : dataBytes;
        if (used > 0) {
            std::memcpy(buf.data(), file.data.data() + from, used);
        }
        // A link of 0 ends the chain.
        const unsigned next = i + 1 < sectors.size() ? sectors[i + 1] : 0;
        // With short links the first byte holds both parts: entry 12 and next sector 500 ($1F4)
        // give 12 << 2 | 1 = $31, then $F4. The index is at most 63 and the sector at most 1023
        // here, so the two do not overlap. Long links leave out the file number.
        buf[fSize - kTrailerLink] = static_cast<unsigned char>(
            fLongLinks ? next >> 8 : unsigned(index) << kFileNumberShift | next >> 8);
        buf[fSize - kTrailerLow] = static_cast<unsigned char>(next & 0xFF);
        buf[fSize - kTrailerCount] = static_cast<unsigned char>(used);
        if (!fSectors.WriteSector(sectors[i], buf.data())) {
            return WriteFailed(sectors[i], problem);
        }
    }
    unsigned char* e = directory.Entry(unsigned(index), fSize);
    // A DOS 2.5 file that stays below sector 720 gets the ordinary $42; a single sector from 720
    // on makes it $03.
    e[eEntryStatus] = fLongLinks                                   ? kNewLongFile
                      : high && fVariant == Dos2FileSystem::eDos25 ? kNewHighFile
                                                                   : kNewFile;
    PutLE16(e + eEntryCount, unsigned(sectors.size()));
    PutLE16(e + eEntryStart, sectors[0]);
    std::memcpy(e + eEntryName, file.name.name, kNameBytes);
    std::memcpy(e + eEntryExtension, file.name.extension, kExtensionBytes);
    if (!WriteEntrySector(directory, unsigned(index), problem)) {
        return false;
    }
    // The replaced file's sectors are free once no entry holds them.
    return replaced.empty() || MarkSectors(replaced, true, problem);
}

// Works for files and for empty directories; a locked entry is refused. If the VTOC cannot be
// written after the entry, the sectors stay marked in use with no owner, so space is lost but no
// file is harmed.
bool Dos2Writer::Delete(const VolumePath& path, const AtariFileName& name, std::string& problem) {
    Directory* found = PrepareDirectory(path, problem);
    const int index = found ? FindExisting(*found, name, false, problem) : -1;
    if (index < 0) {
        return false;
    }
    Directory& directory = *found;
    unsigned char* e = directory.Entry(unsigned(index), fSize);
    std::vector<unsigned> sectors = directory.chains[index];
    // A directory has no chain, so its 8 sectors are listed from its start. The child index is
    // valid because ScanDirectory reports damage in each case where it leaves -1, and Prepare has
    // refused a damaged volume.
    if (IsSubdirectory(e[eEntryStatus], fVariant)) {
        const int child = directory.children[index];
        Directory& sub = fDirectories[size_t(child)];
        // Deleted entries do not count, so a directory whose files were all deleted is empty.
        for (unsigned i = 0; i < kDirectoryEntries; i++) {
            if (IsLive(sub.Entry(i, fSize)[eEntryStatus])) {
                problem = "the directory " + name.Text() + " is not empty";
                return false;
            }
        }
        sectors.clear();
        for (unsigned s = sub.first; s < sub.first + kDirectorySectors; s++) {
            sectors.push_back(s);
        }
    }
    // The entry goes first, its sectors are freed after.
    e[eEntryStatus] = kDeleted;
    if (!WriteEntrySector(directory, unsigned(index), problem)) {
        return false;
    }
    return MarkSectors(sectors, true, problem);
}

// Follows the order of Add: the sectors are marked in use, then cleared, and last comes the entry
// in the parent that makes them a directory.
bool Dos2Writer::MakeDirectory(const VolumePath& path, const AtariFileName& name,
                               std::string& problem) {
    if (fVariant != Dos2FileSystem::eMyDos) {
        problem = fKind + " has no directories";
        return false;
    }
    Directory* found = PrepareDirectory(path, problem);
    if (!found) {
        return false;
    }
    Directory& directory = *found;
    if (FindEntry(directory, name) >= 0) {
        problem = name.Text() + " exists";
        return false;
    }
    const int index = FreeEntry(directory);
    if (index < 0) {
        problem = directory.Where() + " is full (64 entries)";
        return false;
    }
    unsigned start = 0;
    // Looks for the first 8 free sectors in a row. If 369-373 are free and 374 is taken, run is 5,
    // s moves to 374 and the loop goes on at 375; no start in between could work, as its run would
    // meet 374 too.
    for (unsigned s = kFirstDirectorySector; s + kDirectorySectors - 1 <= fLastUsable; s++) {
        unsigned run = 0;
        while (run < kDirectorySectors && IsUsable(s + run) && IsFreeBit(s + run)) {
            run++;
        }
        if (run == kDirectorySectors) {
            start = s;
            break;
        }
        s += run; // the sector after the run is taken
    }
    // 0 means that nothing was found, as the search starts well above it.
    if (start == 0) {
        problem = "not enough room: a directory takes 8 free sectors in a row from sector 369 on";
        return false;
    }
    std::vector<unsigned> sectors;
    for (unsigned s = start; s < start + kDirectorySectors; s++) {
        sectors.push_back(s);
    }
    if (!MarkSectors(sectors, false, problem)) {
        return false;
    }
    // Zeros are needed, not just tidy: a status of 0 in the first entry ends the directory,
    // whereas old data would be read as entries.
    const std::vector<unsigned char> zeros(fSize, 0);
    for (unsigned s : sectors) {
        if (!fSectors.WriteSector(s, zeros.data())) {
            return WriteFailed(s, problem);
        }
    }
    unsigned char* e = directory.Entry(unsigned(index), fSize);
    e[eEntryStatus] = kNewDirectory;
    PutLE16(e + eEntryCount, kDirectorySectors);
    PutLE16(e + eEntryStart, start);
    std::memcpy(e + eEntryName, name.name, kNameBytes);
    std::memcpy(e + eEntryExtension, name.extension, kExtensionBytes);
    return WriteEntrySector(directory, unsigned(index), problem);
}

// The entry keeps its place and its start sector, so the file numbers in the data sectors stay
// right and no data sector is written.
bool Dos2Writer::Rename(const VolumePath& path, const AtariFileName& from, const AtariFileName& to,
                        std::string& problem) {
    Directory* found = PrepareDirectory(path, problem);
    // A rename to the same name changes nothing, so it is allowed for a locked entry, which must
    // still exist.
    const int index = found ? FindExisting(*found, from, from == to, problem) : -1;
    if (index < 0) {
        return false;
    }
    Directory& directory = *found;
    if (from == to) {
        return true; // the name it has: nothing to write
    }
    if (FindEntry(directory, to) >= 0) {
        problem = to.Text() + " exists";
        return false;
    }
    unsigned char* e = directory.Entry(unsigned(index), fSize);
    std::memcpy(e + eEntryName, to.name, kNameBytes);
    std::memcpy(e + eEntryExtension, to.extension, kExtensionBytes);
    return WriteEntrySector(directory, unsigned(index), problem);
}

// Also works for directories, whose status goes from $10 to $30 and is still known as a directory
// by IsSubdirectory.
bool Dos2Writer::SetLocked(const VolumePath& path, const AtariFileName& name, bool locked,
                           std::string& problem) {
    Directory* found = PrepareDirectory(path, problem);
    const int index = found ? FindExisting(*found, name, true, problem) : -1;
    if (index < 0) {
        return false;
    }
    Directory& directory = *found;
    unsigned char* e = directory.Entry(unsigned(index), fSize);
    const unsigned char status =
        static_cast<unsigned char>(locked ? e[eEntryStatus] | kLocked : e[eEntryStatus] & ~kLocked);
    // Already in the wanted state: succeeds without a write.
    if (status == e[eEntryStatus]) {
        return true;
    }
    e[eEntryStatus] = status;
    return WriteEntrySector(directory, unsigned(index), problem);
}

// The VTOC code MyDOS gives a volume of that size.
unsigned char MyDosCode(unsigned sectorSize, unsigned count) {
    // One VTOC sector of 128 bytes has bits up to sector 943. With 256 bytes the bitmap would
    // reach further, but code 2 goes with 10-bit links, which end at 1023.
    if ((sectorSize == kSdSectorSize && count <= 943) ||
        (sectorSize == kDdSectorSize && count <= kLastShortLinkSector)) {
        return kCodeDos2;
    }
    // Adds 1 for each further 256 bytes of VTOC. The first 256 hold bits for sectors 0-1967, and
    // at count 1968 the sum reaches 2048, so the code goes from 3 to 4; the next step is at 4016.
    // The largest count, 65535, gives 35.
    return static_cast<unsigned char>(3 + ((count + 80) >> 11));
}

} // namespace

// The variant and the name of the DOS come from the reader that recognised the volume; the reader
// itself is not kept. Returns null with the reason in problem when Open fails.
std::unique_ptr<VolumeWriter> OpenDos2Writer(WritableSectors& sectors, const Dos2FileSystem& reader,
                                             std::string& problem) {
    std::unique_ptr<Dos2Writer> writer(new Dos2Writer(sectors, reader.GetVariant(), reader.Kind()));
    if (!writer->Open(problem)) {
        return nullptr;
    }
    return std::unique_ptr<VolumeWriter>(writer.release());
}

// Checks the size for the kind, builds the VTOC and boot sectors in memory and then writes them.
// Nothing is written when the size does not fit. Data sectors outside the system areas are not
// cleared, apart from sector 1024 on DOS 2.5, which becomes the second VTOC.
bool FormatDos2(WritableSectors& sectors, VolumeKind kind, std::string& problem) {
    const unsigned size = sectors.SectorSize();
    const unsigned count = sectors.SectorCount();
    const char* what = kind == VolumeKind::eDos25   ? "DOS 2.5"
                       : kind == VolumeKind::eMyDos ? "MyDOS"
                                                    : "DOS 2.0";
    if (size != kSdSectorSize && size != kDdSectorSize) {
        problem =
            std::string(what) + " takes sectors of 128 or 256 bytes, not " + Format("%u", size);
        return false;
    }
    // These values suit DOS 2.0; the other kinds change what differs.
    unsigned code = kCodeDos2;
    unsigned lastBit = kDos20LastSector;
    unsigned vtocSectors = 1;
    switch (kind) {
    case VolumeKind::eDos2:
        // Beyond sector 1023 a 128-byte volume would look like DOS 2.5 to readers.
        if (count < kDos20Sectors || (size == kSdSectorSize && count > kLastShortLinkSector)) {
            problem = Format("a DOS 2.0 volume takes 720 to 1023 sectors of 128 bytes or 720 and "
                             "more of 256 bytes, not %u",
                             count);
            if (count > kLastShortLinkSector) {
                problem += " (dos25 and mydos take more)";
            }
            return false;
        }
        break;
    case VolumeKind::eDos25:
        if (size != kSdSectorSize || count < kDos25DiskSectors) {
            problem = "a DOS 2.5 volume takes 1040 sectors of 128 bytes" +
                      Format(", not %u of %u", count, size);
            return false;
        }
        lastBit = kDos25LastHigh;
        break;
    case VolumeKind::eMyDos:
        if (count < kDos20Sectors) {
            problem = Format("a MyDOS volume takes 720 to 65535 sectors, not %u", count);
            return false;
        }
        code = MyDosCode(size, count);
        // Code 2 must be handled apart, since MyDosVtocSectors counts code - 2 pages and would
        // find none. For 1040 sectors of 128 bytes the code is 3 and the VTOC takes sectors 359
        // and 360.
        vtocSectors = code == kCodeDos2 ? 1 : MyDosVtocSectors(code, size, count);
        lastBit = count;
        break;
    case VolumeKind::eSparta:
        problem = "not a DOS 2 kind";
        return false;
    }
    std::vector<unsigned char> vtoc(size_t(vtocSectors) * size, 0);
    std::vector<unsigned char> vtoc2(size, 0);
    // Follows the same rules as Dos2Writer::IsUsable. The VTOC and the root directory are
    // neighbours and form one block: with 2 VTOC sectors it is 359-368.
    const auto isFreeAtFormat = [&](unsigned s) {
        if (s < kFirstDataSector || (s > kVtocSector - vtocSectors && s <= kLastSystemSector)) {
            return false;
        }
        return !(kind == VolumeKind::eDos25 && s == kDos20Sectors);
    };
    unsigned free = 0;
    // For DOS 2.0 this gives 720 bits less sectors 0-3 and 360-368, which is 707. For DOS 2.5 it
    // is 1024 - 4 - 9 - 1 = 1010.
    for (unsigned s = 0; s <= lastBit; s++) {
        if (!isFreeAtFormat(s)) {
            continue;
        }
        // Sectors 48-719 go into both bitmaps, those from 720 on into the second alone.
        if (kind == VolumeKind::eDos25 && s >= kVtoc2FirstSector) {
            SetFree(vtoc2.data(), s, true, kVtoc2FirstSector);
        }
        if (!(kind == VolumeKind::eDos25 && s >= kDos20Sectors)) {
            SetFree(vtoc.data() + eVtocBitmap, s, true);
        }
        free++;
    }
    vtoc[eVtocCode] = static_cast<unsigned char>(code);
    // Every sector free at the format is one for files.
    PutLE16(vtoc.data() + eVtocTotal, free);
    if (kind == VolumeKind::eDos25) {
        // Sectors 721-1023 are 303, which leaves 707 for the first VTOC, as on DOS 2.0.
        const unsigned high = kDos25LastHigh - kDos25FirstHigh + 1;
        PutLE16(vtoc.data() + eVtocFree, free - high);
        PutLE16(vtoc2.data() + eVtoc2Free, high);
    } else {
        PutLE16(vtoc.data() + eVtocFree, free);
    }

    // Built as 3 pieces of 128 bytes whatever the sector size; each is later written to the start
    // of its own sector.
    unsigned char boot[kSdSectorSize * kBootSectors] = {};
    const bool myDos = kind == VolumeKind::eMyDos;
    const unsigned bootCodeAt = kBootLoadAddress + eBootCode;
    PutBootHeader(boot, myDos ? kMyDosBootFlag : 0, kBootSectors, kBootLoadAddress,
                  bootCodeAt + kNotBootableCodeBytes - 1); // init: its RTS
    // The jump at $0706, right behind the 6-byte header, leads over the fields in between to the
    // code at $0714.
    boot[eBootJump] = kJmp;
    PutLE16(boot + eBootJump + 1, bootCodeAt);
    boot[eBootBuffers] = kBootBuffers;
    boot[eBootDriveBits] = myDos ? kMyDosDriveBits : kDos2DriveBits;
    // Where the link stands in a data sector: byte 125 or 253.
    boot[eBootLinkOffset] = static_cast<unsigned char>(size - kTrailerBytes);
    const std::vector<unsigned char> bootCode = NotBootableCode(bootCodeAt);
    std::copy(bootCode.begin(), bootCode.end(), boot + eBootCode);

    // Directory, boot sectors, extra VTOC sectors (and the second VTOC), 360 last: until
    // 360 is written the volume is not recognised as the new one.
    std::vector<unsigned char> buf(size, 0);
    for (unsigned s = kRootDirectory; s <= kLastSystemSector; s++) {
        if (!sectors.WriteSector(s, buf.data())) {
            problem = Format("writing sector %u failed", s);
            return false;
        }
    }
    for (unsigned i = 0; i < kBootSectors; i++) {
        // Leaves zeros in the second half of a 256-byte sector.
        std::fill(buf.begin(), buf.end(), 0);
        std::memcpy(buf.data(), boot + i * kSdSectorSize, kSdSectorSize);
        if (!sectors.WriteSector(i + 1, buf.data())) {
            problem = Format("writing sector %u failed", i + 1);
            return false;
        }
    }
    if (kind == VolumeKind::eDos25 && !sectors.WriteSector(kDos25Vtoc, vtoc2.data())) {
        problem = Format("writing sector %u failed", kDos25Vtoc);
        return false;
    }
    // Counts down, so that i = 0, which is sector 360, is the last write.
    for (unsigned i = vtocSectors; i-- > 0;) {
        if (!sectors.WriteSector(kVtocSector - i, vtoc.data() + size_t(i) * size)) {
            problem = Format("writing sector %u failed", kVtocSector - i);
            return false;
        }
    }
    return true;
}
