#pragma once

#include <string>

// Where the listing looks for block devices: the kernel's list of block devices and the
// directory of device nodes. Tests point these at a directory tree of their own.
struct DriveListingRoots {
    std::string fSysBlock = "/sys/block";
    std::string fDev = "/dev";
};

// --list: prints the host's whole-disk devices with geometry and size. Returns the exit
// status: 0 at the normal end, 1 on an error.
int ListDrives();
int ListDrives(const DriveListingRoots& roots);
