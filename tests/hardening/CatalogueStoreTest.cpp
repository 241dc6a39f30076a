// The Image Manager catalogue store cut off at each of its sector writes (a write error,
// or the program killed there): the next load must find the old catalogue or the new
// one, and the next run that loads it must leave that catalogue loadable.

#include "hardening/HardeningSupport.h"
#include "imagemanager/ImageManagerTestSupport.h"

#include "imagemanager/ImageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace imtest;

namespace {

// A disk whose catalogue slot holds data of its own in image sector 2, which the
// catalogue does not use.
struct CatalogueDisk {
    Bytes image;
    unsigned first = 0;   // physical sector of the catalogue slot's image sector 1
    unsigned sector2 = 0; // physical sector of its image sector 2
};

// The catalogue in the last slot lists every other slot in a scrambled order, with
// categories 1-5; every slot holds a named image.
CatalogueDisk ScrambledCatalogue(const Geometry& g) {
    CatalogueDisk d;
    d.image = MakeImageSpaceDisk(g);
    const unsigned n = g.slots - 1;
    std::vector<StoredEntry> entries;
    for (unsigned i = 0; i < n; i++) {
        const unsigned slot0 = (i * 37) % n;
        entries.push_back({slot0, slot0 % 3 == 0 ? 0x40u : 0x00u, slot0 % 5});
        PutImageInfo(d.image, g, slot0 + 1, "image " + std::to_string((slot0 * 53) % n),
                     slot0 % 3 == 0 ? eDD : eSD);
    }
    PutImageManager(d.image, g, entries);
    PutImageInfo(d.image, g, g.slots, "Velzo Image Manager Config", eDD);
    d.first = ImagePhysical(g, g.slots, 1);
    d.sector2 = ImagePhysical(g, g.slots, 2);
    for (unsigned i = 0; i < 512; i++) {
        d.image[size_t(d.sector2) * 512 + i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return d;
}

// 100 slots of 15 image sectors: 99 entries over two table sectors.
CatalogueDisk ManySlotsDisk() {
    Geometry g;
    g.cylindersPerImage = 16;
    g.slots = 100;
    return ScrambledCatalogue(g);
}

// One-cylinder slots of 16 sectors (15 image sectors), the catalogue in the last one. 400
// entries take 7 table sectors and leave 5 for the journal, which holds them in whole
// sectors; 600 entries take 10, and the 2 sectors left have no room for a journal.
template <unsigned kEntries> CatalogueDisk SmallSlotsDisk() {
    Geometry g;
    g.sectorsPerTrack = 16;
    g.cylindersPerImage = 1;
    g.slots = kEntries + 1;
    return ScrambledCatalogue(g);
}

CatalogueDisk MatrixCatalogueDisk() {
    CatalogueDisk d;
    d.image = MatrixChsDisk();
    d.first = ChsImageSector(MatrixChsTable(), 5, 1);
    d.sector2 = ChsImageSector(MatrixChsTable(), 5, 2);
    return d;
}

const char* const kCutOffLoad = "the last store of the Image Manager table was cut off and had "
                                "no room for a journal: rebuild the table with -Ii\n";

// What a load finds: every entry and category name, or the load's message.
std::string LoadedCatalogue(const Bytes& image) {
    MemoryDisk md(image);
    RCPtr<ImageManager> im(new ImageManager);
    testing::internal::CaptureStdout();
    const bool loaded = im->ReadFromDisk(md.disk);
    const std::string message = testing::internal::GetCapturedStdout();
    if (!loaded) {
        return "unloadable: " + message;
    }
    std::string text;
    for (unsigned k = 1; k <= 20; k++) {
        text += std::string("[") + im->GetCategoryName(k) + "]";
    }
    for (unsigned p = 1; p <= im->GetNumberOfEntries(); p++) {
        text += " " + std::to_string(im->GetEntrySlot(p)) + "/" +
                std::to_string(im->GetEntryFlags(p)) + "/" + im->GetEntryCategoryName(p);
    }
    return text;
}

struct StoreCase {
    const char* name;
    CatalogueDisk (*disk)();
    std::vector<std::string> args;
    bool noRoom = false; // the store has no room for a journal
};

void PrintTo(const StoreCase& c, std::ostream* out) {
    *out << c.name;
}

Bytes Sector(const Bytes& image, unsigned sector) {
    return Bytes(image.begin() + size_t(sector) * 512, image.begin() + size_t(sector + 1) * 512);
}

class HardeningCatalogueStore : public ::testing::TestWithParam<StoreCase> {};

// A store without room for a journal says so before its first write; a load after it was
// cut off says what happened and how to recover, and -Ii does recover.
TEST_P(HardeningCatalogueStore, CutAtEachSectorLeavesTheOldOrTheNewCatalogue) {
    const StoreCase& c = GetParam();
    const CatalogueDisk original = c.disk();
    TempDir dir;
    SetDirectory(dir.Path(), MatrixInputFiles());

    RCPtr<FaultyDisk> clean(new FaultyDisk(original.image));
    const MatrixRunResult cleanRun = RunWithDisk(clean, c.args, dir.Path());
    ASSERT_EQ(cleanRun.status, 0) << cleanRun.output;
    const std::string warning = "warning: no room for a journal in slot";
    EXPECT_EQ(c.noRoom, cleanRun.output.find(warning) != std::string::npos) << cleanRun.output;
    const std::string oldCatalogue = LoadedCatalogue(original.image);
    const std::string newCatalogue = LoadedCatalogue(clean->fData);
    ASSERT_EQ(oldCatalogue.find("unloadable"), std::string::npos) << oldCatalogue;
    ASSERT_NE(oldCatalogue, newCatalogue);
    const Bytes sector2 = Sector(original.image, original.sector2);
    EXPECT_EQ(sector2, Sector(clean->fData, original.sector2));

    unsigned cuts = 0;
    for (size_t at = 1; at <= clean->fLog.size(); at++) {
        const DiskAccess& access = clean->fLog[at - 1];
        if (!access.write || access.sector < original.first) {
            continue;
        }
        cuts++;
        SCOPED_TRACE("store cut at write " + std::to_string(at) + ", sector " +
                     std::to_string(access.sector));
        SetDirectory(dir.Path(), MatrixInputFiles());
        RCPtr<FaultyDisk> disk(new FaultyDisk(original.image));
        disk->fFailAt = unsigned(at);
        const MatrixRunResult cut = RunWithDisk(disk, c.args, dir.Path());
        EXPECT_EQ(cut.status, 1) << cut.output;
        EXPECT_EQ(c.noRoom, cut.output.find(warning) != std::string::npos) << cut.output;
        const std::string found = LoadedCatalogue(disk->fData);
        if (c.noRoom && found == std::string("unloadable: ") + kCutOffLoad) {
            RCPtr<FaultyDisk> next(new FaultyDisk(disk->fData));
            const MatrixRunResult list = RunWithDisk(next, {"dev", "-IL"}, dir.Path());
            EXPECT_EQ(list.status, 1) << list.output;
            const MatrixRunResult rebuild = RunWithDisk(next, {"dev", "-Ii"}, dir.Path());
            EXPECT_EQ(rebuild.status, 0) << rebuild.output;
            EXPECT_EQ(LoadedCatalogue(next->fData).find("unloadable"), std::string::npos);
            EXPECT_EQ(sector2, Sector(next->fData, original.sector2));
            continue;
        }
        EXPECT_TRUE(found == oldCatalogue || found == newCatalogue) << found;

        // The next run that loads it keeps it, and leaves it to be loaded again, with the
        // bytes of image sector 2 given back.
        RCPtr<FaultyDisk> next(new FaultyDisk(disk->fData));
        const MatrixRunResult list = RunWithDisk(next, {"dev", "-IL"}, dir.Path());
        EXPECT_EQ(list.status, 0) << list.output;
        EXPECT_EQ(LoadedCatalogue(next->fData), found);
        EXPECT_EQ(sector2, Sector(next->fData, original.sector2));
    }
    EXPECT_GT(cuts, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, HardeningCatalogueStore,
    ::testing::Values(
        StoreCase{"WriteImageAppends", MatrixCatalogueDisk, {"dev", "-I", "-w", "sd.atr"}},
        StoreCase{"WriteImageUpdates",
                  MatrixCatalogueDisk,
                  {"dev", "-I", "-Ib", "-i", "1", "-w", "sd.atr"}},
        StoreCase{"WriteImageUpdatesAndAppends",
                  MatrixCatalogueDisk,
                  {"dev", "-I", "-Ib", "-i", "2", "-w", "sd.atr", "sd.atr"}},
        StoreCase{"SortByName", ManySlotsDisk, {"dev", "-Isn"}},
        StoreCase{"SortBySlot", ManySlotsDisk, {"dev", "-Iss"}},
        StoreCase{"Rescan", ManySlotsDisk, {"dev", "-Ii"}},
        StoreCase{"EmptyTable", ManySlotsDisk, {"dev", "-II"}},
        StoreCase{"SortByNameInSmallSlots", SmallSlotsDisk<400>, {"dev", "-Isn"}},
        StoreCase{"SortBySlotInSmallSlots", SmallSlotsDisk<400>, {"dev", "-Iss"}},
        StoreCase{"SortWithoutRoomForAJournal", SmallSlotsDisk<600>, {"dev", "-Isn"}, true}),
    [](const ::testing::TestParamInfo<StoreCase>& p) { return std::string(p.param.name); });

const char* const kStaleWarning = "warning: the journal in slot 100 is older than the catalogue "
                                  "there and is not used; the store at the end of the run clears "
                                  "it\n";

// What another program (the Atari side) does to a catalogue: a new category for the image
// in the first table position.
void ChangeFirstCategory(Bytes& image, unsigned first) {
    image[size_t(first + 3) * 512 + 2 * 3] = 8;
}

// A store cut off when its header was written but the catalogue was not yet touched, or
// when only the header was left to clear; another program then changes the catalogue. The
// journal is not replayed over that change: the next load says so, keeps the catalogue the
// disk holds and gives image sector 2 its bytes back.
TEST(HardeningCatalogueJournal, AHeaderOlderThanTheCatalogueIsNotReplayed) {
    const CatalogueDisk original = ManySlotsDisk();
    TempDir dir;
    RCPtr<FaultyDisk> clean(new FaultyDisk(original.image));
    ASSERT_EQ(RunWithDisk(clean, {"dev", "-Isn"}, dir.Path()).status, 0);
    size_t header = 0;
    size_t clear = 0;
    for (size_t at = 1; at <= clean->fLog.size(); at++) {
        const DiskAccess& access = clean->fLog[at - 1];
        if (access.write && access.sector == original.sector2) {
            (header == 0 ? header : clear) = at;
        }
    }
    ASSERT_NE(header, 0u);
    ASSERT_NE(clear, 0u);

    for (const size_t cutAt : {header + 1, clear}) {
        SCOPED_TRACE("store cut at write " + std::to_string(cutAt));
        RCPtr<FaultyDisk> disk(new FaultyDisk(original.image));
        disk->fFailAt = unsigned(cutAt);
        EXPECT_EQ(RunWithDisk(disk, {"dev", "-Isn"}, dir.Path()).status, 1);
        Bytes changed = disk->fData;
        ChangeFirstCategory(changed, original.first);
        const std::string foreign = LoadedCatalogue(changed);
        ASSERT_EQ(foreign.find("unloadable"), std::string::npos) << foreign;

        RCPtr<FaultyDisk> next(new FaultyDisk(changed));
        const MatrixRunResult list = RunWithDisk(next, {"dev", "-IL"}, dir.Path());
        EXPECT_EQ(list.status, 0) << list.output;
        EXPECT_NE(list.output.find(kStaleWarning), std::string::npos) << list.output;
        EXPECT_EQ(LoadedCatalogue(next->fData), foreign);
        EXPECT_EQ(Sector(original.image, original.sector2), Sector(next->fData, original.sector2));

        // Cleared: the next load is a plain one.
        RCPtr<FaultyDisk> again(new FaultyDisk(next->fData));
        const MatrixRunResult second = RunWithDisk(again, {"dev", "-IL"}, dir.Path());
        EXPECT_EQ(second.output.find("warning"), std::string::npos) << second.output;
        EXPECT_EQ(second.output.find("writing Image Manager"), std::string::npos);
    }
}

// A journal that no longer matches its header (its sectors were written over after the
// header) is not replayed either: the catalogue on the disk is kept.
TEST(HardeningCatalogueJournal, ADamagedJournalIsNotReplayed) {
    const CatalogueDisk original = ManySlotsDisk();
    TempDir dir;
    RCPtr<FaultyDisk> clean(new FaultyDisk(original.image));
    ASSERT_EQ(RunWithDisk(clean, {"dev", "-Isn"}, dir.Path()).status, 0);
    size_t header = 0;
    for (size_t at = 1; header == 0 && at <= clean->fLog.size(); at++) {
        const DiskAccess& access = clean->fLog[at - 1];
        header = access.write && access.sector == original.sector2 ? at : 0;
    }
    ASSERT_NE(header, 0u);
    RCPtr<FaultyDisk> disk(new FaultyDisk(original.image));
    disk->fFailAt = unsigned(header + 1);
    EXPECT_EQ(RunWithDisk(disk, {"dev", "-Isn"}, dir.Path()).status, 1);
    // The journal follows the two table sectors, from image sector 6 on.
    Bytes damaged = disk->fData;
    damaged[size_t(original.first + 5) * 512 + 300] ^= 0xFF;

    RCPtr<FaultyDisk> next(new FaultyDisk(damaged));
    const MatrixRunResult list = RunWithDisk(next, {"dev", "-IL"}, dir.Path());
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find(kStaleWarning), std::string::npos) << list.output;
    EXPECT_EQ(LoadedCatalogue(next->fData), LoadedCatalogue(original.image));
}

// 32-bit FNV-1a, the checksum of the journals of earlier versions.
uint32_t Fnv(uint32_t hash, const Bytes& bytes) {
    for (unsigned char b : bytes) {
        hash = (hash ^ b) * 16777619u;
    }
    return hash;
}

// The journals that earlier versions left: a header naming the journal (its first sector
// the new config block, then copies of the new table sectors, all as DD sectors) and its
// checksum; the header was cleared to zero at the end of the store.
struct OldJournalCase {
    const char* name;
    unsigned newSectorsOnDisk; // table sectors of the new catalogue already stored
    bool newConfigOnDisk;
    bool foreignChange; // another program changed the catalogue after the store
    bool replayed;      // the load takes the journal's catalogue
    bool stale;         // the load says that the journal is not used
};

void PrintTo(const OldJournalCase& c, std::ostream* out) {
    *out << c.name;
}

class HardeningOldJournal : public ::testing::TestWithParam<OldJournalCase> {};

TEST_P(HardeningOldJournal, IsReplayedOnlyWhereThatIsSound) {
    const OldJournalCase& c = GetParam();
    CatalogueDisk original = ManySlotsDisk();
    const unsigned sector2 = original.sector2;
    std::fill(original.image.begin() + size_t(sector2) * 512,
              original.image.begin() + size_t(sector2 + 1) * 512, 0);
    TempDir dir;
    RCPtr<FaultyDisk> sorted(new FaultyDisk(original.image));
    ASSERT_EQ(RunWithDisk(sorted, {"dev", "-Isn"}, dir.Path()).status, 0);
    const std::string newCatalogue = LoadedCatalogue(sorted->fData);

    // The old journal: the new catalogue from image sector 6 on, after both tables.
    Bytes disk = original.image;
    const Bytes config = GetData(sorted->fData, original.first, 128);
    const Bytes table0 = GetData(sorted->fData, original.first + 3, 256);
    const Bytes table1 = GetData(sorted->fData, original.first + 4, 256);
    PutData(disk, original.first + 5, config);
    PutData(disk, original.first + 6, table0);
    PutData(disk, original.first + 7, table1);
    Bytes header(128, 0);
    std::memcpy(header.data(), "vuvJrnl1", 8);
    header[8] = 6;
    header[10] = 3;
    uint32_t checksum = Fnv(Fnv(Fnv(2166136261u, config), table0), table1);
    for (unsigned k = 0; k < 4; k++) {
        header[12 + k] = static_cast<unsigned char>(checksum >> (8 * k));
    }
    PutData(disk, sector2, header);
    if (c.newSectorsOnDisk >= 1) {
        PutData(disk, original.first + 3, table0);
    }
    if (c.newSectorsOnDisk >= 2) {
        PutData(disk, original.first + 4, table1);
    }
    if (c.newConfigOnDisk) {
        PutData(disk, original.first, config);
    }
    if (c.foreignChange) {
        ChangeFirstCategory(disk, original.first);
    }
    Bytes withoutHeader = disk;
    PutData(withoutHeader, sector2, Bytes());
    const std::string onDisk = LoadedCatalogue(withoutHeader);

    RCPtr<FaultyDisk> next(new FaultyDisk(disk));
    const MatrixRunResult list = RunWithDisk(next, {"dev", "-IL"}, dir.Path());
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(c.stale, list.output.find(kStaleWarning) != std::string::npos) << list.output;
    EXPECT_EQ(LoadedCatalogue(next->fData), c.replayed ? newCatalogue : onDisk);
    EXPECT_EQ(Bytes(512, 0), Sector(next->fData, sector2));
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, HardeningOldJournal,
    ::testing::Values(
        // Cut off after the first table sector: the disk holds no catalogue that loads.
        OldJournalCase{"CutOffHalfWay", 1, false, false, true, false},
        // Cut off before the clear: the disk holds the journal's catalogue.
        OldJournalCase{"CutOffBeforeTheClear", 2, true, false, true, false},
        // The header does not tell the catalogue it replaced from one changed since.
        OldJournalCase{"CutOffBeforeTheTable", 0, false, false, false, true},
        OldJournalCase{"ChangedAfterTheStore", 2, true, true, false, true}),
    [](const ::testing::TestParamInfo<OldJournalCase>& p) { return std::string(p.param.name); });

} // namespace
