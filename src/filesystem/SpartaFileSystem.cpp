/*
 * Recognises a SpartaDOS volume from sector 1, lists its directory tree and hands the contents of
 * files to a sink. Detect checks the volume table and builds the object from it. List goes through
 * the tree depth first, each directory being read through ReadDirectory and ReadChain, and then
 * FindSharedSectors follows the chains again and marks damage in the same listing.
 * fReadDirectories tells that second pass which directories were read, and fReadFailed collects
 * device failures for the result of List. Read works from the first map, size and damage that List
 * stored in the FsFile.
 */
#include "filesystem/SpartaFileSystem.h"

#include "common/AtariLimits.h"
#include "common/LittleEndian.h"
#include "filesystem/AtariName.h"
#include "filesystem/SpartaChain.h"
#include "filesystem/SpartaLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Both values are always passed; a format with one conversion ignores the second. Text beyond 127
// characters is cut off.
std::string Format(const char* format, unsigned a, unsigned b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Owners of sectors in the listing other than its entries.
constexpr uint32_t kNoOwner = 0xFFFFFFFF;
// These values sit at the top of the 32-bit range, away from the indices into the listing that
// stand for ordinary owners.
constexpr uint32_t kRootOwner = 0xFFFFFFFE;
constexpr uint32_t kBootOwner = 0xFFFFFFFD;
constexpr uint32_t kBitmapOwner = 0xFFFFFFFC;

} // namespace

// Keeps a reference to the sectors, so they must outlive this object.
SpartaFileSystem::SpartaFileSystem(AtariSectors& sectors, unsigned version, unsigned rootMap,
                                   unsigned freeSectors, unsigned bitmapFirst, unsigned bitmapCount,
                                   const std::string& volume)
    : fSectors(sectors), fVersion(version), fRootMap(rootMap), fFree(freeSectors),
      fBitmapFirst(bitmapFirst), fBitmapCount(bitmapCount), fVolume(volume) {}

// Gives eNone for contents that do not fit the format and eReadError when the device fails. found
// is set on eFound alone.
Detection SpartaFileSystem::Detect(AtariSectors& sectors, std::unique_ptr<FileSystem>& found) {
    const unsigned size = sectors.SectorSize();
    const unsigned count = sectors.SectorCount();
    if ((size != kSdSectorSize && size != kDdSectorSize && size != kQdSectorSize) || count < 4) {
        return Detection::eNone;
    }
    unsigned char boot[kMaxAtariSectorSize];
    if (!sectors.ReadSector(1, boot)) {
        return Detection::eReadError;
    }
    const unsigned version = boot[eVolumeVersion];
    const unsigned char signature = boot[eVolumeSignature];
    // The size code must agree with the sector size of the device; an unknown code becomes 0 and
    // so matches no size. The second signature counts on 512-byte sectors only.
    if ((version != kVersion11 && version != kVersion2 && version != kVersionX) ||
        SpartaSizeFromCode(boot[eVolumeSizeCode]) != size ||
        !(signature == kSignature || (size == kQdSectorSize && signature == kSignature512))) {
        return Detection::eNone;
    }
    const unsigned rootMap = GetLE16(boot + eVolumeRootMap);
    const unsigned bitmapFirst = GetLE16(boot + eVolumeBitmapFirst);
    const unsigned bitmapCount = boot[eVolumeBitmapCount];
    const unsigned total = GetLE16(boot + eVolumeTotal);
    const unsigned freeSectors = GetLE16(boot + eVolumeFree);
    // Sector 1 is the table itself, so maps and bitmap start at 2 or later. The last bitmap sector
    // is first + count - 1: a bitmap of 2 sectors from 4 ends at 5, which must be on the disk.
    if (rootMap < 2 || rootMap > count || bitmapFirst < 2 || bitmapCount == 0 ||
        bitmapFirst + bitmapCount - 1 > count || freeSectors > total) {
        return Detection::eNone;
    }
    // The root directory must begin with a header of a sane length.
    unsigned char buf[kMaxAtariSectorSize];
    if (!sectors.ReadSector(rootMap, buf)) {
        return Detection::eReadError;
    }
    // The first entry of the root's map. The test below also refuses 0, a hole, because the header
    // must be in a real sector.
    const unsigned firstData = GetLE16(buf + eMapEntries);
    if (firstData < 2 || firstData > count) {
        return Detection::eNone;
    }
    if (!sectors.ReadSector(firstData, buf)) {
        return Detection::eReadError;
    }
    const uint32_t length = GetLE24(buf + eRecordLength);
    if (length < eRecordSize || length > kMaxDirectoryBytes) {
        return Detection::eNone;
    }
    // The constructor is private, so std::make_unique could not call it.
    found.reset(new SpartaFileSystem(sectors, version, rootMap, freeSectors, bitmapFirst,
                                     bitmapCount,
                                     AtariText(boot + eVolumeName, kVolumeNameLength)));
    return Detection::eFound;
}

