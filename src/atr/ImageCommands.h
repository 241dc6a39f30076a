#pragma once

#include "common/RCPtr.h"

class DurorIver;
class ImageManager;
struct BackupSettings;

// -L
void ListImages(DurorIver& disk);
// imageManager may be empty; category 0 means none was given.
bool WriteImage(DurorIver& disk, unsigned slot, const char* path,
                const RCPtr<ImageManager>& imageManager, unsigned category, bool basic, bool force);
// path null: "<image name>.atr" in the current directory.
bool BackupImage(DurorIver& disk, unsigned slot, const char* path, const BackupSettings& settings);
bool BackupAllImages(DurorIver& disk, unsigned first, const BackupSettings& settings);
