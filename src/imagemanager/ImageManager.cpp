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

enum JournalState { eNoJournal, eJournalFound, eJournalUnreadable };

// 32-bit FNV-1a.
uint32_t Checksum(uint32_t hash, const unsigned char* bytes, size_t length) {
    for (size_t i = 0; i < length; i++) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

uint32_t JournalChecksum(const StoredCatalogue& catalogue) {
    uint32_t hash = Checksum(2166136261u, catalogue.config, kConfigSize);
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

bool HasJournalMagic(const unsigned char* header) {
    return std::memcmp(header + kJournalMagicOffset, kJournalMagic, kJournalMagicSize) == 0;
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
                std::puts(readError);
                return false;
            }
            if (!take(index, sector)) {
                return false;
            }
        }
    }
    return true;
}

// Reads the journal of an interrupted store into catalogue. A header without the magic,
// or a journal that does not match its checksum, is no journal.
JournalState ReadJournal(Disk& disk, unsigned slot, StoredCatalogue& catalogue) {
    unsigned char header[kConfigSize];
    if (!disk.ReadImageSector(slot, kJournalHeaderSector, eSD, header)) {
        return eJournalUnreadable;
    }
    if (!HasJournalMagic(header)) {
        return eNoJournal;
    }
    const unsigned start = GetLE16(header + kJournalStartOffset);
    const unsigned length = GetLE16(header + kJournalLengthOffset);
    if (length == 0 || start <= kFirstTableSector ||
        uint64_t(start) + length - 1 > disk.GetNumberOfImageSectors()) {
        return eNoJournal;
    }
    std::array<unsigned char, kTableSectorSize> sector;
    if (!disk.ReadImageSector(slot, start, eDD, sector.data())) {
        return eJournalUnreadable;
    }
    std::memcpy(catalogue.config, sector.data(), kConfigSize);
    const unsigned entries = GetLE16(catalogue.config + kConfigCountOffset);
    if (TableSectors(entries) != length - 1) {
        return eNoJournal;
    }
    catalogue.table.resize(length - 1);
    for (unsigned index = 0; index + 1 < length; index++) {
        if (!disk.ReadImageSector(slot, start + 1 + index, eDD, catalogue.table[index].data())) {
            return eJournalUnreadable;
        }
    }
    if (JournalChecksum(catalogue) != GetLE32(header + kJournalChecksumOffset)) {
        return eNoJournal;
    }
    return eJournalFound;
}

bool WriteConfig(Disk& disk, unsigned slot, const StoredCatalogue& catalogue) {
    if (!disk.WriteImageSector(slot, kConfigSector, eSD, catalogue.config)) {
        std::puts("error writing Image Manager config");
        return false;
    }
    return true;
}

bool ClearJournal(Disk& disk, unsigned slot) {
    const unsigned char header[kConfigSize] = {};
    if (!disk.WriteImageSector(slot, kJournalHeaderSector, eSD, header)) {
        std::puts("error writing Image Manager journal");
        return false;
    }
    return true;
}

unsigned EntryCount(const StoredCatalogue& catalogue) {
    return GetLE16(catalogue.config + kConfigCountOffset);
}

const unsigned char* EntryBytes(const StoredCatalogue& catalogue, unsigned i) {
    return catalogue.table[i / kEntriesPerSector].data() + kEntrySize * (i % kEntriesPerSector);
}

// In which order a store writes the catalogue, so that a store cut off after any sector
// leaves either the old or the new catalogue on the disk.
enum StoreOrder {
    eTableFirst,  // every state before the config block is written loads as the old one
    eConfigFirst, // every state after the config block is written loads as the new one
    eJournal      // neither: the new catalogue is kept in a journal first
};

