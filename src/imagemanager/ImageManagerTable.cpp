#include "imagemanager/ImageManager.h"

#include "common/ProgressIndicator.h"
#include "disk/Disk.h"
#include "imagemanager/ImageManagerLayout.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

using namespace ImageManagerLayout;

namespace {

unsigned char FoldCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The names are compared with the letters A-Z folded to lower case (the name store holds
// them folded), the other characters by their codes as unsigned bytes; a name that is a
// prefix of the other sorts first.
const char* CachedName(const char* names, const TableEntry& e) {
    return e.fName == TableEntry::eNotCached ? "" : names + e.fName;
}

// Most names differ in their first four bytes, which the entries hold themselves; names
// whose keys are equal have the same first four bytes, or are equal and shorter, and the
// store holds the rest of them.
int CompareNames(const char* names, const TableEntry& a, const TableEntry& b) {
    if (a.fNameKey != b.fNameKey) {
        return a.fNameKey < b.fNameKey ? -1 : 1;
    }
    return std::strcmp(CachedName(names, a), CachedName(names, b));
}

// What each sort mode prints before sorting.
struct SortRule {
    SortMode fMode;
    const char* fMessage;
};

const SortRule kSortRules[] = {
    {eSortBySlot, "sorting image manager table by slot number: "},
    {eSortByName, "sorting image manager table by name: "},
    {eSortByNameDescending, "sorting image manager table by name, descending: "},
    {eSortByCategory, "sorting image manager table by category: "},
    {eSortByCategoryDescending, "sorting image manager table by category, descending: "},
};

// Sorts the entries stably by the strict ordering test of the mode (a before b), each test
// a comparison of its own that the sort can take in.
void SortEntries(std::vector<TableEntry>& entries, SortMode mode, const char* names) {
    const auto sort = [&entries](auto before) {
        std::stable_sort(entries.begin(), entries.end(), before);
    };
    switch (mode) {
    case eSortBySlot:
        sort([](const TableEntry& a, const TableEntry& b) { return a.fSlot < b.fSlot; });
        break;
    case eSortByName:
        sort([names](const TableEntry& a, const TableEntry& b) {
            return CompareNames(names, a, b) < 0;
        });
        break;
    case eSortByNameDescending:
        sort([names](const TableEntry& a, const TableEntry& b) {
            return CompareNames(names, a, b) > 0;
        });
        break;
    case eSortByCategory:
        sort([](const TableEntry& a, const TableEntry& b) { return a.fCategory < b.fCategory; });
        break;
    case eSortByCategoryDescending:
        sort([](const TableEntry& a, const TableEntry& b) { return a.fCategory > b.fCategory; });
        break;
    }
}

const SortRule* FindSortRule(SortMode mode) {
    for (const SortRule& rule : kSortRules) {
        if (rule.fMode == mode) {
            return &rule;
        }
    }
    return nullptr;
}

} // namespace

bool ImageManager::AddEntry(unsigned slot, unsigned char flags, unsigned char category) {
    assert(IsInitialized());
    const unsigned n = fNumberOfEntries;
    if (slot == 0) {
        std::puts("illegal slot number 0");
        return false;
    }
    const unsigned s = slot - 1;
    if (s > n) {
        std::puts("cannot add slot non-consecutively to Image Manager");
        return false;
    }
    if (s == n && n >= eMaxEntries) {
        std::puts("image manager table full");
        return false;
    }
    if (category > kNumberOfCategories) {
        std::printf("illegal category number %d\n", int(category));
        return false;
    }
    if (s < n) {
        const unsigned p = fSlotIndex[s];
        if (p == eNoEntry || p >= fTableEntries.size() || fTableEntries[p].fSlot != s) {
            std::puts("internal error in image manager table");
            return false;
        }
        TableEntry& e = fTableEntries[p];
        if (category != 0) {
            e.fCategory = static_cast<unsigned char>(category - 1);
        }
        e.fFlags = flags;
        e.fName = TableEntry::eNotCached;
        e.fNameKey = 0;
    } else {
        if (fSlotIndex[s] != eNoEntry) {
            std::puts("internal error in image manager table");
            return false;
        }
        if (category == 0) {
            category = 1;
        }
        TableEntry e;
        e.fSlot = static_cast<uint16_t>(s);
        e.fFlags = flags;
        e.fCategory = static_cast<unsigned char>(category - 1);
        fTableEntries.push_back(e);
        fSlotIndex[s] = static_cast<uint16_t>(n);
        SetNumberOfEntries(n + 1);
        assert(fTableEntries.size() == fNumberOfEntries);
    }
    fChanged = true;
    return true;
}

bool ImageManager::AddImage(unsigned slot, Density density, bool basic, unsigned char category) {
    unsigned char flags = DensityToFlags(density);
    if (basic) {
        flags |= kFlagBasic;
    }
    return AddEntry(slot, flags, category);
}

unsigned char ImageManager::DensityToFlags(Density density) {
    switch (density) {
    case eSD:
        return kFlagDensitySD;
    case eDD:
        return kFlagDensityDD;
    case eED:
        return kFlagDensityED;
    default:
        return kFlagDensityOther;
    }
}

bool ImageManager::SortTable(const RCPtr<Disk>& disk, SortMode mode) {
    assert(IsInitialized());
    if (fNumberOfEntries <= 1) {
        return true;
    }
    const bool byName = mode == eSortByName || mode == eSortByNameDescending;
    if (byName) {
        RCPtr<SimpleProgressIndicator> progress = new SimpleProgressIndicator(fNumberOfEntries);
        if (!disk->IsProgressShown()) {
            progress->Hide();
        }
        std::printf("caching image names: ");
        progress->Update(0);
        // Room for every name still to be read, so that the store is not copied as it
        // grows; only the bytes the names take are ever touched.
        size_t uncached = 0;
        for (const TableEntry& e : fTableEntries) {
            uncached += e.fName == TableEntry::eNotCached;
        }
        fNameStore.reserve(fNameStore.size() + uncached * (kMaxImageNameLength + 1));
        // The image infos are read in slot order first, which walks the disk forward
        // instead of jumping about it in table order, and quietly: an image info that
        // cannot be read that way is read again in table order below, where its failure
        // is reported at the point of the progress display it has always been.
        // The entries are visited out of their order: each is asked for from memory a few
        // slots ahead, as the reads in between would otherwise leave it to wait for.
        constexpr unsigned kAhead = 16;
        for (unsigned s = 0; uncached > 0 && s < fNumberOfEntries; s++) {
            if (s + kAhead < fNumberOfEntries && fSlotIndex[s + kAhead] < fTableEntries.size()) {
                __builtin_prefetch(&fTableEntries[fSlotIndex[s + kAhead]], 1);
            }
            const unsigned p = fSlotIndex[s];
            if (p >= fTableEntries.size() || fTableEntries[p].fSlot != s) {
                break; // left to the pass in table order
            }
            ImageInfo info;
            std::memset(&info, 0, sizeof info);
            if (fTableEntries[p].fName == TableEntry::eNotCached &&
                disk->GetImageInfoQuietly(s + 1, info)) {
                CacheName(fTableEntries[p], info);
            }
        }
        for (unsigned i = 0; i < fNumberOfEntries; i++) {
            TableEntry& e = fTableEntries[i];
            if (e.fName == TableEntry::eNotCached) {
                ImageInfo info;
                std::memset(&info, 0, sizeof info);
                if (!disk->GetImageInfo(e.fSlot + 1, info)) {
                    std::printf("error reading image information of slot %d\n", int(e.fSlot + 1));
                    return false;
                }
                CacheName(e, info);
            }
            progress->Update(i + 1);
        }
        progress->Finish();
        std::printf("\n");
    }

    const SortRule* rule = FindSortRule(mode);
    if (!rule) {
        assert(false);
        return false;
    }
    std::printf("%s", rule->fMessage);
    std::fflush(stdout);
    SortEntries(fTableEntries, mode, fNameStore.data());
    std::puts("OK");

    fChanged = true;
    RebuildSlotIndex();
    return true;
}

void ImageManager::CacheName(TableEntry& e, ImageInfo& info) {
    info.fName[sizeof info.fName - 1] = 0;
    e.fName = unsigned(fNameStore.size());
    e.fNameKey = 0;
    unsigned length = 0;
    for (; info.fName[length] != 0; length++) {
        const unsigned char c = FoldCase(static_cast<unsigned char>(info.fName[length]));
        info.fName[length] = static_cast<char>(c);
        if (length < 4) {
            e.fNameKey |= uint32_t(c) << (8 * (3 - length));
        }
    }
    // The store keeps what follows the key.
    fNameStore.insert(fNameStore.end(), info.fName + std::min(length, 4u), info.fName + length + 1);
}

void ImageManager::RebuildSlotIndex() {
    for (unsigned i = 0; i < fTableEntries.size(); i++) {
        const unsigned slot = fTableEntries[i].fSlot;
        assert(slot < fSlotIndex.size());
        if (slot < fSlotIndex.size()) {
            fSlotIndex[slot] = static_cast<uint16_t>(i);
        }
    }
}

unsigned ImageManager::GetNumberOfEntries() const {
    assert(IsInitialized());
    return fNumberOfEntries;
}

bool ImageManager::IsValidEntry(unsigned position) const {
    assert(IsInitialized());
    return position >= 1 && position <= fNumberOfEntries && position <= fTableEntries.size();
}

const char* ImageManager::GetCategoryName(unsigned category) const {
    assert(IsInitialized());
    if (category < 1 || category > kNumberOfCategories) {
        return nullptr;
    }
    return fCategoryNames[category - 1];
}

unsigned ImageManager::GetEntrySlot(unsigned position) const {
    if (!IsValidEntry(position)) {
        return 0;
    }
    return fTableEntries[position - 1].fSlot + 1;
}

unsigned char ImageManager::GetEntryFlags(unsigned position) const {
    if (!IsValidEntry(position)) {
        return 0;
    }
    return fTableEntries[position - 1].fFlags;
}

unsigned ImageManager::GetEntryCategory(unsigned position) const {
    return IsValidEntry(position) ? fTableEntries[position - 1].fCategory + 1u : 0;
}

const char* ImageManager::GetEntryCategoryName(unsigned position) const {
    if (!IsValidEntry(position)) {
        return nullptr;
    }
    return GetCategoryName(fTableEntries[position - 1].fCategory + 1u);
}
