// The file-system readers over disks built in memory: recognition, listings, contents
// and damaged disks.

#include "filesystem/FileSystem.h"
#include "filesystem/AtariName.h"
#include "filesystem/FsBuilders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>

namespace {

// What one pass over a disk yields. fs->Read takes no disk argument, so the reader has to reach
// the sectors by itself: keep the disk alive for as long as files are read through a Listing.
struct Listing {
    Detection detection = Detection::eNone;
    std::unique_ptr<FileSystem> fs;
    std::vector<FsFile> files;
    std::vector<std::string> problems;
    // False both when no file system was recognised and when fs->List reported failure. In the
    // second case files may still hold entries, as the unreadable sector test shows.
    bool listed = false;
};

// Runs recognition first and lists only if that produced a reader, so for an unrecognised disk
// files and problems stay empty and fs stays null. Tests assert on detection before they go on to
// use fs.
Listing List(AtariSectors& disk) {
    Listing l;
    l.detection = DetectFileSystem(disk, l.fs);
    if (l.fs) {
        l.listed = l.fs->List(l.files, l.problems);
    }
    return l;
}

// Matches the whole path with '/' between directories and no trailing slash, so a directory is
// found as "SUB", not "SUB/". The result points into l.files and is null if nothing matches.
const FsFile* Find(const Listing& l, const std::string& path) {
    for (const FsFile& f : l.files) {
        if (f.path == path) {
            return &f;
        }
    }
    return nullptr;
}

// The contents of a listed file, or the reason it cannot be read.
bool ReadAll(Listing& l, const std::string& path, Bytes& data, std::string& problem) {
    const FsFile* f = Find(l, path);
    if (!f) {
        problem = "not listed";
        return false;
    }
    // Cleared because the callback below only appends: tests reuse one buffer for several files,
    // and the bytes of the previous file would otherwise stay in front.
    data.clear();
    return l.fs->Read(
        *f,
        [&](const unsigned char* d, size_t n) {
            data.insert(data.end(), d, d + n);
            return true;
        },
        problem);
}

// Joins the paths in listing order with a space after each one, the last included, and a slash
// after directories. One string comparison thus checks names, order, nesting and the absence of
// extra entries.
std::string Paths(const Listing& l) {
    std::string text;
    for (const FsFile& f : l.files) {
        text += f.path + (f.directory ? "/ " : " ");
    }
    return text;
}

// --- recognition -------------------------------------------------------------------

struct KindCase {
    const char* label;
    // A function rather than a finished disk, so that the sectors are built when the test body
    // calls it and not while the suite is being registered.
    std::function<MemorySectors()> disk;
    const char* kind; // null: no file system
    // Compared only when kind is set. The cases write it as a subtraction, capacity less the
    // sectors in use, to show where the number comes from.
    unsigned freeSectors;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter. Without it a
// failure would show the raw bytes of the struct instead of the label.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.label;
}

// Fills every sector with noise that must not pass for a file system. The fixed seed makes the
// content identical on each run, so a failure can be repeated.
MemorySectors RandomDisk(unsigned size, unsigned count, unsigned seed) {
    MemorySectors disk(size, count);
    std::mt19937 random(seed);
    for (unsigned s = 1; s <= count; s++) {
        for (unsigned i = 0; i < size; i++) {
            disk.Sector(s)[i] = static_cast<unsigned char>(random());
        }
    }
    // A one-sector boot program, as games have.
    const unsigned char boot[] = {0x00, 0x01, 0x00, 0x07, 0x06, 0x07, 0x4C, 0x06, 0x07};
    // Copied after the random fill, which would otherwise overwrite it. Only the first nine bytes
    // of sector 1 change; the rest of the sector stays random.
    std::memcpy(disk.Sector(1), boot, sizeof boot);
    return disk;
}

class Recognition : public ::testing::TestWithParam<KindCase> {};

TEST_P(Recognition, NamesTheFileSystem) {
    const KindCase& c = GetParam();
    MemorySectors disk = c.disk();
    std::unique_ptr<FileSystem> fs;
    const Detection detection = DetectFileSystem(disk, fs);
    // An unrecognised disk must also leave fs null, since List takes a non-null fs as permission
    // to read the directory.
    if (!c.kind) {
        EXPECT_EQ(detection, Detection::eNone);
        EXPECT_FALSE(fs);
        return;
    }
    // ASSERT, not EXPECT: the next two lines dereference fs, which is only there when something
    // was found.
    ASSERT_EQ(detection, Detection::eFound);
    EXPECT_EQ(fs->Kind(), c.kind);
    EXPECT_EQ(fs->FreeSectors(), c.freeSectors);
}

INSTANTIATE_TEST_SUITE_P(
    FileSystem, Recognition,
    ::testing::Values(
        KindCase{"Dos20S",
                 [] {
                     Dos2Builder b(Dos2Builder::eDos2, 128, 720);
                     // 300 bytes at 125 data bytes per 128-byte sector take three sectors (125 +
                     // 125 + 50), hence 707 - 3. The Dos20D case shows 707 as the count of an
                     // empty disk.
                     b.AddFile("A.BIN", Pattern(300));
                     return b.Disk();
                 },
                 "Atari DOS 2.0S", 707 - 3},
        KindCase{"Dos20D",
                 [] {
                     Dos2Builder b(Dos2Builder::eDos2, 256, 720);
                     return b.Disk();
                 },
                 "Atari DOS 2.0D", 707},
        KindCase{"Dos25FreeOfBothVtocs",
                 [] {
                     Dos2Builder b(Dos2Builder::eDos25, 128, 1040);
                     // Puts the file behind the first 720 sectors, so its sectors are counted by
                     // the second VTOC. 1000 bytes fill exactly 8 sectors, and the expected 1010 -
                     // 8 is only reached if both counts are added.
                     b.SetNextSector(721);
                     b.AddFile("HIGH.BIN", Pattern(1000), Dos2Builder::kRoot, 0x03);
                     return b.Disk();
                 },
                 "Atari DOS 2.5", 1010 - 8},
        KindCase{"Dos2VtocOn1040WithoutSecondVtocIsDos20",
                 [] {
                     Dos2Builder b(Dos2Builder::eDos2, 128, 1040);
                     MemorySectors disk = b.Disk();
                     // A non-zero free count in sector 1024 alone must not turn the disk into DOS
                     // 2.5, nor add to the total: the result stays DOS 2.0S with 707 free, not
                     // 712.
                     disk.Sector(1024)[122] = 5; // five free, but no bit says so
                     return disk;
                 },
                 "Atari DOS 2.0S", 707},
        KindCase{"MyDosLargeDisk",
                 [] {
                     Dos2Builder b(Dos2Builder::eMyDos, 256, 4000);
                     // 3000 bytes at 253 per 256-byte sector need 12 sectors. The other deductions
                     // are 3 boot sectors, 2 VTOC sectors and 8 directory sectors. The VTOC needs
                     // two because a bitmap that starts at byte 10 puts the bit of sector 4000 at
                     // byte 510.
                     b.AddFile("BIG.BIN", Pattern(3000), Dos2Builder::kRoot, 0x46);
                     return b.Disk();
                 },
                 "MyDOS 4.5", 4000 - 3 - 2 - 8 - 12},
        KindCase{"MyDosByItsSubdirectory",
                 [] {
                     Dos2Builder b(Dos2Builder::eDos2, 256, 720);
                     // The disk is otherwise laid out as DOS 2, so the subdirectory entry is what
                     // decides for MyDOS. The directory occupies 8 sectors, which gives 707 - 8.
                     b.AddDirectory("SUB");
                     return b.Disk();
                 },
                 "MyDOS 4.5", 707 - 8},
        KindCase{"Sparta128",
                 [] {
                     // Six sectors of an empty volume are in use: 1 to 3, the bitmap in sector 4,
                     // the root's map in sector 5 and one sector of root directory data.
                     SpartaBuilder b(128, 720);
                     return b.Disk();
                 },
                 "SpartaDOS 2.x/3.x", 720 - 6},
        KindCase{"SpartaX512",
                 [] {
                     SpartaBuilder b(512, 720, 0x21);
                     return b.Disk();
                 },
                 "SpartaDOS X", 720 - 4},
        KindCase{"Sparta11",
                 [] {
                     SpartaBuilder b(256, 720, 0x11);
                     return b.Disk();
                 },
                 "SpartaDOS 1.1", 720 - 6},
        KindCase{"SpartaBeforeDos2",
                 [] {
                     // File data at 360-368 that looks like an empty DOS 2 disk.
                     SpartaBuilder b(128, 720);
                     MemorySectors disk = b.Disk();
                     Dos2Builder d(Dos2Builder::eDos2, 128, 720);
                     MemorySectors dos = d.Disk();
                     for (unsigned s = 360; s <= 368; s++) {
                         // Overwrites the places where DOS 2 keeps its VTOC (360) and directory
                         // (361 to 368). Both formats now look plausible, so the result depends on
                         // SpartaDOS being preferred. The free count does not move, because the
                         // SpartaDOS bitmap is not touched.
                         std::memcpy(disk.Sector(s), dos.Sector(s), 128);
                     }
                     return disk;
                 },
                 "SpartaDOS 2.x/3.x", 720 - 6},
        KindCase{"BlankDisk", [] { return MemorySectors(128, 720); }, nullptr, 0},
        KindCase{"BootDiskOfRandomData", [] { return RandomDisk(128, 720, 5); }, nullptr, 0},
        KindCase{"BootDiskOfRandomDataDD", [] { return RandomDisk(256, 720, 6); }, nullptr, 0},
        KindCase{"TooShortForAnyDos", [] { return RandomDisk(128, 27, 7); }, nullptr, 0},
        KindCase{"SpartaSizeCodeOfOtherDensity",
                 [] {
                     SpartaBuilder b(256, 720);
                     MemorySectors disk = b.Disk();
                     // The boot sector now claims 128-byte sectors on a disk that has 256-byte
                     // ones. The contradiction has to end in no file system at all, not in a
                     // reader with the wrong size.
                     disk.Sector(1)[31] = 0x80;
                     return disk;
                 },
                 nullptr, 0},
        KindCase{"SpartaRootHeaderTooShort",
                 [] {
                     SpartaBuilder b(128, 720);
                     MemorySectors disk = b.Disk();
                     // Follows the structure down to the root directory: bytes 9 and 10 of sector
                     // 1 give the root's map, low byte first, and bytes 4 and 5 of that map give
                     // its first data sector.
                     const unsigned root = disk.Sector(1)[9] | disk.Sector(1)[10] << 8;
                     const unsigned data = disk.Sector(root)[4] | disk.Sector(root)[5] << 8;
                     // Byte 3 is the low byte of the directory length. An empty root is 23 bytes
                     // long, just its header record, so 5 is less than the header itself.
                     disk.Sector(data)[3] = 5;
                     return disk;
                 },
                 nullptr, 0},
        KindCase{"Dos2WithSystemSectorsFree",
                 [] {
                     Dos2Builder b(Dos2Builder::eDos2, 128, 720);
                     MemorySectors disk = b.Disk();
                     // A set bit means free, with the highest bit of a byte standing for the
                     // lowest sector. For 361 that is byte 10 + 45 = 55 and mask 0x80 >> 1 = 0x40.
                     // It declares the first directory sector free, which no valid DOS 2 disk
                     // does.
                     disk.Sector(360)[10 + 361 / 8] |= 0x80 >> (361 % 8);
                     return disk;
                 },
                 nullptr, 0},
        KindCase{"Dos2WithGarbageInTheDirectory",
                 [] {
                     Dos2Builder b(Dos2Builder::eDos2, 128, 720);
                     b.AddFile("A.BIN", Pattern(10));
                     MemorySectors disk = b.Disk();
                     disk.Sector(361)[0] = 0x4A; // the $08 bit no DOS sets
                     return disk;
                 },
                 nullptr, 0},
        KindCase{"Dos2LayoutOn512ByteSectors",
                 [] {
                     Dos2Builder b(Dos2Builder::eDos2, 128, 720);
                     MemorySectors dos = b.Disk();
                     MemorySectors disk(512, 720);
                     for (unsigned s = 1; s <= 720; s++) {
                         // Each 128-byte sector lands at the start of a 512-byte one, so the VTOC
                         // and directory bytes sit at their usual offsets. Only the sector size is
                         // left as a reason to reject the disk.
                         std::memcpy(disk.Sector(s), dos.Sector(s), 128);
                     }
                     return disk;
                 },
                 nullptr, 0}));

TEST(FileSystem, UnreadableFirstSectorIsAReadError) {
    SpartaBuilder b(128, 720);
    MemorySectors& disk = b.Disk();
    // fFailRead holds the number of the sector whose reading fails. A disk that cannot be read
    // must be told apart from one that reads well but holds no known file system, hence eReadError
    // and not eNone.
    disk.fFailRead = 1;
    std::unique_ptr<FileSystem> fs;
    EXPECT_EQ(DetectFileSystem(disk, fs), Detection::eReadError);
}

// --- listings and contents ---------------------------------------------------------

TEST(Dos2Reader, ListsAndReadsEveryFileOfEachVariant) {
    struct Variant {
        Dos2Builder::Kind kind;
        unsigned size;
        unsigned count;
        // The MyDOS variants set the extra 0x04 bit, which goes with sector links of 16 bits. The
        // short form has only 10 bits, up to 1023, too few for disks of 2000 or 65535 sectors.
        unsigned char status; // of the files
    };
    const Variant variants[] = {{Dos2Builder::eDos2, 128, 720, 0x42},
                                {Dos2Builder::eDos2, 256, 720, 0x42},
                                {Dos2Builder::eDos25, 128, 1040, 0x42},
                                {Dos2Builder::eMyDos, 256, 65535, 0x46},
                                {Dos2Builder::eMyDos, 128, 2000, 0x46}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(std::to_string(v.size) + " x " + std::to_string(v.count));
        Dos2Builder b(v.kind, v.size, v.count);
        // Sizes sit on the edges of a sector's data area, which is the sector size less 3 link
        // bytes. With 128-byte sectors ONE.BIN has 125 bytes and fills one sector exactly, while
        // TWO.BIN has 126 and needs a second one for a single byte.
        const std::vector<std::pair<std::string, Bytes>> contents = {
            {"EMPTY.DAT", Bytes()},
            {"ONE.BIN", Pattern(v.size - 3, 1)},
            {"TWO.BIN", Pattern(v.size - 2, 2)},
            {"BIG.BIN", Pattern(20000, 3)},
            {"NOEXT", Pattern(5, 4)}};
        for (const auto& c : contents) {
            b.AddFile(c.first, c.second, Dos2Builder::kRoot, v.status);
        }
        // The 0x20 bit is the lock. It is added to the variant's own status, so the file keeps the
        // link format of its neighbours and differs only in the "L" flag checked below.
        b.AddFile("LOCKED.TXT", Pattern(7, 5), Dos2Builder::kRoot, v.status | 0x20);
        Listing l = List(b.Disk());
        ASSERT_EQ(l.detection, Detection::eFound);
        EXPECT_TRUE(l.listed);
        EXPECT_EQ(Paths(l), "EMPTY.DAT ONE.BIN TWO.BIN BIG.BIN NOEXT LOCKED.TXT ");
        EXPECT_TRUE(l.problems.empty());
        for (const auto& c : contents) {
            Bytes data;
            std::string problem;
            EXPECT_TRUE(ReadAll(l, c.first, data, problem)) << c.first << ": " << problem;
            EXPECT_TRUE(BytesEqual(c.second, data)) << c.first;
            EXPECT_EQ(Find(l, c.first)->size, c.second.size());
        }
        // An empty file still owns one sector, which carries a byte count of zero.
        EXPECT_EQ(Find(l, "EMPTY.DAT")->sectors, 1u);
        EXPECT_EQ(Find(l, "TWO.BIN")->sectors, 2u);
        EXPECT_EQ(Find(l, "LOCKED.TXT")->flags, "L");
        EXPECT_EQ(Find(l, "ONE.BIN")->flags, "");
    }
}

TEST(Dos2Reader, Dos25ListsFilesAboveSector719) {
    Dos2Builder b(Dos2Builder::eDos25, 128, 1040);
    b.AddFile("LOW.BIN", Pattern(100));
    // 5000 bytes make 40 sectors of 125 bytes. Starting at 700 the chain runs past 719, so the
    // reader has to follow links from the area of the first VTOC into that of the second.
    b.SetNextSector(700);
    b.AddFile("SPAN.BIN", Pattern(5000, 9), Dos2Builder::kRoot, 0x03);
    Listing l = List(b.Disk());
    ASSERT_EQ(l.fs->Kind(), "Atari DOS 2.5");
    EXPECT_EQ(Paths(l), "LOW.BIN SPAN.BIN ");
    Bytes data;
    std::string problem;
    EXPECT_TRUE(ReadAll(l, "SPAN.BIN", data, problem)) << problem;
    EXPECT_TRUE(BytesEqual(Pattern(5000, 9), data));
}

// File numbers, which the data sectors repeat, start again in each directory: INNER.BIN is number
// 0 in DEEP and NOTE.TXT is number 1 in SUB, behind DEEP. A reader that counted through the whole
// disk would reject both as belonging to another file.
TEST(Dos2Reader, MyDosSubdirectoriesNestAndNumberFilesInside) {
    Dos2Builder b(Dos2Builder::eMyDos, 256, 720);
    b.AddFile("TOP.TXT", Pattern(10));
    const unsigned sub = b.AddDirectory("SUB");
    const unsigned deep = b.AddDirectory("DEEP", sub);
    b.AddFile("INNER.BIN", Pattern(300, 1), deep);
    b.AddFile("NOTE.TXT", Pattern(23, 2), sub);
    b.AddFile("LAST.TXT", Pattern(3, 3));
    Listing l = List(b.Disk());
    // The listing goes depth first: the contents of a directory follow it directly, before the
    // next entry of its parent. LAST.TXT therefore comes after everything below SUB.
    EXPECT_EQ(Paths(l), "TOP.TXT SUB/ SUB/DEEP/ SUB/DEEP/INNER.BIN SUB/NOTE.TXT LAST.TXT ");
    EXPECT_EQ(Find(l, "SUB")->sectors, 8u);
    Bytes data;
    std::string problem;
    EXPECT_TRUE(ReadAll(l, "SUB/DEEP/INNER.BIN", data, problem)) << problem;
    EXPECT_TRUE(BytesEqual(Pattern(300, 1), data));
    EXPECT_TRUE(ReadAll(l, "SUB/NOTE.TXT", data, problem)) << problem;
    EXPECT_TRUE(BytesEqual(Pattern(23, 2), data));
}

TEST(SpartaReader, ListsAndReadsOnEverySectorSize) {
    for (unsigned size : {128u, 256u, 512u}) {
        SCOPED_TRACE(size);
        SpartaBuilder b(size, 720, size == 512 ? 0x21 : 0x20);
        b.AddFile("EMPTY.DAT", Bytes());
        const unsigned sub = b.AddDirectory("SUB");
        b.AddFile("NOTE.TXT", Pattern(23, 1), sub);
        const unsigned deep = b.AddDirectory("DEEP", sub);
        b.AddFile("INNER.BIN", Pattern(300, 2), deep);
        // A map sector spends 4 bytes on links and 2 on each data sector, so it lists 62, 126 or
        // 254 sectors. 40000 bytes need 313 sectors and 6 maps at 128 bytes, 157 and 2 at 256, but
        // 79 and a single map at 512.
        b.AddFile("BIG.BIN", Pattern(40000, 3)); // several maps on 128-byte sectors
        // The status 0x0B carries the bits that must come out as the flags "LH" below. The file is
        // hidden, yet it has to appear in the listing like the others.
        b.AddFile("SECRET.BIN", Pattern(10, 4), SpartaBuilder::kRoot, 0x0B);
        Listing l = List(b.Disk());
        ASSERT_EQ(l.detection, Detection::eFound);
        EXPECT_EQ(Paths(l), "EMPTY.DAT SUB/ SUB/NOTE.TXT SUB/DEEP/ SUB/DEEP/INNER.BIN BIG.BIN "
                            "SECRET.BIN ");
        EXPECT_TRUE(l.problems.empty());
        EXPECT_EQ(l.fs->Volume(), "TESTDISK");
        const std::pair<const char*, Bytes> contents[] = {{"EMPTY.DAT", Bytes()},
                                                          {"SUB/NOTE.TXT", Pattern(23, 1)},
                                                          {"SUB/DEEP/INNER.BIN", Pattern(300, 2)},
                                                          {"BIG.BIN", Pattern(40000, 3)}};
        for (const auto& c : contents) {
            Bytes data;
            std::string problem;
            EXPECT_TRUE(ReadAll(l, c.first, data, problem)) << c.first << ": " << problem;
            EXPECT_TRUE(BytesEqual(c.second, data)) << c.first;
        }
        const FsFile* secret = Find(l, "SECRET.BIN");
        EXPECT_EQ(secret->flags, "LH");
        EXPECT_TRUE(secret->hasDate);
        EXPECT_EQ(secret->date[0], 2);
        EXPECT_EQ(secret->time[2], 5);
        // SUB's entry says 23 bytes; its own header says 69 (two entries).
        EXPECT_EQ(Find(l, "SUB")->sectors, 2u);
    }
}

TEST(SpartaReader, HoleReadsAsZeros) {
    SpartaBuilder b(256, 720);
    const unsigned map = b.AddFile("SPARSE.BIN", Pattern(600, 1));
    MemorySectors& disk = b.Disk();
    // Entry 1 of the map is at bytes 6 and 7, behind the 4 link bytes and entry 0. Sector number 0
    // means that nothing is stored for this part of the file.
    disk.Sector(map)[6] = 0; // the second data sector becomes a hole
    disk.Sector(map)[7] = 0;
    Listing l = List(disk);
    Bytes data;
    std::string problem;
    ASSERT_TRUE(ReadAll(l, "SPARSE.BIN", data, problem)) << problem;
    Bytes expected = Pattern(600, 1);
    // Entry 1 covers bytes 256 to 511. The 88 bytes after the hole must still come from the third
    // entry, so a reader that skipped the hole instead of filling it would fail here.
    std::fill(expected.begin() + 256, expected.begin() + 512, 0);
    EXPECT_TRUE(BytesEqual(expected, data));
}

// --- damaged disks -----------------------------------------------------------------

struct DamageCase {
    const char* label;
    // Builds a disk with the files GOOD.BIN (intact) and BAD.BIN, and damages it.
    std::function<MemorySectors()> disk;
    // Empty in the cases that damage a directory instead; BAD.BIN is then not read at all.
    std::string damage;  // what reading BAD.BIN reports
    std::string problem; // the listing problem (directories), empty for none
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.label;
}

// The last three bytes of a DOS 2 data sector: file number times 4 plus the two high bits of the
// next sector, the low byte of the next sector, and the number of data bytes used. With 16-bit
// links the first byte is the whole high byte.
unsigned char* Link(MemorySectors& disk, unsigned sector) {
    return disk.Sector(sector) + disk.SectorSize() - 3;
}

// Builds a disk on which the numbers in the expected messages can be worked out: 500 bytes fill
// four sectors, so GOOD.BIN (file number 0) has 4 to 7 and BAD.BIN (file number 1) has 8 to 11.
// The callback damages a copy and uses the builder only to look up the chain.
MemorySectors DamagedDos2(const std::function<void(Dos2Builder&, MemorySectors&, unsigned)>& f,
                          unsigned char status = 0x42) {
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("GOOD.BIN", Pattern(500));
    const unsigned bad = b.AddFile("BAD.BIN", Pattern(500, 1), Dos2Builder::kRoot, status);
    MemorySectors disk = b.Disk();
    f(b, disk, bad);
    return disk;
}

// Two hooks because damage is done at two stages: before edits the directory records while the
// builder still holds them, after edits the raw sectors of the finished copy. GOOD.BIN takes map 6
// and data 7 to 10, so the first map of BAD.BIN, passed to both hooks, is sector 11.
MemorySectors DamagedSparta(const std::function<void(SpartaBuilder&, unsigned)>& before,
                            const std::function<void(MemorySectors&, unsigned)>& after) {
    SpartaBuilder b(128, 720);
    b.AddFile("GOOD.BIN", Pattern(500));
    const unsigned bad = b.AddFile("BAD.BIN", Pattern(10000, 1));
    before(b, bad);
    MemorySectors disk = b.Disk();
    after(disk, bad);
    return disk;
}

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, ReportsTheBrokenFileAndReadsTheOthers) {
    const DamageCase& c = GetParam();
    MemorySectors disk = c.disk();
    Listing l = List(disk);
    ASSERT_EQ(l.detection, Detection::eFound);
    Bytes data;
    std::string problem;
    // Read in every case, whatever was damaged: a fault in one file or directory must not cost the
    // others.
    EXPECT_TRUE(ReadAll(l, "GOOD.BIN", data, problem)) << problem;
    EXPECT_TRUE(BytesEqual(Pattern(500), data));
    if (!c.damage.empty()) {
        EXPECT_FALSE(ReadAll(l, "BAD.BIN", data, problem));
        EXPECT_EQ(problem, c.damage);
    }
    std::string problems;
    for (const std::string& p : l.problems) {
        problems += p + "\n";
    }
    // Compares the joined list as a whole, so a problem that no case expects fails the test just
    // as a missing one does.
    EXPECT_EQ(problems, c.problem.empty() ? "" : c.problem + "\n");
    // However damaged, no reader reads more sectors than a few passes over the disk.
    EXPECT_LT(disk.fReads, 4 * disk.SectorCount());
}

