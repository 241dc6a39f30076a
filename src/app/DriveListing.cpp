/*
 * Turns a drive's entry into its line of the listing, or collects the entry when the caller gives
 * a vector; the size part is printed separately so that it can stand alone.
 */
#include "app/DriveListing.h"

#include <cstdio>

void PrintDriveSize(const DriveEntry& drive) {
    if (!drive.fHasGeometry) {
        std::puts("reading drive geometry failed");
        return;
    }
    std::printf("%ld/%ld/%ld C/H/S, %ldMB\n", drive.fCylinders, drive.fHeads,
                drive.fSectorsPerTrack, drive.fMegabytes);
}

void PrintDriveEntry(const DriveEntry& drive) {
    std::printf("%s: ", drive.fPath.c_str());
    PrintDriveSize(drive);
}

void ReportDrive(const DriveEntry& drive, std::vector<DriveEntry>* drives) {
    if (drives) {
        drives->push_back(drive);
    } else {
        PrintDriveEntry(drive);
    }
}
