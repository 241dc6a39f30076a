#include "imagemanager/SlotRules.h"

#include "disk/CurrentNumber.h"
#include "disk/Disk.h"
#include "disk/ImageInfo.h"
#include "imagemanager/ImageManager.h"

#include <cstdio>

namespace {

// Whether the slot is the catalogue's own and holds its data, or will hold it at the end of
// a run in Image Manager mode (catalogue not null); prints that it cannot take what.
bool IsCatalogueSlot(Disk& disk, unsigned slot, const ImageManager* catalogue, const char* what,
                     bool& failed) {
    failed = false;
    if (slot != disk.GetNumberOfImages()) {
        return false;
    }
    if (!catalogue) {
        ImageInfo info;
        if (!disk.GetImageInfo(slot, info)) {
            std::printf("error reading info of image %d\n", int(slot));
            failed = true;
            return false;
        }
        if (!HoldsImageManagerData(info)) {
            return false;
        }
    }
    std::printf("slot %u holds the Image Manager data and cannot take %s\n", slot, what);
    return true;
}

// Whether an image may be written into the slot; prints why not. catalogue is null
// without the Image Manager.
bool SlotTakesImage(Disk& disk, unsigned slot, const ImageManager* catalogue, bool slotNamed) {
    // In Image Manager mode the store at the end of the run would overwrite an image in the
    // catalogue's slot; without it, an image would overwrite the catalogue.
    bool failed;
    if (IsCatalogueSlot(disk, slot, catalogue, "an image", failed) || failed) {
        return false;
    }
    const bool slotAfterCatalogue =
        catalogue && !slotNamed && slot == catalogue->GetNumberOfEntries() + 1;
    if (!slotAfterCatalogue) {
        return true;
    }
    ImageInfo info;
    if (!disk.GetImageInfo(slot, info)) {
        std::printf("error reading info of image %d\n", int(slot));
        return false;
    }
    // The slot after the last catalogue entry holds an image the catalogue does not list.
    if (IsOccupied(info)) {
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

bool SlotTakesVolumeWrites(Disk& disk, unsigned slot, const ImageManager* catalogue) {
    bool failed;
    return !IsCatalogueSlot(disk, slot, catalogue, "a file system", failed) && !failed;
}
