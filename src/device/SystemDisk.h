#pragma once

#include "device/RawDisk.h"

// The backend of this build for a device or raw disk-image file (RawDiskPosix,
// RawDiskWin32); throws FileOpenError when the path cannot be opened.
RawDisk* OpenSystemDisk(const char* path, RawDisk::Access access);
