// Images made by other tools from known files: what --dir names and what --extract
// writes must be those files, byte for byte.

#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/Sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// path -> "size sha256", or "dir" for a directory.
using Contents = std::map<std::string, std::string>;

// Each value has the exact form that Extracted() builds, the length in decimal, one blank and the
// SHA-256 in lower-case hex, because the two are compared as plain strings.
const char* const kA128 = "128 ff24f1f51e78dc2b0371588b981bf2af7ce8a661f5d40935c7a03c238e7fe2a2";
const char* const kA256 = "256 d0870cf47b9451990241824cd982fccdd512fd7e737d0ef95ae061f28e2bf909";
const char* const kA512 = "512 d6ae94ddc269c4d2c169d3cfac1c6880a9ac7851a9f0b0c021bc6f4e74f105c9";
const char* const kA1024 = "1024 474485d971acc058a4eb7cda260267ff7b07a23111370203123c61dabf547315";
const char* const kA4096 = "4096 b198857a2123a606675d98cb6cacb9ec499704f73b854b10dbcd2db03980cb28";
const char* const kB125 = "125 3daa582f9563601e290f3cd6d304bff7e25a9ee42a34ffbac5cf2bf40134e0d4";
const char* const kB126 = "126 5dda7cb7c2282a55676f8ad5c448092f4a9ebd65338b07ed224fcd7b6c73f5ef";
const char* const kB253 = "253 1211b6885890be48f89934ec5246f1ce3cfff46c626cfcd686d5fdce9b1fb830";
const char* const kB256 = "256 40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880";
const char* const kB512 = "512 110009dcee21620b166f3abfecb5eff7a873be729d1c2d53822e7acc5f34eb9b";
const char* const kEmpty = "0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char* const kRand20k =
    "20000 f6f48e1d5356f242cc6cec0796728e292f35bd92e072e252cfe5cbcd49678aad";
const char* const kBig40k =
    "40000 3498ec39fac2cc7036418380346f8e3844d6229642c7f356207924df8ee7c48b";
const char* const kReadme = "435 b3293fb006778b0929e0bb5b2208435191fb1a43c24d22268980740abd40e323";
const char* const kExtra1 = "10 b5b2c0ebb65caa67e690672532a44e9b918b532f497e22102052c8f9b17d795e";
const char* const kExtra2 = "10 360e00bf4abe23caacdb6ba67fdea14885effe45efbbd7d8c237a1e62530599f";
const char* const kNote = "23 2fc1e5f709e5c2a3965bdd961d26fafb98e290c5dee5215c46a60af14463b0f3";
const char* const kInner = "300 7387125ba0443d6b8e619ce523ef9f2d6be4a62531db0c6f1d91ada8fef40664";

// Empty contents mean that no file is looked for in the listing and that the extracted directory
// is not compared.
struct RealImage {
    const char* directory; // VUV_FS_FIXTURES or VUV_REAL_FIXTURES
    const char* file;
    const char* kind; // the second line of the listing
    Contents contents;
};

const Contents kFiveFiles = {{"A128.DAT", kA128},
                             {"A256.DAT", kA256},
                             {"A512.DAT", kA512},
                             {"A1024.DAT", kA1024},
                             {"A4096.DAT", kA4096}};
// Directories have entries of their own, since Extracted() records them too. Without them the
// comparison of the two maps would fail.
const Contents kSubdirectory = {{"SUBDIR1", "dir"},
                                {"SUBDIR1/DEEP", "dir"},
                                {"SUBDIR1/DEEP/INNER.BIN", kInner},
                                {"SUBDIR1/NOTE.TXT", kNote}};