std::string SpartaFileSystem::Kind() const {
    switch (fVersion) {
    case kVersion11:
        return "SpartaDOS 1.1";
    case kVersion2:
        return "SpartaDOS 2.x/3.x";
    default:
        return "SpartaDOS X";
    }
}

// On 128-byte sectors a length of 10000 takes 79 data sectors, and 79 entries at 62 per map take 2
// maps, 81 in all. An empty file still has one map.
uint32_t SpartaFileSystem::SectorsFor(uint32_t length) const {
    const uint32_t size = fSectors.SectorSize();
    const uint32_t perMap = MapEntries(size);
    const uint32_t data = (length + size - 1) / size;
    const uint32_t maps = data == 0 ? 1 : (data + perMap - 1) / perMap;
    return data + maps;
}

// Maps are read one at a time, when the entries of the one before are used up, and the sink gets
// at most one sector per call. A length of 0 completes without reading anything, not even the
// first map.
SpartaFileSystem::ChainResult SpartaFileSystem::ReadChain(unsigned firstMap, uint32_t length,
                                                          const DataSink& sink,
                                                          std::string& problem) {
    const unsigned count = fSectors.SectorCount();
    const unsigned size = fSectors.SectorSize();
    const unsigned perMap = MapEntries(size);
    if (uint64_t(length) > uint64_t(count) * size) {
        problem = Format("length %u is more than the disk holds", length);
        return eBroken;
    }
    // One more than the sector count, so that sector numbers from 1 index it directly.
    fVisited.assign(count + 1, false);
    unsigned char map[kMaxAtariSectorSize];
    unsigned char data[kMaxAtariSectorSize];
    unsigned mapSector = 0;
    unsigned entry = perMap; // read the first map before the first entry
    uint32_t remaining = length;
    while (remaining > 0) {
        if (entry == perMap) {
            // mapSector is 0 until a map has been read, so the first round takes firstMap and
            // later ones the link. A firstMap of 0 therefore ends as eShort, like a chain that
            // stops early.
            const unsigned next = mapSector == 0 ? firstMap : GetLE16(map + eMapNext);
            if (next == 0) {
                problem = Format("length %u is past the sectors of its maps", length);
                return eShort;
            }
            if (next < 2 || next > count) {
                problem = Format("sector map %u is out of range", next);
                return eBroken;
            }
            // The loop would end without this test, since remaining shrinks with each entry, but
            // the sink would get the same contents again.
            if (fVisited[next]) {
                problem = Format("the sector maps loop back to sector %u", next);
                return eBroken;
            }
            fVisited[next] = true;
            if (!fSectors.ReadSector(next, map)) {
                fReadFailed = true;
                problem = Format("sector %u cannot be read", next);
                return eBroken;
            }
            mapSector = next;
            entry = 0;
        }
        const unsigned s = GetLE16(map + eMapEntries + 2 * entry);
        entry++;
        if (s > count) {
            problem = Format("map sector %u lists sector %u, out of range", mapSector, s);
            return eBroken;
        }
        if (s == 0) {
            std::memset(data, 0, size); // a hole of a sparse file
        } else if (!fSectors.ReadSector(s, data)) {
            fReadFailed = true;
            problem = Format("sector %u cannot be read", s);
            return eBroken;
        }
        // The last sector is handed over in part: a length of 300 on 128-byte sectors gives 128,
        // 128 and 44 bytes.
        const unsigned n = remaining < size ? unsigned(remaining) : size;
        if (!sink(data, n)) {
            problem = "writing failed";
            return eBroken;
        }
        remaining -= n;
    }
    return eComplete;
}

