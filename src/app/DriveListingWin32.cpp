/*
 * Walks the physical drives by number from 0, opens each for reading, asks for its geometry and
 * hands the entry to ReportDrive. The size is computed from the geometry in one place, which the
 * standalone geometry print shares. A failed open ends the walk, and its error code decides the
 * exit status.
 */
#include "app/DriveListingWin32.h"

#include "app/DriveListing.h"

#include <cstdint>
#include <cstdio>

void DescribeDriveGeometry(const DISK_GEOMETRY& geometry, DriveEntry& drive) {
    // Multiplied without sign so that a nonsensical geometry wraps instead of overflowing;
    // the size is then divided as a signed number.
    const uint64_t product = uint64_t(geometry.Cylinders.QuadPart) *
                             uint64_t(geometry.TracksPerCylinder) *
                             uint64_t(geometry.SectorsPerTrack) * uint64_t(geometry.BytesPerSector);
    // The remainder is dropped: 16383 cylinders, 16 heads and 63 sectors of 512 bytes make
    // 8455200768 bytes, shown as 8063MB.
    const int64_t megabytes = static_cast<int64_t>(product) / 1048576;
    drive.fHasGeometry = true;
    drive.fCylinders = static_cast<long>(geometry.Cylinders.LowPart);
    drive.fHeads = static_cast<long>(geometry.TracksPerCylinder);
    drive.fSectorsPerTrack = static_cast<long>(geometry.SectorsPerTrack);
    drive.fMegabytes = static_cast<long>(static_cast<uint32_t>(megabytes));
}

void PrintDriveGeometry(const DISK_GEOMETRY& geometry) {
    DriveEntry drive;
    DescribeDriveGeometry(geometry, drive);
    PrintDriveSize(drive);
}

int ListDrives(std::vector<DriveEntry>* drives) {
    for (int n = 0;; n++) {
        char path[64];
        std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%d", n);
        HANDLE handle =
            CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            switch (GetLastError()) {
            case ERROR_ACCESS_DENIED:
                std::puts("error - need admin privileges to access phyiscal drives!");
                return 1;
            // The first number without a device is the normal end of the loop, which has no upper
            // limit of its own.
            case ERROR_FILE_NOT_FOUND:
                return 0;
            default:
                std::printf("error opening %s\n", path);
                return 1;
            }
        }
        DriveEntry drive;
        drive.fPath = path;
        DISK_GEOMETRY geometry;
        DWORD returned = 0;
        // A failed query does not stop the walk: the drive is still reported, with only its path
        // filled in here.
        if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                            sizeof geometry, &returned, nullptr)) {
            DescribeDriveGeometry(geometry, drive);
        }
        CloseHandle(handle);
        ReportDrive(drive, drives);
    }
}
