#pragma once

// What every backend of RawDisk over a disk-image file does, whatever system it is built
// for. A backend's test file instantiates RawDiskContract with a way to open it:
//   INSTANTIATE_TEST_SUITE_P(Posix, RawDiskContract, ::testing::Values(...), RawDiskBackendName);

#include "device/RawDisk.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <string>

struct RawDiskBackend {
    const char* fName;
    // Opens the disk-image file for reading and writing; throws FileOpenError.
    RawDisk* (*fOpen)(const char* path);
    // Whether it moves runs of sectors in one call; one that does not declines them.
    bool fMovesRuns = true;
};

// 512 bytes that differ from sector to sector.
Bytes SectorPattern(unsigned seed);

std::string RawDiskBackendName(const ::testing::TestParamInfo<RawDiskBackend>& info);
inline void PrintTo(const RawDiskBackend& backend, std::ostream* out) {
    *out << backend.fName;
}

class RawDiskContract : public ::testing::TestWithParam<RawDiskBackend> {
protected:
    RawDisk* Open() const { return GetParam().fOpen(fPath.c_str()); }

    TempDir fDir;
    std::string fPath = fDir.File("disk.img");
};
