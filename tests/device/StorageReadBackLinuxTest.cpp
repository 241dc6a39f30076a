// A -V check of an image file reads what the storage holds, not the page cache that the
// writes just filled: the bytes the system fetched from the storage are counted.

#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "safetynet/VerifyingDisk.h"
#include "support/Bytes.h"
#include "support/VhdBuilders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <sys/vfs.h>

namespace {

constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

// The bytes this process has caused to be read from storage; false when the system does
// not count them.
bool StorageReadBytes(uint64_t& bytes) {
    std::ifstream io("/proc/self/io");
    std::string key;
    while (io >> key >> bytes) {
        if (key == "read_bytes:") {
            return true;
        }
    }
    return false;
}

TEST(StorageReadBack, VerifyOfAnImageFileReadsFromTheStorage) {
    TempDir dir;
    struct statfs fs;
    uint64_t before = 0;
    if (statfs(dir.Path().c_str(), &fs) != 0 || fs.f_type == kTmpfsMagic ||
        fs.f_type == kRamfsMagic || !StorageReadBytes(before)) {
        GTEST_SKIP() << "the temporary directory has no storage below it that is counted";
    }
    constexpr unsigned kSectors = 4096;
    const Bytes empty(size_t(kSectors) * 512, 0);
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"raw image", empty},
        {"fixed VHD", MakeFixedVhd(empty)},
        {"dynamic VHD", MakeDynamicVhd(empty.size(), 1u << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".img");
        WriteFileBytes(path, c.file);
        RCPtr<VerifyingDisk> disk(
            new VerifyingDisk(RCPtr<RawDisk>(OpenRawDisk(path.c_str(), RawDisk::eReadWrite))));
        disk->Enable();
        Bytes run(64 * 512);
        for (size_t i = 0; i < run.size(); i++) {
            run[i] = static_cast<unsigned char>(i * 7 + 1);
        }
        // A run where the device takes it, one sector at a time where it does not.
        if (!disk->WriteSectors(1000, 64, run.data())) {
            for (unsigned k = 0; k < 64; k++) {
                ASSERT_TRUE(disk->WriteSector(1000 + k, &run[size_t(k) * 512]));
            }
        }
        ASSERT_TRUE(disk->WriteSector(3000, run.data()));
        ASSERT_TRUE(StorageReadBytes(before));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(disk->Flush());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        uint64_t after = 0;
        ASSERT_TRUE(StorageReadBytes(after));
        EXPECT_GE(after - before, 65u * 512);
    }
}

} // namespace
