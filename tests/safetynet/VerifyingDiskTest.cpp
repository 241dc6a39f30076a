// Checking writes by reading them back from the medium.

#include "safetynet/VerifyingDisk.h"
#include "app/CliDisks.h"
#include "common/RCPtr.h"
#include "disk/Disk.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A device with a write cache: written sectors reach the medium only when it is
// flushed, and ReadSectorFromMedium sees the medium alone. A sector it lies about is
// dropped from the cache at the flush.
class CachingDisk : public MemoryRawDisk {
public:
    explicit CachingDisk(unsigned sectors) : MemoryRawDisk(sectors) {}

    bool ReadSector(unsigned sector, void* buffer) override {
        const auto cached = fCache.find(sector);
        if (cached == fCache.end()) {
            return MemoryRawDisk::ReadSector(sector, buffer);
        }
        std::memcpy(buffer, cached->second.data(), 512);
        return true;
    }
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override {
        ++fMediumReads;
        return MemoryRawDisk::ReadSector(sector, buffer);
    }
    bool WriteSector(unsigned sector, const void* buffer) override {
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
        fCache[sector] = Bytes(bytes, bytes + 512);
        return true;
    }
    bool Flush() override {
        ++fFlushes;
        for (const auto& cached : fCache) {
            MemoryRawDisk::WriteSector(cached.first, cached.second.data());
        }
        fCache.clear();
        return true;
    }

    std::map<unsigned, Bytes> fCache;
    unsigned fMediumReads = 0;
    unsigned fFlushes = 0;
};

Bytes Filled(unsigned char value) {
    return Bytes(512, value);
}

struct Verifier {
    explicit Verifier(unsigned sectors = 64) : device(new CachingDisk(sectors)) {
        verifier = new VerifyingDisk(RCPtr<RawDisk>(device));
    }
    RCPtr<CachingDisk> device;
    RCPtr<VerifyingDisk> verifier;
};

TEST(VerifyingDisk, PassesWritesThroughUntilEnabled) {
    Verifier v;
    v.device->fLieWrite = 3;
    EXPECT_TRUE(v.verifier->WriteSector(3, Filled(0x11).data()));
    EXPECT_TRUE(v.verifier->Flush());
    EXPECT_EQ(v.device->fMediumReads, 0u);
    Bytes read(512);
    EXPECT_TRUE(v.verifier->ReadSector(4, read.data()));
    EXPECT_EQ(v.device->fMediumReads, 0u);
}

// Runs go to the device until the checks are enabled; then they are declined without a
// word, so that every sector is written, checked and named on its own.
TEST(VerifyingDisk, PassesRunsThroughUntilEnabledAndThenDeclinesThem) {
    Verifier v;
    Bytes run(3 * 512, 0x22);
    EXPECT_TRUE(v.verifier->WriteSectors(2, 3, run.data()));
    EXPECT_TRUE(v.verifier->ReadSectors(2, 3, run.data()));
    EXPECT_EQ(v.device->fRunWrites, 1u);
    EXPECT_EQ(v.device->fRunReads, 1u);
    v.verifier->Enable();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v.verifier->WriteSectors(2, 3, run.data()));
    EXPECT_FALSE(v.verifier->ReadSectors(2, 3, run.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(v.device->fRunWrites, 1u);
    EXPECT_EQ(v.device->fRunReads, 1u);
}

// What was written is read back from the medium after the device flushed it, so a
// device that keeps its writes in a cache until then passes.
TEST(VerifyingDisk, ReadsBackFromTheMediumAfterTheDeviceFlushed) {
    Verifier v;
    v.verifier->Enable();
    for (unsigned s = 1; s <= 5; s++) {
        EXPECT_TRUE(v.verifier->WriteSector(s, Filled(static_cast<unsigned char>(s)).data()));
    }
    EXPECT_EQ(v.device->fMediumReads, 0u);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(v.verifier->Flush());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(v.device->fFlushes, 1u);
    EXPECT_EQ(v.device->fMediumReads, 5u);
    // Checked once: a second flush has nothing more to read.
    EXPECT_TRUE(v.verifier->Flush());
    EXPECT_EQ(v.device->fMediumReads, 5u);
}

TEST(VerifyingDisk, AWriteTheDeviceDidNotKeepFailsTheFlush) {
    Verifier v;
    v.verifier->Enable();
    v.device->fLieWrite = 7;
    EXPECT_TRUE(v.verifier->WriteSector(6, Filled(0x66).data()));
    EXPECT_TRUE(v.verifier->WriteSector(7, Filled(0x77).data()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v.verifier->Flush());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "verifying sector 7 failed: the disk holds other data than was written\n");
    v.device->fFailRead = 8;
    EXPECT_TRUE(v.verifier->WriteSector(8, Filled(0x88).data()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v.verifier->Flush());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "reading sector 8 failed\nverifying sector 8 failed: it cannot be read\n");
}

// The kept sectors are checked at the latest when a batch is full: that write fails.
TEST(VerifyingDisk, AFullBatchIsCheckedByTheWriteThatFillsIt) {
    Verifier v(VerifyingDisk::eBatchSectors + 1);
    v.verifier->Enable();
    v.device->fLieWrite = 0;
    const Bytes data = Filled(0x5A);
    for (unsigned s = 0; s + 1 < VerifyingDisk::eBatchSectors; s++) {
        ASSERT_TRUE(v.verifier->WriteSector(s, data.data()));
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v.verifier->WriteSector(VerifyingDisk::eBatchSectors - 1, data.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "verifying sector 0 failed: the disk holds other data than was written\n");
    EXPECT_EQ(v.device->fFlushes, 1u);
}

// Differences are named through the partition table; past the first eight they are
// counted.
TEST(VerifyingDisk, NamesTheSectorsThroughThePartitionTable) {
    // Partition 1 (SD) has 8 sectors from physical sector 8, partition 2 (DD) follows.
    const ChsTable table = clidisks::SmallTable();
    Verifier v(clidisks::Sectors(table));
    PutTableSectors(*v.device, {MakeChsTable(table)});
    RCPtr<Disk> disk(new Disk(RCPtr<RawDisk>(v.verifier)));
    ASSERT_TRUE(disk->ReadPartitionTable());
    v.verifier->SetNames(disk.Get());
    v.verifier->Enable();

    // Each of the writes is lost on its way to the medium.
    std::string expected;
    for (unsigned s = 1; s <= 10; s++) {
        const unsigned partition = s <= 8 ? 1 : 2;
        v.device->fLieWrite = 7 + s;
        Bytes data(128, static_cast<unsigned char>(s));
        ASSERT_TRUE(disk->WritePartitionSector(partition, s <= 8 ? s : s - 8, eSD, data.data()));
        v.device->Flush();
        if (s <= 8) {
            expected += "verifying sector " + std::to_string(7 + s) + " (partition 1 sector " +
                        std::to_string(s) +
                        ") failed: the disk holds other data than was written\n";
        }
    }
    expected += "verifying failed for 2 more sectors\n";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v.verifier->Flush());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    v.verifier->SetNames(nullptr);
}

} // namespace
