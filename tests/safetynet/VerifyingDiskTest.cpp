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
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override {
        ++fRunWrites;
        if (first <= fFailWrite && fFailWrite - first < count) {
            return false;
        }
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
        for (unsigned k = 0; k < count; k++) {
            fCache[first + k] = Bytes(bytes + size_t(k) * 512, bytes + size_t(k + 1) * 512);
        }
        return true;
    }
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override {
        ++fMediumRunReads;
        return MemoryRawDisk::ReadSectors(first, count, buffer);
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

// Runs go to the device below as they are; once the checks are enabled, written runs are
// kept and read back in runs from the medium, and reads come from the medium in runs.
TEST(VerifyingDisk, MovesRunsAndChecksThemInRunsOnceEnabled) {
    Verifier v;
    Bytes run(3 * 512, 0x22);
    EXPECT_TRUE(v.verifier->WriteSectors(2, 3, run.data()));
    EXPECT_TRUE(v.verifier->ReadSectors(2, 3, run.data()));
    EXPECT_TRUE(v.verifier->Flush());
    EXPECT_EQ(v.device->fMediumRunReads, 0u);
    v.verifier->Enable();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(v.verifier->WriteSectors(10, 3, run.data()));
    EXPECT_TRUE(v.verifier->WriteSectors(13, 3, run.data())); // goes on from the last run
    EXPECT_TRUE(v.verifier->ReadSectors(2, 3, run.data()));
    EXPECT_EQ(v.device->fMediumRunReads, 1u);
    EXPECT_TRUE(v.verifier->Flush());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(v.device->fRunWrites, 3u);
    EXPECT_EQ(v.device->fMediumRunReads, 2u); // sectors 10-15 in one read
    EXPECT_EQ(v.device->fMediumReads, 0u);
}

// The faults of a run: a sector that the device does not keep is named among the others,
// a run that cannot be read back is read again one sector at a time, which names the
// sector, and a run that the device refuses in the middle is not kept at all.
TEST(VerifyingDisk, FaultsInsideARunAreNamedSectorBySector) {
    struct Case {
        const char* name;
        unsigned lie;
        unsigned unreadable;
        unsigned refused;
        bool runWritten;
        std::string output;
    };
    const unsigned none = MemoryRawDisk::kNoSector;
    const Case cases[] = {
        {"the device keeps other data for one sector", 12, none, none, true,
         "verifying sector 12 failed: the disk holds other data than was written\n"},
        {"one sector cannot be read back", none, 13, none, true,
         "reading sector 13 failed\nverifying sector 13 failed: it cannot be read\n"},
        {"the device refuses the run in the middle", none, none, 12, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Verifier v;
        v.verifier->Enable();
        v.device->fFailRead = c.unreadable;
        v.device->fFailWrite = c.refused;
        Bytes run;
        for (unsigned s = 10; s < 15; s++) {
            const Bytes data = Filled(static_cast<unsigned char>(s));
            run.insert(run.end(), data.begin(), data.end());
        }
        EXPECT_EQ(v.verifier->WriteSectors(10, 5, run.data()), c.runWritten);
        if (c.lie != none) {
            v.device->fCache.erase(c.lie); // the write is lost on its way to the medium
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(v.verifier->Flush(), c.output.empty());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(v.device->fMediumReads, c.unreadable != none ? 5u : 0u);
    }
}

// A sector written again while its first content waits for the check is checked before
// the second write, so the check compares each content with what the medium held then.
TEST(VerifyingDisk, ASectorWrittenAgainIsCheckedBeforeTheNewWrite) {
    Verifier v;
    v.verifier->Enable();
    Bytes run(4 * 512, 0x31);
    ASSERT_TRUE(v.verifier->WriteSectors(4, 4, run.data()));
    EXPECT_EQ(v.device->fFlushes, 0u);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(v.verifier->WriteSector(6, Filled(0x32).data()));
    EXPECT_EQ(v.device->fFlushes, 1u);
    EXPECT_TRUE(v.verifier->WriteSectors(6, 2, run.data()));
    EXPECT_EQ(v.device->fFlushes, 2u);
    EXPECT_TRUE(v.verifier->Flush());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(v.device->fFlushes, 3u);
}

// A check that a run write makes (its batch is full) and that finds a difference fails
// that run after the message; the next one-sector write, the caller's retry, fails
// without a word, and the check after it passes.
TEST(VerifyingDisk, ARunThatFillsTheBatchFailsWhenItsCheckFails) {
    Verifier v(VerifyingDisk::eBatchSectors + 8);
    v.verifier->Enable();
    const unsigned runs = VerifyingDisk::eBatchSectors / 4;
    Bytes run(4 * 512, 0x44);
    for (unsigned r = 0; r + 1 < runs; r++) {
        ASSERT_TRUE(v.verifier->WriteSectors(r * 4, 4, run.data()));
    }
    v.device->fCache.erase(5);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v.verifier->WriteSectors((runs - 1) * 4, 4, run.data()));
    EXPECT_FALSE(v.verifier->WriteSector((runs - 1) * 4, run.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "verifying sector 5 failed: the disk holds other data than was written\n");
    EXPECT_TRUE(v.verifier->WriteSector((runs - 1) * 4, run.data()));
    EXPECT_TRUE(v.verifier->Flush());
}

// A run of a whole batch, the copy engine's usual run, is checked by its own write
// against the caller's bytes; a sector of it that the medium did not keep fails the run
// and the caller's retry of its first sector, and nothing of it is checked again later.
TEST(VerifyingDisk, AWholeBatchRunIsCheckedByItsWrite) {
    Verifier v(VerifyingDisk::eBatchSectors + 8);
    v.verifier->Enable();
    v.device->fLieWrite = 1000;
    Bytes run(size_t(VerifyingDisk::eBatchSectors) * 512, 0x77);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v.verifier->WriteSectors(4, VerifyingDisk::eBatchSectors, run.data()));
    EXPECT_FALSE(v.verifier->WriteSector(4, run.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "verifying sector 1000 failed: the disk holds other data than was written\n");
    EXPECT_EQ(v.device->fFlushes, 1u);
    v.device->fLieWrite = MemoryRawDisk::kNoSector;
    EXPECT_TRUE(v.verifier->WriteSectors(4, VerifyingDisk::eBatchSectors, run.data()));
    const unsigned readBack = v.device->fMediumRunReads;
    EXPECT_TRUE(v.verifier->Flush());
    EXPECT_EQ(v.device->fMediumRunReads, readBack);
}

// What was written is read back from the medium after the device flushed it, so a
// device that keeps its writes in a cache until then passes.
TEST(VerifyingDisk, ReadsBackFromTheMediumAfterTheDeviceFlushed) {
    Verifier v;
    v.verifier->Enable();
    for (unsigned s = 1; s <= 5; s++) {
        EXPECT_TRUE(v.verifier->WriteSector(s, Filled(static_cast<unsigned char>(s)).data()));
    }
    EXPECT_EQ(v.device->fMediumRunReads, 0u);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(v.verifier->Flush());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(v.device->fFlushes, 1u);
    EXPECT_EQ(v.device->fMediumRunReads, 1u); // sectors 1-5 in one read
    // Checked once: a second flush has nothing more to read.
    EXPECT_TRUE(v.verifier->Flush());
    EXPECT_EQ(v.device->fMediumRunReads, 1u); // sectors 1-5 in one read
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
