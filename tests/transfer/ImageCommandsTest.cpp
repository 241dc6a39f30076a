/*
 * Runs the commands that write an image file into a slot, save one slot or all of them, and list
 * them, on disks held in memory. Each slot ends with an info sector that holds the image's name
 * and a density marker: writing fills it, while backup and listing take the name and the density
 * from it. The tests plant or inspect that sector directly on the raw disk and compare the exact
 * console text, the number of raw writes and the files created. Tests that rely on default file
 * names first change into a temporary directory.
 */
#include "transfer/ImageCommands.h"
#include "imageformat/ImageFormat.h"
#include "imagemanager/ImageManager.h"
#include "support/ImageBuilders.h"
#include "transfer/AtrTestSupport.h"
#include "transfer/BackupSettings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

using namespace atrtest;

namespace {

TestDisk SlotDisk() {
    // Ending the disk where slot 4 would begin gives three slots, so 0 and 4 are the nearest
    // invalid slot numbers used below.
    return MakeDisk(ImageSectorPhysical(4, 1), {MakeChsTable(ImageTable())});
}

// Data offset of the density marker in an image-info sector.
constexpr unsigned kMarkerOffset = 30;

unsigned char Marker(MemoryRawDisk& raw, unsigned slot) {
    // The 256 data bytes of a sector are spread over 512 raw bytes, two for each, so data byte 30
    // is found at raw offset 60.
    return raw.Sector(ImageInfoPhysical(slot))[2 * kMarkerOffset];
}

// An image-info sector written straight to the disk: the name in screen code and a
// marker byte.
void PutInfo(MemoryRawDisk& raw, unsigned slot, const std::string& name, unsigned char marker) {
    Bytes data(256, 0);
    for (size_t i = 0; i < name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Characters from 0x20 to 0x5F move down by 0x20 and lower case letters keep their value:
        // 'O' 0x4F becomes 0x2F, 'n' 0x6E stays. Names must not contain characters below 0x20,
        // which would wrap around.
        data[i] = c <= 0x5F ? static_cast<unsigned char>(c - 0x20) : c;
    }
    // Set after the name, so that byte 30 holds the marker even if a long name reached that far.
    data[kMarkerOffset] = marker;
    const Bytes sector = PackSector(data);
    std::memcpy(raw.Sector(ImageInfoPhysical(slot)), sector.data(), 512);
}

// The markers are screen codes with the inverse bit 0x80 set. 'S' is 0x53 - 0x20 = 0x33 and so
// gives 0xB3; in the same way 0xA4 comes from 'D' and 0xAD from 'M'.
constexpr unsigned char kMarkerSD = 0xB3;
constexpr unsigned char kMarkerDD = 0xA4;
constexpr unsigned char kMarkerED = 0xAD;

ImageInfo InfoOf(Disk& disk, unsigned slot) {
    ImageInfo info;
    // Cleared first, so that a failed read leaves an empty name instead of random memory; the
    // EXPECT below records the failure but still returns the structure.
    std::memset(&info, 0, sizeof info);
    EXPECT_TRUE(disk.GetImageInfo(slot, info));
    return info;
}

// One image size with the outcome of writing it. The written count covers data sectors including
// padding, but not the info sector.
struct SizeCase {
    const char* label;
    Density density;
    unsigned sectors;
    bool force;
    const char* output;   // after "writing <path> to image 2: "; "%P" stands for the progress
    unsigned written;     // 0: nothing may be written
    unsigned char marker; // of the recorded density
};

// GoogleTest finds this overload by argument type and prints the label in its reports instead of
// the raw bytes of the structure.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.label;
}

class ImageCommandsWriteSize : public ::testing::TestWithParam<SizeCase> {};

