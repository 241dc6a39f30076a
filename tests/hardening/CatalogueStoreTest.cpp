// The Image Manager catalogue store cut off at each of its sector writes (a write error,
// or the program killed there): the next load must find the old catalogue or the new
// one, and the next run that loads it must leave that catalogue loadable.

#include "hardening/HardeningSupport.h"
#include "imagemanager/ImageManagerTestSupport.h"

#include "imagemanager/ImageManager.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace imtest;

namespace {

// 100 slots of 15 image sectors: the catalogue in slot 100 lists slots 1-99 in a scrambled
// order over two table sectors, with categories 1-5; every slot holds a named image.
const Geometry kManySlots = [] {
    Geometry g;
    g.cylindersPerImage = 16;
    g.slots = 100;
    return g;
}();

Bytes ManySlotsDisk() {
    Bytes image = MakeImageSpaceDisk(kManySlots);
    std::vector<StoredEntry> entries;
    for (unsigned i = 0; i < 99; i++) {
        const unsigned slot0 = (i * 37) % 99;
        entries.push_back({slot0, slot0 % 3 == 0 ? 0x40u : 0x00u, slot0 % 5});
        PutImageInfo(image, kManySlots, slot0 + 1, "image " + std::to_string((slot0 * 53) % 99),
                     slot0 % 3 == 0 ? eDD : eSD);
    }
    PutImageManager(image, kManySlots, entries);
    PutImageInfo(image, kManySlots, 100, "Velzo Image Manager Config", eDD);
    return image;
}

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
    bool manySlots; // the disk above, else the matrix disk
    std::vector<std::string> args;
};

void PrintTo(const StoreCase& c, std::ostream* out) {
    *out << c.name;
}

class HardeningCatalogueStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(HardeningCatalogueStore, CutAtEachSectorLeavesTheOldOrTheNewCatalogue) {
    const StoreCase& c = GetParam();
    const Bytes original = c.manySlots ? ManySlotsDisk() : MatrixChsDisk();
    // The sectors of the catalogue's slot: the matrix disk's slot 5, or slot 100.
    const unsigned first =
        c.manySlots ? ImagePhysical(kManySlots, 100, 1) : ChsImageSector(MatrixChsTable(), 5, 1);
    TempDir dir;
    SetDirectory(dir.Path(), MatrixInputFiles());

    RCPtr<FaultyDisk> clean(new FaultyDisk(original));
    const RunResult cleanRun = RunWithDisk(clean, c.args, dir.Path());
    ASSERT_EQ(cleanRun.status, 0) << cleanRun.output;
    const std::string oldCatalogue = LoadedCatalogue(original);
    const std::string newCatalogue = LoadedCatalogue(clean->fData);
    ASSERT_EQ(oldCatalogue.find("unloadable"), std::string::npos) << oldCatalogue;
    ASSERT_NE(oldCatalogue, newCatalogue);

    unsigned cuts = 0;
    for (size_t at = 1; at <= clean->fLog.size(); at++) {
        const DiskAccess& access = clean->fLog[at - 1];
        if (!access.write || access.sector < first) {
            continue;
        }
        cuts++;
        SCOPED_TRACE("store cut at write " + std::to_string(at) + ", sector " +
                     std::to_string(access.sector));
        SetDirectory(dir.Path(), MatrixInputFiles());
        RCPtr<FaultyDisk> disk(new FaultyDisk(original));
        disk->fFailAt = unsigned(at);
        const RunResult cut = RunWithDisk(disk, c.args, dir.Path());
        EXPECT_EQ(cut.status, 1) << cut.output;
        const std::string found = LoadedCatalogue(disk->fData);
        EXPECT_TRUE(found == oldCatalogue || found == newCatalogue) << found;

        // The next run that loads it keeps it, and leaves it to be loaded again.
        RCPtr<FaultyDisk> next(new FaultyDisk(disk->fData));
        const RunResult list = RunWithDisk(next, {"dev", "-IL"}, dir.Path());
        EXPECT_EQ(list.status, 0) << list.output;
        EXPECT_EQ(LoadedCatalogue(next->fData), found);
    }
    EXPECT_GT(cuts, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, HardeningCatalogueStore,
    ::testing::Values(
        StoreCase{"WriteImageAppends", false, {"dev", "-I", "-w", "sd.atr"}},
        StoreCase{"WriteImageUpdates", false, {"dev", "-I", "-Ib", "-i", "1", "-w", "sd.atr"}},
        StoreCase{"WriteImageUpdatesAndAppends",
                  false,
                  {"dev", "-I", "-Ib", "-i", "2", "-w", "sd.atr", "sd.atr"}},
        StoreCase{"SortByName", true, {"dev", "-Isn"}},
        StoreCase{"SortBySlot", true, {"dev", "-Iss"}}, StoreCase{"Rescan", true, {"dev", "-Ii"}},
        StoreCase{"EmptyTable", true, {"dev", "-II"}}),
    [](const ::testing::TestParamInfo<StoreCase>& p) { return std::string(p.param.name); });

} // namespace
