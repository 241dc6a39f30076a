/*
 * Copies an in-memory disk sector by sector into partition 1 of a newly built card, choosing the
 * density from the sector size, and hands the card back for tests to use.
 */
#include "filesystem/FsCard.h"

atrtest::TestDisk CardWithPartition(MemorySectors& disk) {
    using namespace atrtest;
    ChsTable table = ImageTable(3);
    table.partitions = 1;
    table.driveBits = 0x01;
    ChsEntry entry;
    entry.drive = 1;
    entry.start = 1;
    entry.end = 46;
    const unsigned size = disk.SectorSize();
    const Density density = size == 128 ? eSD : size == 256 ? eDD : eQD;
    entry.code = size == 128 ? 0x00 : size == 256 ? 0x01 : 0x82;
    table.entries.push_back(entry);
    TestDisk t = MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(table)});
    // Sector() checks no range, so the disk needs at least 720 sectors.
    for (unsigned s = 1; s <= 720; s++) {
        EXPECT_TRUE(t.disk->WritePartitionSector(1, s, density, disk.Sector(s)));
    }
    return t;
}
