// Real ATR images written into a partition or image slot and saved again.

#include "imagemanager/ImageManager.h"
#include "transfer/AtrTestSupport.h"
#include "transfer/BackupSettings.h"
#include "transfer/ImageCommands.h"
#include "transfer/PartitionCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace atrtest;

namespace {

// Partitions 1 SD (1040 sectors), 2 DD (720), 3 plain QD (720), 4 packed QD (720),
// and the image space of ImageTable().
TestDisk FixtureDisk() {
    // The partitions are added to the table with the image space, so one disk layout serves both
    // tests.
    ChsTable table = ImageTable();
    table.partitions = 4;
    table.driveBits = 0x0F;
    // Start cylinder, end cylinder (not included) and density code. With 16 sectors to a cylinder,
    // 1 to 66 gives 65 * 16 = 1040 sectors and 66 to 111 gives 720. Packed QD takes two physical
    // sectors for one of 512 bytes, so 720 of them need the 90 cylinders from 156 to 246.
    const unsigned bounds[][3] = {
        {1, 66, 0x00}, {66, 111, 0x01}, {111, 156, 0x82}, {156, 246, 0x02}};
    for (unsigned p = 0; p < 4; p++) {
        ChsEntry e;
        e.drive = p + 1;
        e.start = bounds[p][0];
        e.end = bounds[p][1];
        e.code = bounds[p][2];
        table.entries.push_back(e);
    }
    return MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(table)});
}

std::vector<std::string> Fixtures() {
    std::vector<std::string> files;
    // Throws if the directory is missing, so callers test is_directory first.
    for (const auto& entry : std::filesystem::directory_iterator(VUV_REAL_FIXTURES)) {
        if (entry.path().extension() == ".atr") {
            files.push_back(entry.path().string());
        }
    }
    // A directory_iterator has no fixed order; sorting makes runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// Sector count and density from the header of a well-formed fixture.
unsigned Sectors(const Bytes& atr) {
    // The header counts the body in units of 16 bytes, with the low word in bytes 2 and 3 and the
    // high part in byte 6: 92160 bytes are stored as 5760, or 0x1680.
    const unsigned size = (atr[2] | atr[3] << 8 | atr[6] << 16) * 16;
    const unsigned sectorSize = atr[4] | atr[5] << 8;
    if (sectorSize == 256) {
        // The first three sectors of a DD image take 128 bytes, so 384 bytes are added back before
        // the division: (183936 + 384) / 256 = 720. Up to 384 bytes there are boot sectors alone.
        return size <= 384 ? size / 128 : (size + 384) / 256;
    }
    return size / sectorSize;
}

TEST(PartitionCommandsRealFixtures, RoundTripGivesIdenticalBytes) {
    if (!std::filesystem::is_directory(VUV_REAL_FIXTURES)) {
        GTEST_SKIP() << "no real fixtures in " << VUV_REAL_FIXTURES;
    }
    ASSERT_FALSE(Fixtures().empty());
    for (const std::string& fixture : Fixtures()) {
        SCOPED_TRACE(fixture);
        const Bytes original = ReadFileBytes(fixture);
        const unsigned sectorSize = original[4] | original[5] << 8;
        std::vector<unsigned> partitions;
        if (sectorSize == 128) {
            partitions = {1};
        } else if (sectorSize == 256) {
            partitions = {2};
        } else {
            // QD images go through both layouts, plain and packed.
            partitions = {3, 4};
        }
        for (unsigned p : partitions) {
            TestDisk t = FixtureDisk();
            TempDir dir;
            const std::string saved = dir.File("saved.atr");
            bool ok = false;
            const std::string out = Captured([&] {
                // The sector limit keeps the zero padding of a larger partition out of the saved
                // file. If the write fails, && skips the save.
                ok =
                    WritePartition(*t.disk, p, fixture.c_str(), false) &&
                    BackupPartition(*t.disk, p, saved.c_str(), Sectors(original), BackupSettings());
            });
            EXPECT_TRUE(ok) << out;
            EXPECT_TRUE(BytesEqual(original, ReadFileBytes(saved))) << "partition " << p;
        }
    }
}

TEST(ImageCommandsRealFixtures, RoundTripGivesIdenticalBytes) {
    if (!std::filesystem::is_directory(VUV_REAL_FIXTURES)) {
        GTEST_SKIP() << "no real fixtures in " << VUV_REAL_FIXTURES;
    }
    ASSERT_FALSE(Fixtures().empty());
    for (const std::string& fixture : Fixtures()) {
        SCOPED_TRACE(fixture);
        const Bytes original = ReadFileBytes(fixture);
        const unsigned sectorSize = original[4] | original[5] << 8;
        if (sectorSize == 512) {
            continue; // image slots take SD and DD only
        }
        TestDisk t = FixtureDisk();
        TempDir dir;
        const std::string saved = dir.File("saved.atr");
        bool ok = false;
        const std::string out = Captured([&] {
            ok = WriteImage(*t.disk, 2, fixture.c_str(), nullptr, 0, false, false) &&
                 BackupImage(*t.disk, 2, saved.c_str(), BackupSettings());
        });
        EXPECT_TRUE(ok) << out;
        // Short images come back padded to the standard size.
        const Density density = sectorSize == 128 ? eSD : eDD;
        const unsigned sectors = Sectors(original);
        // A slot is saved without a sector limit, so the expected file is a header for 720 or 1040
        // sectors, the original body and zero sectors: an SD image of 700 sectors gains 20 * 128 =
        // 2560 bytes.
        const unsigned standard = sectors <= 720 ? 720 : 1040;
        const Bytes header = MakeAtr(density, 1, standard);
        Bytes expected(header.begin(), header.begin() + 16);
        expected.insert(expected.end(), original.begin() + 16, original.end());
        for (unsigned i = sectors + 1; i <= standard; i++) {
            const Bytes zero = ZeroSector(density, i);
            expected.insert(expected.end(), zero.begin(), zero.end());
        }
        EXPECT_TRUE(BytesEqual(expected, ReadFileBytes(saved)));
        // Without padding the fixture's own header must come back too, not just the one MakeAtr
        // builds.
        if (sectors == standard) {
            EXPECT_TRUE(BytesEqual(original, ReadFileBytes(saved)));
        }
    }
}

} // namespace
