#pragma once

#include "common/Density.h"
#include "common/RCPtr.h"

#include <set>
#include <string>

class Disk;
class ImageManager;
struct BackupSettings;

// -L
void ListImages(Disk& disk);
// imageManager may be empty; category 0 means none was given.
bool WriteImage(Disk& disk, unsigned slot, const char* path,
                const RCPtr<ImageManager>& imageManager, unsigned category, bool basic, bool force);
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
