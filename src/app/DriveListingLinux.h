#pragma once

#include "report/DriveEntry.h"

#include <functional>
#include <string>
#include <vector>

// Where the listing looks for block devices: the kernel's list of block devices and the
// directory of device nodes. Tests point these at a directory tree of their own.
struct DriveListingRoots {
    std::string fSysBlock = "/sys/block";
    std::string fDev = "/dev";
    // How a device is reached. Left empty, the listing opens the node read-only and asks
    // the kernel for the geometry; tests put stand-ins here. fOpen returns a descriptor,
    // or -1 with errno set; fGetGeometry gives the heads and sectors per track, or false.
    std::function<int(const char* path)> fOpen;
    std::function<bool(int fd, unsigned& heads, unsigned& sectorsPerTrack)> fGetGeometry;
};

// ListDrives over the given roots.
int ListDrives(const DriveListingRoots& roots, std::vector<DriveEntry>* drives = nullptr);
