#include "transfer/ImageCommands.h"

#include "common/AtariLimits.h"
#include "disk/Disk.h"
#include "imageformat/AtrUtils.h"
#include "imageformat/ImageFile.h"
#include "imageformat/ImageFormat.h"
#include "imagemanager/ImageManager.h"
#include "transfer/CopyEngine.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Characters that end the directory part of a path, and that a default backup name
// must not contain. Both slashes count everywhere, so a Windows-style path gives the
// same image name on every host.
#ifdef _WIN32
constexpr const char* kPathSeparators = "\\/:";
#else
constexpr const char* kPathSeparators = "\\/";
#endif

constexpr unsigned char kMaxCategoryArgument = 255;

// A table can define slots smaller than the standard image sizes; a write into such a
// slot is refused before anything is written rather than failing half-way.
bool SlotHolds(Disk& disk, unsigned sectors) {
    if (disk.GetNumberOfImageSectors() < sectors) {
        std::printf("image slot too small for %d sectors\n", sectors);
        return false;
    }
    return true;
}

// The image name of a disk-image file: its base name without an ".atr", ".xfd" or ".dcm"
// extension, cut to the length an image-info sector holds.
void ImageNameFromPath(const char* path, char* name) {
    const char* base = path;
    for (const char* p = path; *p; p++) {
        if (std::strchr(kPathSeparators, *p)) {
            base = p + 1;
        }
    }
    size_t length = std::strlen(base);
    if (length > 3 && (HasExtension(base, ".atr") || ImageFormatOfName(base) != eAtrFormat)) {
        length -= 4;
    }
    if (length > kMaxImageNameLength) {
        length = kMaxImageNameLength;
    }
    std::memcpy(name, base, length);
    name[length] = 0;
}

// "<name>.atr" in the current directory: separators in the name become underscores. A
// name this run has written already gets "_<slot>" added until it is a new one.
std::string DefaultBackupName(const char* name, unsigned slot, const WrittenFiles* written) {
    std::string file = name;
    for (char& c : file) {
        if (std::strchr(kPathSeparators, c)) {
            c = '_';
        }
    }
    while (written && written->count(WrittenFileKey(file + ".atr")) != 0) {
        file += "_" + std::to_string(slot);
    }
    return file + ".atr";
}

} // namespace

// Names that differ only in letter case name the same file on Windows.
std::string WrittenFileKey(const std::string& path) {
#ifdef _WIN32
    std::string key = path;
    for (char& c : key) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
#else
    return path;
#endif
}

namespace {

// Reads the image info of every slot in order and hands each occupied or unreadable one
// to entry (an unreadable one after saying so); false when the image space is disabled.
bool ForEachImageSlot(Disk& disk, const std::function<void(const ImageSlotEntry&)>& entry) {
    if (!disk.ImageSpaceEnabled()) {
        return false;
    }
    const unsigned images = disk.GetNumberOfImages();
    for (unsigned i = 1; i <= images; i++) {
        ImageSlotEntry e;
        e.fSlot = i;
        e.fReadable = disk.GetImageInfo(i, e.fInfo);
        if (!e.fReadable) {
            std::printf("error reading info of image %d\n", i);
        } else if (!IsOccupied(e.fInfo)) {
            continue;
        }
        e.fCatalogue = e.fReadable && i == images && HoldsImageManagerData(e.fInfo);
        entry(e);
    }
    return true;
}

} // namespace

void ListImages(Disk& disk) {
    std::puts("\nImage slot information:");
    std::puts(" slot# dn name");
    const bool enabled = ForEachImageSlot(disk, [](const ImageSlotEntry& e) {
        if (e.fReadable) {
            PrintImageInfo(e.fInfo, e.fSlot);
            std::printf("\n");
        }
    });
    if (!enabled) {
        std::puts("image space is disabled");
        return;
    }
    std::printf("\n");
}

ImageSlotListing DescribeImages(Disk& disk) {
    ImageSlotListing listing;
    listing.fSlots = disk.GetNumberOfImages();
    listing.fEnabled = ForEachImageSlot(
        disk, [&listing](const ImageSlotEntry& e) { listing.fEntries.push_back(e); });
    return listing;
}

namespace {

// An image written into a slot fills the standard disk of its density (standard sectors,
// the rest zero); one of more sectors is written only when forced, as it is. letters
// name the density in the messages.
bool FitsStandardDisk(unsigned sectors, unsigned standard, const char* letters, bool force,
                      unsigned& writeSectors) {
    writeSectors = standard;
    if (sectors <= standard) {
        return true;
    }
    if (!force) {
        std::printf("ERROR: non-standard format %d sectors %s\n", sectors, letters);
        return false;
    }
    std::printf("WARNING: forcing write of %d sectors %s image\n", sectors, letters);
    writeSectors = sectors;
    return true;
}

} // namespace