// Reads the chain twice: first just the 23 bytes of the header to learn the length, then
// everything from the start again.
bool SpartaFileSystem::ReadDirectory(unsigned map, std::vector<unsigned char>& bytes,
                                     std::string& problem) {
    bytes.clear();
    const DataSink append = [&bytes](const unsigned char* data, size_t length) {
        bytes.insert(bytes.end(), data, data + length);
        return true;
    };
    if (ReadChain(map, eRecordSize, append, problem) != eComplete) {
        return false;
    }
    const uint64_t disk = uint64_t(fSectors.SectorCount()) * fSectors.SectorSize();
    const uint32_t length = GetLE24(&bytes[eRecordLength]);
    if (length < eRecordSize) {
        problem = Format("header length %u is too short", length);
        return false;
    }
    // Cut to the size of the disk as well, because ReadChain refuses a longer length outright. A
    // header giving 100000 on a disk of 720 sectors of 128 bytes (92160 bytes) is read up to
    // 65536.
    const uint32_t limit = uint32_t(std::min<uint64_t>({length, kMaxDirectoryBytes, disk}));
    bytes.clear();
    switch (ReadChain(map, limit, append, problem)) {
    case eComplete:
        if (limit < length) {
            problem = Format("length %u is too long, first %u bytes read", length, limit);
        }
        return true;
    case eShort:
        // Replaces the text of ReadChain, which would name the limit and not the length in the
        // header.
        problem = Format("length %u is past the sectors of its maps", length);
        return true; // what the maps hold
    case eBroken:
        break;
    }
    return false;
}

bool SpartaFileSystem::List(std::vector<FsFile>& files, std::vector<std::string>& problems) {
    fReadFailed = false;
    // The marks hold for the whole tree, not for the current path, so a directory that two entries
    // name is read once. The root is marked up front.
    fDirectories.assign(fSectors.SectorCount() + 1, false);
    fDirectories[fRootMap] = true;
    fReadDirectories.clear();
    const bool rootRead = ListDirectory(fRootMap, "", 0, files, problems) != 0;
    FindSharedSectors(rootRead, files, problems);
    return !fReadFailed;
}

void SpartaFileSystem::FindSharedSectors(bool rootRead, std::vector<FsFile>& files,
                                         std::vector<std::string>& problems) {
    const unsigned count = fSectors.SectorCount();
    std::vector<uint32_t> owners(count + 1, kNoOwner);
    for (unsigned s = 1; s <= SpartaBootSectors(fSectors.SectorSize()) && s <= count; s++) {
        owners[s] = kBootOwner;
    }
    for (unsigned s = fBitmapFirst; s < fBitmapFirst + fBitmapCount && s <= count; s++) {
        owners[s] = kBitmapOwner;
    }
    std::string rootDamage;
    // Called with owners that hold a sector, so kNoOwner does not get to the default case, which
    // indexes the listing.
    const auto name = [&files](uint32_t owner) -> std::string {
        switch (owner) {
        case kRootOwner:
            return "the root directory";
        case kBootOwner:
            return "the boot sectors";
        case kBitmapOwner:
            return "the bitmap";
        default:
            return files[owner].path + (files[owner].directory ? "/" : "");
        }
    };
    // The boot sectors and the bitmap have no place for damage and give null. claim runs for the
    // root and for listed files only, so its own lookup is not null.
    const auto damageOf = [&](uint32_t owner) -> std::string* {
        return owner == kRootOwner    ? &rootDamage
               : owner < files.size() ? &files[owner].damage
                                      : nullptr;
    };
    // Takes the sectors of a chain for an owner; the first sector that another owner
    // (or the same one) has taken already damages both.
    const auto claim = [&](uint32_t owner, const SpartaChain& chain) {
        std::string& damage = *damageOf(owner);
        const auto take = [&](unsigned s) {
            uint32_t& previous = owners[s];
            if (previous == kNoOwner) {
                previous = owner;
                return;
            }
            // The first damage of an owner stays. Free sectors are still taken for it above, so
            // later owners that share them are found.
            if (!damage.empty()) {
                return;
            }
            if (previous == owner) {
                damage = Format("sector %u is used twice in its maps", s);
                return;
            }
            damage = Format("sector %u is also used by ", s) + name(previous);
            std::string* other = damageOf(previous);
            if (other && other->empty()) {
                *other = Format("sector %u is also used by ", s) + name(owner);
            }
        };
        for (unsigned s : chain.maps) {
            take(s);
        }
        for (unsigned s : chain.data) {
            if (s != 0) {
                take(s);
            }
        }
    };
    SpartaChain chain;
    std::string problem;
    if (rootRead) {
        if (WalkSpartaChain(fSectors, fRootMap, chain, problem)) {
            claim(kRootOwner, chain);
        } else {
            rootDamage = problem;
        }
    }
    // The indices in fReadDirectories ascend, because each is added before the entries below it
    // are listed. One cursor moving along with i is therefore enough.
    size_t nextRead = 0; // the directories that were read, in listing order
    for (size_t i = 0; i < files.size(); i++) {
        const bool read = nextRead < fReadDirectories.size() && fReadDirectories[nextRead] == i;
        nextRead += read ? 1 : 0;
        FsFile& file = files[i];
        if (!file.damage.empty() || (file.directory && !read)) {
            continue; // already reported
        }
        if (!WalkSpartaChain(fSectors, file.first, chain, problem)) {
            fReadFailed = fReadFailed || chain.readFailed;
            file.damage = problem;
            continue;
        }
        claim(uint32_t(i), chain);
    }
    if (!rootDamage.empty()) {
        problems.push_back("the root directory: " + rootDamage);
    }
}

