/*
 * Changes SpartaDOS volumes in place and formats new ones. Each change starts with a scan that
 * loads the volume table, the bitmap and the directory tree into a model and records an owner for
 * each sector in use; damage found there stops the change. Sectors are then allocated or freed in
 * the model, and the new contents go into a Plan, an ordered list of sector writes. Nothing is
 * written until Finish runs that plan, whose order keeps directory entries from pointing at
 * sectors that are not ready. SectorCache sits between all this and the device, while FormatSparta
 * writes to the device directly.
 */
#include "filesystem/SpartaWriter.h"

#include "common/LittleEndian.h"
#include "filesystem/BootCode.h"
#include "filesystem/FileSystem.h"
#include "filesystem/SpartaChain.h"
#include "filesystem/SpartaFileSystem.h"
#include "filesystem/SpartaLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

namespace {

using Bytes = std::vector<unsigned char>;
// Stands for "no directory" wherever an index into fDirectories is kept or returned.
constexpr size_t kNone = size_t(-1);
constexpr uint32_t kNoOwner = 0xFFFFFFFF;
// Where the search for a free sector starts after a delete, as the DOS sets it.
constexpr unsigned kDirectoryHintAfterDelete = 2;
// A fresh volume keeps the sectors below this one for directories, as SpartaDOS does.
constexpr unsigned kFirstDataHint = 32;

const char kRootName[] = "MAIN";
// Has to fill the field exactly: FormatSparta copies kVolumeNameLength bytes, without the
// terminator.
const char kVolumeName[] = "DATADISK";

// All three values are always passed; those without a conversion in the format are ignored. Text
// beyond 159 characters is cut off.
std::string Format(const char* format, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

AtariFileName RecordName(const unsigned char* record) {
    AtariFileName name;
    std::memcpy(name.name, record + eRecordName, kRecordNameLength);
    std::memcpy(name.extension, record + eRecordExtension, kRecordExtensionLength);
    return name;
}

// A directory record: status, first map, length, name, date and time.
Bytes MakeRecord(unsigned char status, unsigned map, uint32_t length, const AtariFileName& name,
                 const unsigned char date[3], const unsigned char time[3]) {
    // Serves for entries and for the header of a new directory alike. In an entry the map is the
    // first map of the file or directory, in a header that of the parent.
    Bytes r(eRecordSize, 0);
    r[eRecordStatus] = status;
    PutLE16(&r[eRecordMap], map);
    PutLE24(&r[eRecordLength], length);
    std::memcpy(&r[eRecordName], name.name, kRecordNameLength);
    std::memcpy(&r[eRecordExtension], name.extension, kRecordExtensionLength);
    std::memcpy(&r[eRecordDate], date, 3);
    std::memcpy(&r[eRecordTime], time, 3);
    return r;
}

// Rounds up: 300 bytes in sectors of 128 make 3, and 0 makes 0. The sum a + b - 1 must fit 32
// bits.
uint32_t DivideUp(uint32_t a, uint32_t b) {
    return (a + b - 1) / b;
}

// The sectors of the volume as the writer reads and writes them. Each operation reads the
// whole volume first; the sectors that holds (sector 1, the bitmap, maps and directories)
// come from the device once while the writer lives, since every write goes through it.
class SectorCache : public AtariSectors {
public:
    explicit SectorCache(WritableSectors& sectors) : fSectors(sectors) {}

    unsigned SectorSize() const override { return fSectors.SectorSize(); }
    unsigned SectorCount() const override { return fSectors.SectorCount(); }
    // A read that fails is not kept, so the next request for that sector goes to the device again.
    bool ReadSector(unsigned sector, unsigned char* buf) override {
        const auto it = fKept.find(sector);
        if (it != fKept.end()) {
            std::memcpy(buf, it->second.data(), it->second.size());
            return true;
        }
        if (!fSectors.ReadSector(sector, buf)) {
            return false;
        }
        fKept[sector].assign(buf, buf + SectorSize());
        return true;
    }
    // A sector kept is kept as written; others are read from the device when asked for.
    bool WriteSector(unsigned sector, const unsigned char* buf) {
        const auto it = fKept.find(sector);
        const bool kept = it != fKept.end();
        if (kept) {
            // The copy goes before the device is touched. If the write fails, the contents of the
            // sector are uncertain and the next read has to ask the device.
            fKept.erase(it);
        }
        if (!fSectors.WriteSector(sector, buf)) {
            return false;
        }
        if (kept) {
            Bytes& bytes = fKept[sector];
            bytes.assign(buf, buf + SectorSize());
            // The first sectors of a disk with 256-byte sectors hold just 128 bytes. Clearing the
            // rest makes the copy equal to what a read gives.
            if (SectorSize() == kDdSectorSize && sector <= kShortDdSectors) {
                std::fill(bytes.begin() + kSdSectorSize, bytes.end(), 0); // as it reads back
            }
        }
        return true;
    }

private:
    WritableSectors& fSectors;
    std::unordered_map<unsigned, Bytes> fKept;
};

// Sector writes planned in full before the first one: each Write() records the bytes the
// sector has at that moment, so a sector can be written twice in one operation (the
// bitmap when a file is replaced).
class Plan {
public:
    explicit Plan(SectorCache& sectors) : fSectors(sectors) {}

    // The plan's bytes of an existing sector, read from the disk the first time; null when
    // it cannot be read.
    unsigned char* Edit(unsigned sector) {
        // The pointer stays valid while other sectors are added, because std::map does not move
        // its elements. PlanNewRecord relies on this when it holds one map and prepares another.
        auto it = fCurrent.find(sector);
        if (it != fCurrent.end()) {
            return it->second.data();
        }
        Bytes bytes(fSectors.SectorSize(), 0);
        if (!fSectors.ReadSector(sector, bytes.data())) {
            return nullptr;
        }
        return (fCurrent[sector] = bytes).data();
    }
    // A sector whose old contents do not matter, all zeros.
    unsigned char* Fresh(unsigned sector) {
        Bytes& bytes = fCurrent[sector];
        bytes.assign(fSectors.SectorSize(), 0);
        return bytes.data();
    }
    // Copies the bytes, so an edit after this call needs another Write to reach the disk. The
    // sector must have gone through Edit or Fresh before, else at() throws.
    void Write(unsigned sector) { fWrites.emplace_back(sector, fCurrent.at(sector)); }
    // Writes in the order of the Write calls and stops at the first failure; the sectors written
    // up to then stay as they are.
    bool Run(std::string& problem) {
        for (const auto& w : fWrites) {
            if (!fSectors.WriteSector(w.first, w.second.data())) {
                problem = Format("writing sector %u failed", w.first);
                return false;
            }
        }
        return true;
    }

private:
    SectorCache& fSectors;
    // The state of each sector as the plan leaves it, which later edits build on.
    std::map<unsigned, Bytes> fCurrent;
    // What goes to the disk, in order; a sector may be in it more than once.
    std::vector<std::pair<unsigned, Bytes>> fWrites;
};

// An entry of a directory that is in use.
struct Entry {
    uint32_t offset = 0; // of its record in the directory
    unsigned char status = 0;
    unsigned map = 0;
    uint32_t length = 0;
    AtariFileName name;
    // Also kNone for files, and Rename tells the two apart by it.
    size_t child = kNone; // the directory it is, when it is one that was read
};

// One directory of the model. Directories name each other by index and not by pointer, since the
// vector that holds them grows during the scan.
struct Directory {
    unsigned map = 0;
    size_t parent = kNone;
    std::string path; // empty for the root, else "GAMES/NEW"
    SpartaChain chain;
    // May be less than chain.data.size(), which counts the unused entries at the end of the last
    // map too. The difference is the room for growth without a new map.
    size_t dataSectors = 0; // sectors the maps list
    Bytes bytes;            // the header and the records, `length` bytes
    uint32_t length = 0;    // from the header
    uint32_t end = 0;       // the first record whose status is 0, or length
    std::vector<Entry> entries;

    std::string Where() const { return path.empty() ? "the root directory" : path; }
    std::string Child(const std::string& name) const {
        return path.empty() ? name : path + "/" + name;
    }
};

// Where a new record goes, and the sectors its directory must grow by for it.
struct Slot {
    // newMap is set only together with newData. One data sector is enough, as a record of 23 bytes
    // is shorter than the smallest sector.
    uint32_t offset = 0;
    bool newData = false; // a data sector after the last one
    bool newMap = false;  // and a map for it, the last map being full
};

// The operations share one course: Prepare scans, the request is checked, sectors are taken or
// freed in memory, the writes are planned and Finish carries them out. A change given up before
// Finish leaves the disk alone, and the next scan loads fVolume and fBitmap anew.
class SpartaWriter : public VolumeWriter {
public:
    // fBoot is computed from fSize, so fSize must stay declared before it. volume must hold a
    // whole sector 1.
    SpartaWriter(WritableSectors& sectors, const unsigned char* volume)
        : fSectors(sectors), fSize(sectors.SectorSize()), fBoot(SpartaBootSectors(fSize)),
          fVersion(volume[eVolumeVersion]) {
        std::memcpy(fVolume, volume, fSize);
    }

    std::string Kind() const override {
        return fVersion == kVersionX ? "SpartaDOS X" : "SpartaDOS 2.x/3.x";
    }
    NameRules Rules() const override {
        NameRules rules;
        rules.underscore = true;
        rules.leadingDigit = true;
        return rules;
    }
    // The count in the volume table, which may differ from the bitmap; room for a change is judged
    // by fFreeBits.
    unsigned FreeSectors() override { return GetLE16(fVolume + eVolumeFree); }
    // The time stamp for new directories. A new file brings its own date and time.
    void SetClock(const unsigned char date[3], const unsigned char time[3]) override {
        std::memcpy(fDate, date, sizeof fDate);
        std::memcpy(fTime, time, sizeof fTime);
    }

    // The result tells whether the volume could be read, not whether it is in order; for that the
    // caller looks at the faults.
    bool Check(CheckReport& report) override {
        report.faults.clear();
        return Scan(report);
    }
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
    // Reads the volume into the model below and reports what is wrong.
    bool Scan(CheckReport& report);
    bool ScanGeometry(CheckReport& report);
    size_t ScanDirectory(unsigned map, size_t parent, const std::string& path, unsigned depth,
                         CheckReport& report);
    void ScanFile(const std::string& path, const Entry& entry, CheckReport& report);
    unsigned NewOwner(const std::string& name);
    // Takes the sectors of a chain for an owner; reports the first sector another owner
    // (or the same one) holds already.
    void Own(const SpartaChain& chain, unsigned owner, CheckReport& report);
    void CompareBitmap(CheckReport& report);

    // Scans and refuses a volume with damage; then finds the directory.
    bool Prepare(const VolumePath& path, size_t& directory, std::string& problem);
    // Prepares the change of an entry: null with the reason when it is not there, or when
    // it is protected and the change needs it unprotected.
    const Entry* PrepareEntry(const VolumePath& path, const AtariFileName& name, bool unprotected,
                              size_t& directory, std::string& problem);
    Entry* Find(size_t directory, const AtariFileName& name);
    bool FindSlot(size_t directory, Slot& slot, std::string& problem) const;

    // Sector 10 is in byte 1 with mask 0x20, the third bit from the top.
    bool IsFree(unsigned s) const { return (fBitmap[s / 8] & BitmapMask(s)) != 0; }
    void SetFree(unsigned s, bool free);
    // The next free sector from the hint at that offset of sector 1, which then names it.
    unsigned Allocate(unsigned hint);
    // Allocates the maps and data sectors of a file of `data` sectors, each map before the
    // data sectors it lists.
    void AllocateChain(size_t data, std::vector<unsigned>& maps, std::vector<unsigned>& sectors);
    void FreeChain(const SpartaChain& chain);
    // Plans the writes of sector 1 and of the bitmap sectors that changed; sector 1 first
    // when sectors were taken (its free count then never promises sectors the bitmap does
    // not have), last when they were freed.
    void PlanAllocation(Plan& plan, bool freed);
    // Plans the writes of a new file's data sectors and of its maps (the last one first).
    void PlanChain(Plan& plan, const Bytes& data, const std::vector<unsigned>& maps,
                   const std::vector<unsigned>& sectors);
    // Plans writing the bytes at an offset of a directory (inside its sectors, or in the
    // sector `grown` that the directory grows by), the sector with the last of them
    // first; false when a sector cannot be read. `written` receives the sectors in order
    // of their writes.
    bool PlanDirectoryBytes(Plan& plan, const Directory& directory, uint32_t offset,
                            const unsigned char* bytes, size_t length, unsigned grown,
                            std::vector<unsigned>& written);
    // Plans a new record in the slot: the directory's new sectors and the map linking
    // them, the record (its status byte last), then the header's new length.
    bool PlanNewRecord(Plan& plan, size_t directory, const Slot& slot, const Bytes& record,
                       unsigned newData, unsigned newMap, std::string& problem);
    // Plans the change of a record that is there already.
    bool PlanRecordChange(Plan& plan, size_t directory, uint32_t offset, const Bytes& record,
                          std::string& problem);
    bool Finish(Plan& plan, std::string& problem);

    SectorCache fSectors;
    const unsigned fSize;
    const unsigned fBoot;
    const unsigned fVersion;
    unsigned char fDate[3] = {0, 0, 0};
    unsigned char fTime[3] = {0, 0, 0};

    // The model of the last scan.
    unsigned fCount = 0; // sectors of the volume
    unsigned char fVolume[kMaxAtariSectorSize] = {};
    unsigned fBitmapFirst = 0;
    unsigned fBitmapCount = 0;
    Bytes fBitmap;
    // Lets PlanAllocation write just the bitmap sectors that differ, twice in one operation if
    // needed.
    std::vector<bool> fBitmapChanged; // per bitmap sector, since the plan began
    unsigned fFreeBits = 0;           // free sectors in the bitmap
    bool fFreed = false;
    // Has a meaning only while fFreed is set.
    unsigned fLowestFreed = 0;
    std::vector<Directory> fDirectories;
    // First maps of the directories reached so far; an entry that names one of them again is a
    // loop.
    std::set<unsigned> fDirectoryMaps;
    // For each sector of the disk an index into fOwners, or kNoOwner.
    std::vector<uint32_t> fOwner;
    std::vector<std::string> fOwners;
    std::vector<bool> fReported; // per owner: a shared sector was reported
    bool fReadFailed = false;
};

// fOwners and fReported grow together, so that one number serves both.
unsigned SpartaWriter::NewOwner(const std::string& name) {
    fOwners.push_back(name);
    fReported.push_back(false);
    return unsigned(fOwners.size() - 1);
}

// Expects fOwner to cover the whole disk, because a chain is bounded by the disk and may list
// sectors behind the end of a smaller volume.
void SpartaWriter::Own(const SpartaChain& chain, unsigned owner, CheckReport& report) {
    const auto own = [&](unsigned s) {
        // The maps stay on the disk; the volume may end before it.
        uint32_t& holder = fOwner[s];
        if (holder == kNoOwner && s <= fCount) {
            holder = owner;
            return;
        }
        // One fault per owner is enough. Two files with the same chain would otherwise give a line
        // for every sector of it.
        if (fReported[owner]) {
            return;
        }
        fReported[owner] = true;
        if (s > fCount) {
            report.faults.push_back(
                {VolumeFault::eDamage, fOwners[owner] + Format(" uses sector %u, past the end of "
                                                               "the volume",
                                                               s)});
            return;
        }
        report.faults.push_back(
            {VolumeFault::eDamage, holder == owner
                                       ? Format("sector %u is used twice by ", s) + fOwners[owner]
                                       : Format("sector %u is used twice: by ", s) +
                                             fOwners[holder] + " and " + fOwners[owner]});
    };
    for (unsigned s : chain.maps) {
        own(s);
    }
    for (unsigned s : chain.data) {
        if (s != 0) {
            own(s);
        }
    }
}

// Checks the numbers that the rest of the scan uses as indices and bounds. The first fault found
// is the one reported, and false tells Scan to go no further.
bool SpartaWriter::ScanGeometry(CheckReport& report) {
    const unsigned disk = fSectors.SectorCount();
    const unsigned total = GetLE16(fVolume + eVolumeTotal);
    // The smaller of the two, so that a table claiming too much does not lead past the disk.
    fCount = std::min(total, disk);
    fBitmapFirst = GetLE16(fVolume + eVolumeBitmapFirst);
    fBitmapCount = fVolume[eVolumeBitmapCount];
    const unsigned root = GetLE16(fVolume + eVolumeRootMap);
    std::string fault;
    if (total > disk || total <= fBoot) {
        fault = Format("the volume table gives %u sectors, the disk has %u", total, disk);
    } else if (fBitmapFirst <= fBoot || fBitmapFirst + fBitmapCount - 1 > fCount ||
               fBitmapCount < SpartaBitmapSectors(fCount, fSize)) {
        // A volume of 1040 sectors of 128 bytes needs 1040 / 1024 + 1 = 2 bitmap sectors. With
        // just one, looking up the last sectors would go past the end of fBitmap.
        fault = (fBitmapCount == 1 ? Format("the bitmap in sector %u", fBitmapFirst)
                                   : Format("the bitmap in sectors %u-%u", fBitmapFirst,
                                            fBitmapFirst + fBitmapCount - 1)) +
                Format(" does not fit the volume of %u sectors", fCount);
    } else if (root <= fBoot || root > fCount) {
        fault = Format("the root directory's map %u is out of range", root);
    }
    if (!fault.empty()) {
        report.faults.push_back({VolumeFault::eDamage, fault});
        return false;
    }
    return true;
}

// The order matters: the table gives the place of the bitmap, the boot and bitmap sectors get
// their owners before any chain, and the bitmap is compared last, when all owners are known. False
// means that something could not be read; damage alone still gives true.
bool SpartaWriter::Scan(CheckReport& report) {
    fReadFailed = false;
    fDirectories.clear();
    fDirectoryMaps.clear();
    fOwners.clear();
    fReported.clear();
    std::memset(fVolume, 0, sizeof fVolume);
    if (!fSectors.ReadSector(1, fVolume)) {
        report.faults.push_back({VolumeFault::eDamage, "cannot read sector 1"});
        return false;
    }
    if (!ScanGeometry(report)) {
        // Sector 1 was read, so this is no read failure; the fault is in the report.
        return true;
    }
    fBitmap.assign(size_t(fBitmapCount) * fSize, 0);
    for (unsigned i = 0; i < fBitmapCount; i++) {
        if (!fSectors.ReadSector(fBitmapFirst + i, &fBitmap[size_t(i) * fSize])) {
            report.faults.push_back(
                {VolumeFault::eDamage, Format("cannot read bitmap sector %u", fBitmapFirst + i)});
            return false;
        }
    }
    fBitmapChanged.assign(fBitmapCount, false);
    // Sized by the disk and not by the volume, for Own to look up every sector that a chain can
    // list.
    fOwner.assign(fSectors.SectorCount() + 1, kNoOwner);
    const unsigned boot = NewOwner("the boot sectors");
    for (unsigned s = 1; s <= fBoot; s++) {
        fOwner[s] = boot;
    }
    const unsigned bitmap = NewOwner("the bitmap");
    for (unsigned i = 0; i < fBitmapCount; i++) {
        uint32_t& holder = fOwner[fBitmapFirst + i];
        if (holder == kNoOwner) {
            holder = bitmap;
        }
    }
    ScanDirectory(GetLE16(fVolume + eVolumeRootMap), kNone, "", 0, report);
    CompareBitmap(report);
    return !fReadFailed;
}

// Checks one directory, adds it to the model and goes on to its entries. Returns its index, or
// kNone when its records cannot be used; faults that leave them usable are reported and the scan
// continues.
size_t SpartaWriter::ScanDirectory(unsigned map, size_t parent, const std::string& path,
                                   unsigned depth, CheckReport& report) {
    Directory d;
    d.map = map;
    d.parent = parent;
    d.path = path;
    const std::string where = d.Where();
    const auto damage = [&](const std::string& text) {
        report.faults.push_back({VolumeFault::eDamage, where + ": " + text});
    };
    std::string problem;
    if (!WalkSpartaChain(fSectors, map, d.chain, problem)) {
        fReadFailed = fReadFailed || d.chain.readFailed;
        damage(problem);
        return kNone;
    }
    // Recorded before the entries are followed, so that a descendant naming this map is seen as a
    // loop.
    fDirectoryMaps.insert(map);
    Own(d.chain, NewOwner(path.empty() ? where : "the directory " + path), report);
    d.dataSectors = d.chain.Used();
    if (d.dataSectors == 0) {
        damage("its maps list no sector");
        return kNone;
    }
    // Holes are fine in a file but not here: PlanDirectoryBytes takes the sector for a record
    // straight from this list, and 0 is no sector to write.
    if (std::find(d.chain.data.begin(), d.chain.data.begin() + long(d.dataSectors), 0u) !=
        d.chain.data.begin() + long(d.dataSectors)) {
        damage("its maps have a hole");
        return kNone;
    }
    Bytes sector(fSize);
    if (!fSectors.ReadSector(d.chain.data[0], sector.data())) {
        fReadFailed = true;
        damage(Format("sector %u cannot be read", d.chain.data[0]));
        return kNone;
    }
    // The directory's own header gives the length. The one in the parent's entry is not used,
    // since it is not updated when the directory grows.
    d.length = GetLE24(&sector[eRecordLength]);
    // 46 is a header and one record; 50 would cut a record short.
    if (d.length < eRecordSize || d.length % eRecordSize != 0) {
        damage(Format("its length %u is not a whole number of entries", d.length));
        return kNone;
    }
    // The header comes on top of the entries, so the limit is 1424 * 23 = 32752 bytes.
    if (d.length > uint32_t(kMaxDirectoryEntries + 1) * eRecordSize) {
        damage(Format("its length %u is more than %u entries", d.length, kMaxDirectoryEntries));
        return kNone;
    }
    if (d.length > d.dataSectors * fSize) {
        damage(Format("its length %u is past the sectors of its maps", d.length));
        return kNone;
    }
    // The root has no parent to compare with. A mismatch is reported, but the records are still
    // read.
    if (parent != kNone && GetLE16(&sector[eRecordMap]) != fDirectories[parent].map) {
        damage(Format("its header names sector map %u as its parent, not %u",
                      GetLE16(&sector[eRecordMap]), fDirectories[parent].map));
    }
    d.bytes.assign(sector.begin(), sector.end());
    // Starts at 1, as the first sector is there already. A length of 299 on 128-byte sectors reads
    // 3 sectors, 384 bytes, and the resize below cuts them to 299.
    for (size_t i = 1; i < DivideUp(d.length, fSize); i++) {
        if (!fSectors.ReadSector(d.chain.data[i], sector.data())) {
            fReadFailed = true;
            damage(Format("sector %u cannot be read", d.chain.data[i]));
            return kNone;
        }
        d.bytes.insert(d.bytes.end(), sector.begin(), sector.end());
    }
    d.bytes.resize(d.length);
    d.end = d.length;
    for (uint32_t at = eRecordSize; at < d.length; at += eRecordSize) {
        const unsigned char* r = &d.bytes[at];
        const unsigned char status = r[eRecordStatus];
        if (status == 0) {
            d.end = at;
            break;
        }
        // A deleted record: skipped here and offered again by FindSlot.
        if (!(status & kInUse)) {
            continue;
        }
        Entry e;
        e.offset = at;
        e.status = status;
        e.map = GetLE16(r + eRecordMap);
        e.length = GetLE24(r + eRecordLength);
        e.name = RecordName(r);
        if (status & kDeleted) {
            damage(e.name.Text() + " is marked both in use and deleted");
            continue;
        }
        // Find returns the first match, so a second entry of the same name could not be reached by
        // a change.
        for (const Entry& other : d.entries) {
            if (other.name == e.name) {
                damage(e.name.Text() + " is there twice");
            }
        }
        d.entries.push_back(e);
    }
    // A new record may go to the end mark and overwrite it. Anything left behind the mark would
    // then turn into entries, so the rest must be zeros.
    for (uint32_t at = d.end; at < d.length; at++) {
        if (d.bytes[at] != 0) {
            damage(Format("entries follow its end at byte %u", d.end));
            break;
        }
    }
    // Added before its entries are followed, because a child looks up the map of its parent in
    // fDirectories.
    const size_t index = fDirectories.size();
    fDirectories.push_back(d);
    for (size_t i = 0; i < fDirectories[index].entries.size(); i++) {
        // A copy, since the recursion below adds directories and may move this one in memory.
        const Entry e = fDirectories[index].entries[i];
        const std::string child = fDirectories[index].Child(e.name.Text());
        if (!(e.status & kSubdirectory)) {
            ScanFile(child, e, report);
        } else if (fDirectoryMaps.count(e.map)) {
            report.faults.push_back(
                {VolumeFault::eDamage,
                 child + Format(": the directory loops back to sector map %u", e.map)});
        } else if (depth + 1 >= kMaxDirectoryDepth) {
            report.faults.push_back(
                {VolumeFault::eDamage, child + ": directories nested too deep"});
        } else {
            // Kept in a variable first: before C++17 the left side of a single assignment could be
            // evaluated ahead of the call, which may move the vector.
            const size_t c = ScanDirectory(e.map, index, child, depth + 1, report);
            fDirectories[index].entries[i].child = c;
        }
    }
    return index;
}

void SpartaWriter::ScanFile(const std::string& path, const Entry& entry, CheckReport& report) {
    SpartaChain chain;
    std::string problem;
    if (!WalkSpartaChain(fSectors, entry.map, chain, problem)) {
        fReadFailed = fReadFailed || chain.readFailed;
        report.faults.push_back({VolumeFault::eDamage, path + ": " + problem});
        return;
    }
    Own(chain, NewOwner(path), report);
    // Used() counts up to the last listed sector, holes before it included. A length of 300 on
    // 128-byte sectors needs that count to be at least 3.
    if (DivideUp(entry.length, fSize) > chain.Used()) {
        report.faults.push_back(
            {VolumeFault::eDamage,
             path + Format(": its length %u is past the sectors of its maps", entry.length)});
    }
}

// Compares the bitmap with the owners in one pass and joins neighbouring sectors into ranges.
// Sectors in use without an owner only waste room and count as leftovers, which do not stop a
// change. Held sectors marked free are damage, because Allocate would hand them out.
void SpartaWriter::CompareBitmap(CheckReport& report) {
    const auto range = [](unsigned from, unsigned to, const char* one, const char* more) {
        return from == to ? Format("sector %u", from) + one
                          : Format("sectors %u-%u", from, to) + more;
    };
    if (IsFree(0)) {
        report.faults.push_back({VolumeFault::eDamage, "sector 0 is marked free"});
    }
    fFreeBits = 0;
    unsigned unownedFrom = 0; // a run of sectors marked in use that nothing holds
    unsigned freeFrom = 0;    // a run of sectors of one owner marked free
    uint32_t freeOwner = kNoOwner;
    // Runs one step past the last sector, where nothing counts as free or held, so that a range
    // still open at the end is reported. If nothing holds sectors 40 to 42, the report comes at
    // 43.
    for (unsigned s = 1; s <= fCount + 1; s++) {
        const bool inside = s <= fCount;
        const bool free = inside && IsFree(s);
        const uint32_t owner = inside ? fOwner[s] : kNoOwner;
        fFreeBits += free ? 1 : 0;
        // The DOS itself leaves the last sector marked in use.
        const bool unowned = inside && !free && owner == kNoOwner && s > fBoot && s < fCount;
        // 0 means that no range is open, which works because the loop starts at 1.
        if (unownedFrom != 0 && !unowned) {
            report.faults.push_back(
                {VolumeFault::eLeftover, range(unownedFrom, s - 1, " is", " are") +
                                             " marked in use, but no file or directory holds " +
                                             (unownedFrom == s - 1 ? "it" : "them")});
            unownedFrom = 0;
        } else if (unownedFrom == 0 && unowned) {
            unownedFrom = s;
        }
        const bool held = free && owner != kNoOwner;
        if (freeFrom != 0 && (!held || owner != freeOwner)) {
            report.faults.push_back(
                {VolumeFault::eDamage, range(freeFrom, s - 1, " of ", " of ") + fOwners[freeOwner] +
                                           (freeFrom == s - 1 ? " is" : " are") + " marked free"});
            freeFrom = 0;
        }
        // Not an else of the test above: where one owner's range ends, the next owner's may begin
        // at the same sector.
        if (freeFrom == 0 && held) {
            freeFrom = s;
            freeOwner = owner;
        }
    }
    // The last bitmap sector usually has more bits than the volume has sectors. One fault stands
    // for all of them.
    for (size_t s = size_t(fCount) + 1; s < fBitmap.size() * 8; s++) {
        if (IsFree(unsigned(s))) {
            report.faults.push_back(
                {VolumeFault::eDamage,
                 Format("the bitmap marks sector %u free, past the end of the volume",
                        unsigned(s))});
            break;
        }
    }
    // Just a leftover, since PlanAllocation writes the count of the bitmap with the next change.
    const unsigned counted = GetLE16(fVolume + eVolumeFree);
    if (counted != fFreeBits) {
        report.faults.push_back(
            {VolumeFault::eLeftover,
             Format("the volume table counts %u free sectors, its bitmap %u", counted, fFreeBits)});
    }
}

// Has to come first in every change: it renews the model that the other methods work on and resets
// what FreeChain gathers. An empty path means the root.
bool SpartaWriter::Prepare(const VolumePath& path, size_t& directory, std::string& problem) {
    CheckReport report;
    const bool read = Scan(report);
    for (const VolumeFault& fault : report.faults) {
        // Leftovers pass; damage refuses the change, because the bitmap and the maps are what the
        // new sectors are chosen by.
        if (fault.kind == VolumeFault::eDamage) {
            problem = "the volume is damaged (" + fault.text + "), not changed";
            return false;
        }
    }
    if (!read) {
        problem = "the volume cannot be read whole, not changed";
        return false;
    }
    fFreed = false;
    fLowestFreed = 0;
    // The root is the first directory the scan adds. Had it failed, its damage would have ended
    // the call above.
    directory = 0;
    VolumePath walked;
    for (const AtariFileName& name : path) {
        walked.push_back(name);
        const Entry* e = Find(directory, name);
        if (!e || !(e->status & kSubdirectory) || e->child == kNone) {
            problem = "there is no directory " + VolumePathText(walked);
            return false;
        }
        directory = e->child;
    }
    return true;
}

// The pointer leads into the model and holds until the next scan.
const Entry* SpartaWriter::PrepareEntry(const VolumePath& path, const AtariFileName& name,
                                        bool unprotected, size_t& directory, std::string& problem) {
    if (!Prepare(path, directory, problem)) {
        return nullptr;
    }
    const Entry* e = Find(directory, name);
    if (!e) {
        problem = "there is no " + name.Text() + " in " + fDirectories[directory].Where();
    } else if (unprotected && (e->status & kProtected)) {
        problem = name.Text() + " is protected";
        e = nullptr;
    }
    return e;
}

Entry* SpartaWriter::Find(size_t directory, const AtariFileName& name) {
    for (Entry& e : fDirectories[directory].entries) {
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

// Prefers the first deleted record, which needs no growth, and otherwise takes the end of the
// records. Changes nothing itself; the caller allocates the sectors that the slot asks for.
bool SpartaWriter::FindSlot(size_t directory, Slot& slot, std::string& problem) const {
    const Directory& d = fDirectories[directory];
    for (uint32_t at = eRecordSize; at < d.end; at += eRecordSize) {
        if (!(d.bytes[at + eRecordStatus] & kInUse)) {
            slot.offset = at; // a deleted entry
            return true;
        }
    }
    slot.offset = d.end;
    // The offset divided by 23 is the number of the record. With the header as record 0, number
    // 1423 is the last one allowed.
    if (slot.offset / eRecordSize > kMaxDirectoryEntries) {
        problem = d.Where() + Format(" is full (%u entries)", kMaxDirectoryEntries);
        return false;
    }
    // With one 128-byte sector, a record at 115 would end at 138 and needs a second sector. A new
    // map is due as well when all entries of the maps are used, 62 for a single map.
    if (slot.offset + eRecordSize > d.dataSectors * fSize) {
        slot.newData = true;
        slot.newMap = d.dataSectors == d.chain.data.size();
    }
    return true;
}

void SpartaWriter::SetFree(unsigned s, bool free) {
    unsigned char& byte = fBitmap[s / 8];
    const bool was = (byte & BitmapMask(s)) != 0;
    // Without this, setting a bit to the value it has would throw off fFreeBits.
    if (was == free) {
        return;
    }
    byte = static_cast<unsigned char>(free ? byte | BitmapMask(s) : byte & ~BitmapMask(s));
    // From the byte to its bitmap sector: sector 1040 is in byte 130, which on 128-byte sectors is
    // in the second one.
    fBitmapChanged[s / 8 / fSize] = true;
    fFreeBits = free ? fFreeBits + 1 : fFreeBits - 1;
}

// Searches from the hint to the end, then from the first sector after the boot sectors up to the
// hint. With a hint of 40 on 720 sectors of 128 bytes that is 40 to 720, then 4 to 39. The caller
// must have compared its need with fFreeBits.
unsigned SpartaWriter::Allocate(unsigned hint) {
    const unsigned first = fBoot + 1;
    unsigned start = GetLE16(fVolume + hint);
    if (start < first || start > fCount) {
        // Also the way for the hint 2 that a delete leaves, when there are three boot sectors. The
        // second pass is empty then.
        start = first;
    }
    for (unsigned pass = 0; pass < 2; pass++) {
        const unsigned from = pass == 0 ? start : first;
        const unsigned to = pass == 0 ? fCount : start - 1;
        for (unsigned s = from; s <= to; s++) {
            if (IsFree(s)) {
                SetFree(s, false);
                PutLE16(fVolume + hint, s);
                return s;
            }
        }
    }
    return 0; // the room was checked before
}

void SpartaWriter::AllocateChain(size_t data, std::vector<unsigned>& maps,
                                 std::vector<unsigned>& sectors) {
    const unsigned perMap = MapEntries(fSize);
    maps.clear();
    sectors.clear();
    // The second condition gives an empty file its one map. For 100 sectors of 128 bytes, maps are
    // taken at i = 0 and i = 62, so each comes just ahead of its data if the free sectors are in a
    // row.
    for (size_t i = 0; i < data || maps.empty(); i++) {
        if (i % perMap == 0) {
            maps.push_back(Allocate(eVolumeDataHint));
        }
        if (i < data) {
            sectors.push_back(Allocate(eVolumeDataHint));
        }
    }
}

// Frees the sectors in memory only; PlanAllocation has to follow for the disk to learn of it. The
// data hint goes to the lowest sector freed, so that the next file fills the gap.
void SpartaWriter::FreeChain(const SpartaChain& chain) {
    const auto release = [this](unsigned s) {
        SetFree(s, true);
        fLowestFreed = fFreed ? std::min(fLowestFreed, s) : s;
        fFreed = true;
    };
    for (unsigned s : chain.maps) {
        release(s);
    }
    for (unsigned s : chain.data) {
        if (s != 0) {
            release(s);
        }
    }
    PutLE16(fVolume + eVolumeDataHint, fLowestFreed);
    PutLE16(fVolume + eVolumeDirectoryHint, kDirectoryHintAfterDelete);
}

// Changes to fVolume, such as the sequence number, must be made before this call, which copies the
// table into the plan.
void SpartaWriter::PlanAllocation(Plan& plan, bool freed) {
    PutLE16(fVolume + eVolumeFree, fFreeBits);
    const auto volume = [&] {
        std::memcpy(plan.Fresh(1), fVolume, fSize);
        plan.Write(1);
    };
    if (!freed) {
        volume();
    }
    for (unsigned i = 0; i < fBitmapCount; i++) {
        if (fBitmapChanged[i]) {
            std::memcpy(plan.Fresh(fBitmapFirst + i), &fBitmap[size_t(i) * fSize], fSize);
            plan.Write(fBitmapFirst + i);
            // Cleared so that a second call in the same operation writes only what changed after
            // the first.
            fBitmapChanged[i] = false;
        }
    }
    if (freed) {
        volume();
    }
}

// Data goes first and the maps follow from last to first, so no map on the disk links to one that
// is not written yet.
void SpartaWriter::PlanChain(Plan& plan, const Bytes& data, const std::vector<unsigned>& maps,
                             const std::vector<unsigned>& sectors) {
    for (size_t i = 0; i < sectors.size(); i++) {
        const size_t at = i * fSize;
        // Fresh gives zeros, so the last sector is filled up with them: 300 bytes leave 44 in the
        // third sector of 128.
        std::memcpy(plan.Fresh(sectors[i]), &data[at], std::min<size_t>(fSize, data.size() - at));
        plan.Write(sectors[i]);
    }
    const unsigned perMap = MapEntries(fSize);
    // Counts down with the test before the decrement, as an unsigned index cannot fall below 0.
    for (size_t m = maps.size(); m-- > 0;) {
        unsigned char* map = plan.Fresh(maps[m]);
        PutLE16(map + eMapNext, m + 1 < maps.size() ? maps[m + 1] : 0);
        PutLE16(map + eMapPrevious, m > 0 ? maps[m - 1] : 0);
        // Map m lists the sectors from m * perMap on. Entries behind the last sector keep the 0
        // that marks them unused.
        for (size_t e = 0; e < perMap && m * perMap + e < sectors.size(); e++) {
            PutLE16(map + eMapEntries + 2 * e, sectors[m * perMap + e]);
        }
        plan.Write(maps[m]);
    }
}

// Only edits the plan's copies; the caller issues the writes from the list it gets back.
bool SpartaWriter::PlanDirectoryBytes(Plan& plan, const Directory& directory, uint32_t offset,
                                      const unsigned char* bytes, size_t length, unsigned grown,
                                      std::vector<unsigned>& written) {
    written.clear();
    for (size_t i = 0; i < length;) {
        const size_t index = (offset + i) / fSize;
        const size_t at = (offset + i) % fSize;
        // Splits at sector ends: 23 bytes at offset 115 on 128-byte sectors become 13 bytes in the
        // first sector and 10 at the start of the second.
        const size_t n = std::min<size_t>(length - i, fSize - at);
        const unsigned s = index < directory.dataSectors ? directory.chain.data[index] : grown;
        unsigned char* buf = plan.Edit(s);
        if (!buf) {
            return false;
        }
        std::memcpy(buf + at, bytes + i, n);
        // Put in front, which reverses the order. The sector with the first byte, the status of a
        // record, is thus written last and the entry appears only when the rest is there.
        written.insert(written.begin(), s);
        i += n;
    }
    return true;
}

bool SpartaWriter::PlanNewRecord(Plan& plan, size_t directory, const Slot& slot,
                                 const Bytes& record, unsigned newData, unsigned newMap,
                                 std::string& problem) {
    const Directory& d = fDirectories[directory];
    // Set ahead for each early return below and cleared at the end.
    problem = d.Where() + " cannot be read";
    if (slot.newData) {
        // Must come before the record is placed, because Edit would otherwise read the sector's
        // old contents from the disk.
        plan.Fresh(newData);
    }
    std::vector<unsigned> sectors;
    if (!PlanDirectoryBytes(plan, d, slot.offset, record.data(), record.size(), newData, sectors)) {
        return false;
    }
    // A record in a deleted slot, or at an end mark before the length, is already covered by the
    // header's length.
    const bool grows = slot.offset == d.length;
    if (grows) {
        unsigned char* header = plan.Edit(d.chain.data[0]);
        if (!header) {
            return false;
        }
        // Edited before any directory sector is written, so if the record shares the header's
        // sector one write carries both.
        PutLE24(header + eRecordLength, d.length + eRecordSize);
    }
    if (slot.newData) {
        // The new sector first, then the map that links it into the directory.
        plan.Write(newData);
        const unsigned last = d.chain.maps.back();
        unsigned char* map = plan.Edit(last);
        if (!map) {
            return false;
        }
        // The new map is written before the old last map links to it, and it lists the new data
        // sector as its first entry.
        if (slot.newMap) {
            unsigned char* fresh = plan.Fresh(newMap);
            PutLE16(fresh + eMapPrevious, last);
            PutLE16(fresh + eMapEntries, newData);
            plan.Write(newMap);
            PutLE16(map + eMapNext, newMap);
        } else {
            // The first unused entry of the last map, which follows the sectors listed so far.
            PutLE16(map + d.chain.OffsetOf(d.dataSectors, fSize), newData);
        }
        plan.Write(last);
    }
    unsigned lastWritten = 0;
    for (unsigned s : sectors) {
        // The new data sector went out above with its part of the record. What is left here is the
        // older sector, if the record starts in one.
        if (s != newData || !slot.newData) {
            plan.Write(s);
            lastWritten = s;
        }
    }
    // Skipped when the record's own write already carried the header.
    if (grows && lastWritten != d.chain.data[0]) {
        plan.Write(d.chain.data[0]);
    }
    problem.clear();
    return true;
}

// The bytes may be part of a record, such as the status alone or the name, with offset pointing
// right at them. They lie within the existing sectors, so no grown sector is given.
bool SpartaWriter::PlanRecordChange(Plan& plan, size_t directory, uint32_t offset,
                                    const Bytes& record, std::string& problem) {
    const Directory& d = fDirectories[directory];
    std::vector<unsigned> sectors;
    if (!PlanDirectoryBytes(plan, d, offset, record.data(), record.size(), 0, sectors)) {
        problem = d.Where() + " cannot be read";
        return false;
    }
    for (unsigned s : sectors) {
        plan.Write(s);
    }
    return true;
}

bool SpartaWriter::Finish(Plan& plan, std::string& problem) {
    if (!plan.Run(problem)) {
        return false;
    }
    problem.clear();
    return true;
}

// Writes the new contents into free sectors and only then touches the entry, so a replaced file
// keeps its old sectors until the entry names the new ones. All checks come before the first
// allocation.
bool SpartaWriter::Add(const VolumePath& path, const NewFile& file, std::string& problem) {
    size_t dir;
    if (!Prepare(path, dir, problem)) {
        return false;
    }
    const std::string name = file.name.Text();
    const Entry* old = Find(dir, file.name);
    if (old && (old->status & kSubdirectory)) {
        problem = name + " exists as a directory";
        return false;
    }
    if (old && !file.replace) {
        problem = name + " exists (--replace before --add replaces it)";
        return false;
    }
    if (old && (old->status & kProtected)) {
        problem = name + " is protected";
        return false;
    }
    if (file.data.size() > kMaxFileLength) {
        problem = Format("a SpartaDOS file holds at most %u bytes", kMaxFileLength);
        return false;
    }
    // Fits 32 bits, as the length was held to 24 bits above.
    const uint32_t length = uint32_t(file.data.size());
    const size_t data = DivideUp(length, fSize);
    const size_t maps = std::max<size_t>(1, DivideUp(uint32_t(data), MapEntries(fSize)));
    Slot slot;
    if (!old && !FindSlot(dir, slot, problem)) {
        return false;
    }
    // A file being replaced still has its sectors at this point, so there must be room for the new
    // copy beside the old one. slot stays empty in that case.
    const size_t needed = data + maps + (slot.newData ? 1 : 0) + (slot.newMap ? 1 : 0);
    if (needed > fFreeBits) {
        problem = Format("not enough room: the file takes %u sectors, %u are free",
                         unsigned(needed), fFreeBits);
        return false;
    }
    SpartaChain oldChain;
    // Done before anything is allocated, since the old sectors have to be known for freeing them
    // later.
    if (old && !WalkSpartaChain(fSectors, old->map, oldChain, problem)) {
        return false;
    }
    // Allocation as the DOS does it: the directory's new sectors from the directory hint
    // (it writes the entry when the file is opened), the file's from the data hint.
    const unsigned newData = slot.newData ? Allocate(eVolumeDirectoryHint) : 0;
    const unsigned newMap = slot.newMap ? Allocate(eVolumeDirectoryHint) : 0;
    std::vector<unsigned> mapSectors;
    std::vector<unsigned> dataSectors;
    AllocateChain(data, mapSectors, dataSectors);
    fVolume[eVolumeSequence]++;
    Plan plan(fSectors);
    // The taken sectors are marked before anything refers to them. If the writes stop after this,
    // they are leftovers and not sectors that a later file could take as well.
    PlanAllocation(plan, false);
    PlanChain(plan, file.data, mapSectors, dataSectors);
    const Bytes record =
        MakeRecord(kNewFile, mapSectors[0], length, file.name, file.date, file.time);
    if (!old) {
        if (!PlanNewRecord(plan, dir, slot, record, newData, newMap, problem)) {
            return false;
        }
        return Finish(plan, problem);
    }
    // Replacing: the old entry hidden first when the new map and length would not reach
    // the disk in one sector write, then the entry rewritten, then the old sectors freed.
    const uint32_t offset = old->offset;
    // Map and length end 5 bytes after the status. On 128-byte sectors a record at 253 has its
    // status in the second sector and its length in the third, so a stop between the two writes
    // would mix old and new values.
    if ((offset + eRecordLength + 3 - 1) / fSize != offset / fSize) {
        const Bytes hidden(1, kDeleted);
        if (!PlanRecordChange(plan, dir, offset, hidden, problem)) {
            return false;
        }
    }
    if (!PlanRecordChange(plan, dir, offset, record, problem)) {
        return false;
    }
    // Comes after the entry's writes in the plan, so that no entry on the disk leads to sectors
    // marked free. The bitmap and sector 1 are then planned a second time.
    FreeChain(oldChain);
    PlanAllocation(plan, true);
    return Finish(plan, problem);
}

// Changes a single byte of the directory and then gives the sectors back in the bitmap; the
// contents of the sectors are not touched.
bool SpartaWriter::Delete(const VolumePath& path, const AtariFileName& name, std::string& problem) {
    size_t dir;
    const Entry* e = PrepareEntry(path, name, true, dir, problem);
    if (!e) {
        return false;
    }
    // The model's entries are just those in use, so a directory with nothing but deleted records
    // counts as empty.
    if ((e->status & kSubdirectory) &&
        (e->child == kNone || !fDirectories[e->child].entries.empty())) {
        problem = "the directory " + name.Text() + " is not empty";
        return false;
    }
    SpartaChain chain;
    if (!WalkSpartaChain(fSectors, e->map, chain, problem)) {
        return false;
    }
    // The entry is marked deleted (its map, length and name stay, as the DOS leaves
    // them), then its sectors are freed.
    Plan plan(fSectors);
    const Bytes deleted(1, kDeleted);
    if (!PlanRecordChange(plan, dir, e->offset, deleted, problem)) {
        return false;
    }
    FreeChain(chain);
    fVolume[eVolumeSequence]++;
    PlanAllocation(plan, true);
    return Finish(plan, problem);
}

// Builds a directory of one data sector, holding only its header, and one map, and enters it in
// the parent last.
bool SpartaWriter::MakeDirectory(const VolumePath& path, const AtariFileName& name,
                                 std::string& problem) {
    size_t dir;
    if (!Prepare(path, dir, problem)) {
        return false;
    }
    // Files and directories share one set of names, so either kind is in the way.
    if (Find(dir, name)) {
        problem = name.Text() + " exists";
        return false;
    }
    // The same limit as in the scan, which would report a deeper directory as damage. A parent
    // path of 30 names is accepted, one of 31 is not.
    if (path.size() + 1 >= kMaxDirectoryDepth) {
        problem = Format("directories nest at most %u deep", kMaxDirectoryDepth - 1);
        return false;
    }
    Slot slot;
    if (!FindSlot(dir, slot, problem)) {
        return false;
    }
    // The two are the map and the first data sector of the new directory.
    const size_t needed = 2 + (slot.newData ? 1 : 0) + (slot.newMap ? 1 : 0);
    if (needed > fFreeBits) {
        problem = Format("not enough room: the directory takes %u sectors, %u are free",
                         unsigned(needed), fFreeBits);
        return false;
    }
    // As the DOS does it: the parent's new sectors and the new map from the directory
    // hint, the new directory's first data sector from the data hint.
    const unsigned newData = slot.newData ? Allocate(eVolumeDirectoryHint) : 0;
    const unsigned newMap = slot.newMap ? Allocate(eVolumeDirectoryHint) : 0;
    const unsigned map = Allocate(eVolumeDirectoryHint);
    const unsigned first = Allocate(eVolumeDataHint);
    fVolume[eVolumeSequence]++;
    Plan plan(fSectors);
    PlanAllocation(plan, false);
    // The header points back to the parent's first map, which ScanDirectory checks. The length
    // covers the header alone.
    const Bytes header =
        MakeRecord(kNewDirectory, fDirectories[dir].map, eRecordSize, name, fDate, fTime);
    std::memcpy(plan.Fresh(first), header.data(), header.size());
    plan.Write(first);
    // Fresh leaves both links 0, so this is the only map of the chain.
    PutLE16(plan.Fresh(map) + eMapEntries, first);
    plan.Write(map);
    // The same as the header except for the map, which here is the new directory's own.
    const Bytes record = MakeRecord(kNewDirectory, map, eRecordSize, name, fDate, fTime);
    if (!PlanNewRecord(plan, dir, slot, record, newData, newMap, problem)) {
        return false;
    }
    return Finish(plan, problem);
}

// Overwrites just the name in the entry, and in the directory's own header if it is one.
bool SpartaWriter::Rename(const VolumePath& path, const AtariFileName& from,
                          const AtariFileName& to, std::string& problem) {
    size_t dir;
    // Protection matters only if the name changes, so giving a protected file its own name
    // succeeds.
    const Entry* e = PrepareEntry(path, from, from != to, dir, problem);
    if (!e) {
        return false;
    }
    if (to == from) {
        return true; // the name it has: nothing to write
    }
    if (Find(dir, to)) {
        problem = to.Text() + " exists";
        return false;
    }
    // The extension follows the name directly in a record, so the 11 bytes go out as one piece.
    Bytes name(to.name, to.name + kRecordNameLength);
    name.insert(name.end(), to.extension, to.extension + kRecordExtensionLength);
    Plan plan(fSectors);
    if (!PlanRecordChange(plan, dir, e->offset + eRecordName, name, problem)) {
        return false;
    }
    if (e->child != kNone) {
        // A directory's header carries its name too.
        if (!PlanRecordChange(plan, e->child, eRecordName, name, problem)) {
            return false;
        }
    }
    fVolume[eVolumeSequence]++;
    // No sector was freed and no bitmap sector changed. The flag just puts sector 1, the only one
    // written here, after the directory.
    PlanAllocation(plan, true);
    return Finish(plan, problem);
}

bool SpartaWriter::SetLocked(const VolumePath& path, const AtariFileName& name, bool locked,
                             std::string& problem) {
    size_t dir;
    // Protection is not asked about, as a protected file could not be unlocked otherwise.
    const Entry* e = PrepareEntry(path, name, false, dir, problem);
    if (!e) {
        return false;
    }
    if (e->status & kSubdirectory) {
        problem = name.Text() + " is a directory";
        return false;
    }
    const unsigned char status =
        static_cast<unsigned char>(locked ? e->status | kProtected : e->status & ~kProtected);
    // The lock is already as wanted, so nothing is written and the sequence number stays.
    if (status == e->status) {
        return true;
    }
    Plan plan(fSectors);
    const Bytes changed(1, status);
    if (!PlanRecordChange(plan, dir, e->offset, changed, problem)) {
        return false;
    }
    fVolume[eVolumeSequence]++;
    PlanAllocation(plan, true);
    return Finish(plan, problem);
}

// --- formatting --------------------------------------------------------------------

} // namespace

// Expects sectors to hold a SpartaDOS volume; of its kind only version 1.1 is refused here. The
// sectors must outlive the writer, which keeps a reference to them.
std::unique_ptr<VolumeWriter> OpenSpartaWriter(WritableSectors& sectors, std::string& problem) {
    unsigned char boot[kMaxAtariSectorSize];
    if (!sectors.ReadSector(1, boot)) {
        problem = "cannot read sector 1";
        return nullptr;
    }
    const unsigned version = boot[eVolumeVersion];
    if (version == kVersion11) {
        problem = "cannot write a volume of SpartaDOS 1.1";
        return nullptr;
    }
    return std::unique_ptr<VolumeWriter>(new SpartaWriter(sectors, boot));
}

// Lays out boot sectors, bitmap, root map and root data in a row. For 720 sectors of 128 bytes
// that is 1 to 3, 4, 5 and 6, with 7 the first free sector and 714 free. The contents are built in
// memory before the first write.
bool FormatSparta(WritableSectors& sectors, std::string& problem) {
    const unsigned size = sectors.SectorSize();
    const unsigned count = sectors.SectorCount();
    if (size != kSdSectorSize && size != kDdSectorSize && size != kQdSectorSize) {
        problem = Format("a SpartaDOS volume takes sectors of 128, 256 or 512 bytes, not %u", size);
        return false;
    }
    const unsigned boot = SpartaBootSectors(size);
    const unsigned bitmapCount = SpartaBitmapSectors(count, size);
    const unsigned rootMap = boot + bitmapCount + 1;
    const unsigned rootData = rootMap + 1;
    const unsigned firstFree = rootData + 1;
    // At least one sector must be left free behind the root directory.
    if (count < firstFree || count > kMaxAtariSectors) {
        problem = Format("a SpartaDOS volume of %u-byte sectors takes %u to 65535 sectors, not %u",
                         size, firstFree, count);
        return false;
    }
    Bytes volume(size, 0);
    unsigned char* v = volume.data();
    const bool large = size == kQdSectorSize;
    const unsigned load = large ? 0x0400 : 0x3000;
    // On small sectors the code starts sector 2, at 0x3080. On 512-byte sectors it is in sector 1
    // at byte 64, at 0x0440, behind the volume table.
    const unsigned jump = large ? load + 0x40 : load + kSdSectorSize; // into sector 2
    PutBootHeader(v, 0, boot, load, 0x07E0);
    v[eVolumeJump] = 0x4C; // JMP
    // This writes the signature too, which is the low byte of the address: 0x3080 puts 0x80 at
    // byte 7 and 0x0440 puts 0x40 there, the values that Detect looks for.
    PutLE16(v + eVolumeJump + 1, jump);
    PutLE16(v + eVolumeRootMap, rootMap);
    PutLE16(v + eVolumeTotal, count);
    PutLE16(v + eVolumeFree, count - rootData);
    v[eVolumeBitmapCount] = static_cast<unsigned char>(bitmapCount);
    PutLE16(v + eVolumeBitmapFirst, boot + 1);
    // On 720 sectors of 128 bytes files start at 32. With 65535 of them the bitmap alone takes 64
    // sectors, so the first free sector, 70, is used.
    PutLE16(v + eVolumeDataHint,
            firstFree < kFirstDataHint && kFirstDataHint < count ? kFirstDataHint : firstFree);
    PutLE16(v + eVolumeDirectoryHint, firstFree);
    std::memcpy(v + eVolumeName, kVolumeName, kVolumeNameLength);
    v[eVolumeTracks] = count == 720 || count == 1040 ? kTracks40
                       : count == 1440               ? kTracks40TwoSides
                                                     : kTracksNotAFloppy;
    v[eVolumeSizeCode] = size == kSdSectorSize   ? kSizeCode128
                         : size == kDdSectorSize ? kSizeCode256
                                                 : kSizeCode512;
    v[eVolumeVersion] = large ? kVersionX : kVersion2;
    if (large) {
        PutLE16(v + eVolumeSectorSize, size);
        PutLE16(v + eVolumeMapEntries, MapEntries(size));
        v[eVolumeClusterSize] = 1;
    }
    v[eVolumeRandom] = static_cast<unsigned char>(std::random_device()());
    const Bytes code = NotBootableCode(jump);
    Bytes second(size, 0); // sector 2 of a 128- or 256-byte volume
    // The code has to fit in the rest of sector 1, or in sector 2 on the smaller sizes.
    std::memcpy(large ? v + (jump - load) : second.data(), code.data(), code.size());

    Bytes bitmap(size_t(bitmapCount) * size, 0);
    // Everything before the first free sector, sector 0 included, stays marked in use. The bits
    // set here add up to the free count in the table.
    for (unsigned s = firstFree; s <= count; s++) {
        bitmap[s / 8] |= BitmapMask(s);
    }
    Bytes map(size, 0);
    PutLE16(&map[eMapEntries], rootData);
    Bytes root(size, 0);
    // The map field stays 0, as the root has no parent.
    root[eRecordStatus] = kNewDirectory;
    PutLE24(&root[eRecordLength], eRecordSize);
    std::memset(&root[eRecordName], ' ', kRecordNameLength + kRecordExtensionLength);
    // Copied over the spaces without its terminator, so the name stays padded.
    std::memcpy(&root[eRecordName], kRootName, sizeof kRootName - 1);

    // Sector 1 zeroed first (the old file system is gone), sector 1 itself last.
    std::vector<std::pair<unsigned, const unsigned char*>> writes;
    // The list below holds pointers, so this and the other buffers must live until the last write.
    const Bytes zeros(size, 0);
    writes.emplace_back(1, zeros.data());
    for (unsigned i = 0; i < bitmapCount; i++) {
        writes.emplace_back(boot + 1 + i, &bitmap[size_t(i) * size]);
    }
    writes.emplace_back(rootMap, map.data());
    writes.emplace_back(rootData, root.data());
    // A volume of 512-byte sectors has one boot sector, and its sector 2 belongs to the bitmap.
    if (!large) {
        writes.emplace_back(2, second.data());
        writes.emplace_back(3, zeros.data());
    }
    writes.emplace_back(1, volume.data());
    for (const auto& w : writes) {
        // If a write fails between the two of sector 1, that sector holds zeros, and Detect,
        // finding version 0, does not take the disk for a SpartaDOS volume.
        if (!sectors.WriteSector(w.first, w.second)) {
            problem = Format("writing sector %u failed", w.first);
            return false;
        }
    }
    return true;
}