// Reads the catalogue as it is stored now, one table sector at a time, compares it with
// the one about to be stored and chooses the order of the store. oldSectors is the number
// of table sectors the stored catalogue has (0 when its config block is not a valid one;
// its table is then not read).
bool CompareWithStored(Disk& disk, unsigned slot, const StoredCatalogue& stored,
                       unsigned& oldSectors, StoreOrder& order) {
    oldSectors = 0;
    order = eTableFirst; // nothing loads before the config block is written
    unsigned char config[kConfigSize];
    if (!disk.ReadImageSector(slot, kConfigSector, eSD, config)) {
        std::puts("error reading Image Manager config");
        return false;
    }
    const unsigned oldEntries = GetLE16(config + kConfigCountOffset);
    if (config[kConfigIdOffset] != kConfigIdValue || oldEntries > ImageManager::eMaxEntries) {
        return true;
    }
    const unsigned newEntries = EntryCount(stored);
    const unsigned common = std::min(oldEntries, newEntries);
    bool prefix = true;
    unsigned changed = 0;
    oldSectors = TableSectors(oldEntries);
    const auto compare = [&](unsigned index, const unsigned char* sector) {
        const unsigned end = std::min(common, (index + 1) * kEntriesPerSector);
        for (unsigned i = index * kEntriesPerSector; prefix && i < end; i++) {
            prefix = std::memcmp(sector + kEntrySize * (i % kEntriesPerSector),
                                 EntryBytes(stored, i), kEntrySize) == 0;
        }
        changed += index >= stored.table.size() ||
                   std::memcmp(sector, stored.table[index].data(), kTableSectorSize) != 0;
        return true;
    };
    if (!ReadTableSectors(disk, slot, oldSectors, "error reading Image Manager table", compare)) {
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

// Writes the journal of the catalogue about to be stored and then its header. The journal
// lies after the table sectors of the old catalogue, of the new one and of a journal still
// pending, so that none of them is overwritten while it is needed. journaled is false when
// the slot has no room for it.
bool WriteJournal(Disk& disk, unsigned slot, const unsigned char* pendingHeader,
                  unsigned oldSectors, const StoredCatalogue& catalogue, bool& journaled) {
    journaled = false;
    const unsigned newSectors = unsigned(catalogue.table.size());
    uint64_t start = kFirstTableSector + std::max(oldSectors, newSectors);
    if (HasJournalMagic(pendingHeader)) {
        start = std::max<uint64_t>(start, uint64_t(GetLE16(pendingHeader + kJournalStartOffset)) +
                                              GetLE16(pendingHeader + kJournalLengthOffset));
    }
    const unsigned length = newSectors + 1;
    if (start + length - 1 > disk.GetNumberOfImageSectors() || start + length - 1 > 0xFFFF) {
        return true;
    }
    std::array<unsigned char, kTableSectorSize> first = {};
    std::memcpy(first.data(), catalogue.config, kConfigSize);
    bool written = disk.WriteImageSector(slot, unsigned(start), eDD, first.data());
    for (unsigned index = 0; written && index < newSectors; index++) {
        written = disk.WriteImageSector(slot, unsigned(start) + 1 + index, eDD,
                                        catalogue.table[index].data());
    }
    unsigned char header[kConfigSize] = {};
    std::memcpy(header + kJournalMagicOffset, kJournalMagic, kJournalMagicSize);
    PutLE16(header + kJournalStartOffset, unsigned(start));
    PutLE16(header + kJournalLengthOffset, length);
    PutLE32(header + kJournalChecksumOffset, JournalChecksum(catalogue));
    if (!written || !disk.WriteImageSector(slot, kJournalHeaderSector, eSD, header)) {
        std::puts("error writing Image Manager journal");
        return false;
    }
    journaled = true;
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

    // A store that was cut off left its complete journal: that catalogue is the one to
    // load, and it is stored again at the end of the run.
    StoredCatalogue journal;
    const JournalState state = ReadJournal(*disk, imSlot, journal);
    if (state == eJournalUnreadable) {
        std::puts("error reading Image Manager config");
        return false;
    }
    const bool fromJournal = state == eJournalFound;
    if (fromJournal) {
        std::memcpy(fConfigBlock, journal.config, sizeof fConfigBlock);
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
            if (!takeSector(index, journal.table[index].data())) {
                return false;
            }
        }
    } else if (!ReadTableSectors(*disk, imSlot, sectors, "error reading Image Manager table",
                                 takeSector)) {
        return false;
    }
    assert(fTableEntries.size() == fNumberOfEntries);

    fInitialized = true;
    fChanged = fromJournal;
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

    unsigned oldSectors;
    StoreOrder order;
    unsigned char pending[kConfigSize];
    if (!CompareWithStored(*disk, imSlot, stored, oldSectors, order)) {
        return false;
    }
    if (!disk->ReadImageSector(imSlot, kJournalHeaderSector, eSD, pending)) {
        std::puts("error reading Image Manager config");
        return false;
    }
    // A pending journal means the stored catalogue may be half written: keep it until the
    // new one is complete.
    if (HasJournalMagic(pending)) {
        order = eJournal;
    }
    bool journaled = false;
    if (order == eJournal) {
        if (!WriteJournal(*disk, imSlot, pending, oldSectors, stored, journaled)) {
            return false;
        }
        // Without room for a journal the table goes first; a pending journal would replace
        // what is stored now, so it goes before anything else.
        if (!journaled && HasJournalMagic(pending) && !ClearJournal(*disk, imSlot)) {
            return false;
        }
        order = eTableFirst;
    }
    if (order == eConfigFirst && !WriteConfig(*disk, imSlot, stored)) {
        return false;
    }
    for (unsigned index = 0; index < stored.table.size(); index++) {
        if (!disk->WriteImageSector(imSlot, kFirstTableSector + index, eDD,
                                    stored.table[index].data())) {
            std::puts("error writing Image Manager table");
            return false;
        }
    }
    if (order == eTableFirst && !WriteConfig(*disk, imSlot, stored)) {
        return false;
    }
    if (journaled && !ClearJournal(*disk, imSlot)) {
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