INSTANTIATE_TEST_SUITE_P(
    FileSystem, Damage,
    ::testing::Values(
        DamageCase{"Dos2LinkLoop",
                   [] {
                       return DamagedDos2([](Dos2Builder& b, MemorySectors& d, unsigned bad) {
                           const std::vector<unsigned> chain = b.Chain(bad);
                           // Points sector 10, the third of the chain, back at sector 8. The file
                           // number 1 is kept in the upper six bits, so that the loop is found and
                           // not a wrong file number.
                           Link(d, chain[2])[0] = static_cast<unsigned char>(1 << 2 | bad >> 8);
                           Link(d, chain[2])[1] = static_cast<unsigned char>(bad);
                       });
                   },
                   "the sector chain loops back to sector 8", ""},
        DamageCase{"Dos2LinkOutOfRange",
                   [] {
                       return DamagedDos2([](Dos2Builder& b, MemorySectors& d, unsigned bad) {
                           Link(d, b.Chain(bad)[1])[0] = 1 << 2 | 3; // 3 * 256 + 10
                       });
                   },
                   "sector 9 links to sector 778, out of range", ""},
        DamageCase{"Dos2FileNumberMismatch",
                   [] {
                       return DamagedDos2([](Dos2Builder& b, MemorySectors& d, unsigned bad) {
                           // Clears the file number of sector 11, the last of the chain, and
                           // leaves its low link byte alone. Number 0 is that of GOOD.BIN, a valid
                           // number but the wrong one here.
                           Link(d, b.Chain(bad)[3])[0] = 0 << 2;
                       });
                   },
                   "sector 11 belongs to file number 0, not 1", ""},
        DamageCase{"Dos2ByteCountPastTheSector",
                   [] {
                       return DamagedDos2([](Dos2Builder& b, MemorySectors& d, unsigned bad) {
                           // The third link byte is the number of data bytes used. A 128-byte
                           // sector has room for 128 - 3 = 125, so 200 would reach into the link
                           // bytes and beyond the sector.
                           Link(d, b.Chain(bad)[0])[2] = 200;
                       });
                   },
                   "sector 8 claims 200 bytes, more than 125", ""},
        DamageCase{"Dos2FirstSectorOutOfRange",
                   [] {
                       return DamagedDos2([](Dos2Builder&, MemorySectors& d, unsigned) {
                           // Entries are 16 bytes long, so offset 16 is the second one, BAD.BIN;
                           // its bytes 3 and 4 hold the first sector. Sectors are numbered from 1,
                           // which makes 0 invalid.
                           d.Sector(361)[16 + 3] = 0;
                           d.Sector(361)[16 + 4] = 0;
                       });
                   },
                   "first sector 0 is out of range", ""},
        DamageCase{"MyDosLongLinkOutOfRange",
                   [] {
                       return DamagedDos2(
                           [](Dos2Builder& b, MemorySectors& d, unsigned bad) {
                               // With status 0x46 the first link byte is the high byte of the
                               // sector and carries no file number: 0x40 * 256 + 10 = 16394. Read
                               // as a short link, the same bytes would name sector 10 and file
                               // number 16.
                               Link(d, b.Chain(bad, true)[1])[0] = 0x40;
                           },
                           0x46);
                   },
                   "sector 9 links to sector 16394, out of range", ""},
        DamageCase{"MyDosDirectoryLoop",
                   [] {
                       return DamagedDos2([](Dos2Builder&, MemorySectors& d, unsigned) {
                           // A subdirectory whose first sector is the root directory.
                           unsigned char* e = d.Sector(Dos2Builder::kRoot) + 2 * 16;
                           e[0] = 0x10;
                           e[3] = 361 & 0xFF;
                           e[4] = 361 >> 8;
                           PutName(e + 5, "LOOP");
                       });
                   },
                   "", "LOOP: directory loops back to sector 361, not read"},
        DamageCase{"MyDosDirectoryOutOfRange",
                   [] {
                       return DamagedDos2([](Dos2Builder&, MemorySectors& d, unsigned) {
                           unsigned char* e = d.Sector(Dos2Builder::kRoot) + 2 * 16;
                           e[0] = 0x10;
                           // A directory is 8 sectors long. Its first sector, 716, is still on the
                           // disk, but 716 + 7 = 723 is beyond 720, so the check has to cover the
                           // whole range and not just the start.
                           e[3] = 716 & 0xFF;
                           e[4] = 716 >> 8;
                           PutName(e + 5, "FAR");
                       });
                   },
                   "", "FAR: directory sectors 716-723 are out of range, not read"},
        DamageCase{"SpartaMapLoop",
                   [] {
                       return DamagedSparta([](SpartaBuilder&, unsigned) {},
                                            [](MemorySectors& d, unsigned bad) {
                                                // The first map names itself as the next.
                                                d.Sector(bad)[0] = static_cast<unsigned char>(bad);
                                                // Bytes 0 and 1 of a map sector name the next map,
                                                // low byte first. Sector 11 fits into the low byte,
                                                // so the high byte is zero.
                                                d.Sector(bad)[1] = 0;
                                            });
                   },
                   "the sector maps loop back to sector 11", ""},
        DamageCase{"SpartaMapOutOfRange",
                   [] {
                       return DamagedSparta([](SpartaBuilder&, unsigned) {},
                                            [](MemorySectors& d, unsigned bad) {
                                                d.Sector(bad)[0] = 0xFF;
                                                d.Sector(bad)[1] = 0xFF;
                                            });
                   },
                   "sector map 65535 is out of range", ""},
        DamageCase{"SpartaDataSectorOutOfRange",
                   [] {
                       return DamagedSparta([](SpartaBuilder&, unsigned) {},
                                            [](MemorySectors& d, unsigned bad) {
                                                // Entry 5 of the map, at bytes 14 and 15, becomes
                                                // 0x1000 = 4096. Only this one entry is bad; the map
                                                // itself and its links stay valid.
                                                d.Sector(bad)[4 + 2 * 5] = 0x00;
                                                d.Sector(bad)[5 + 2 * 5] = 0x10;
                                            });
                   },
                   "map sector 11 lists sector 4096, out of range", ""},
        DamageCase{"SpartaHugeLength",
                   [] {
                       return DamagedSparta(
                           [](SpartaBuilder& b, unsigned) {
                               // Record 0 is the directory's header, 1 is GOOD.BIN and 2 is
                               // BAD.BIN. Bytes 3 to 5 hold the length, low byte first, so three
                               // times 0xFF gives 16777215.
                               Bytes& r = b.Record(SpartaBuilder::kRoot, 2);
                               r[3] = r[4] = r[5] = 0xFF;
                           },
                           [](MemorySectors&, unsigned) {});
                   },
                   "length 16777215 is more than the disk holds", ""},
        DamageCase{"SpartaLengthPastItsMaps",
                   [] {
                       return DamagedSparta(
                           [](SpartaBuilder& b, unsigned) {
                               Bytes& r = b.Record(SpartaBuilder::kRoot, 2);
                               // 0x4010 is 16400. That is well below the 92160 bytes of the whole
                               // disk, so the plain size check lets it pass, and the fault shows
                               // only against the 79 sectors (10112 bytes) that the maps list.
                               r[3] = 0x10;
                               r[4] = 0x40; // 16400 bytes, 10000 mapped
                               r[5] = 0;
                           },
                           [](MemorySectors&, unsigned) {});
                   },
                   "length 16400 is past the sectors of its maps", ""},
        DamageCase{"SpartaDirectoryLoop",
                   [] {
                       return DamagedSparta(
                           [](SpartaBuilder& b, unsigned) {
                               const unsigned sub = b.AddDirectory("SUB");
                               b.AddDirectory("UP", sub);
                               // Record 1 of SUB is UP, and bytes 1 and 2 of a record hold the
                               // first map sector. UP now leads to the root's map, sector 5, so
                               // the loop is two levels deep and is reported with the path SUB/UP.
                               Bytes& r = b.Record(sub, 1);
                               r[1] = static_cast<unsigned char>(b.RootMap());
                               r[2] = 0;
                           },
                           [](MemorySectors&, unsigned) {});
                   },
                   "", "SUB/UP: directory loops back to sector map 5, not read"},
        DamageCase{"SpartaDirectoryHeaderClaimsTooMuch",
                   [] {
                       return DamagedSparta(
                           [](SpartaBuilder& b, unsigned) { b.AddDirectory("SUB"); },
                           [](MemorySectors& d, unsigned) {
                               // SUB's header: its name after the root's map as parent.
                               for (unsigned s = 1; s <= d.SectorCount(); s++) {
                                   unsigned char* p = d.Sector(s);
                                   // The hook does not know where SUB's data was placed, so it
                                   // looks for the header by content: the space-padded name at
                                   // byte 6 and the parent's map, 5, in byte 1. SUB's entry in the
                                   // root does not match, as it is not at the start of a sector.
                                   if (std::memcmp(p + 6, "SUB     ", 8) == 0 && p[1] == 5) {
                                       p[3] = p[4] = p[5] = 0xFF;
                                   }
                               }
                           });
                   },
                   "", "SUB: length 16777215 is past the sectors of its maps"}));

