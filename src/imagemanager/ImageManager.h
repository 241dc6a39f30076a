#pragma once

#include "common/Density.h"
#include "common/RCPtr.h"
#include "common/RefCounted.h"
#include "imagemanager/CatalogueListing.h"
#include "imagemanager/ImageManagerLayout.h"

#include <cstdint>
#include <vector>

class Disk;
struct ImageInfo;

enum SortMode {
    eSortBySlot = 0,
    eSortByName = 1,
    eSortByNameDescending = 2,
    eSortByCategory = 3,
    eSortByCategoryDescending = 4
};

// One catalogue entry. Its image name, once a name sort has cached it, is kept in the name
// store of its ImageManager (a few bytes per entry instead of a string object each).
struct TableEntry {
    enum : unsigned { eNotCached = ~0u };
    uint16_t fSlot = 0;          // slot number minus 1 (below eSlotIndexSize)
    unsigned char fFlags = 0;    // density code and BASIC flag
    unsigned char fCategory = 0; // category number minus 1
    unsigned fName = eNotCached; // offset of the cached name's rest in the name store
    uint32_t fNameKey = 0;       // its first four bytes, big-endian (0 after its end)
};

// The Image Manager catalogue of the image space, stored in its last slot.
class ImageManager : public RefCounted {
public:
    enum { eMaxEntries = 45887, eSlotIndexSize = 45888, eNoEntry = 0xFFFF };

    ImageManager();
    ~ImageManager() override;

    bool IsInitialized() const { return fInitialized; }
    bool IsChanged() const { return fChanged; }

    bool ReadFromDisk(const RCPtr<Disk>& disk);
    bool WriteToDisk(const RCPtr<Disk>& disk);
    void CreateEmptyTable();
    bool ParseConfigBlock();
    void SetNumberOfEntries(unsigned n);

    bool AddEntry(unsigned slot, unsigned char flags, unsigned char category);
    bool AddImage(unsigned slot, Density density, bool basic, unsigned char category);
    static unsigned char DensityToFlags(Density density);
    bool SortTable(const RCPtr<Disk>& disk, SortMode mode);
    void RebuildSlotIndex();

    unsigned GetNumberOfEntries() const;
    bool IsValidEntry(unsigned position) const;
    const char* GetCategoryName(unsigned category) const;
    unsigned GetEntrySlot(unsigned position) const;
    unsigned char GetEntryFlags(unsigned position) const;
    const char* GetEntryCategoryName(unsigned position) const;
    // 1 to 20; 0 for a position without an entry.
    unsigned GetEntryCategory(unsigned position) const;

private:
    // Keeps the name of info in the name store as the cached name of e.
    void CacheName(TableEntry& e, ImageInfo& info);

    unsigned char fConfigBlock[ImageManagerLayout::kConfigSize];
    unsigned fNumberOfEntries;
    // The names as listed: kCategoryDisplayLength characters, NUL-terminated.
    char fCategoryNames[ImageManagerLayout::kNumberOfCategories]
                       [ImageManagerLayout::kCategoryDisplayLength + 1];
    std::vector<TableEntry> fTableEntries;
    // The cached image names with the letters A-Z folded to lower case (all a name sort
    // compares), each from its fifth byte on (the first four are the entry's fNameKey),
    // NUL-terminated one after the other. A name dropped from the cache keeps its bytes
    // until the table is loaded or created again.
    std::vector<char> fNameStore;
    // eSlotIndexSize elements: positions are below eMaxEntries, so 16 bits hold them.
    std::vector<uint16_t> fSlotIndex;
    bool fInitialized;
    bool fChanged;
};

// Whether a slot's image info says that the slot holds the Image Manager data.
bool HoldsImageManagerData(const ImageInfo& info);

// -Ii (after CreateEmptyTable), -IL and -IC.
bool ScanImageSlots(const RCPtr<ImageManager>& imageManager, const RCPtr<Disk>& disk);
bool ListImageManager(const RCPtr<ImageManager>& imageManager, const RCPtr<Disk>& disk);
void ListCategories(const ImageManager& imageManager);
// The same as data: the categories and (for -IL) the entries.
bool DescribeImageManager(const RCPtr<ImageManager>& imageManager, const RCPtr<Disk>& disk,
                          CatalogueListing& listing);
CatalogueListing DescribeCategories(const ImageManager& imageManager);
