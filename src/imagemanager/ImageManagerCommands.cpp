#include "imagemanager/ImageManager.h"

#include "disk/Disk.h"
#include "imagemanager/ImageManagerLayout.h"

#include <cstdio>
#include <cstring>

using namespace ImageManagerLayout;

namespace {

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
        if (!IsOccupied(info) || HoldsImageManagerData(info)) {
            break;
        }
        PrintImageInfo(info, i);
        std::printf(": ");
        std::fflush(stdout);
        if (!imageManager->AddImage(i, info.fDensity, false, 1)) {
            return false;
        }
        std::puts("OK");
    }
    return true;
}

bool ListImageManager(const RCPtr<ImageManager>& imageManager, const RCPtr<Disk>& disk) {
    const unsigned n = imageManager->GetNumberOfEntries();
    std::puts("\nImage Manager information:");
    std::puts("   cat  stat  slot# dn name");
    for (unsigned position = 1; position <= n; position++) {
        const unsigned slot = imageManager->GetEntrySlot(position);
        const char* categoryName = imageManager->GetEntryCategoryName(position);
        if (slot == 0 || !categoryName) {
            return false;
        }
        ImageInfo info;
        std::memset(&info, 0, sizeof info);
        if (!disk->GetImageInfo(slot, info)) {
            std::printf("error reading info of image %d\n", int(slot));
            return false;
        }
        const unsigned char flags = imageManager->GetEntryFlags(position);
        std::printf("[%s] [%c%c%c] ", categoryName, DensityLetter(flags),
                    (flags & kFlagBasic) ? 'B' : ' ', (flags & kFlagX) ? 'X' : ' ');
        PrintImageInfo(info, slot);
        std::printf("\n");
    }
    std::printf("\n");
    return true;
}

void ListCategories(const ImageManager& imageManager) {
    std::puts("Image Manager categories:");
    for (unsigned k = 1; k <= kNumberOfCategories; k++) {
        std::printf("%2d : %s\n", int(k), imageManager.GetCategoryName(k));
    }
    std::printf("\n");
}