// --- SpartaDOS sectors used twice ---------------------------------------------------

struct SharedCase {
    const char* label;
    // Damages a disk with A.BIN (two maps), B.BIN (1 map), the directory SUB
    // and SUB/KEEP.BIN, which stays intact.
    std::function<void(MemorySectors&, const SpartaBuilder&)> damage;
    // Each text is both the damage shown in the listing and, for the two files, the reason that
    // reading must give.
    std::string a, b, sub; // the damage listed for A.BIN, B.BIN and SUB/, empty for none
    std::string problem;   // the listing problem, empty for none
};

void PrintTo(const SharedCase& c, std::ostream* os) {
    *os << c.label;
}

// The first map sectors of the files of the shared-sector disk.
struct SharedMaps {
    unsigned a, b, sub, keep;
};
// Global because the damage functions are registered before any disk exists and are handed only
// the disk and the builder. The test body fills it before it calls them.
SharedMaps gShared;

// Entries are 2 bytes each, low byte first, behind the 4 link bytes. On 128-byte sectors they run
// from entry 0 at bytes 4 and 5 to entry 61 at bytes 126 and 127, which leaves none past the end
// of the sector.
void SetMapEntry(MemorySectors& d, unsigned map, unsigned entry, unsigned sector) {
    d.Sector(map)[4 + 2 * entry] = static_cast<unsigned char>(sector);
    d.Sector(map)[5 + 2 * entry] = static_cast<unsigned char>(sector >> 8);
}

