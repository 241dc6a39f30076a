// The sectors of a partition as the file-system readers see them: read ahead in runs.

#include "filesystem/DiskSectors.h"

#include "common/RCPtr.h"
#include "disk/Disk.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned kFirst = 100;    // where the partition starts
constexpr unsigned kSectors = 5000; // DD, more than two of the longest read ahead

struct Volume {
    MemoryRawDisk* device = new MemoryRawDisk(kFirst + kSectors + 10);
    RCPtr<Disk> disk;
    DiskSectors sectors;

    unsigned Physical(unsigned sector) {
        unsigned physical = 0;
        EXPECT_TRUE(disk->MapPartitionSector(1, sector, physical));
        return physical;
    }

    Volume() {
        LbaTable table;
        table.totalSectors = kFirst + kSectors + 10;
        table.partitions = 1;
        table.entries = {{kFirst, kSectors + 1, 0x02, 0x03, 1}};
        PutTableSectors(*device, MakeLbaTable(table));
        disk = new Disk(RCPtr<RawDisk>(device));
        EXPECT_TRUE(disk->ReadPartitionTable());
        for (unsigned s = 1; s <= kSectors; s++) {
            std::fill_n(device->Sector(Physical(s)), 512, static_cast<unsigned char>(s));
        }
        EXPECT_TRUE(sectors.OpenPartition(*disk, 1));
    }
};

// Reads that go on from sector to sector come in runs that grow up to the longest read
// ahead; a jump starts again with a short one. What they read is what one-sector reads
// read, the short boot sectors included.
TEST(DiskSectorsRuns, ReadsGoOnInGrowingRunsAndJumpsStartShortOnes) {
    Volume v;
    ASSERT_EQ(v.sectors.SectorSize(), 256u);
    std::vector<unsigned char> buf(256);
    for (unsigned s = 1; s <= kSectors; s++) {
        ASSERT_TRUE(v.sectors.ReadSector(s, buf.data())) << s;
        const unsigned length = s <= 3 ? 128 : 256;
        EXPECT_EQ(buf[0], static_cast<unsigned char>(s)) << s;
        EXPECT_EQ(buf[length - 1], static_cast<unsigned char>(s)) << s;
        EXPECT_EQ(buf[255], length == 256 ? static_cast<unsigned char>(s) : 0) << s;
    }
    // 8 + 16 + ... + 1024 = 2040, then 2048 at most: 10 runs for 5000 sectors, which the
    // disk moves in parts of 512 packed sectors: 7 runs of one part, then 1024 (2 parts),
    // 2048 (4) and 912 (2).
    static_assert(Disk::ePackedPartSectors == 512, "the parts counted below");
    EXPECT_EQ(v.device->fRunReads, 15u);
    EXPECT_EQ(v.device->fLongestRun, unsigned(Disk::ePackedPartSectors));
    const unsigned runs = v.device->fRunReads;
    ASSERT_TRUE(v.sectors.ReadSector(500, buf.data()));
    EXPECT_EQ(v.device->fRunReads, runs + 1);
}

// A sector the device cannot read fails the run it is in; it is read on its own, with the
// device's message, and the sectors around it still read.
TEST(DiskSectorsRuns, AnUnreadableSectorInARunIsNamedOnItsOwn) {
    Volume v;
    const unsigned bad = 20;
    v.device->fFailRead = v.Physical(bad);
    std::vector<unsigned char> buf(256);
    testing::internal::CaptureStdout();
    for (unsigned s = 10; s <= 30; s++) {
        EXPECT_EQ(v.sectors.ReadSector(s, buf.data()), s != bad) << s;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "reading sector " + std::to_string(v.Physical(bad)) + " failed\n");
}

// A write drops the run read ahead, so that a later read sees what was written.
TEST(DiskSectorsRuns, AWriteIsSeenByTheNextRead) {
    Volume v;
    std::vector<unsigned char> buf(256);
    ASSERT_TRUE(v.sectors.ReadSector(50, buf.data()));
    const std::vector<unsigned char> written(256, 0xA7);
    ASSERT_TRUE(v.sectors.WriteSector(53, written.data()));
    ASSERT_TRUE(v.sectors.ReadSector(53, buf.data()));
    EXPECT_TRUE(buf == written);
}

} // namespace