// Works on its own copy of a, so the shared constants stay as they are. insert() keeps the entry
// of a when both maps have the same path.
Contents Merge(Contents a, const Contents& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The kind has to be the whole line, free sector count included, as the test compares it together
// with its line end.
const RealImage kImages[] = {
    {VUV_FS_FIXTURES,
     "dos20s_sd.atr",
     "file system: Atari DOS 2.0S, 528 free sectors",
     {{"B125.BIN", kB125},
      {"B126.BIN", kB126},
      {"B253.BIN", kB253},
      {"B256.BIN", kB256},
      {"B512.BIN", kB512},
      {"EMPTY.DAT", kEmpty},
      {"RAND20K.BIN", kRand20k},
      {"README.TXT", kReadme}}},
    {VUV_FS_FIXTURES, "mydos_dd_subdir.atr", "file system: MyDOS 4.5, 596 free sectors",
     Merge({{"B125.BIN", kB125},
            {"B126.BIN", kB126},
            {"B253.BIN", kB253},
            {"B256.BIN", kB256},
            {"B512.BIN", kB512},
            {"EMPTY.DAT", kEmpty},
            {"EXTRA1.TXT", kExtra1},
            {"EXTRA2.TXT", kExtra2},
            {"RAND20K.BIN", kRand20k},
            {"README.TXT", kReadme}},
           kSubdirectory)},
    {VUV_FS_FIXTURES, "sparta_sd_subdir.atr",
     "file system: SpartaDOS 2.x/3.x, volume DSK_5C03, 203 free sectors",
     Merge({{"B125.BIN", kB125},
            {"B126.BIN", kB126},
            {"B253.BIN", kB253},
            {"B256.BIN", kB256},
            {"B512.BIN", kB512},
            {"BIG40K.BIN", kBig40k},
            {"EMPTY.DAT", kEmpty},
            {"RAND20K.BIN", kRand20k},
            {"README.TXT", kReadme}},
           kSubdirectory)},
    {VUV_FS_FIXTURES, "noFS_boot_sd.atr", "no file system found", {}},
    {VUV_REAL_FIXTURES, "dos_sd_test1.atr", "file system: Atari DOS 2.0S, 655 free sectors",
     kFiveFiles},
    {VUV_REAL_FIXTURES, "dos_ed_test1.atr", "file system: Atari DOS 2.5, 958 free sectors",
     kFiveFiles},
    {VUV_REAL_FIXTURES, "dos_dd_test1.atr", "file system: Atari DOS 2.0D, 679 free sectors",
     kFiveFiles},
    {VUV_REAL_FIXTURES, "sd_dd_test1.atr",
     "file system: SpartaDOS 2.x/3.x, volume UNKNOWN, 684 free sectors", kFiveFiles},
    {VUV_REAL_FIXTURES,
     "epi_qd.atr",
     "file system: SpartaDOS X, volume EPI, 674 free sectors",
     {{"FOO", "dir"},
      {"FOO/HELLOW.COM", "208 50ce3a1a686bc9210a77dad8de19e5215f772a30408c18e73f37dbac89fece66"},
      {"SD32G.ARC", "18615 0dfa76cf72f99db87329e9f8e0e3aef51e05fa112cac5492b4117a99816d97c3"}}},
    {VUV_REAL_FIXTURES, "kboot_test1.atr", "no file system found", {}},
};

// DCM archives of two of the images above hold the same files.
const std::pair<const char*, const char*> kArchives[] = {
    {"dos20s_sd.dcm", "dos20s_sd.atr"}, {"mydos_dd_subdir.dcm", "mydos_dd_subdir.atr"}};

// Walks the whole tree under root and describes it in the form of Contents, so one comparison
// finds missing, extra and changed files. The root has to exist, or the iterator throws.
Contents Extracted(const std::string& root) {
    Contents found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // generic_string() gives forward slashes on every platform, as in the keys of the expected
        // maps.
        const std::string path = std::filesystem::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
            found[path] = "dir";
        } else {
            const Bytes data = ReadFileBytes(entry.path().string());
            found[path] = std::to_string(data.size()) + " " + Sha256Hex(data);
        }
    }
    return found;
}

// Pairs each path to test with the contents expected from it. A DCM archive points to the entry of
// the ATR image it matches, so the ten images give twelve pairs. The pointers stay valid because
// kImages is a static array.
std::vector<std::pair<std::string, const RealImage*>> Images() {
    std::vector<std::pair<std::string, const RealImage*>> images;
    for (const RealImage& image : kImages) {
        images.push_back({std::string(image.directory) + "/" + image.file, &image});
        for (const auto& archive : kArchives) {
            // One side is made a std::string so that the characters are compared and not the two
            // pointers.
            if (std::string(archive.second) == image.file) {
                images.push_back(
                    {std::string(VUV_SHARED_FIXTURES) + "/dcm/" + archive.first, &image});
            }
        }
    }
    return images;
}

// Runs the command line program twice on each image found, once to list and once to extract, and
// checks both results against the same table entry.
TEST(RealImages, ListAndExtractTheFilesTheyWereMadeFrom) {
    unsigned tested = 0;
    for (const auto& entry : Images()) {
        const std::string& path = entry.first;
        const RealImage& image = *entry.second;
        // An image that is not there is reported and passed over, so the test also runs where just
        // some of the fixtures are installed.
        if (!std::filesystem::exists(path)) {
            std::printf("skipped %s: not found\n", path.c_str());
            continue;
        }
        SCOPED_TRACE(path);
        tested++;
        const CliResult listing = RunCli({"--dir", path});
        EXPECT_EQ(listing.status, 0);
        // The output is the banner, an empty line, the line about the disk and then the kind.
        // Starting one past the banner skips the empty line's end, so the newline found is the one
        // that ends the disk line.
        const size_t second = listing.output.find('\n', Banner().size() + 1);
        ASSERT_NE(second, std::string::npos);
        // The length takes in the newline, so a line that merely begins with the expected text
        // does not pass.
        EXPECT_EQ(listing.output.substr(second + 1, std::strlen(image.kind) + 1),
                  std::string(image.kind) + "\n");
        for (const auto& file : image.contents) {
            // The blank searched for in front and the newline behind tie the match to a whole
            // path. A directory is listed with a slash at its end.
            const std::string line = file.first + (file.second == "dir" ? "/\n" : "\n");
            EXPECT_NE(listing.output.find(" " + line), std::string::npos) << line;
        }
        TempDir dir;
        const CliResult extraction = RunCli({"--extract", path, dir.File("out")});
        EXPECT_EQ(extraction.status, 0) << extraction.output;
        // The images without a file system must still end with status 0, but there may be no
        // output directory to walk.
        if (!image.contents.empty()) {
            EXPECT_EQ(Extracted(dir.File("out")), image.contents);
        }
    }
    // Skipping when no image was found keeps an empty run from counting as a pass.
    if (tested == 0) {
        GTEST_SKIP() << "no test images in " << VUV_FS_FIXTURES << " or " << VUV_REAL_FIXTURES;
    }
}

} // namespace