// Writes one file to slot 2 and follows it through the messages, the recorded density and name,
// the stored sectors and the padding.
TEST_P(ImageCommandsWriteSize, RecordsAndPadsStandardSizes) {
    const SizeCase& c = GetParam();
    TestDisk t = SlotDisk();
    TempDir dir;
    const std::string path = dir.File("img.atr");
    WriteFileBytes(path, MakeAtr(c.density, c.sectors));
    bool ok = false;
    const std::string out =
        Captured([&] { ok = WriteImage(*t.disk, 2, path.c_str(), nullptr, 0, false, c.force); });
    std::string expected = c.output;
    // The case table holds plain string constants, while the progress text is built at run time,
    // so it is put in here. Refused cases contain no placeholder and stay as they are.
    const size_t at = expected.find("%P");
    if (at != std::string::npos) {
        expected.replace(at, 2, FullProgress(10));
    }
    EXPECT_EQ(out, "writing " + path + " to image 2: " + expected);
    EXPECT_EQ(ok, c.written != 0);
    // A refusal has to come before the info sector is touched, otherwise the slot would describe
    // an image that was never stored.
    if (c.written == 0) {
        EXPECT_EQ(t.raw->fWrites, 0u);
        return;
    }
    EXPECT_EQ(Marker(*t.raw, 2), c.marker);
    EXPECT_STREQ(InfoOf(*t.disk, 2).fName, "img");
    const Density sectorDensity = c.density;
    for (unsigned i = 1; i <= c.written; i++) {
        // Sectors beyond the end of the file must be zero in the file's own density. An SD file of
        // 800 sectors padded to 1040 has its zero sectors from 801 on.
        const Bytes data =
            i <= c.sectors ? AtrSectorPattern(sectorDensity, i) : ZeroSector(sectorDensity, i);
        ASSERT_TRUE(HoldsSector(*t.raw, ImageSectorPhysical(2, i), sectorDensity, false, data))
            << "sector " << i;
    }
    // Checks that writing ends exactly at the expected size, also for a forced 1041 sectors, which
    // are not padded any further.
    EXPECT_EQ(t.raw->Sector(ImageSectorPhysical(2, c.written + 1))[0], kGarbage);
    // The additional write is the info sector.
    EXPECT_EQ(t.raw->fWrites, c.written + 1);
}