unsigned MapEntry(MemorySectors& d, unsigned map, unsigned entry) {
    return d.Sector(map)[4 + 2 * entry] | d.Sector(map)[5 + 2 * entry] << 8;
}

class SharedSectors : public ::testing::TestWithParam<SharedCase> {};

// A sector that two files, a file and a directory, or one file twice use damages each
// of them in the listing; their reading is refused with that damage, and the files that
// share nothing read as before.
TEST_P(SharedSectors, DamageEveryFileThatUsesThem) {
    const SharedCase& c = GetParam();
    SpartaBuilder builder(128, 720);
    // The order of these calls fixes the sector numbers in the expected messages. 8000 bytes need
    // 63 data sectors and, at 62 per map, two maps: A.BIN has 6 to 70, with its first data in 7.
    // B.BIN has its map in 71 and data in 72 to 74. Another size or order would change nearly
    // every text below.
    gShared.a = builder.AddFile("A.BIN", Pattern(8000, 1));
    gShared.b = builder.AddFile("B.BIN", Pattern(300, 2));
    gShared.sub = builder.AddDirectory("SUB");
    gShared.keep = builder.AddFile("KEEP.BIN", Pattern(700, 3), gShared.sub);
    MemorySectors& disk = builder.Disk();
    c.damage(disk, builder);
    Listing l = List(disk);
    ASSERT_EQ(l.detection, Detection::eFound);
    EXPECT_TRUE(l.listed);
    EXPECT_EQ(Find(l, "A.BIN")->damage, c.a);
    EXPECT_EQ(Find(l, "B.BIN")->damage, c.b);
    EXPECT_EQ(Find(l, "SUB")->damage, c.sub);
    std::string problems;
    for (const std::string& p : l.problems) {
        problems += p + "\n";
    }
    EXPECT_EQ(problems, c.problem.empty() ? "" : c.problem + "\n");
    const struct {
        const char* path;
        const std::string& damage;
        Bytes data;
    } files[] = {{"A.BIN", c.a, Pattern(8000, 1)}, {"B.BIN", c.b, Pattern(300, 2)}};
    for (const auto& f : files) {
        Bytes data;
        std::string problem;
        // Reading must succeed exactly when no damage is expected, and a refusal must repeat the
        // text of the listing word for word.
        EXPECT_EQ(ReadAll(l, f.path, data, problem), f.damage.empty()) << f.path;
        if (f.damage.empty()) {
            EXPECT_TRUE(BytesEqual(f.data, data)) << f.path;
        } else {
            EXPECT_EQ(problem, f.damage) << f.path;
        }
    }
    Bytes keep;
    std::string problem;
    // SUB may itself be damaged, as in the case where A.BIN uses its data sector, but a file in it
    // that shares nothing must still be listed and readable.
    EXPECT_TRUE(ReadAll(l, "SUB/KEEP.BIN", keep, problem)) << problem;
    EXPECT_TRUE(BytesEqual(Pattern(700, 3), keep));
}

