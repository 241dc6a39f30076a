#pragma once

#include "report/DriveEntry.h"

#include <vector>

// --list: prints the host's whole-disk devices with geometry and size, or with drives
// given, adds them there instead of printing their lines (messages of failures are
// printed). Returns the exit status: 0 at the normal end, 1 on an error.
int ListDrives(std::vector<DriveEntry>* drives = nullptr);

// A drive's line of the listing, and its part after the path: "C/H/S, size in MB" or that
// the geometry could not be read, and the newline.
void PrintDriveEntry(const DriveEntry& drive);
void PrintDriveSize(const DriveEntry& drive);
// The line, or the drive added to drives when they are given.
void ReportDrive(const DriveEntry& drive, std::vector<DriveEntry>* drives);
