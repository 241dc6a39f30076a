#pragma once

#include "common/ChangeRecord.h"
#include "common/Density.h"
#include "common/RCPtr.h"
#include "disk/ImageInfo.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

class Disk;
class ImageManager;
struct BackupSettings;

// One line of -L: an occupied slot, or one whose image info could not be read.
struct ImageSlotEntry {
    unsigned fSlot = 0;
    bool fReadable = false;
    ImageInfo fInfo = {};
    // The last slot, whose image info says that it holds the Image Manager catalogue.
    bool fCatalogue = false;
};

// The slots as -L lists them.
struct ImageSlotListing {
    bool fEnabled = false; // the image space
    unsigned fSlots = 0;
    std::vector<ImageSlotEntry> fEntries;
};

// -L: the text, and the same slots as data. The text prints each line as the slot is
// read, so that a device message stands before the line of its slot.
void ListImages(Disk& disk);
ImageSlotListing DescribeImages(Disk& disk);
// imageManager may be empty; category 0 means none was given.
// The write is added to changes when they are given.
bool WriteImage(Disk& disk, unsigned slot, const char* path,
                const RCPtr<ImageManager>& imageManager, unsigned category, bool basic, bool force,
                ChangeLog* changes = nullptr);
// The files the image backups of one run have written (as WrittenFileKey gives them), so
// that a later backup of the run never replaces one of them.
using WrittenFiles = std::set<std::string>;
std::string WrittenFileKey(const std::string& path);

// path null: "<image name>.atr" in the current directory, or "<image name>_<slot>.atr" when
// written names a file of that name (the slot number is added again while it does). A
// file written is added to written when it is given.
bool BackupImage(Disk& disk, unsigned slot, const char* path, const BackupSettings& settings,
                 WrittenFiles* written = nullptr);
bool BackupAllImages(Disk& disk, unsigned first, const BackupSettings& settings,
                     WrittenFiles& written);

// How an image recorded in its slot's info with that density lies in the slot: the
// density of its sectors and their number (720 SD or DD, 1040 SD for ED). False for a
// slot without a known density.
bool SlotImageGeometry(Density recorded, Density& density, unsigned& sectors);
