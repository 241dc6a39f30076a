#include "imagemanager/SlotRules.h"

#include "disk/CurrentNumber.h"
#include "disk/Disk.h"
#include "disk/ImageInfo.h"
#include "imagemanager/ImageManager.h"

#include <cstdio>

namespace {

// Whether an image may be written into the slot; prints why not. catalogue is null
// without the Image Manager.
bool SlotTakesImage(Disk& disk, unsigned slot, const ImageManager* catalogue, bool slotNamed) {
    const bool imageManagerMode = catalogue != nullptr;
    const bool catalogueSlot = slot == disk.GetNumberOfImages();
    // In Image Manager mode the store at the end of the run would overwrite an image in the
    // catalogue's slot; without it, an image would overwrite the catalogue.
    if (catalogueSlot && imageManagerMode) {
        std::printf("slot %u holds the Image Manager data and cannot take an image\n", slot);
        return false;
    }
    const bool slotAfterCatalogue =
        imageManagerMode && !slotNamed && slot == catalogue->GetNumberOfEntries() + 1;
    if (!catalogueSlot && !slotAfterCatalogue) {
        return true;
    }
    ImageInfo info;
    if (!disk.GetImageInfo(slot, info)) {
        std::printf("error reading info of image %d\n", int(slot));
        return false;
    }
    if (catalogueSlot && HoldsImageManagerData(info)) {
        std::printf("slot %u holds the Image Manager data and cannot take an image\n", slot);
        return false;
    }
    // The slot after the last catalogue entry holds an image the catalogue does not list.
    if (slotAfterCatalogue && IsOccupied(info)) {
        std::printf("slot %u holds the image %s, which the Image Manager does not list: select "
                    "the slot with -i %u to replace it, or rescan the slots with -Ii\n",
                    slot, info.fName, slot);
        return false;
    }
    return true;
}

} // namespace

bool ChooseSlotForImage(Disk& disk, const ImageManager* catalogue, CurrentNumber& current) {
    if (!catalogue) {
        if (!current.HasValue()) {
            // Only -e chose image mode: never guess which slot to overwrite.
            std::puts("\nyou must specify an image slot with -i");
            return false;
        }
        return SlotTakesImage(disk, current.Get(), nullptr, current.IsSlotNamed());
    }
    const unsigned next = catalogue->GetNumberOfEntries() + 1;
    if (!current.HasValue()) {
        current.TakeSlotAfterCatalogue(next);
    }
    if (next < current.Get()) {
        std::puts("non-consecutive images are not allowed in Image Manager mode");
        return false;
    }
    return SlotTakesImage(disk, current.Get(), catalogue, current.IsSlotNamed());
}
