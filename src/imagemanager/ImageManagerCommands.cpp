/*
 * Fills the Image Manager table from the images found on a disk, and reports the table either as
 * console text or as listing data. The scan works slot by slot through AddImage and changes the
 * table in memory without storing it. The text and data reports share one walk over the entries,
 * which takes slot, flags and category from the table but reads the image info from the disk for
 * each entry. A disk error can therefore end a report midway. The getters assert an initialized
 * ImageManager, so it must be loaded or created first.
 */
#include "imagemanager/ImageManager.h"

#include "disk/Disk.h"
#include "imagemanager/ImageManagerLayout.h"

#include <cstdio>
#include <cstring>
#include <functional>

using namespace ImageManagerLayout;

namespace {

// Masking drops the BASIC and X bits first: flags 0x50 give 0x40, hence 'D'. The mask leaves four
// values, so '?' stands for kFlagDensityOther alone.
char DensityLetter(unsigned char flags) {
    switch (flags & kFlagDensityMask) {
    case kFlagDensitySD:
        return 'S';
    case kFlagDensityED:
        return 'E';
    case kFlagDensityDD:
        return 'D';
    default:
        return '?';
    }
}

} // namespace

bool ScanImageSlots(const RCPtr<ImageManager>& imageManager, const RCPtr<Disk>& disk) {
    std::puts("scanning for existing images and adding them to Image Manager");
    if (!disk->ImageSpaceEnabled()) {
        std::puts("image space is disabled");
        return false;
    }
    // The last slot is where the catalogue is stored: it is never an entry of its own.
    const unsigned numberOfImages = disk->GetNumberOfImages();
    for (unsigned i = 1; i < numberOfImages; i++) {
        ImageInfo info;
        std::memset(&info, 0, sizeof info);
        if (!disk->GetImageInfo(i, info)) {
            std::printf("error reading info of image %d\n", int(i));
            return false;
        }
        // Ends the scan successfully instead of skipping the slot, because AddEntry refuses gaps:
        // with 4 entries, slot 5 can be appended but slot 6 cannot.
        if (!IsOccupied(info) || HoldsImageManagerData(info)) {
            break;
        }
        PrintImageInfo(info, i);
        std::printf(": ");
        std::fflush(stdout);
        // New entries start in category 1, without the BASIC flag. For a slot already in the
        // table, AddEntry would overwrite its flags and category instead of appending.
        if (!imageManager->AddImage(i, info.fDensity, false, 1)) {
            return false;
        }
        std::puts("OK");
    }
    return true;
}

namespace {

// Hands every entry of the table to entry, in table order, with the image info of its slot;
// false (after a message where the device has none) at an entry that cannot be listed.
bool ForEachCatalogueEntry(const ImageManager& imageManager, Disk& disk,
                           const std::function<void(const CatalogueEntry&)>& entry) {
    const unsigned n = imageManager.GetNumberOfEntries();
    for (unsigned position = 1; position <= n; position++) {
        CatalogueEntry e;
        e.fPosition = position;
        e.fSlot = imageManager.GetEntrySlot(position);
        const char* categoryName = imageManager.GetEntryCategoryName(position);
        // Slot 0 marks an invalid position. The name is null when the stored category byte is 20
        // or more, since the number is that byte plus 1.
        if (e.fSlot == 0 || !categoryName) {
            return false;
        }
        e.fCategory = imageManager.GetEntryCategory(position);
        e.fCategoryName = categoryName;
        std::memset(&e.fInfo, 0, sizeof e.fInfo);
        if (!disk.GetImageInfo(e.fSlot, e.fInfo)) {
            std::printf("error reading info of image %d\n", int(e.fSlot));
            return false;
        }
        const unsigned char flags = imageManager.GetEntryFlags(position);
        // The code stays in its bit position, so double density is 0x40, not 2.
        e.fDensityCode = flags & kFlagDensityMask;
        e.fDensityLetter = DensityLetter(flags);
        e.fBasic = (flags & kFlagBasic) != 0;
        e.fX = (flags & kFlagX) != 0;
        entry(e);
    }
    return true;
}

std::vector<CatalogueCategory> Categories(const ImageManager& imageManager) {
    std::vector<CatalogueCategory> categories;
    for (unsigned k = 1; k <= kNumberOfCategories; k++) {
        categories.push_back({k, imageManager.GetCategoryName(k)});
    }
    return categories;
}

} // namespace

bool ListImageManager(const RCPtr<ImageManager>& imageManager, const RCPtr<Disk>& disk) {
    std::puts("\nImage Manager information:");
    std::puts("   cat  stat  slot# dn name");
    // Rows are printed as the walk proceeds, so those before a failing entry have already appeared
    // when false is returned.
    if (!ForEachCatalogueEntry(*imageManager, *disk, [](const CatalogueEntry& e) {
            std::printf("[%s] [%c%c%c] ", e.fCategoryName.c_str(), e.fDensityLetter,
                        e.fBasic ? 'B' : ' ', e.fX ? 'X' : ' ');
            PrintImageInfo(e.fInfo, e.fSlot);
            std::printf("\n");
        })) {
        return false;
    }
    std::printf("\n");
    return true;
}

// Replaces the categories but appends the entries to those already in the listing. On failure, the
// entries gathered so far remain there.
bool DescribeImageManager(const RCPtr<ImageManager>& imageManager, const RCPtr<Disk>& disk,
                          CatalogueListing& listing) {
    listing.fCategories = Categories(*imageManager);
    return ForEachCatalogueEntry(*imageManager, *disk, [&listing](const CatalogueEntry& e) {
        listing.fEntries.push_back(e);
    });
}

void ListCategories(const ImageManager& imageManager) {
    std::puts("Image Manager categories:");
    for (const CatalogueCategory& category : Categories(imageManager)) {
        std::printf("%2d : %s\n", int(category.fNumber), category.fName.c_str());
    }
    std::printf("\n");
}

CatalogueListing DescribeCategories(const ImageManager& imageManager) {
    CatalogueListing listing;
    listing.fCategories = Categories(imageManager);
    return listing;
}