// The entries of a subdirectory come right after it in files. prefix is empty for the root and
// otherwise ends in a slash.
uint32_t SpartaFileSystem::ListDirectory(unsigned map, const std::string& prefix, unsigned depth,
                                         std::vector<FsFile>& files,
                                         std::vector<std::string>& problems) {
    const std::string where =
        prefix.empty() ? "the root directory" : prefix.substr(0, prefix.size() - 1);
    std::vector<unsigned char> bytes;
    std::string problem;
    if (!ReadDirectory(map, bytes, problem)) {
        problems.push_back(where + ": " + problem + ", not read");
        return 0;
    }
    if (!problem.empty()) {
        problems.push_back(where + ": " + problem);
    }
    const unsigned count = fSectors.SectorCount();
    // Starts behind the header and leaves out a record that is cut off: of 70 bytes, the records
    // at 23 and 46 are looked at.
    for (size_t at = eRecordSize; at + eRecordSize <= bytes.size(); at += eRecordSize) {
        const unsigned char* r = &bytes[at];
        const unsigned char status = r[eRecordStatus];
        if (status == 0) {
            break;
        }
        if (!(status & kInUse) || (status & kDeleted)) {
            continue;
        }
        FsFile file;
        file.path = prefix + AtariName(r + eRecordName, r + eRecordExtension);
        file.rawName = AtariNameBytes(r + eRecordName, r + eRecordExtension);
        file.first = GetLE16(r + eRecordMap);
        file.hasDate = true;
        std::memcpy(file.date, r + eRecordDate, sizeof file.date);
        std::memcpy(file.time, r + eRecordTime, sizeof file.time);
        const std::pair<unsigned char, char> flags[] = {
            {kProtected, 'L'}, {kHidden, 'H'}, {kArchived, 'A'}, {kOpenForWrite, 'O'}};
        for (const auto& flag : flags) {
            if (status & flag.first) {
                file.flags += flag.second;
            }
        }
        // A damaged entry is still listed; its damage keeps Read and the second pass from
        // following the map.
        if (file.first < 2 || file.first > count) {
            file.damage = Format("sector map %u is out of range", file.first);
        }
        if (!(status & kSubdirectory)) {
            file.size = GetLE24(r + eRecordLength);
            file.sectors = SectorsFor(file.size);
            if (file.damage.empty() &&
                uint64_t(file.size) > uint64_t(count) * fSectors.SectorSize()) {
                file.damage = Format("length %u is more than the disk holds", file.size);
            }
            files.push_back(file);
            continue;
        }
        file.directory = true;
        file.sectors = SectorsFor(GetLE24(r + eRecordLength));
        // An index and not a reference, because the recursion appends to files and may move its
        // elements.
        const size_t index = files.size();
        files.push_back(file);
        if (!file.damage.empty()) {
            problems.push_back(file.path + ": " + file.damage + ", not read");
        } else if (fDirectories[file.first]) {
            problems.push_back(
                file.path +
                Format(": directory loops back to sector map %u, not read", file.first));
        } else if (depth + 1 >= kMaxDirectoryDepth) {
            problems.push_back(file.path + ": directories nested too deep, not read");
        } else {
            // Marked before the recursion, so that an entry further down that names this map again
            // is caught.
            fDirectories[file.first] = true;
            const size_t readAt = fReadDirectories.size();
            fReadDirectories.push_back(index);
            const uint32_t length =
                ListDirectory(file.first, file.path + "/", depth + 1, files, problems);
            if (length != 0) {
                // The length in the directory's own header replaces the one in this entry, which
                // may be out of date.
                files[index].sectors = SectorsFor(length);
            } else {
                // A directory that could not be read has added nothing below itself, so this
                // removes just its own index.
                fReadDirectories.erase(fReadDirectories.begin() + long(readAt));
            }
        }
    }
    return uint32_t(bytes.size());
}

// A chain that ends early counts as a failure too, though the sink has received what there was by
// then.
bool SpartaFileSystem::Read(const FsFile& file, const DataSink& sink, std::string& problem) {
    if (!file.damage.empty()) {
        problem = file.damage;
        return false;
    }
    return ReadChain(file.first, file.size, sink, problem) == eComplete;
}