INSTANTIATE_TEST_SUITE_P(
    FileSystem, SharedSectors,
    ::testing::Values(
        SharedCase{"NoneShared", [](MemorySectors&, const SpartaBuilder&) {}, "", "", "", ""},
        SharedCase{"MapOfAnotherFile",
                   [](MemorySectors& d, const SpartaBuilder&) {
                       unsigned char* root = d.Sector(MapEntry(d, 5, 0));
                       // B.BIN is record 2 of the root, so its map number starts at byte 23 * 2 +
                       // 1 = 47. The low byte is enough, since both maps are below 256. A.BIN and
                       // B.BIN now share map 6 and so everything it lists.
                       root[23 * 2 + 1] = static_cast<unsigned char>(gShared.a); // B's map
                   },
                   "sector 6 is also used by B.BIN", "sector 6 is also used by A.BIN", "", ""},
        SharedCase{"DataSectorOfAnotherFile",
                   [](MemorySectors& d, const SpartaBuilder&) {
                       // Entry 3 of A.BIN's first map is sector 7 + 3 = 10, and it replaces the
                       // second data sector of B.BIN. Each file must name the other.
                       SetMapEntry(d, gShared.b, 1, MapEntry(d, gShared.a, 3));
                   },
                   "sector 10 is also used by B.BIN", "sector 10 is also used by A.BIN", "", ""},
        SharedCase{"MapOfTheRootDirectory",
                   [](MemorySectors& d, const SpartaBuilder& b) {
                       unsigned char* root = d.Sector(MapEntry(d, b.RootMap(), 0));
                       // B.BIN now uses sector 5, the root's own map. The root has no entry in the
                       // listing that could carry the damage, so its side of the conflict goes to
                       // the list of problems.
                       root[23 * 2 + 1] = static_cast<unsigned char>(b.RootMap());
                   },
                   "", "sector 5 is also used by the root directory", "",
                   "the root directory: sector 5 is also used by B.BIN"},
        SharedCase{"DataSectorOfASubdirectory",
                   [](MemorySectors& d, const SpartaBuilder&) {
                       // The first data sector of A.BIN becomes the one that holds SUB's records.
                       // Directories are users of sectors like files, so both sides are marked,
                       // and SUB appears with a slash in the message.
                       SetMapEntry(d, gShared.a, 0, MapEntry(d, gShared.sub, 0));
                   },
                   "sector 84 is also used by SUB/", "", "sector 84 is also used by A.BIN", ""},
        SharedCase{"TwiceInOneMap",
                   [](MemorySectors& d, const SpartaBuilder&) {
                       // Entries 0 and 2 of B.BIN both become sector 72. With no second file to
                       // name, the message has its own wording.
                       SetMapEntry(d, gShared.b, 2, MapEntry(d, gShared.b, 0));
                   },
                   "", "sector 72 is used twice in its maps", "", ""},
        SharedCase{"TwiceInOneChain",
                   [](MemorySectors& d, const SpartaBuilder&) {
                       // A's last map lists A's first map as data.
                       SetMapEntry(d, gShared.a, 0, gShared.a);
                   },
                   "sector 6 is used twice in its maps", "", "", ""},
        SharedCase{"TheBitmap",
                   [](MemorySectors& d, const SpartaBuilder&) { SetMapEntry(d, gShared.b, 0, 4); },
                   "", "sector 4 is also used by the bitmap", "", ""},
        SharedCase{"MapsLoop",
                   [](MemorySectors& d, const SpartaBuilder&) {
                       // Takes the low byte of the link to the second map, which is enough on the
                       // sectors used here, and points that map back to the first. Unlike
                       // SpartaMapLoop, the loop closes only after two maps.
                       const unsigned second = d.Sector(gShared.a)[0];
                       d.Sector(second)[0] = static_cast<unsigned char>(gShared.a);
                   },
                   "the sector maps loop back to sector 6", "", "", ""},
        SharedCase{"MapLeavesTheVolume",
                   [](MemorySectors& d, const SpartaBuilder&) {
                       // 721 is one past the last sector, the smallest number that is out of
                       // range.
                       d.Sector(gShared.a)[0] = 0xD1; // 721
                       d.Sector(gShared.a)[1] = 0x02;
                   },
                   "sector map 721 is out of range", "", "", ""},
        SharedCase{
            "UnusedMapEntryLeavesTheVolume",
            [](MemorySectors& d, const SpartaBuilder&) { SetMapEntry(d, gShared.b, 61, 800); }, "",
            "map sector 71 lists sector 800, out of range", "", ""}));

