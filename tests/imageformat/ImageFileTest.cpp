// Opening disk-image files by name: the sectors can be read in any order.

#include "imageformat/ImageFile.h"
#include "support/ImageBuilders.h"
#include "transfer/AtrTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace atrtest;

namespace {

// Writes ATR and XFD images of several densities to a temporary directory, opens them by name and
// checks density, sector count and contents without any output being printed. The reads start at
// the last sector, jump back to the first ones and end one past the disk, where ReadSector must
// return false. Each sector is compared with the pattern of its own number, so a reader that
// relied on reading in sequence would return the wrong one.
TEST(ImageFile, ReadsSectorsInAnyOrder) {
    struct Case {
        const char* file;
        Bytes content;
        Density density;
        unsigned sectors;
    };
    for (const Case& c : {Case{"a.atr", MakeAtr(eDD, 720), eDD, 720},
                          Case{"full.atr", MakeFullSectorDdAtr(720), eDD, 720},
                          Case{"b.xfd", MakeXfd(eDD, 720, true), eDD, 720},
                          Case{"c.xfd", MakeXfd(eSD, 1040), eSD, 1040},
                          Case{"d.xfd", MakeXfd(eQD, 1440), eQD, 1440}}) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        WriteFileBytes(dir.File(c.file), c.content);
        // Declared after dir, so this reference to the image is dropped before the directory is
        // destroyed.
        RCPtr<SectorSource> image;
        EXPECT_EQ(Captured([&] { image = OpenImageFile(dir.File(c.file).c_str(), false); }), "");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetDensity(), c.density);
        EXPECT_EQ(image->GetSectors(), c.sectors);
        for (unsigned sector : {c.sectors, 2u, 1u, 3u, 4u, 5u, 100u, c.sectors + 1}) {
            Bytes data(512);
            if (sector > c.sectors) {
                EXPECT_FALSE(image->ReadSector(sector, data.data()));
                continue;
            }
            ASSERT_TRUE(image->ReadSector(sector, data.data())) << sector;
            data.resize(AtariSectorSize(c.density, sector));
            EXPECT_TRUE(BytesEqual(AtrSectorPattern(c.density, sector), data)) << sector;
        }
    }
}

} // namespace
