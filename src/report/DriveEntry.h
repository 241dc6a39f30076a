#pragma once

#include <string>

// One drive of --list: its path, and its geometry and size as the listing prints them.
struct DriveEntry {
    std::string fPath;
    bool fHasGeometry = false; // false: "reading drive geometry failed"
    long fCylinders = 0;
    long fHeads = 0;
    long fSectorsPerTrack = 0;
    long fMegabytes = 0;
};