TEST(FileSystem, ListingA65535SectorSpartaPartitionReadsOnlyItsDirectoriesAndMaps) {
    SpartaBuilder b(256, 65535);
    for (unsigned d = 0; d < 4; d++) {
        const unsigned dir = b.AddDirectory("DIR" + std::to_string(d));
        for (unsigned f = 0; f < 20; f++) {
            // 50000 bytes are 196 sectors of 256 bytes, listed in two maps. All 80 files together
            // have 15680 data sectors, so touching them while listing would exceed the read limit
            // many times over.
            b.AddFile("F" + std::to_string(f) + ".BIN", Pattern(50000, f), dir);
        }
    }
    MemorySectors& disk = b.Disk();
    // Starts the count afresh, so that only the work of List is measured.
    disk.fReads = 0;
    const auto start = std::chrono::steady_clock::now();
    Listing l = List(disk);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 4 directories and 80 files.
    EXPECT_EQ(l.files.size(), 84u);
    // Sector 1, the root map and data twice (recognition, header), each directory's
    // map and data twice; then the maps of the directories once more and of every file
    // (two each), to find sectors that two of them use. No data sector of a file.
    EXPECT_LE(disk.fReads, 2u + 4 + 4 * 8 + 5 + 80 * 2);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 100);
}

TEST(FileSystem, UnreadableSectorFailsTheListingOrTheFile) {
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("A.BIN", Pattern(500));
    const unsigned second = b.AddFile("B.BIN", Pattern(500));
    MemorySectors& disk = b.Disk();
    // B.BIN starts at sector 8, behind the four sectors of A.BIN, so this is sector 9, the second
    // of its chain. Recognition and the directory still read well, and the failure is met only
    // when the listing checks the chains.
    disk.fFailRead = second + 1;
    Listing l = List(disk);
    // List reports failure but still fills the entries: B.BIN carries the reason as its damage,
    // and A.BIN stays readable.
    EXPECT_FALSE(l.listed);
    EXPECT_EQ(Find(l, "B.BIN")->damage, "sector 9 cannot be read");
    Bytes data;
    std::string problem;
    EXPECT_TRUE(ReadAll(l, "A.BIN", data, problem));
}

// --- names -------------------------------------------------------------------------

TEST(AtariName, MakesSafeHostNames) {
    const struct {
        // Eight characters of name and three of extension, with one more for the terminator of the
        // literal.
        const char bytes[12];
        const char* host;
    } cases[] = {
        {"README  TXT", "README.TXT"},
        {"NOEXT      ", "NOEXT"},
        {"A       B  ", "A.B"},
        {"..      ...", "__.___"},
        {"A/B\\C   D:E", "A_B_C.D_E"},
        {"           ", "_"},
        {"\x01\x7f\x9b     \xc1  ", "___.A"},
        {"\xc8\xc9         ", "HI"},
        {"SP ACE  X  ", "SP ACE.X"},
    };
    for (const auto& c : cases) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(c.bytes);
        // The second argument points to the extension, which starts right behind the eight
        // characters of the name.
        EXPECT_EQ(AtariName(b, b + 8), c.host) << c.bytes;
    }
}

} // namespace
