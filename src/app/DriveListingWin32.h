#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include "report/DriveEntry.h"

// The geometry and size of a drive as the listing shows them.
void DescribeDriveGeometry(const DISK_GEOMETRY& geometry, DriveEntry& drive);
// The geometry part of a drive's line in the listing: "C/H/S, size in MB" and the newline.
void PrintDriveGeometry(const DISK_GEOMETRY& geometry);
