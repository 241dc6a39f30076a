#include "imagemanager/ImageManager.h"

#include "common/LittleEndian.h"
#include "disk/DurorIver.h"
#include "imagemanager/ImageManagerLayout.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <utility>

using namespace ImageManagerLayout;

namespace {

char* CopyName(const char* name) {
    if (!name) {
        return nullptr;
    }
    const size_t length = std::strlen(name);
    char* copy = new char[length + 1];
    std::memcpy(copy, name, length + 1);
    return copy;
}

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

} // namespace

// TableEntry

TableEntry::TableEntry() : fSlot(0), fFlags(0), fCategory(0), fImageName(nullptr) {}

TableEntry::TableEntry(const TableEntry& other)
    : fSlot(other.fSlot), fFlags(other.fFlags), fCategory(other.fCategory),
      fImageName(CopyName(other.fImageName)) {}

TableEntry& TableEntry::operator=(const TableEntry& other) {
    if (this != &other) {
        char* name = CopyName(other.fImageName);
        delete[] fImageName;
        fSlot = other.fSlot;
        fFlags = other.fFlags;
        fCategory = other.fCategory;
        fImageName = name;
    }
    return *this;
}

TableEntry::TableEntry(TableEntry&& other) noexcept
    : fSlot(other.fSlot), fFlags(other.fFlags), fCategory(other.fCategory),
      fImageName(other.fImageName) {
    other.fImageName = nullptr;
}

TableEntry& TableEntry::operator=(TableEntry&& other) noexcept {
    if (this != &other) {
        delete[] fImageName;
        fSlot = other.fSlot;
        fFlags = other.fFlags;
        fCategory = other.fCategory;
        fImageName = other.fImageName;
        other.fImageName = nullptr;
    }
    return *this;
}

TableEntry::~TableEntry() {
    delete[] fImageName;
}

// ImageManager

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

bool ImageManager::ReadFromDisk(const RCPtr<DurorIver>& disk) {
    fInitialized = false;
    fChanged = false;
    fTableEntries.clear();

    if (!disk->ImageSpaceEnabled()) {
        std::puts("error: image space is not enabled");
        return false;
    }
    const unsigned imSlot = disk->GetNumberOfImages();

    if (!disk->ReadImageSector(imSlot, kConfigSector, eSD, fConfigBlock)) {
        std::puts("error reading Image Manager config");
        return false;
    }
    if (!ParseConfigBlock()) {
        return false;
    }

    fSlotIndex.assign(eSlotIndexSize, eNoEntry);
    fTableEntries.reserve(fNumberOfEntries);

    unsigned char buffer[kTableSectorSize];
    for (unsigned i = 0; i < fNumberOfEntries; i++) {
        if (i % kEntriesPerSector == 0) {
            if (!disk->ReadImageSector(imSlot, kFirstTableSector + i / kEntriesPerSector, eDD,
                                       buffer)) {
                std::puts("error reading Image Manager table");
                return false;
            }
        }
        const unsigned char* entry = buffer + kEntrySize * (i % kEntriesPerSector);
        const unsigned s = GetLE16(entry + kEntrySlotOffset);
        if (s >= fNumberOfEntries) {
            std::printf("illegal slot number (%d) in Image Manager table\n", int(s + 1));
            return false;
        }
        if (fSlotIndex[s] != eNoEntry) {
            std::printf("slot %d found twice in Image Manager table\n", int(s + 1));
            return false;
        }
        fSlotIndex[s] = i;
        const unsigned c = entry[kEntryCategoryOffset];
        if (c >= kNumberOfCategories) {
            std::printf("illegal category number (%d) in Image manager table\n", int(c + 1));
            return false;
        }
        TableEntry e;
        e.fSlot = s;
        e.fFlags = entry[kEntryFlagsOffset];
        e.fCategory = static_cast<unsigned char>(c);
        fTableEntries.push_back(std::move(e));
    }
    assert(fTableEntries.size() == fNumberOfEntries);

    fInitialized = true;
    fChanged = false;
    return true;
}

bool ImageManager::WriteToDisk(const RCPtr<DurorIver>& disk) {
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

    if (!disk->WriteImageSector(imSlot, kConfigSector, eSD, fConfigBlock)) {
        std::puts("error writing Image Manager config");
        return false;
    }

    unsigned char buffer[kTableSectorSize];
    std::memset(buffer, 0, sizeof buffer);
    for (unsigned i = 0; i < fNumberOfEntries; i++) {
        const TableEntry& e = fTableEntries[i];
        unsigned char* entry = buffer + kEntrySize * (i % kEntriesPerSector);
        PutLE16(entry + kEntrySlotOffset, e.fSlot);
        entry[kEntryFlagsOffset] = e.fFlags;
        entry[kEntryCategoryOffset] = e.fCategory;
        if (i + 1 == fNumberOfEntries || i % kEntriesPerSector == kEntriesPerSector - 1) {
            if (!disk->WriteImageSector(imSlot, kFirstTableSector + i / kEntriesPerSector, eDD,
                                        buffer)) {
                std::puts("error writing Image Manager table");
                return false;
            }
            std::memset(buffer, 0, sizeof buffer);
        }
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