// Smaller files are padded to the next standard size: SD 90 to 720, SD 800 to 1040, DD 3 to 720.
// Sizes above the largest standard one, 1041 in SD and 721 in DD, need force and are then written
// unpadded. Force lifts only this check: 1056 sectors still do not fit the slot, and QD stays
// unsupported. SD images of more than 720 sectors are recorded with the ED marker.
INSTANTIATE_TEST_SUITE_P(
    ImageCommands, ImageCommandsWriteSize,
    ::testing::Values(
        SizeCase{"SD720", eSD, 720, false, "%P OK\n", 720, kMarkerSD},
        SizeCase{"SD90", eSD, 90, false, " only 90 sectors, padding to image slot size\n%P OK\n",
                 720, kMarkerSD},
        SizeCase{"SD800", eSD, 800, false, " only 800 sectors, padding to image slot size\n%P OK\n",
                 1040, kMarkerED},
        SizeCase{"SD1040", eSD, 1040, false, "%P OK\n", 1040, kMarkerED},
        SizeCase{"SD1041", eSD, 1041, false, "ERROR: non-standard format 1041 sectors SD\n", 0, 0},
        SizeCase{"SD1041Forced", eSD, 1041, true,
                 "WARNING: forcing write of 1041 sectors SD image\n%P OK\n", 1041, kMarkerED},
        SizeCase{"SD1056Forced", eSD, 1056, true, "ATR file too big for image slot\n", 0, 0},
        SizeCase{"DD3", eDD, 3, false, " only 3 sectors, padding to image slot size\n%P OK\n", 720,
                 kMarkerDD},
        SizeCase{"DD720", eDD, 720, false, "%P OK\n", 720, kMarkerDD},
        SizeCase{"DD721", eDD, 721, false, "ERROR: non-standard format 721 sectors DD\n", 0, 0},
        SizeCase{"DD721Forced", eDD, 721, true,
                 "WARNING: forcing write of 721 sectors DD image\n%P OK\n", 721, kMarkerDD},
        SizeCase{"QD", eQD, 10, false, "only SD and DD currently supported\n", 0, 0},
        SizeCase{"QDForced", eQD, 720, true, "only SD and DD currently supported\n", 0, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& p) { return std::string(p.param.label); });

struct NameCase {
    const char* label;
    const char* file; // inside the test directory; "/" makes subdirectories
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class ImageCommandsName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ImageCommandsName, IsTheBaseNameWithoutExtension) {
    const NameCase& c = GetParam();
    TestDisk t = SlotDisk();
    TempDir dir;
    const std::filesystem::path path = std::filesystem::path(dir.Path()) / c.file;
    // Only separators known to the platform create directories here. Where a backslash is an
    // ordinary character, it becomes part of the file name, and the command must still cut the
    // name there.
    std::filesystem::create_directories(path.parent_path());
    // A file of the format its name tells.
    switch (ImageFormatOfName(c.file)) {
    // The format is chosen from the file name, so the content has to match it or the write would
    // fail before a name is recorded.
    case eXfdFormat:
        WriteFileBytes(path.string(), MakeXfd(eSD, 720));
        break;
    case eDcmFormat:
        WriteFileBytes(path.string(), DcmBuilder(0x00).Pass(1).Build());
        break;
    // Names without a known extension, such as "abc" or "game.img", also get ATR content.
    case eAtrFormat:
        WriteFileBytes(path.string(), MakeAtr(eSD, 720));
        break;
    }
    bool ok = false;
    // The captured text is dropped on purpose; only the recorded name matters here.
    Captured([&] { ok = WriteImage(*t.disk, 1, path.string().c_str(), nullptr, 0, false, false); });
    EXPECT_TRUE(ok);
    EXPECT_STREQ(InfoOf(*t.disk, 1).fName, c.name);
}

// The extension is removed regardless of case, but only at the very end and only with its dot, so
// "atr" and "game.atr.bak" stay whole. Of the forty characters in the last case 29 are kept, A to
// Z and 012, which ends below the marker at data offset 30.
INSTANTIATE_TEST_SUITE_P(
    ImageCommands, ImageCommandsName,
    ::testing::Values(NameCase{"BackslashAndUpperCaseExtension", "games\\Rocket.ATR", "Rocket"},
                      NameCase{"SlashDirectories", "nested/dir/game.atr", "game"},
                      NameCase{"MixedSeparators", "a\\b/c\\Demo.Atr", "Demo"},
                      NameCase{"ThreeCharacters", "abc", "abc"},
                      NameCase{"ThreeCharactersLikeTheExtension", "atr", "atr"},
                      NameCase{"ShortestWithExtension", "x.atr", "x"},
                      NameCase{"OtherExtension", "game.img", "game.img"},
                      NameCase{"XfdExtension", "dir/Game.XFD", "Game"},
                      NameCase{"DcmExtension", "game.dcm", "game"},
                      NameCase{"ExtensionNotAtTheEnd", "game.atr.bak", "game.atr.bak"},
                      NameCase{"FortyCharacters", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd.atr",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ012"}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

TEST(ImageCommandsWrite, RefusalsBeforeTheImageInfoWriteNothing) {
    TestDisk t = SlotDisk();
    TempDir dir;
    const std::string good = dir.File("good.atr");
    WriteFileBytes(good, MakeAtr(eSD, 720));
    const std::string bad = dir.File("bad.atr");
    // The 32 bytes are enough for a whole 16-byte header, so the refusal comes from the content
    // and not from the file being too short.
    WriteFileBytes(bad, Bytes(32, 0x41));
    const std::string missing = dir.File("missing.atr");
    struct Case {
        unsigned slot;
        std::string path;
        std::string after;
    };
    // The first two cases fail on the file, the last two on the slot number although their file is
    // good. The system's text for a missing file is fetched at run time because it differs between
    // platforms.
    for (const Case& c :
         {Case{1, missing, std::string(std::strerror(ENOENT)) + "\ncannot open " + missing + "\n"},
          Case{1, bad, "not an ATR-Image\n"}, Case{4, good, "cannot set image info\n"},
          Case{0, good, "cannot set image info\n"}}) {
        bool ok = true;
        const std::string out = Captured(
            [&] { ok = WriteImage(*t.disk, c.slot, c.path.c_str(), nullptr, 0, false, false); });
        EXPECT_FALSE(ok) << c.path;
        EXPECT_EQ(out,
                  "writing " + c.path + " to image " + std::to_string(c.slot) + ": " + c.after);
    }
    // Checked once after the loop, since the counter adds up over all cases. It also shows that an
    // invalid slot number is found out without trying a write.
    EXPECT_EQ(t.raw->fWrites, 0u);
}

// A device that ends inside slot 3: its write is refused before the image info.
TEST(ImageCommandsWrite, ASlotPastTheEndOfTheDiskIsRefusedBeforeAnyWrite) {
    // The table still describes slot 3 in full, but the device stops at its sector 500, so only a
    // comparison with the real disk size can reveal the problem.
    const unsigned size = ImageSectorPhysical(3, 500);
    TestDisk t = MakeDisk(size, {MakeChsTable(ImageTable())});
    TempDir dir;
    const std::string path = dir.File("game.atr");
    WriteFileBytes(path, MakeAtr(eSD, 720));
    bool ok = true;
    const std::string out =
        Captured([&] { ok = WriteImage(*t.disk, 3, path.c_str(), nullptr, 0, false, false); });
    EXPECT_FALSE(ok);
    // The end named in the message is the info sector, which lies behind the data sectors of the
    // slot.
    EXPECT_EQ(out, "writing " + path +
                       " to image 3: the image slot runs past the end of the disk (it ends at "
                       "sector " +
                       std::to_string(ImageInfoPhysical(3)) + ", the disk has " +
                       std::to_string(size) + " sectors)\n");
    EXPECT_EQ(t.raw->fWrites, 0u);
}

TEST(ImageCommandsWrite, EntersTheImageIntoTheImageManager) {
    TestDisk t = SlotDisk();
    TempDir dir;
    const std::string path = dir.File("big.atr");
    WriteFileBytes(path, MakeAtr(eSD, 1040));
    RCPtr<ImageManager> manager(new ImageManager());
    // The manager needs a table before an entry can be added; this one starts with no entries, so
    // slot 1 is the next one it accepts.
    manager->CreateEmptyTable();
    bool ok = false;
    std::string out =
        Captured([&] { ok = WriteImage(*t.disk, 1, path.c_str(), manager, 5, true, false); });
    EXPECT_TRUE(ok) << out;
    ASSERT_EQ(manager->GetNumberOfEntries(), 1u);
    EXPECT_EQ(manager->GetEntrySlot(1), 1u);
    // The file is SD, but its 1040 sectors make the entry an ED image, in line with the marker
    // written to the slot.
    EXPECT_EQ(manager->GetEntryFlags(1), ImageManager::DensityToFlags(eED) | 0x10);
    EXPECT_STREQ(manager->GetEntryCategoryName(1), manager->GetCategoryName(5));
    EXPECT_TRUE(manager->IsChanged());

    // Slot 3 would leave a gap: the slot is written, the entry refused.
    out = Captured([&] { ok = WriteImage(*t.disk, 3, path.c_str(), manager, 0, false, false); });
    // The command reports failure although the image itself was stored: the entry comes last and
    // its refusal does not undo the write, as the marker read below confirms.
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "writing " + path + " to image 3: " + FullProgress(10) +
                       " OK\ncannot add slot non-consecutively to Image Manager\n"
                       "error setting image mananger information!\n");
    EXPECT_EQ(Marker(*t.raw, 3), kMarkerED);
    EXPECT_EQ(manager->GetNumberOfEntries(), 1u);
}

// A file of more than 65535 sectors into a slot that large meets the usual checks
// first; only what passes them is refused for its size.
struct HugeFileCase {
    const char* label;
    Density density;
    unsigned sectorSize;
    bool force;
    const char* output; // after "writing <path> to image 1: "
};

void PrintTo(const HugeFileCase& c, std::ostream* os) {
    *os << c.label;
}

class ImageCommandsHugeFile : public ::testing::TestWithParam<HugeFileCase> {};

TEST_P(ImageCommandsHugeFile, IsRefusedBeforeAnythingIsWritten) {
    const HugeFileCase& c = GetParam();
    // Slots of 255 cylinders of 1008 sectors; only the table sector exists on the device.
    ChsTable table = ImageTable();
    // 16 heads * 63 sectors are 1008 sectors per cylinder, so 255 cylinders give 257040 sectors,
    // one of which is the info sector. That is far above 65535, so the slot size cannot be the
    // reason for a refusal.
    table.heads = 16;
    table.sectorsPerTrack = 63;
    table.cylindersPerImage = 255;
    table.cylinders = 256 + 255;
    // The disk is much shorter than the slot, yet no expected message mentions its end: the limit
    // of 65535 sectors has to be tested before the slot is compared with the disk.
    TestDisk t = MakeDisk(1, {MakeChsTable(table)});
    ASSERT_EQ(t.disk->GetNumberOfImageSectors(), 255u * 1008 - 1);
    TempDir dir;
    const std::string path = dir.File("huge.atr");
    // The header declares 65536 sectors while only one is stored; the next step stretches the file
    // to the length that belongs to the header.
    WriteFileBytes(path, MakeAtr(c.density, 1, 65536));
    // For SD this gives 16 + 65536 * 128 = 8388624 bytes. DD files are 384 bytes shorter than full
    // sectors would make them, because their first three sectors hold 128 bytes instead of 256.
    std::filesystem::resize_file(path, 16 + 65536ull * c.sectorSize - (c.density == eDD ? 384 : 0));
    bool ok = true;
    const std::string out =
        Captured([&] { ok = WriteImage(*t.disk, 1, path.c_str(), nullptr, 0, false, c.force); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "writing " + path + " to image 1: " + c.output);
    EXPECT_EQ(t.raw->fWrites, 0u);
}

// Without force the usual size error comes first; with force the warning is printed and then the
// limit applies. QD is refused before either of them.
INSTANTIATE_TEST_SUITE_P(
    ImageCommands, ImageCommandsHugeFile,
    ::testing::Values(HugeFileCase{"SdForced", eSD, 128, true,
                                   "WARNING: forcing write of 65536 sectors SD image\n"
                                   "ATR file has more than 65535 sectors\n"},
                      HugeFileCase{"SdNotForced", eSD, 128, false,
                                   "ERROR: non-standard format 65536 sectors SD\n"},
                      HugeFileCase{"DdForced", eDD, 256, true,
                                   "WARNING: forcing write of 65536 sectors DD image\n"
                                   "ATR file has more than 65535 sectors\n"},
                      HugeFileCase{"DdNotForced", eDD, 256, false,
                                   "ERROR: non-standard format 65536 sectors DD\n"},
                      HugeFileCase{"Qd", eQD, 512, true, "only SD and DD currently supported\n"}),
    [](const ::testing::TestParamInfo<HugeFileCase>& p) { return p.param.label; });

// Slots of 639 sectors: neither standard size fits.
TestDisk SmallSlotDisk() {
    ChsTable table = ImageTable();
    // 40 cylinders of 16 sectors are 640, less one for the info sector, which leaves 639. The
    // cylinder count below makes room for exactly two such slots.
    table.cylindersPerImage = 40;
    table.cylinders = kImageStartCylinder + 2 * 40;
    return MakeDisk(table.cylinders * kSectorsPerCylinder, {MakeChsTable(table)});
}

// A write is refused before anything is written; a backup reads up to the end of the
// slot, fails there and leaves no file.
TEST(ImageCommandsSmallSlot, WriteIsRefusedAndBackupFailsAtTheEndOfTheSlot) {
    TestDisk t = SmallSlotDisk();
    ASSERT_EQ(t.disk->GetNumberOfImageSectors(), 639u);
    TempDir dir;
    const std::string in = dir.File("small.atr");
    // The 90 sectors alone would fit into the slot, but the padded size of 720 is what counts.
    WriteFileBytes(in, MakeAtr(eSD, 90));
    bool ok = true;
    std::string out =
        Captured([&] { ok = WriteImage(*t.disk, 1, in.c_str(), nullptr, 0, false, false); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "writing " + in + " to image 1: image slot too small for 720 sectors\n");
    EXPECT_EQ(t.raw->fWrites, 0u);

    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    // The refused write left no image info, so the test records one itself to give the backup a
    // name and a density. This has to follow the check for zero writes, as it writes to the disk.
    std::strcpy(info.fName, "SMALL");
    info.fDensity = eSD;
    ASSERT_TRUE(t.disk->SetImageInfo(1, info));
    const std::string saved = dir.File("saved.atr");
    out = Captured([&] { ok = BackupImage(*t.disk, 1, saved.c_str(), BackupSettings()); });
    EXPECT_FALSE(ok);
    const std::string progress = FullProgress(10);
    // An SD image is taken as 720 sectors, so reading fails at sector 640. The expected text is
    // the full progress cut off behind " 90%", the last step shown; the 4 is the length of that
    // step.
    EXPECT_EQ(out, "writing image 1 to " + saved + ": " +
                       progress.substr(0, progress.find(" 90%") + 4) +
                       " error reading image sector!\n");
    // Only the input file is left: the failed backup has removed whatever it had started to write.
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"small.atr"});
}

TEST(ImageCommandsBackup, AnEnhancedSlotBecomesAnSdFileOf1040Sectors) {
    TestDisk t = SlotDisk();
    // The marker alone tells the backup how many sectors to save, since the slot holds no sector
    // count: ED means 1040 sectors of 128 bytes.
    PutInfo(*t.raw, 2, "BIG", kMarkerED);
    for (unsigned i = 1; i <= 1040; i++) {
        ASSERT_TRUE(t.disk->WriteImageSector(2, i, eSD, AtrSectorPattern(eSD, i).data()));
    }
    TempDir dir;
    // A path given by the caller takes precedence over the recorded name, "BIG".
    const std::string path = dir.File("given.atr");
    bool ok = false;
    const std::string out =
        Captured([&] { ok = BackupImage(*t.disk, 2, path.c_str(), BackupSettings()); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "writing image 2 to " + path + ": " + FullProgress(10) + " OK\n");
    const Bytes file = ReadFileBytes(path);
    // 16 + 1040 * 128 = 133136 bytes.
    EXPECT_EQ(file.size(), 133136u);
    EXPECT_TRUE(BytesEqual(MakeAtr(eSD, 1040), file));
}

struct DefaultNameCase {
    const char* label;
    const char* name;
    const char* file;
};

void PrintTo(const DefaultNameCase& c, std::ostream* os) {
    *os << c.label;
}

class ImageCommandsDefaultName : public ::testing::TestWithParam<DefaultNameCase> {};

// Without a path the file name comes from the image info, which may hold any characters. Both
// kinds of slash turn into underscores, so "../A/B\C" becomes ".._A_B_C.atr" and cannot lead to
// another directory; dots are kept, as they do no harm once the extension follows.
TEST_P(ImageCommandsDefaultName, StaysInTheCurrentDirectory) {
    const DefaultNameCase& c = GetParam();
    TestDisk t = SlotDisk();
    PutInfo(*t.raw, 1, c.name, kMarkerDD);
    TempDir dir;
    // From here on relative names resolve inside the temporary directory. Declared after dir, the
    // object is also destroyed before it.
    CurrentDirectory cd(dir.Path());
    bool ok = false;
    const std::string out =
        Captured([&] { ok = BackupImage(*t.disk, 1, nullptr, BackupSettings()); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, std::string("writing image 1 to ") + c.file + ": " + FullProgress(10) + " OK\n");
    // The file must appear here under exactly this name and with no other entry beside it.
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{c.file});
    EXPECT_EQ(ReadFileBytes(c.file).size(), 16u + 183936u);
}

INSTANTIATE_TEST_SUITE_P(ImageCommands, ImageCommandsDefaultName,
                         ::testing::Values(DefaultNameCase{"Plain", "Game 2", "Game 2.atr"},
                                           DefaultNameCase{"Slashes", "../A/B\\C", ".._A_B_C.atr"},
                                           DefaultNameCase{"RootPath", "/etc", "_etc.atr"},
                                           DefaultNameCase{"Dot", ".", "..atr"},
                                           DefaultNameCase{"DotDot", "..", "...atr"}),
                         [](const ::testing::TestParamInfo<DefaultNameCase>& p) {
                             return std::string(p.param.label);
                         });

TEST(ImageCommandsBackup, RefusalsCreateNoFile) {
    TestDisk t = SlotDisk();
    PutInfo(*t.raw, 1, "NOMARK", 0x33); // 'S' without the inverse bit
    PutInfo(*t.raw, 2, "", kMarkerSD);
    TempDir dir;
    CurrentDirectory cd(dir.Path());
    struct Case {
        unsigned slot;
        const char* path;
        const char* output;
    };
    // The density is checked before the file name: slot 1 is refused with and without a path. Slot
    // 2 has a valid marker and fails only because neither the caller nor the image info supplies a
    // name. Slots 4 and 0 lie outside the table.
    for (const Case& c : {Case{1, "given.atr", "cannot determine density of image 1 - skipping\n"},
                          Case{1, nullptr, "cannot determine density of image 1 - skipping\n"},
                          Case{2, nullptr, "no filename specified - skipping image 2\n"},
                          Case{4, "given.atr", "cannot get image info\n"},
                          Case{0, nullptr, "cannot get image info\n"}}) {
        bool ok = true;
        const std::string out =
            Captured([&] { ok = BackupImage(*t.disk, c.slot, c.path, BackupSettings()); });
        EXPECT_FALSE(ok) << c.slot;
        EXPECT_EQ(out, c.output);
    }
    EXPECT_TRUE(DirectoryEntries(".").empty());
}

// Slot 1 "One" (SD), slot 2 empty, slot 3 "Three" (DD).
TestDisk ListedDisk() {
    // The info sector of slot 2 stays as the new disk has it, without a valid marker, and that is
    // what makes the slot count as empty.
    TestDisk t = SlotDisk();
    PutInfo(*t.raw, 1, "One", kMarkerSD);
    PutInfo(*t.raw, 3, "Three", kMarkerDD);
    return t;
}

// The line a successful backup prints for one slot. Saving all slots prints these lines one after
// another, with nothing in between for empty slots.
std::string SavedLine(unsigned slot, const std::string& file) {
    return "writing image " + std::to_string(slot) + " to " + file + ": " + FullProgress(10) +
           " OK\n";
}

TEST(ImageCommandsBackupAll, SavesTheOccupiedSlotsFromTheFirstOn) {
    TestDisk t = ListedDisk();
    TempDir dir;
    CurrentDirectory cd(dir.Path());
    bool ok = false;
    // Three runs, each with the files it wrote.
    WrittenFiles written[3];
    std::string out =
        Captured([&] { ok = BackupAllImages(*t.disk, 1, BackupSettings(), written[0]); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, SavedLine(1, "One.atr") + SavedLine(3, "Three.atr"));
    // The parentheses keep the preprocessor from splitting the list at its comma into separate
    // macro arguments.
    EXPECT_EQ(DirectoryEntries("."), (std::vector<std::string>{"One.atr", "Three.atr"}));
    // 720 SD sectors of 128 bytes and the header make 92176 bytes.
    EXPECT_EQ(ReadFileBytes("One.atr").size(), 16u + 720 * 128);
    EXPECT_EQ(ReadFileBytes("Three.atr").size(), 16u + 183936);

    // Removed so that the next listing can show that a run starting at slot 2 does not save slot 1
    // again.
    std::filesystem::remove("One.atr");
    out = Captured([&] { ok = BackupAllImages(*t.disk, 2, BackupSettings(), written[1]); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, SavedLine(3, "Three.atr"));
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"Three.atr"});

    // Starting behind the last slot is not an error: there is nothing to save, so the run succeeds
    // without printing anything.
    out = Captured([&] { ok = BackupAllImages(*t.disk, 4, BackupSettings(), written[2]); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
}

TEST(ImageCommandsBackupAll, StopsWhenAnImageInfoCannotBeRead) {
    TestDisk t = ListedDisk();
    // Slot 2 is the empty one, but with an unreadable info sector the command cannot know that, so
    // it must stop instead of skipping the slot.
    t.raw->fFailRead = ImageInfoPhysical(2);
    TempDir dir;
    CurrentDirectory cd(dir.Path());
    bool ok = true;
    WrittenFiles written;
    const std::string out =
        Captured([&] { ok = BackupAllImages(*t.disk, 1, BackupSettings(), written); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, SavedLine(1, "One.atr") + "reading sector " +
                       std::to_string(ImageInfoPhysical(2)) +
                       " failed\ncannot get info of image 2\n");
    // Slot 1 was finished before the error and its file is kept; slot 3 is no longer tried.
    EXPECT_EQ(DirectoryEntries("."), std::vector<std::string>{"One.atr"});
    EXPECT_EQ(ReadFileBytes("One.atr").size(), 16u + 720 * 128);
}

const char kListHeading[] = "\nImage slot information:\n slot# dn name\n";

TEST(ImageCommandsList, ShowsTheOccupiedSlots) {
    TestDisk t = ListedDisk();
    std::string out = Captured([&] { ListImages(*t.disk); });
    EXPECT_EQ(out, std::string(kListHeading) + "    1: SD One\n    3: DD Three\n\n");

    // An unreadable info sector does not end the listing, in contrast to saving all slots: the
    // error takes the place of the line for slot 1, and slot 3 is still shown.
    t.raw->fFailRead = ImageInfoPhysical(1);
    out = Captured([&] { ListImages(*t.disk); });
    EXPECT_EQ(out, std::string(kListHeading) + "reading sector " +
                       std::to_string(ImageInfoPhysical(1)) +
                       " failed\nerror reading info of image 1\n    3: DD Three\n\n");
}

TEST(ImageCommandsList, ADisabledImageSpaceEndsAfterTheHeading) {
    PartitionPlace place;
    TestDisk t = PartitionDisk(false, eSD, false, 16, place);
    const std::string out = Captured([&] { ListImages(*t.disk); });
    // The message replaces the slot lines and also the empty line that otherwise closes the list.
    EXPECT_EQ(out, std::string(kListHeading) + "image space is disabled\n");
}

} // namespace
