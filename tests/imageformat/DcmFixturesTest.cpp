// DCM archives made by another program, each decoded against the ATR image it was made
// from (beside it, or among the file-system images of the same name).

#include "imageformat/ImageFile.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = VUV_SHARED_FIXTURES;

// The ATR image a DCM archive decodes to, or an empty path when there is none.
fs::path SourceAtr(const fs::path& dcm) {
    fs::path beside = dcm;
    beside.replace_extension(".atr");
    if (fs::exists(beside)) {
        return beside;
    }
    const fs::path fsImage = kFixtures / "fs" / beside.filename();
    return fs::exists(fsImage) ? fsImage : fs::path();
}

// All sectors of an image, one after the other as in the data of an ATR file.
Bytes Data(SectorSource& image) {
    Bytes data;
    for (unsigned i = 1; i <= image.GetSectors(); i++) {
        Bytes sector(AtariSectorSize(image.GetDensity(), i));
        EXPECT_TRUE(image.ReadSector(i, sector.data()));
        data.insert(data.end(), sector.begin(), sector.end());
    }
    return data;
}

TEST(DcmFixtures, DecodeToTheirAtrImages) {
    if (!fs::is_directory(kFixtures / "dcm")) {
        GTEST_SKIP() << "no DCM fixtures in " << (kFixtures / "dcm").string();
    }
    std::vector<fs::path> pairs;
    for (const auto& entry : fs::recursive_directory_iterator(kFixtures / "dcm")) {
        if (entry.path().extension() == ".dcm" && !SourceAtr(entry.path()).empty()) {
            pairs.push_back(entry.path());
        }
    }
    std::sort(pairs.begin(), pairs.end());
    ASSERT_FALSE(pairs.empty());
    for (const fs::path& dcm : pairs) {
        SCOPED_TRACE(dcm.string());
        const fs::path atr = SourceAtr(dcm);
        RCPtr<SectorSource> decoded;
        RCPtr<SectorSource> expected;
        testing::internal::CaptureStdout();
        decoded = OpenImageFile(dcm.string().c_str(), false);
        expected = OpenImageFile(atr.string().c_str(), false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(decoded && expected);
        EXPECT_EQ(decoded->GetDensity(), expected->GetDensity());
        EXPECT_EQ(decoded->GetSectors(), expected->GetSectors());
        const Bytes file = ReadFileBytes(atr.string());
        EXPECT_TRUE(BytesEqual(Bytes(file.begin() + 16, file.end()), Data(*decoded)));
    }
}

} // namespace
