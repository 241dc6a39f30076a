#include "imagemanager/ImageManager.h"

#include "common/LittleEndian.h"
#include "disk/Disk.h"
#include "imagemanager/ImageManagerLayout.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

using namespace ImageManagerLayout;

namespace {

// A category name character: bit 7 cleared, then kept only when it is printable in a
// listing (0x20-0x5F, 0x61-0x7A, 0x7C). Returns 0 for a character that is skipped.
char CategoryChar(unsigned char byte) {
    const unsigned char c = byte & 0x7F;
    if ((c >= 0x20 && c <= 0x5F) || (c >= 0x61 && c <= 0x7A) || c == 0x7C) {
        return static_cast<char>(c);
    }
    return 0;
}

const char* const kDefaultCategoryNames[] = {"game", "demo", "util", "dos", "misc",
                                             "gfx",  "musx", "prog", "dev"};

// The stored form of a catalogue: the config block and the table sectors, the bytes after
// the last entry zero.
struct StoredCatalogue {
    unsigned char config[kConfigSize] = {};
    std::vector<std::array<unsigned char, kTableSectorSize>> table;
};

// 32-bit FNV-1a.
constexpr uint32_t kChecksumStart = 2166136261u;

uint32_t Checksum(uint32_t hash, const unsigned char* bytes, size_t length) {
    for (size_t i = 0; i < length; i++) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

// The checksum of a catalogue's sectors: the config block, then the table sectors.
uint32_t CatalogueChecksum(const StoredCatalogue& catalogue) {
    uint32_t hash = Checksum(kChecksumStart, catalogue.config, kConfigSize);
    for (const auto& sector : catalogue.table) {
        hash = Checksum(hash, sector.data(), sector.size());
    }
    return hash;
}

unsigned TableSectors(unsigned entries) {
    return (entries + kEntriesPerSector - 1) / kEntriesPerSector;
}

// How many entries a catalogue slot of that many image sectors holds.
unsigned EntriesInSlot(unsigned imageSectors) {
    if (imageSectors < kFirstTableSector) {
        return 0;
    }
    const uint64_t entries = uint64_t(imageSectors - kFirstTableSector + 1) * kEntriesPerSector;
    return unsigned(std::min<uint64_t>(entries, ImageManager::eMaxEntries));
}

unsigned EntryCount(const StoredCatalogue& catalogue) {
    return GetLE16(catalogue.config + kConfigCountOffset);
}

const unsigned char* EntryBytes(const StoredCatalogue& catalogue, unsigned i) {
    return catalogue.table[i / kEntriesPerSector].data() + kEntrySize * (i % kEntriesPerSector);
}

// Whether the config block is one that loads and its table fits in a slot of that many
// image sectors.
bool ConfigLoads(const unsigned char* config, unsigned imageSectors) {
    const unsigned entries = GetLE16(config + kConfigCountOffset);
    return config[kConfigIdOffset] == kConfigIdValue && entries <= EntriesInSlot(imageSectors);
}

// Whether a catalogue as stored loads: its entries name the slots from 1 to their number
// once each, with valid categories.
bool EntriesLoad(const StoredCatalogue& catalogue) {
    const unsigned n = EntryCount(catalogue);
    if (catalogue.config[kConfigIdOffset] != kConfigIdValue || n > ImageManager::eMaxEntries ||
        catalogue.table.size() < TableSectors(n)) {
        return false;
    }
    std::vector<bool> seen(n);
    for (unsigned i = 0; i < n; i++) {
        const unsigned char* entry = EntryBytes(catalogue, i);
        const unsigned slot = GetLE16(entry + kEntrySlotOffset);
        if (slot >= n || seen[slot] || entry[kEntryCategoryOffset] >= kNumberOfCategories) {
            return false;
        }
        seen[slot] = true;
    }
    return true;
}

// The same config block and entries.
bool SameCatalogue(const StoredCatalogue& a, const StoredCatalogue& b) {
    if (std::memcmp(a.config, b.config, kConfigSize) != 0 ||
        a.table.size() < TableSectors(EntryCount(a)) ||
        b.table.size() < TableSectors(EntryCount(b))) {
        return false;
    }
    for (unsigned i = 0; i < EntryCount(a); i++) {
        if (std::memcmp(EntryBytes(a, i), EntryBytes(b, i), kEntrySize) != 0) {
            return false;
        }
    }
    return true;
}

bool HasMagic(const unsigned char* header, const char* magic) {
    return std::memcmp(header + kJournalMagicOffset, magic, kJournalMagicSize) == 0;
}

// Reads the first count table sectors of the slot in order and hands each to take(index,
// bytes), which returns false to stop. They go in runs where the disk can move them; a run
// that is not moved whole is read again one sector at a time, so that a sector that cannot
// be read is named as before, and readError is printed for it. False when take stops or a
// sector cannot be read.
template <typename Take>
bool ReadTableSectors(Disk& disk, unsigned slot, unsigned count, const char* readError, Take take) {
    constexpr unsigned kRunSectors = 64;
    std::vector<unsigned char> run;
    unsigned index = 0;
    while (index < count) {
        const unsigned first = kFirstTableSector + index;
        const unsigned length =
            disk.ImageRunLength(slot, first, std::min(kRunSectors, count - index), eDD);
        if (length > 1) {
            run.resize(size_t(length) * kTableSectorSize);
            if (disk.ReadImageSectors(slot, first, length, eDD, run.data())) {
                for (unsigned k = 0; k < length; k++) {
                    if (!take(index + k, run.data() + size_t(k) * kTableSectorSize)) {
                        return false;
                    }
                }
                index += length;
                continue;
            }
        }
        for (const unsigned end = index + std::max(length, 1u); index < end; index++) {
            unsigned char sector[kTableSectorSize];
            if (!disk.ReadImageSector(slot, kFirstTableSector + index, eDD, sector)) {
                if (readError) {
                    std::puts(readError);
                }
                return false;
            }
            if (!take(index, sector)) {
                return false;
            }
        }
    }
    return true;
}

// Moves count whole sectors of the slot from first on, in runs where the disk can move
// them, sector by sector where it cannot.
bool ReadWholeSectors(Disk& disk, unsigned slot, unsigned first, unsigned count,
                      unsigned char* bytes) {
    for (unsigned k = 0; k < count;) {
        const unsigned length = disk.ImageRunLength(slot, first + k, count - k, eQD);
        unsigned char* at = bytes + size_t(k) * kJournalSectorSize;
        if (length > 1 && disk.ReadImageSectors(slot, first + k, length, eQD, at)) {
            k += length;
        } else if (disk.ReadImageSector(slot, first + k, eQD, at)) {
            k++;
        } else {
            return false;
        }
    }
    return true;
}

bool WriteWholeSectors(Disk& disk, unsigned slot, unsigned first, unsigned count,
                       const unsigned char* bytes) {
    for (unsigned k = 0; k < count;) {
        const unsigned length = disk.ImageRunLength(slot, first + k, count - k, eQD);
        const unsigned char* at = bytes + size_t(k) * kJournalSectorSize;
        if (length > 1 && disk.WriteImageSectors(slot, first + k, length, eQD, at)) {
            k += length;
        } else if (disk.WriteImageSector(slot, first + k, eQD, at)) {
            k++;
        } else {
            return false;
        }
    }
    return true;
}

// Reads the config block and table sectors 0 to count - 1 as they are on the disk, one at a
// time; readable[k] tells whether table sector k could be read. False when the config
// block cannot be read.
bool ReadStoredSectors(Disk& disk, unsigned slot, unsigned count, StoredCatalogue& catalogue,
                       std::vector<bool>& readable) {
    catalogue.table.assign(count, {});
    readable.assign(count, true);
    if (!disk.ReadImageSector(slot, kConfigSector, eSD, catalogue.config)) {
        return false;
    }
    for (unsigned k = 0; k < count; k++) {
        readable[k] =
            disk.ReadImageSector(slot, kFirstTableSector + k, eDD, catalogue.table[k].data());
    }
    return true;
}

// The catalogue on the disk, when it is one that loads.
bool ReadLoadableCatalogue(Disk& disk, unsigned slot, StoredCatalogue& catalogue) {
    unsigned char config[kConfigSize];
    if (!disk.ReadImageSector(slot, kConfigSector, eSD, config) ||
        !ConfigLoads(config, disk.GetNumberOfImageSectors())) {
        return false;
    }
    std::vector<bool> readable;
    if (!ReadStoredSectors(disk, slot, TableSectors(GetLE16(config + kConfigCountOffset)),
                           catalogue, readable)) {
        return false;
    }
    for (const bool r : readable) {
        if (!r) {
            return false;
        }
    }
    return EntriesLoad(catalogue);
}

using WholeSector = std::array<unsigned char, kJournalSectorSize>;

// What image sector 2 of the catalogue's slot says about a store of the catalogue.
struct Journal {
    enum State {
        eNone,       // no header of this program
        eUnreadable, // the sector cannot be read
        eDamaged,    // a header whose journal cannot be read or does not match it
        eOld,        // the journal of an earlier version
        eCopy,       // a journal of the new catalogue
        eNoCopy      // a store that had no room for a journal
    };
    State state = eNone;
    WholeSector sector2 = {};           // the bytes the sector held before the header
    StoredCatalogue catalogue;          // eOld, eCopy: the catalogue the store was writing
    std::vector<uint32_t> oldChecksums; // eCopy: those of the replaced catalogue's sectors
    uint32_t oldChecksum = 0;           // eCopy, eNoCopy: the replaced catalogue's
    uint32_t newChecksum = 0;           // eCopy, eNoCopy: the new catalogue's
};

// The journal of an earlier version into catalogue: false when it does not match its header.
bool ReadOldJournal(Disk& disk, unsigned slot, const unsigned char* header,
                    StoredCatalogue& catalogue) {
    const unsigned start = GetLE16(header + kOldJournalStartOffset);
    const unsigned length = GetLE16(header + kOldJournalLengthOffset);
    if (length == 0 || start <= kFirstTableSector ||
        uint64_t(start) + length - 1 > disk.GetNumberOfImageSectors()) {
        return false;
    }
    std::array<unsigned char, kTableSectorSize> sector;
    if (!disk.ReadImageSector(slot, start, eDD, sector.data())) {
        return false;
    }
    std::memcpy(catalogue.config, sector.data(), kConfigSize);
    if (TableSectors(EntryCount(catalogue)) != length - 1) {
        return false;
    }
    catalogue.table.resize(length - 1);
    for (unsigned index = 0; index + 1 < length; index++) {
        if (!disk.ReadImageSector(slot, start + 1 + index, eDD, catalogue.table[index].data())) {
            return false;
        }
    }
    return CatalogueChecksum(catalogue) == GetLE32(header + kOldJournalChecksumOffset);
}

// The journal of this version: false when it does not match its header.
bool ReadCurrentJournal(Disk& disk, unsigned slot, const unsigned char* header, Journal& journal) {
    const unsigned kind = header[kJournalKindOffset];
    const uint64_t start = GetLE32(header + kJournalStartOffset);
    const uint64_t length = GetLE32(header + kJournalLengthOffset);
    if ((kind != kJournalKindCopy && kind != kJournalKindNoCopy) ||
        (length > 0 &&
         (start <= kFirstTableSector || start + length - 1 > disk.GetNumberOfImageSectors()))) {
        return false;
    }
    std::vector<unsigned char> bytes(size_t(length) * kJournalSectorSize);
    if (!ReadWholeSectors(disk, slot, unsigned(start), unsigned(length), bytes.data()) ||
        Checksum(kChecksumStart, bytes.data(), bytes.size()) !=
            GetLE32(header + kJournalChecksumOffset)) {
        return false;
    }
    size_t at = 0;
    if (header[kJournalFlagsOffset] & kJournalFlagSavedSector) {
        if (bytes.size() < kJournalSectorSize) {
            return false;
        }
        std::memcpy(journal.sector2.data(), bytes.data(), kJournalSectorSize);
        at = kJournalSectorSize;
    }
    journal.oldChecksum = GetLE32(header + kJournalOldChecksumOffset);
    journal.newChecksum = GetLE32(header + kJournalNewChecksumOffset);
    if (kind == kJournalKindNoCopy) {
        journal.state = Journal::eNoCopy;
        return true;
    }
    if (bytes.size() - at < kConfigSize) {
        return false;
    }
    StoredCatalogue& catalogue = journal.catalogue;
    std::memcpy(catalogue.config, bytes.data() + at, kConfigSize);
    at += kConfigSize;
    const unsigned entries = EntryCount(catalogue);
    const uint64_t oldSectors = GetLE32(header + kJournalOldSectorsOffset);
    if (entries > ImageManager::eMaxEntries ||
        oldSectors > TableSectors(ImageManager::eMaxEntries) ||
        bytes.size() - at <
            (oldSectors + 1) * kSectorChecksumSize + uint64_t(entries) * kEntrySize) {
        return false;
    }
    for (unsigned k = 0; k <= oldSectors; k++, at += kSectorChecksumSize) {
        journal.oldChecksums.push_back(GetLE32(bytes.data() + at));
    }
    catalogue.table.assign(TableSectors(entries), {});
    for (unsigned i = 0; i < entries; i++, at += kEntrySize) {
        std::memcpy(catalogue.table[i / kEntriesPerSector].data() +
                        kEntrySize * (i % kEntriesPerSector),
                    bytes.data() + at, kEntrySize);
    }
    journal.state = Journal::eCopy;
    return true;
}

void ReadJournal(Disk& disk, unsigned slot, Journal& journal) {
    unsigned char header[kConfigSize];
    if (!disk.ReadImageSector(slot, kJournalHeaderSector, eSD, header)) {
        journal.state = Journal::eUnreadable;
    } else if (HasMagic(header, kOldJournalMagic)) {
        // Earlier versions cleared the sector to zero at the end.
        journal.state = ReadOldJournal(disk, slot, header, journal.catalogue) ? Journal::eOld
                                                                              : Journal::eDamaged;
    } else if (HasMagic(header, kJournalMagic)) {
        if (!ReadCurrentJournal(disk, slot, header, journal)) {
            journal.state = Journal::eDamaged;
            journal.sector2 = {};
        }
    } else {
        journal.state = Journal::eNone;
    }
}

// What a load does about the header of a store.
enum Verdict {
    eNoStore, // there is none
    eReplay,  // the disk holds the replaced catalogue, or a mixture of it and the journal's
    eFinish,  // the disk holds a catalogue of that store: only the header is left to clear
    eStale,   // the catalogue was changed since: the header is cleared, the journal not used
    eCutOff   // a store without a journal was cut off: the catalogue does not load
};

// Whether each sector of the catalogue on the disk is the journal's or the one the store
// replaced (a table sector that cannot be read may be a write the cut tore); allNew when
// the disk holds the journal's catalogue.
bool HoldsOldOrNew(Disk& disk, unsigned slot, const Journal& journal, bool& allNew) {
    const StoredCatalogue& fresh = journal.catalogue;
    const unsigned newSectors = unsigned(fresh.table.size());
    const unsigned oldSectors = unsigned(journal.oldChecksums.size()) - 1;
    StoredCatalogue onDisk;
    std::vector<bool> readable;
    allNew = false;
    if (!ReadStoredSectors(disk, slot, std::max(oldSectors, newSectors), onDisk, readable)) {
        return true; // a cut-off write of the config block
    }
    allNew = std::memcmp(onDisk.config, fresh.config, kConfigSize) == 0;
    bool holds =
        allNew || Checksum(kChecksumStart, onDisk.config, kConfigSize) == journal.oldChecksums[0];
    for (unsigned k = 0; k < onDisk.table.size(); k++) {
        const bool isNew =
            readable[k] && k < newSectors &&
            std::memcmp(onDisk.table[k].data(), fresh.table[k].data(), kTableSectorSize) == 0;
        if (k < newSectors && !isNew) {
            allNew = false;
        }
        if (readable[k] && !isNew && k < oldSectors &&
            Checksum(kChecksumStart, onDisk.table[k].data(), kTableSectorSize) !=
                journal.oldChecksums[1 + k]) {
            holds = false;
        }
    }
    return holds;
}

Verdict Judge(Disk& disk, unsigned slot, const Journal& journal) {
    StoredCatalogue onDisk;
    switch (journal.state) {
    case Journal::eNone:
    case Journal::eUnreadable:
        return eNoStore;
    case Journal::eDamaged:
        return eStale;
    case Journal::eOld:
        // Its header does not say what it replaced: only a catalogue that does not load is
        // taken for a store cut off on its way.
        if (!ReadLoadableCatalogue(disk, slot, onDisk)) {
            return eReplay;
        }
        return SameCatalogue(onDisk, journal.catalogue) ? eFinish : eStale;
    case Journal::eNoCopy: {
        if (!ReadLoadableCatalogue(disk, slot, onDisk)) {
            return eCutOff;
        }
        const uint32_t checksum = CatalogueChecksum(onDisk);
        return checksum == journal.oldChecksum || checksum == journal.newChecksum ? eFinish
                                                                                  : eStale;
    }
    case Journal::eCopy: {
        bool allNew;
        if (!HoldsOldOrNew(disk, slot, journal, allNew)) {
            return eStale;
        }
        return allNew ? eFinish : eReplay;
    }
    }
    return eNoStore;
}

bool WriteConfig(Disk& disk, unsigned slot, const StoredCatalogue& catalogue) {
    if (!disk.WriteImageSector(slot, kConfigSector, eSD, catalogue.config)) {
        std::puts("error writing Image Manager config");
        return false;
    }
    return true;
}

bool WriteTable(Disk& disk, unsigned slot, const StoredCatalogue& catalogue) {
    for (unsigned index = 0; index < catalogue.table.size(); index++) {
        if (!disk.WriteImageSector(slot, kFirstTableSector + index, eDD,
                                   catalogue.table[index].data())) {
            std::puts("error writing Image Manager table");
            return false;
        }
    }
    return true;
}

// Gives image sector 2 back the bytes it held before a header was written there.
bool ClearJournal(Disk& disk, unsigned slot, const WholeSector& sector2) {
    if (!disk.WriteImageSector(slot, kJournalHeaderSector, eQD, sector2.data())) {
        std::puts("error writing Image Manager journal");
        return false;
    }
    return true;
}

// In which order a store writes the catalogue, so that a store cut off after any sector
// leaves either the old or the new catalogue on the disk.
enum StoreOrder {
    eTableFirst,  // every state before the config block is written loads as the old one
    eConfigFirst, // every state after the config block is written loads as the new one
    eJournal      // neither: the new catalogue is kept in a journal first
};

// The catalogue a store replaces: the number of its table sectors and the checksums of its
// sectors, the config block's first.
struct Replaced {
    unsigned sectors = 0;
    std::vector<uint32_t> checksums;
    uint32_t checksum = kChecksumStart;
};

// Reads the catalogue as it is stored now, one table sector at a time, compares it with
// the one about to be stored and chooses the order of the store. The stored catalogue has
// no table sectors when its config block is not one that loads (its table is then not
// read).
bool CompareWithStored(Disk& disk, unsigned slot, const StoredCatalogue& stored, Replaced& replaced,
                       StoreOrder& order) {
    replaced = Replaced();
    order = eTableFirst; // nothing loads before the config block is written
    unsigned char config[kConfigSize];
    if (!disk.ReadImageSector(slot, kConfigSector, eSD, config)) {
        std::puts("error reading Image Manager config");
        return false;
    }
    replaced.checksums.push_back(Checksum(kChecksumStart, config, kConfigSize));
    replaced.checksum = replaced.checksums[0];
    if (!ConfigLoads(config, disk.GetNumberOfImageSectors())) {
        return true;
    }
    const unsigned oldEntries = GetLE16(config + kConfigCountOffset);
    const unsigned newEntries = EntryCount(stored);
    const unsigned common = std::min(oldEntries, newEntries);
    bool prefix = true;
    unsigned changed = 0;
    replaced.sectors = TableSectors(oldEntries);
    const auto compare = [&](unsigned index, const unsigned char* sector) {
        const unsigned end = std::min(common, (index + 1) * kEntriesPerSector);
        for (unsigned i = index * kEntriesPerSector; prefix && i < end; i++) {
            prefix = std::memcmp(sector + kEntrySize * (i % kEntriesPerSector),
                                 EntryBytes(stored, i), kEntrySize) == 0;
        }
        changed += index >= stored.table.size() ||
                   std::memcmp(sector, stored.table[index].data(), kTableSectorSize) != 0;
        replaced.checksums.push_back(Checksum(kChecksumStart, sector, kTableSectorSize));
        replaced.checksum = Checksum(replaced.checksum, sector, kTableSectorSize);
        return true;
    };
    if (!ReadTableSectors(disk, slot, replaced.sectors, "error reading Image Manager table",
                          compare)) {
        return false;
    }
    if (prefix) {
        // The shorter table starts the longer one: the config block with the new count is
        // the one write that matters.
        order = newEntries >= oldEntries ? eTableFirst : eConfigFirst;
    } else if (newEntries == oldEntries && std::memcmp(config, stored.config, kConfigSize) == 0 &&
               changed <= 1) {
        order = eTableFirst; // one sector write changes the catalogue
    } else {
        order = eJournal; // neither: the new catalogue is kept in a journal first
    }
    return true;
}

bool AllZero(const WholeSector& sector) {
    return std::all_of(sector.begin(), sector.end(), [](unsigned char b) { return b == 0; });
}

// The bytes of a journal, in the pieces they are made of: sector 2's bytes when they are
// not all zero; for a copy of the new catalogue, its config block, the checksums of the
// replaced catalogue's sectors and the new entries. The journal is written a run of
// sectors at a time, so that it is never held whole.
class JournalPieces {
public:
    JournalPieces(const WholeSector& sector2, const StoredCatalogue* stored,
                  const Replaced& replaced) {
        if (!AllZero(sector2)) {
            Add(sector2.data(), sector2.size());
        }
        if (!stored) {
            return;
        }
        Add(stored->config, kConfigSize);
        fChecksums.resize(replaced.checksums.size() * kSectorChecksumSize);
        for (size_t k = 0; k < replaced.checksums.size(); k++) {
            PutLE32(&fChecksums[k * kSectorChecksumSize], replaced.checksums[k]);
        }
        Add(fChecksums.data(), fChecksums.size());
        const unsigned entries = EntryCount(*stored);
        for (unsigned index = 0; index < stored->table.size(); index++) {
            const unsigned inSector =
                std::min(entries - index * kEntriesPerSector, kEntriesPerSector);
            Add(stored->table[index].data(), size_t(inSector) * kEntrySize);
        }
    }
    JournalPieces(const JournalPieces&) = delete;
    JournalPieces& operator=(const JournalPieces&) = delete;

    uint64_t Sectors() const { return (fSize + kJournalSectorSize - 1) / kJournalSectorSize; }

    // Fills count whole sectors from journal sector first on; zero after the journal's end.
    void Fill(uint64_t first, unsigned count, unsigned char* out) const {
        std::memset(out, 0, size_t(count) * kJournalSectorSize);
        const uint64_t begin = first * kJournalSectorSize;
        const uint64_t end = begin + uint64_t(count) * kJournalSectorSize;
        uint64_t at = 0;
        for (const auto& piece : fPieces) {
            const uint64_t low = std::max(at, begin);
            const uint64_t high = std::min(at + piece.second, end);
            if (low < high) {
                std::memcpy(out + (low - begin), piece.first + (low - at), size_t(high - low));
            }
            at += piece.second;
        }
    }

private:
    void Add(const unsigned char* bytes, size_t length) {
        fPieces.emplace_back(bytes, length);
        fSize += length;
    }

    std::vector<std::pair<const unsigned char*, size_t>> fPieces;
    std::vector<unsigned char> fChecksums; // little-endian, one after the other
    uint64_t fSize = 0;
};

// Writes the journal sectors of a store from start on, then its header; stored is null for
// a store without a journal of the catalogue.
bool WriteJournal(Disk& disk, unsigned slot, const WholeSector& sector2, unsigned start,
                  const StoredCatalogue& stored, const Replaced& replaced, bool copy) {
    const JournalPieces journal(sector2, copy ? &stored : nullptr, replaced);
    const unsigned length = unsigned(journal.Sectors());
    constexpr unsigned kRunSectors = 64;
    std::vector<unsigned char> run(size_t(std::min(length, kRunSectors)) * kJournalSectorSize);
    uint32_t checksum = kChecksumStart;
    bool written = true;
    for (unsigned k = 0; written && k < length; k += kRunSectors) {
        const unsigned count = std::min(length - k, kRunSectors);
        journal.Fill(k, count, run.data());
        checksum = Checksum(checksum, run.data(), size_t(count) * kJournalSectorSize);
        written = WriteWholeSectors(disk, slot, start + k, count, run.data());
    }
    unsigned char header[kConfigSize] = {};
    std::memcpy(header + kJournalMagicOffset, kJournalMagic, kJournalMagicSize);
    header[kJournalKindOffset] = copy ? kJournalKindCopy : kJournalKindNoCopy;
    header[kJournalFlagsOffset] = AllZero(sector2) ? 0 : kJournalFlagSavedSector;
    PutLE32(header + kJournalStartOffset, length > 0 ? start : 0);
    PutLE32(header + kJournalLengthOffset, length);
    PutLE32(header + kJournalChecksumOffset, checksum);
    PutLE32(header + kJournalOldChecksumOffset, replaced.checksum);
    PutLE32(header + kJournalOldSectorsOffset, replaced.sectors);
    PutLE32(header + kJournalNewChecksumOffset, CatalogueChecksum(stored));
    if (!written || !disk.WriteImageSector(slot, kJournalHeaderSector, eSD, header)) {
        std::puts("error writing Image Manager journal");
        return false;
    }
    return true;
}

} // namespace

ImageManager::ImageManager()
    : fNumberOfEntries(0), fSlotIndex(eSlotIndexSize, eNoEntry), fInitialized(false),
      fChanged(false) {
    std::memset(fConfigBlock, 0, sizeof fConfigBlock);
    for (auto& name : fCategoryNames) {
        std::memset(name, ' ', kCategoryDisplayLength);
        name[kCategoryDisplayLength] = 0;
    }
}

ImageManager::~ImageManager() {}

bool ImageManager::ReadFromDisk(const RCPtr<Disk>& disk) {
    fInitialized = false;
    fChanged = false;
    fTableEntries.clear();
    fNameStore = std::vector<char>();

    if (!disk->ImageSpaceEnabled()) {
        std::puts("error: image space is not enabled");
        return false;
    }
    const unsigned imSlot = disk->GetNumberOfImages();

    // A store that was cut off left its header: a journal whose catalogue the disk does not
    // hold yet is the catalogue to load, and every store left unfinished is finished by
    // the store at the end of the run.
    Journal journal;
    ReadJournal(*disk, imSlot, journal);
    if (journal.state == Journal::eUnreadable) {
        std::printf("warning: image sector 2 of slot %u cannot be read: taken as no journal\n",
                    imSlot);
    }
    const Verdict verdict = Judge(*disk, imSlot, journal);
    if (verdict == eCutOff) {
        std::puts("the last store of the Image Manager table was cut off and had no room for a "
                  "journal: rebuild the table with -Ii");
        return false;
    }
    if (verdict == eStale) {
        std::printf("warning: the journal in slot %u is older than the catalogue there and is "
                    "not used; the store at the end of the run clears it\n",
                    imSlot);
    }
    const bool fromJournal = verdict == eReplay;
    if (fromJournal) {
        std::memcpy(fConfigBlock, journal.catalogue.config, sizeof fConfigBlock);
    } else if (!disk->ReadImageSector(imSlot, kConfigSector, eSD, fConfigBlock)) {
        std::puts("error reading Image Manager config");
        return false;
    }
    if (!ParseConfigBlock()) {
        return false;
    }

    fSlotIndex.assign(eSlotIndexSize, eNoEntry);
    fTableEntries.reserve(fNumberOfEntries);

    // The entries of table sector index; false at the first one that is not valid.
    const auto takeSector = [this](unsigned index, const unsigned char* sector) {
        const unsigned end = std::min(fNumberOfEntries, (index + 1) * kEntriesPerSector);
        for (unsigned i = index * kEntriesPerSector; i < end; i++) {
            const unsigned char* entry = sector + kEntrySize * (i % kEntriesPerSector);
            const unsigned s = GetLE16(entry + kEntrySlotOffset);
            if (s >= fNumberOfEntries) {
                std::printf("illegal slot number (%d) in Image Manager table\n", int(s + 1));
                return false;
            }
            if (fSlotIndex[s] != eNoEntry) {
                std::printf("slot %d found twice in Image Manager table\n", int(s + 1));
                return false;
            }
            fSlotIndex[s] = static_cast<uint16_t>(i);
            const unsigned c = entry[kEntryCategoryOffset];
            if (c >= kNumberOfCategories) {
                std::printf("illegal category number (%d) in Image manager table\n", int(c + 1));
                return false;
            }
            TableEntry e;
            e.fSlot = static_cast<uint16_t>(s);
            e.fFlags = entry[kEntryFlagsOffset];
            e.fCategory = static_cast<unsigned char>(c);
            fTableEntries.push_back(e);
        }
        return true;
    };
    const unsigned sectors = TableSectors(fNumberOfEntries);
    if (fromJournal) {
        for (unsigned index = 0; index < sectors; index++) {
            if (!takeSector(index, journal.catalogue.table[index].data())) {
                return false;
            }
        }
    } else if (!ReadTableSectors(*disk, imSlot, sectors, "error reading Image Manager table",
                                 takeSector)) {
        return false;
    }
    assert(fTableEntries.size() == fNumberOfEntries);

    fInitialized = true;
    fChanged = verdict != eNoStore;
    return true;
}

bool ImageManager::WriteToDisk(const RCPtr<Disk>& disk) {
    if (!IsInitialized()) {
        std::puts("error: trying to write non initialized Image Manager data to disk");
        return false;
    }
    if (!IsChanged()) {
        std::puts("warning: Image Manager unchanged, writing it to disk anyway");
    }
    if (!disk->ImageSpaceEnabled()) {
        std::puts("error: image space is not enabled");
        return false;
    }
    const unsigned imSlot = disk->GetNumberOfImages();
    const unsigned room = EntriesInSlot(disk->GetNumberOfImageSectors());
    if (fNumberOfEntries > room) {
        std::printf("the table of %u entries does not fit in slot %u, which holds %u entries\n",
                    fNumberOfEntries, imSlot, room);
        return false;
    }

    StoredCatalogue stored;
    std::memcpy(stored.config, fConfigBlock, sizeof stored.config);
    stored.table.resize((fNumberOfEntries + kEntriesPerSector - 1) / kEntriesPerSector);
    for (unsigned i = 0; i < fNumberOfEntries; i++) {
        const TableEntry& e = fTableEntries[i];
        unsigned char* entry =
            stored.table[i / kEntriesPerSector].data() + kEntrySize * (i % kEntriesPerSector);
        PutLE16(entry + kEntrySlotOffset, e.fSlot);
        entry[kEntryFlagsOffset] = e.fFlags;
        entry[kEntryCategoryOffset] = e.fCategory;
    }

    Disk& d = *disk;
    // What image sector 2 held before any header of a store was written there.
    Journal pending;
    ReadJournal(d, imSlot, pending);
    WholeSector sector2 = pending.sector2;
    bool sector2Known = pending.state != Journal::eUnreadable;
    if (pending.state == Journal::eNone) {
        sector2Known = d.ReadImageSector(imSlot, kJournalHeaderSector, eQD, sector2.data());
    }
    bool header = pending.state != Journal::eNone && pending.state != Journal::eUnreadable;
    bool done = false;
    if (Judge(d, imSlot, pending) == eReplay) {
        // The store that was cut off goes first, so that its journal is not written over
        // while it is still needed.
        if (!WriteTable(d, imSlot, pending.catalogue) ||
            !WriteConfig(d, imSlot, pending.catalogue) || !ClearJournal(d, imSlot, sector2)) {
            return false;
        }
        header = false;
        done = SameCatalogue(pending.catalogue, stored);
    }
    if (!done) {
        Replaced replaced;
        StoreOrder order;
        if (!CompareWithStored(d, imSlot, stored, replaced, order)) {
            return false;
        }
        if (order == eJournal) {
            // The journal lies after the table sectors of the old and the new catalogue.
            const unsigned start =
                kFirstTableSector + std::max(replaced.sectors, unsigned(stored.table.size()));
            const uint64_t slotEnd = uint64_t(d.GetNumberOfImageSectors()) + 1;
            const bool fits =
                start + JournalPieces(sector2, &stored, replaced).Sectors() <= slotEnd;
            if (sector2Known && fits) {
                if (!WriteJournal(d, imSlot, sector2, start, stored, replaced, true)) {
                    return false;
                }
                header = true;
            } else {
                if (sector2Known) {
                    std::printf("warning: no room for a journal in slot %u: if this store is cut "
                                "off, rebuild the table with -Ii\n",
                                imSlot);
                } else {
                    std::printf("warning: image sector 2 of slot %u cannot be read, so this "
                                "store keeps no journal: if it is cut off, rebuild the table "
                                "with -Ii\n",
                                imSlot);
                }
                // The header alone says that a store is going on; it keeps sector 2's bytes
                // in the first sector after the tables when they are not all zero.
                if (sector2Known &&
                    start + JournalPieces(sector2, nullptr, replaced).Sectors() <= slotEnd) {
                    if (!WriteJournal(d, imSlot, sector2, start, stored, replaced, false)) {
                        return false;
                    }
                    header = true;
                }
            }
            order = eTableFirst;
        }
        if (order == eConfigFirst && !WriteConfig(d, imSlot, stored)) {
            return false;
        }
        if (!WriteTable(d, imSlot, stored)) {
            return false;
        }
        if (order == eTableFirst && !WriteConfig(d, imSlot, stored)) {
            return false;
        }
    }
    if (header && !ClearJournal(d, imSlot, sector2)) {
        return false;
    }

    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    info.fDensity = eDD;
    std::strncpy(info.fName, kSlotImageName, sizeof info.fName - 1);
    if (!disk->SetImageInfo(imSlot, info)) {
        std::puts("error setting image info of Image Manager config");
        return false;
    }

    fChanged = false;
    return true;
}

void ImageManager::CreateEmptyTable() {
    std::memset(fConfigBlock, 0, sizeof fConfigBlock);
    fConfigBlock[kConfigIdOffset] = kConfigIdValue;
    PutLE16(fConfigBlock + kConfigCountOffset, 0);
    fConfigBlock[kConfigByte3Offset] = kConfigByte3Default;

    fTableEntries.clear();
    fNameStore = std::vector<char>();

    for (unsigned k = 0; k < kNumberOfCategories; k++) {
        unsigned char* field = fConfigBlock + kCategoryNamesOffset + kCategoryFieldSize * k;
        std::memset(field, 0, kCategoryFieldSize);
        if (k < sizeof kDefaultCategoryNames / sizeof kDefaultCategoryNames[0]) {
            const char* name = kDefaultCategoryNames[k];
            std::memcpy(field, name, std::strlen(name));
        }
    }
    fConfigBlock[kConfigByte104Offset] = 0;
    fConfigBlock[kConfigByte104Offset + 1] = 0;

    fInitialized = true;
    fChanged = true;

    if (!ParseConfigBlock()) {
        std::puts("internal error: parsing newly initialized config block failed");
        assert(false);
    }
    fSlotIndex.assign(eSlotIndexSize, eNoEntry);
}

bool ImageManager::ParseConfigBlock() {
    if (fConfigBlock[kConfigIdOffset] != kConfigIdValue) {
        std::puts("not a valid Image Manager config");
        return false;
    }
    const unsigned count = GetLE16(fConfigBlock + kConfigCountOffset);
    if (count > eMaxEntries) {
        std::printf("illegal number of entries (%d) in Image Manager config\n", int(count));
        return false;
    }
    fNumberOfEntries = count;

    for (unsigned k = 0; k < kNumberOfCategories; k++) {
        const unsigned char* field = fConfigBlock + kCategoryNamesOffset + kCategoryFieldSize * k;
        char* name = fCategoryNames[k];
        unsigned kept = 0;
        for (unsigned b = 0; b < kCategoryFieldSize && field[b] != 0; b++) {
            const char c = CategoryChar(field[b]);
            // A field of five kept characters has room for four of them in the display.
            if (c != 0 && kept < kCategoryDisplayLength) {
                name[kept++] = c;
            }
        }
        while (kept < kCategoryDisplayLength) {
            name[kept++] = ' ';
        }
        name[kCategoryDisplayLength] = 0;
    }
    return true;
}

void ImageManager::SetNumberOfEntries(unsigned n) {
    if (n > eMaxEntries) {
        std::puts("internal error: illegal number of entries in Image Manager config");
        assert(n <= eMaxEntries);
        return;
    }
    fNumberOfEntries = n;
    PutLE16(fConfigBlock + kConfigCountOffset, n);
    fChanged = true;
}

bool HoldsImageManagerData(const ImageInfo& info) {
    return std::strcmp(info.fName, kSlotImageName) == 0;
}
