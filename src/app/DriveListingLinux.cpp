#include "app/DriveListingLinux.h"

#include "app/DriveListing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

enum : uint64_t {
    eSysfsSectorSize = 512, // /sys/block/X/size counts 512-byte units on every device
    eBytesPerMB = 1048576
};

// The size file of a block device: its length in 512-byte units. False when it is missing
// or holds no number.
bool ReadSectorCount(const std::string& path, uint64_t& sectors) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        return false;
    }
    char text[32] = {};
    const bool haveLine = std::fgets(text, sizeof(text), file) != nullptr;
    std::fclose(file);
    if (!haveLine || text[0] < '0' || text[0] > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || (*end != '\0' && *end != '\n')) {
        return false;
    }
    sectors = value;
    return true;
}

// The whole-disk devices the kernel knows, by name, in a stable order.
bool ReadDeviceNames(const std::string& sysBlock, std::vector<std::string>& names) {
    DIR* dir = opendir(sysBlock.c_str());
    if (!dir) {
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// The kernel writes '/' in a device name as '!' (cciss!c0d0 is /dev/cciss/c0d0).
std::string DevicePath(const std::string& dev, std::string name) {
    std::replace(name.begin(), name.end(), '!', '/');
    return dev + "/" + name;
}

int OpenReadOnly(const char* path) {
    // O_NONBLOCK: a drive without a medium opens at once instead of waiting for one.
    return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool QueryGeometry(int fd, unsigned& heads, unsigned& sectorsPerTrack) {
    hd_geometry geometry = {};
    if (ioctl(fd, HDIO_GETGEO, &geometry) != 0) {
        return false;
    }
    heads = geometry.heads;
    sectorsPerTrack = geometry.sectors;
    return true;
}

} // namespace

int ListDrives(std::vector<DriveEntry>* drives) {
    return ListDrives(DriveListingRoots(), drives);
}

int ListDrives(const DriveListingRoots& roots, std::vector<DriveEntry>* drives) {
    std::vector<std::string> names;
    if (!ReadDeviceNames(roots.fSysBlock, names)) {
        std::printf("error opening %s\n", roots.fSysBlock.c_str());
        return 1;
    }
    for (const std::string& name : names) {
        uint64_t sectors = 0;
        // Entries without a size, and devices without a medium or backing file, hold no
        // drive to work on.
        if (!ReadSectorCount(roots.fSysBlock + "/" + name + "/size", sectors) || sectors == 0) {
            continue;
        }
        const std::string path = DevicePath(roots.fDev, name);
        const int fd = roots.fOpen ? roots.fOpen(path.c_str()) : OpenReadOnly(path.c_str());
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM) {
                std::puts("error - need admin privileges to access phyiscal drives!");
            } else {
                std::printf("error opening %s\n", path.c_str());
            }
            return 1;
        }
        DriveEntry drive;
        drive.fPath = path;
        unsigned heads = 0;
        unsigned sectorsPerTrack = 0;
        const bool haveGeometry = roots.fGetGeometry
                                      ? roots.fGetGeometry(fd, heads, sectorsPerTrack)
                                      : QueryGeometry(fd, heads, sectorsPerTrack);
        if (haveGeometry && heads != 0 && sectorsPerTrack != 0) {
            drive.fHasGeometry = true;
            drive.fCylinders = long(sectors / (uint64_t(heads) * sectorsPerTrack));
            drive.fHeads = long(heads);
            drive.fSectorsPerTrack = long(sectorsPerTrack);
            drive.fMegabytes = long(int64_t(sectors * eSysfsSectorSize / eBytesPerMB));
        }
        close(fd);
        ReportDrive(drive, drives);
    }
    return 0;
}