bool WriteImage(Disk& disk, unsigned slot, const char* path,
                const RCPtr<ImageManager>& imageManager, unsigned category, bool basic, bool force,
                ChangeLog* changes) {
    std::printf("writing %s to image %d: ", path, slot);
    ChangeRecord* record =
        RecordChange(changes, "write", path, "image " + std::to_string(slot), path);
    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    ImageNameFromPath(path, info.fName);
    RCPtr<SectorSource> image = OpenImageFile(path, force);
    if (!image) {
        return false;
    }
    const unsigned sectors = image->GetSectors();
    const Density density = image->GetDensity();
    if (disk.GetNumberOfImageSectors() < sectors) {
        std::puts("ATR file too big for image slot");
        return false;
    }
    unsigned writeSectors;
    switch (density) {
    case eDD:
        info.fDensity = eDD;
        if (!FitsStandardDisk(sectors, kStandardDiskSectors, "DD", force, writeSectors)) {
            return false;
        }
        break;
    case eSD:
        info.fDensity = sectors <= kStandardDiskSectors ? eSD : eED;
        if (!FitsStandardDisk(sectors,
                              info.fDensity == eSD ? kStandardDiskSectors : kEnhancedDiskSectors,
                              "SD", force, writeSectors)) {
            return false;
        }
        break;
    default:
        std::puts("only SD and DD currently supported");
        return false;
    }
    // Only a forced write of a non-standard size gets here with that many sectors.
    if (sectors > kMaxAtariSectors) {
        std::puts("ATR file has more than 65535 sectors");
        return false;
    }
    // The zero fill up to the standard size must fit into the slot as well.
    if (!SlotHolds(disk, writeSectors) || !TargetFitsDevice(disk, false, slot, writeSectors)) {
        return false;
    }
    if (!disk.SetImageInfo(slot, info)) {
        std::puts("cannot set image info");
        return false;
    }
    unsigned written = 0;
    const bool copied = CopyImageToDisk(disk, false, slot, writeSectors, *image, &written);
    if (record) {
        record->fHasSectors = true;
        record->fSectors = written;
    }
    if (!copied) {
        return false;
    }
    if (imageManager) {
        const unsigned char categoryByte = static_cast<unsigned char>(
            category > kMaxCategoryArgument ? kMaxCategoryArgument : category);
        if (!imageManager->AddImage(slot, info.fDensity, basic, categoryByte)) {
            std::puts("error setting image mananger information!");
            return false;
        }
    }
    if (record) {
        record->fOk = true;
    }
    return true;
}

bool SlotImageGeometry(Density recorded, Density& density, unsigned& sectors) {
    switch (recorded) {
    case eDD:
        density = eDD;
        sectors = kStandardDiskSectors;
        return true;
    case eED:
        density = eSD;
        sectors = kEnhancedDiskSectors;
        return true;
    case eSD:
        density = eSD;
        sectors = kStandardDiskSectors;
        return true;
    default:
        return false;
    }
}

bool BackupImage(Disk& disk, unsigned slot, const char* path, const BackupSettings& settings,
                 WrittenFiles* written) {
    ImageInfo info;
    if (!disk.GetImageInfo(slot, info)) {
        std::puts("cannot get image info");
        return false;
    }
    std::string defaultName;
    if (!path) {
        if (info.fName[0] == 0) {
            std::printf("no filename specified - skipping image %d\n", slot);
            return false;
        }
        defaultName = DefaultBackupName(info.fName, slot, written);
        path = defaultName.c_str();
    }
    Density density;
    unsigned count;
    if (!SlotImageGeometry(info.fDensity, density, count)) {
        std::printf("cannot determine density of image %d - skipping\n", slot);
        return false;
    }
    // A slot smaller than the standard size fails at its end like any unreadable sector;
    // the unfinished file replaces nothing.
    if (!CopyDiskToAtr(disk, false, slot, density, count, path, settings)) {
        return false;
    }
    if (written) {
        written->insert(WrittenFileKey(path));
    }
    return true;
}

bool BackupAllImages(Disk& disk, unsigned first, const BackupSettings& settings,
                     WrittenFiles& written) {
    const unsigned images = disk.GetNumberOfImages();
    for (unsigned i = first; i <= images; i++) {
        ImageInfo info;
        if (!disk.GetImageInfo(i, info)) {
            std::printf("cannot get info of image %d\n", i);
            return false;
        }
        if (IsOccupied(info) && !BackupImage(disk, i, nullptr, settings, &written)) {
            return false;
        }
    }
    return true;
}
