#include "device/RawDisk.h"
#include "device/RawDiskVhd.h"
#include "device/SystemDisk.h"

RawDisk* OpenRawDisk(const char* path, RawDisk::Access access) {
    // A VHD image is told by its footer, whatever its name.
    if (RawDisk* vhd = OpenVhdDisk(path, access)) {
        return vhd;
    }
    return OpenSystemDisk(path, access);
}
