// The SpartaDOS writer on volumes in memory: formatting, adding, deleting, directories,
// names and protection, the check, refusals that write nothing and writes cut off at
// every sector.

#include "filesystem/SpartaWriter.h"
#include "common/LittleEndian.h"
#include "filesystem/AtrFileSectors.h"
#include "filesystem/FileSystem.h"
#include "filesystem/FsBuilders.h"
#include "filesystem/SpartaChain.h"
#include "filesystem/VolumeWriter.h"
#include "filesystem/WritableMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Volume = WritableMemory;

// File() puts these six bytes into each new file, and the entry test expects them as the last six
// bytes of a 23-byte record.
const unsigned char kDate[3] = {24, 12, 26};
const unsigned char kTime[3] = {15, 30, 45};

// Parses a name with underscores and leading digits allowed. A name that does not parse fails the
// test but does not stop it, so the caller goes on with whatever the parser left in name.
AtariFileName Name(const std::string& text) {
    NameRules rules;
    rules.underscore = true;
    rules.leadingDigit = true;
    AtariFileName name;
    std::string reason;
    EXPECT_TRUE(ParseAtariName(text, rules, name, reason)) << reason;
    return name;
}

// Builds the list of directories from the root down. The tests pass an empty list, {}, for the
// root itself.
VolumePath Path(const std::vector<std::string>& names) {
    VolumePath path;
    for (const std::string& n : names) {
        path.push_back(Name(n));
    }
    return path;
}

// Bundles what Add() needs. With replace left false, adding a name that exists is refused.
NewFile File(const std::string& name, const Bytes& data, bool replace = false) {
    NewFile f;
    f.name = Name(name);
    f.data = data;
    f.replace = replace;
    std::memcpy(f.date, kDate, 3);
    std::memcpy(f.time, kTime, 3);
    return f;
}

// Opens a writer that changes the given volume in place, so the volume has to outlive it. On
// failure the test is marked failed and the pointer returned is null, which the callers do not
// check.
std::unique_ptr<VolumeWriter> Open(Volume& volume) {
    std::string problem;
    std::unique_ptr<VolumeWriter> w = OpenVolumeWriter(volume, problem);
    EXPECT_TRUE(w) << problem;
    return w;
}

// Gives a volume made by the writer's own format. Tests that need a disk the code under test did
// not make use SpartaBuilder instead.
Volume Formatted(unsigned size, unsigned count) {
    Volume v(size, count);
    std::string problem;
    EXPECT_TRUE(FormatSparta(v, problem)) << problem;
    return v;
}

// The faults of the check, one a line: "fault: ..." or "leftover: ...".
std::string Faults(Volume& volume) {
    // Leftovers are included here. Passing false as the second argument leaves just the lines that
    // begin with "fault: ".
    return CheckFaults(volume);
}

// Keeps the file system together with its files, since a file's contents are read through fs.
struct Listed {
    std::unique_ptr<FileSystem> fs;
    std::vector<FsFile> files;
    std::vector<std::string> problems;
};

// Detects the file system anew on each call, so the result shows what stands on the volume and not
// what an open writer remembers. If detection fails, fs is null and files is empty.
Listed List(Volume& volume) {
    Listed l;
    EXPECT_EQ(DetectFileSystem(volume, l.fs), Detection::eFound);
    if (l.fs) {
        EXPECT_TRUE(l.fs->List(l.files, l.problems));
    }
    return l;
}

// The contents of the file at path; "missing" and "damaged" say why there are none.
std::string Contents(Volume& volume, const std::string& path, Bytes& data) {
    // An empty return value means success. The bytes are then in data, which is cleared first, so
    // one buffer can serve several calls.
    Listed l = List(volume);
    for (const FsFile& f : l.files) {
        if (f.path != path) {
            continue;
        }
        data.clear();
        std::string problem;
        if (!l.fs->Read(
                f,
                [&](const unsigned char* d, size_t n) {
                    // The file arrives in pieces, which are appended in the order they come.
                    data.insert(data.end(), d, d + n);
                    return true;
                },
                problem)) {
            return "damaged: " + problem;
        }
        return "";
    }
    return "missing";
}

// Joins the paths in listing order with a blank after each, the last one too, so the expected
// strings end in a blank. A directory has a slash before its blank.
std::string Paths(Volume& volume) {
    std::string text;
    for (const FsFile& f : List(volume).files) {
        text += f.path + (f.directory ? "/ " : " ");
    }
    return text;
}

// Gives 0 when no file system is found. List() has then already failed the test, so this 0 is not
// mistaken for a full volume.
unsigned FreeOf(Volume& volume) {
    Listed l = List(volume);
    return l.fs ? l.fs->FreeSectors() : 0;
}

// --- formatting --------------------------------------------------------------------

struct FormatCase {
    unsigned size;
    unsigned count;
    // The bitmap has a bit for each sector from 0 to count, so it needs count + 1 bits. A 128-byte
    // sector holds 1024 bits: 1023 sectors fit in one bitmap sector, 1024 sectors need two.
    unsigned bitmapSectors;
    const char* kind;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.count << "x" << c.size;
}

class SpartaFormat : public ::testing::TestWithParam<FormatCase> {};

// A fresh volume has the boot sectors, the bitmap, the root's map and its one data sector;
// a file added to it reads back, and the check finds nothing.
TEST_P(SpartaFormat, MakesAnEmptyVolumeThatTakesFiles) {
    const FormatCase& c = GetParam();
    Volume v = Formatted(c.size, c.count);
    // The layout follows from two numbers. With 720 sectors of 128 bytes there are three boot
    // sectors and one bitmap sector, which puts the root's map in sector 5 and its data in sector
    // 6.
    const unsigned boot = c.size == 512 ? 1 : 3;
    const unsigned rootMap = boot + c.bitmapSectors + 1;
    const unsigned char* s1 = v.Disk().Sector(1);
    EXPECT_EQ(GetLE16(s1 + 9), rootMap);
    EXPECT_EQ(GetLE16(s1 + 11), c.count);
    // In use are the sectors up to the root's map and the one data sector after it: 720 - 5 - 1 =
    // 714 free.
    EXPECT_EQ(GetLE16(s1 + 13), c.count - rootMap - 1);
    EXPECT_EQ(s1[15], c.bitmapSectors);
    EXPECT_EQ(GetLE16(s1 + 16), boot + 1u);
    EXPECT_EQ(s1[1], boot);
    EXPECT_EQ(s1[7], c.size == 512 ? 0x40 : 0x80);
    EXPECT_EQ(s1[32], c.size == 512 ? 0x21 : 0x20);
    // The first four bytes of a map are not data sectors; the list of those starts at byte 4.
    EXPECT_EQ(GetLE16(v.Disk().Sector(rootMap) + 4), rootMap + 1);
    EXPECT_EQ(Faults(v), "");
    Listed l = List(v);
    EXPECT_EQ(l.fs->Kind(), c.kind);
    EXPECT_EQ(l.fs->Volume(), "DATADISK");
    EXPECT_TRUE(l.files.empty());

    std::unique_ptr<VolumeWriter> w = Open(v);
    // Leaves room for the file's map and for the map and data sector of SUB. On the volume of 12
    // sectors the root's map is 5, so the file gets 3 data sectors, and with the other three
    // sectors it takes all 6 that are free.
    const Bytes data = Pattern(std::min(5000u, (c.count - rootMap - 4) * c.size), 1);
    std::string problem;
    ASSERT_TRUE(w->Add({}, File("GAME.XEX", data), problem)) << problem;
    ASSERT_TRUE(w->MakeDirectory({}, Name("SUB"), problem)) << problem;
    EXPECT_EQ(Faults(v), "");
    Bytes read;
    EXPECT_EQ(Contents(v, "GAME.XEX", read), "");
    EXPECT_TRUE(BytesEqual(data, read));
    EXPECT_EQ(Paths(v), "GAME.XEX SUB/ ");
}

// The sizes include both sides of a bitmap sector boundary (1023 and 1024), the largest count a
// 16-bit field holds (65535) and two volumes so small that the test fills them to the last sector.
INSTANTIATE_TEST_SUITE_P(Sizes, SpartaFormat,
                         ::testing::Values(FormatCase{128, 720, 1, "SpartaDOS 2.x/3.x"},
                                           FormatCase{128, 1040, 2, "SpartaDOS 2.x/3.x"},
                                           FormatCase{256, 720, 1, "SpartaDOS 2.x/3.x"},
                                           FormatCase{256, 1440, 1, "SpartaDOS 2.x/3.x"},
                                           FormatCase{512, 720, 1, "SpartaDOS X"},
                                           FormatCase{128, 1023, 1, "SpartaDOS 2.x/3.x"},
                                           FormatCase{128, 1024, 2, "SpartaDOS 2.x/3.x"},
                                           FormatCase{256, 16384, 9, "SpartaDOS 2.x/3.x"},
                                           FormatCase{128, 65535, 64, "SpartaDOS 2.x/3.x"},
                                           FormatCase{256, 65535, 32, "SpartaDOS 2.x/3.x"},
                                           FormatCase{512, 65535, 16, "SpartaDOS X"},
                                           FormatCase{128, 12, 1, "SpartaDOS 2.x/3.x"},
                                           FormatCase{512, 10, 1, "SpartaDOS X"}));

// The boot sectors hold the fields the DOS reads, and code that prints a line and
// returns with the carry set where the boot jump leads.
TEST(SpartaFormat, BootSectorsSayTheDiskIsNotBootable) {
    for (unsigned size : {128u, 256u, 512u}) {
        Volume v = Formatted(size, 720);
        const unsigned char* s1 = v.Disk().Sector(1);
        const Bytes header(s1, s1 + 9);
        // The 34 bytes are 32 bytes of code and the first two letters of the text, which shows
        // that the text starts right where the code points. The jump in the header leads to $3080,
        // 128 bytes past the load address $3000 and so the start of sector 2, or to $0440, byte
        // $40 of a 512-byte sector 1.
        const Bytes code = size == 512 ? Bytes(s1 + 0x40, s1 + 0x40 + 34)
                                       : Bytes(v.Disk().Sector(2), v.Disk().Sector(2) + 34);
        EXPECT_TRUE(BytesEqual(size == 512
                                   ? Bytes{0x00, 0x01, 0x00, 0x04, 0xE0, 0x07, 0x4C, 0x40, 0x04}
                                   : Bytes{0x00, 0x03, 0x00, 0x30, 0xE0, 0x07, 0x4C, 0x80, 0x30},
                               header));
        // The text follows the 32 bytes of code, at $30A0 or $0460. The code loads the low and the
        // high byte of this address separately.
        const unsigned text = (size == 512 ? 0x0440 : 0x3080) + 32;
        const Bytes expected = {0xA2, 0x00, // LDX #0
                                0xA9, 0x09,
                                0x8D, 0x42,
                                0x03, // command
                                0xA9, static_cast<unsigned char>(text),
                                0x8D, 0x44,
                                0x03, // text
                                0xA9, static_cast<unsigned char>(text >> 8),
                                0x8D, 0x45,
                                0x03, 0xA9,
                                37,   0x8D,
                                0x48, 0x03, // length, end of line included
                                0xA9, 0x00,
                                0x8D, 0x49,
                                0x03, 0x20,
                                0x56, 0xE4, // JSR CIOV
                                0x38, 0x60, // SEC, RTS
                                'T',  'H'};
        EXPECT_TRUE(BytesEqual(expected, code)) << size;
        // Points just past the 36 characters of the text, at the end-of-line byte. That byte is
        // the 37th of the length given in the code.
        const unsigned char* end = (size == 512 ? s1 + 0x40 : v.Disk().Sector(2)) + 32 + 36;
        EXPECT_EQ(end[0], 0x9B);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(end - 36), 36),
                  "THIS IS A DATA DISK, NOT A BOOT DISK");
    }
}

// The smallest volume has one sector more than an empty one uses: 128-byte sectors need 3 boot
// sectors, the bitmap, the root's map and its data, 6 in all, so 7 is the minimum. With one boot
// sector it is 5.
TEST(SpartaFormat, RefusesSizesItCannotHoldAndWritesNothing) {
    const struct {
        unsigned size;
        unsigned count;
        const char* problem;
    } cases[] = {
        {128, 6, "a SpartaDOS volume of 128-byte sectors takes 7 to 65535 sectors, not 6"},
        {512, 4, "a SpartaDOS volume of 512-byte sectors takes 5 to 65535 sectors, not 4"},
        {1024, 720, "a SpartaDOS volume takes sectors of 128, 256 or 512 bytes, not 1024"},
    };
    for (const auto& c : cases) {
        Volume v(c.size, c.count);
        std::string problem;
        EXPECT_FALSE(FormatSparta(v, problem));
        EXPECT_EQ(problem, c.problem);
        // The write count also catches a write that would put back the same bytes.
        EXPECT_EQ(v.fWrites, 0u);
    }
}

// A format over a volume that held files leaves nothing of them reachable.
TEST(SpartaFormat, ReplacesAnOldVolume) {
    Volume v = Formatted(256, 720);
    std::string problem;
    std::unique_ptr<VolumeWriter> w = Open(v);
    ASSERT_TRUE(w->Add({}, File("OLD.BIN", Pattern(3000)), problem)) << problem;
    // The format goes straight to the volume, behind the back of w, so w must not be used after
    // this.
    ASSERT_TRUE(FormatSparta(v, problem)) << problem;
    EXPECT_EQ(Paths(v), "");
    EXPECT_EQ(Faults(v), "");
    // The six sectors in use are three boot sectors, the bitmap, the root's map and its data.
    EXPECT_EQ(FreeOf(v), 720u - 6);
}

// --- files and directories ---------------------------------------------------------

// Files of every size class go in and read back the same, in the root and in a
// subdirectory; deleting them gives every sector back.
TEST(SpartaWriter, AddedFilesReadBackAndDeletingGivesTheirSectorsBack) {
    for (unsigned size : {128u, 256u, 512u}) {
        SCOPED_TRACE(size);
        // 2000 sectors hold all the files at each size. The tightest case is 128 bytes, where the
        // fourteen files take 1898 sectors with their maps.
        Volume v = Formatted(size, 2000);
        const unsigned fresh = FreeOf(v);
        std::unique_ptr<VolumeWriter> w = Open(v);
        std::string problem;
        ASSERT_TRUE(w->MakeDirectory({}, Name("SUB"), problem)) << problem;
        // A map is a list of 16-bit sector numbers, of which the first two are not data sectors:
        // 62 data sectors per map at 128 bytes, 126 at 256 and 254 at 512.
        const unsigned perMap = size / 2 - 2;
        // The lengths stand on both sides of a full sector and of a full map. At 128 bytes, 7936
        // bytes fill the 62 sectors of one map and 7937 need a second map.
        const std::vector<size_t> lengths = {
            0, 1, size, size + 1, perMap * size, perMap * size + 1, 102400};
        for (size_t i = 0; i < lengths.size(); i++) {
            const std::string name = "F" + std::to_string(i) + ".BIN";
            const Bytes data = Pattern(lengths[i], unsigned(i));
            ASSERT_TRUE(w->Add({}, File(name, data), problem)) << problem;
            ASSERT_TRUE(w->Add(Path({"SUB"}), File(name, data), problem)) << problem;
            // Compares the writer's own count with the one read back from the volume after each
            // pair of files, so a difference shows at the file that caused it.
            EXPECT_EQ(w->FreeSectors(), FreeOf(v));
            // As many maps and data sectors as the DOS gives the file: at least one map.
            const size_t sectors = (lengths[i] + size - 1) / size;
            // Rounds up to whole maps. At 128 bytes, 102400 bytes are 800 sectors and 13 maps; an
            // empty file has no data sector, and max() gives it its one map.
            const size_t maps = std::max<size_t>(1, (sectors + perMap - 1) / perMap);
            for (const FsFile& f : List(v).files) {
                if (f.path == name || f.path == "SUB/" + name) {
                    SpartaChain chain;
                    ASSERT_TRUE(WalkSpartaChain(v, f.first, chain, problem)) << problem;
                    EXPECT_EQ(chain.maps.size(), maps) << f.path;
                    EXPECT_EQ(chain.Used(), sectors) << f.path;
                }
            }
            for (const std::string& path : {name, "SUB/" + name}) {
                Bytes read;
                EXPECT_EQ(Contents(v, path, read), "") << path;
                EXPECT_TRUE(BytesEqual(data, read)) << path;
            }
        }
        EXPECT_EQ(Faults(v), "");
        // The files in SUB have to go before SUB itself, because a directory that is not empty
        // cannot be deleted.
        for (size_t i = 0; i < lengths.size(); i++) {
            const std::string name = "F" + std::to_string(i) + ".BIN";
            ASSERT_TRUE(w->Delete({}, Name(name), problem)) << problem;
            ASSERT_TRUE(w->Delete(Path({"SUB"}), Name(name), problem)) << problem;
        }
        ASSERT_TRUE(w->Delete({}, Name("SUB"), problem)) << problem;
        EXPECT_EQ(Paths(v), "");
        // Every sector is back but those the root directory grew by: a directory never
        // shrinks.
        SpartaChain root;
        ASSERT_TRUE(WalkSpartaChain(v, GetLE16(v.Disk().Sector(1) + 9), root, problem));
        // The fresh root had one map and one data sector, so anything above that is growth. At 128
        // bytes the header, SUB and seven files are 9 records of 23 bytes, 207 in all, which takes
        // a second data sector and leaves one sector fewer free than at the start.
        EXPECT_EQ(FreeOf(v), fresh - (root.maps.size() - 1) - (root.Used() - 1));
        EXPECT_EQ(Faults(v), "");
    }
}

// The entry holds what the DOS writes: status, first map, length, name, the date given;
// sector 1 counts the change in its sequence byte; the data search starts where the
// last one ended, directories come from the directory search start.
TEST(SpartaWriter, KeepsEntriesHintsAndSequenceAsTheDos) {
    Volume v = Formatted(128, 720);
    // Points into the memory of the volume, so each check below sees the state after the latest
    // operation without reading the sector again.
    const unsigned char* s1 = v.Disk().Sector(1);
    EXPECT_EQ(GetLE16(s1 + 18), 32u); // files from 32, directories from 7
    EXPECT_EQ(GetLE16(s1 + 20), 7u);
    const unsigned sequence = s1[38];
    std::unique_ptr<VolumeWriter> w = Open(v);
    w->SetClock(kDate, kTime);
    std::string problem;
    ASSERT_TRUE(w->Add({}, File("A.BIN", Pattern(300)), problem)) << problem;
    // The sequence number is one byte, so the sum is cut to 8 bits to allow for the step from 255
    // to 0.
    EXPECT_EQ(s1[38], (sequence + 1) & 0xFF);
    // 300 bytes take three data sectors of 128. The hint is left on the last sector taken, 35, and
    // the search for the next one goes on to 36.
    EXPECT_EQ(GetLE16(s1 + 18), 35u); // map 32, data 33-35
    ASSERT_TRUE(w->MakeDirectory({}, Name("SUB"), problem)) << problem;
    EXPECT_EQ(GetLE16(s1 + 20), 7u);  // the new directory's map
    EXPECT_EQ(GetLE16(s1 + 18), 36u); // and its first data sector, as the DOS takes it
    EXPECT_EQ(s1[38], (sequence + 2) & 0xFF);
    // Sector 6 is the root's data, right after its map in sector 5. The header is the record at
    // byte 0, A.BIN is at 23 and SUB at 46, so the directory's length is 69.
    const unsigned char* root = v.Disk().Sector(6);
    const Bytes a(root + 23, root + 46);
    const Bytes sub(root + 46, root + 69);
    // The map number is 16 bits and the length 24 bits, both low byte first: $2C $01 $00 is 300.
    // The name is padded with blanks to 8 and 3 characters without a dot.
    EXPECT_TRUE(BytesEqual(Bytes{0x08, 32,  0,   0x2C, 0x01, 0,  'A', ' ', ' ', ' ', ' ', ' ',
                                 ' ',  ' ', 'B', 'I',  'N',  24, 12,  26,  15,  30,  45},
                           a));
    // Status $28 is the $08 of an ordinary entry with $20 added for a directory. The length of 23
    // is that of a new directory, which holds just its header.
    EXPECT_TRUE(BytesEqual(Bytes{0x28, 7,   0,   23,  0,   0,  'S', 'U', 'B', ' ', ' ', ' ',
                                 ' ',  ' ', ' ', ' ', ' ', 24, 12,  26,  15,  30,  45},
                           sub));
    EXPECT_EQ(GetLE24(root + 3), 69u);
    // The new directory's header: its parent's map, its own length and name.
    const unsigned char* header = v.Disk().Sector(36);
    EXPECT_TRUE(BytesEqual(Bytes{0x28, 5,   0,   23,  0,   0,  'S', 'U', 'B', ' ', ' ', ' ',
                                 ' ',  ' ', ' ', ' ', ' ', 24, 12,  26,  15,  30,  45},
                           Bytes(header, header + 23)));
    // A delete leaves the entry's map, length and name for undelete tools and starts the
    // next data search at the sectors it freed.
    ASSERT_TRUE(w->Delete({}, Name("A.BIN"), problem)) << problem;
    // Only the status byte of the record changes; the comparison below covers the other 22 bytes.
    EXPECT_EQ(root[23], 0x10);
    EXPECT_TRUE(BytesEqual(Bytes(a.begin() + 1, a.end()), Bytes(root + 24, root + 46)));
    // The search goes back to 32, the map of the deleted file and the lowest of its four sectors.
    // The directory search start moves from 7 to 2.
    EXPECT_EQ(GetLE16(s1 + 18), 32u);
    EXPECT_EQ(GetLE16(s1 + 20), 2u);
    // The next file takes the deleted entry's place.
    ASSERT_TRUE(w->Add({}, File("B.BIN", Pattern(10)), problem)) << problem;
    EXPECT_EQ(root[23], 0x08);
    // The new file gets sector 32 as its map again, which shows that the lowered hint is used. The
    // directory's length stays 69 because the free record is filled instead of a new one being
    // added at the end.
    EXPECT_EQ(root[24], 32);
    EXPECT_EQ(GetLE24(root + 3), 69u);
    EXPECT_EQ(Faults(v), "");
}

// A directory grows by a sector when its records reach the end of the last one, and by
// a map when that is full; records that cross from one sector into the next read back.
TEST(SpartaWriter, DirectoriesGrowBySectorsAndMaps) {
    Volume v = Formatted(128, 1040);
    std::unique_ptr<VolumeWriter> w = Open(v);
    std::string problem;
    // 62 data sectors of 128 bytes hold 345 records: the 346th entry needs a second map.
    const unsigned files = 360;
    for (unsigned i = 0; i < files; i++) {
        // Contents of 0, 1 or 2 bytes keep the disk from filling before the directory has grown:
        // 360 maps and 240 data sectors.
        ASSERT_TRUE(w->Add({}, File("F" + std::to_string(i), Pattern(i % 3, i)), problem))
            << i << ": " << problem;
    }
    EXPECT_EQ(Faults(v), "");
    Listed l = List(v);
    ASSERT_EQ(l.files.size(), files);
    // Each call of Contents() lists the whole volume again, so a sample of ten files is read, F0
    // to F333.
    for (unsigned i = 0; i < files; i += 37) {
        Bytes read;
        EXPECT_EQ(Contents(v, "F" + std::to_string(i), read), "");
        EXPECT_TRUE(BytesEqual(Pattern(i % 3, i), read));
    }
    const unsigned rootMap = GetLE16(v.Disk().Sector(1) + 9);
    EXPECT_NE(GetLE16(v.Disk().Sector(rootMap)), 0u); // a second map
    // Follows the root from sector 1 to its map and from there to its first data sector, where the
    // header holds the length: 361 records with the header itself, 8303 bytes.
    EXPECT_EQ(GetLE24(v.Disk().Sector(GetLE16(v.Disk().Sector(rootMap) + 4)) + 3),
              23u * (files + 1));
}

// Rename, protect and replace: what they change, and what protection refuses.
TEST(SpartaWriter, RenamesProtectsAndReplaces) {
    Volume v = Formatted(256, 720);
    std::unique_ptr<VolumeWriter> w = Open(v);
    std::string problem;
    ASSERT_TRUE(w->Add({}, File("A.BIN", Pattern(1000, 1)), problem)) << problem;
    ASSERT_TRUE(w->MakeDirectory({}, Name("DIR"), problem)) << problem;
    ASSERT_TRUE(w->Add(Path({"DIR"}), File("IN.TXT", Pattern(10, 2)), problem)) << problem;
    ASSERT_TRUE(w->Rename({}, Name("A.BIN"), Name("B.COM"), problem)) << problem;
    ASSERT_TRUE(w->Rename({}, Name("DIR"), Name("GAMES"), problem)) << problem;
    EXPECT_EQ(Paths(v), "B.COM GAMES/ GAMES/IN.TXT ");
    // The directory's own header carries the new name too.
    const Listed l = List(v);
    // Stays empty if GAMES is not in the listing. The assertion after the loop then stops the test
    // before data[0] is used.
    SpartaChain chain;
    for (const FsFile& f : l.files) {
        if (f.path == "GAMES") {
            ASSERT_TRUE(WalkSpartaChain(v, f.first, chain, problem));
        }
    }
    ASSERT_FALSE(chain.data.empty());
    // The name stands at byte 6 of the header, as in an entry, 11 characters with blanks.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.Disk().Sector(chain.data[0]) + 6), 11),
              "GAMES      ");

    ASSERT_TRUE(w->SetLocked({}, Name("B.COM"), true, problem)) << problem;
    EXPECT_EQ(List(v).files[0].flags, "L");
    // Each of the three operations is tried on the same protected file. The last one sets replace,
    // so the refusal comes from the protection and not from the name being there.
    for (const auto& refused : std::vector<std::function<bool()>>{
             [&] { return w->Delete({}, Name("B.COM"), problem); },
             [&] { return w->Rename({}, Name("B.COM"), Name("C.COM"), problem); },
             [&] { return w->Add({}, File("B.COM", Pattern(5), true), problem); }}) {
        // Taken anew for each operation, so a change is charged to the operation that made it.
        const Bytes before = v.Contents();
        EXPECT_FALSE(refused());
        EXPECT_EQ(problem, "B.COM is protected");
        EXPECT_TRUE(BytesEqual(before, v.Contents()));
    }
    // The name it has (protected or not) is no change: nothing is written, not even the
    // volume's sequence number.
    const Bytes named = v.Contents();
    // The file is still protected here, yet giving it its own name succeeds, since that asks for
    // no change.
    EXPECT_TRUE(w->Rename({}, Name("B.COM"), Name("B.COM"), problem)) << problem;
    EXPECT_TRUE(BytesEqual(named, v.Contents()));
    ASSERT_TRUE(w->SetLocked({}, Name("B.COM"), false, problem)) << problem;
    EXPECT_EQ(List(v).files[0].flags, "");
    const unsigned before = FreeOf(v);
    ASSERT_TRUE(w->Add({}, File("B.COM", Pattern(300, 9), true), problem)) << problem;
    Bytes read;
    EXPECT_EQ(Contents(v, "B.COM", read), "");
    EXPECT_TRUE(BytesEqual(Pattern(300, 9), read));
    // 1000 bytes took 4 data sectors of 256 and 300 bytes take 2. The map given back and the map
    // taken cancel out.
    EXPECT_EQ(FreeOf(v), before + 4 - 2); // 4 data sectors + a map, then 2 + a map
    EXPECT_EQ(Paths(v), "B.COM GAMES/ GAMES/IN.TXT ");
    EXPECT_EQ(Faults(v), "");
}

// --- refusals ------------------------------------------------------------------------

struct RefusalCase {
    // The label names the case in the test output. The operation gets a writer opened on the same
    // small volume each time, and problem is the complete message expected.
    const char* label;
    std::function<bool(VolumeWriter&, std::string&)> operation;
    std::string problem;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class SpartaRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A volume with a file, a protected file and a directory holding a file; every refusal
// says why and leaves every byte as it was.
TEST_P(SpartaRefusal, WritesNothing) {
    SpartaBuilder b(128, 720);
    b.AddFile("A.BIN", Pattern(700, 1));
    // Status $09 is the ordinary $08 with the protection bit $01.
    b.AddFile("LOCKED.BIN", Pattern(10, 2), SpartaBuilder::kRoot, 0x09);
    const unsigned dir = b.AddDirectory("DIR");
    b.AddFile("IN.BIN", Pattern(10, 3), dir);
    // Disk() writes the directories and the volume table, so it has to come after the last file
    // was added.
    Volume v(b.Disk());
    ASSERT_EQ(Faults(v), "");
    std::unique_ptr<VolumeWriter> w = Open(v);
    const Bytes before = v.Contents();
    std::string problem;
    EXPECT_FALSE(GetParam().operation(*w, problem));
    EXPECT_EQ(problem, GetParam().problem);
    // Both checks are needed: the count shows a write of unchanged bytes, the comparison a change
    // that went past the count.
    EXPECT_EQ(v.fWrites, 0u);
    EXPECT_TRUE(BytesEqual(before, v.Contents()));
}

INSTANTIATE_TEST_SUITE_P(
    Sparta, SpartaRefusal,
    ::testing::Values(
        RefusalCase{
            "AddExisting",
            [](VolumeWriter& w, std::string& p) { return w.Add({}, File("A.BIN", Pattern(5)), p); },
            "A.BIN exists (--replace before --add replaces it)"},
        RefusalCase{"AddOverADirectory",
                    [](VolumeWriter& w, std::string& p) {
                        // Replacing is allowed here, but it applies to files; a directory of that
                        // name stays.
                        return w.Add({}, File("DIR", Pattern(5), true), p);
                    },
                    "DIR exists as a directory"},
        RefusalCase{"AddIntoAMissingDirectory",
                    [](VolumeWriter& w, std::string& p) {
                        // DIR exists and NONE does not. The message gives the whole path up to the
                        // part that was not found.
                        return w.Add(Path({"DIR", "NONE"}), File("X", Pattern(5)), p);
                    },
                    "there is no directory /DIR/NONE"},
        RefusalCase{"AddIntoAFile",
                    [](VolumeWriter& w, std::string& p) {
                        // A file in the middle of a path counts as a missing directory.
                        return w.Add(Path({"A.BIN"}), File("X", Pattern(5)), p);
                    },
                    "there is no directory /A.BIN"},
        RefusalCase{"AddTooLarge",
                    [](VolumeWriter& w, std::string& p) {
                        // 720 data sectors need 12 maps of 62, so 732 in all. The volume has 701
                        // free because 19 are in use: 5 up to the root's map, 1 for the root's
                        // data, 7 for A.BIN and 2 each for LOCKED.BIN, DIR and IN.BIN.
                        return w.Add({}, File("BIG", Pattern(720 * 128)), p);
                    },
                    "not enough room: the file takes 732 sectors, 701 are free"},
        RefusalCase{"AddLongerThanSpartaDos",
                    [](VolumeWriter& w, std::string& p) {
                        // One byte more than the 24-bit length field of an entry can hold.
                        return w.Add({}, File("BIG", Bytes(0x1000000)), p);
                    },
                    "a SpartaDOS file holds at most 16777215 bytes"},
        RefusalCase{"DeleteMissing",
                    [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("NONE"), p); },
                    "there is no NONE in the root directory"},
        RefusalCase{
            "DeleteProtected",
            [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("LOCKED.BIN"), p); },
            "LOCKED.BIN is protected"},
        RefusalCase{"DeleteADirectoryThatHoldsFiles",
                    [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("DIR"), p); },
                    "the directory DIR is not empty"},
        RefusalCase{
            "MakeAnExistingName",
            [](VolumeWriter& w, std::string& p) { return w.MakeDirectory({}, Name("A.BIN"), p); },
            "A.BIN exists"},
        RefusalCase{"RenameOntoAnotherFile",
                    [](VolumeWriter& w, std::string& p) {
                        // Files and directories share their names within a directory, so a file
                        // cannot take the name of DIR.
                        return w.Rename({}, Name("A.BIN"), Name("DIR"), p);
                    },
                    "DIR exists"},
        RefusalCase{"RenameMissing",
                    [](VolumeWriter& w, std::string& p) {
                        // A.BIN is in the root but not in DIR, which shows that the search stays
                        // in the directory given.
                        return w.Rename(Path({"DIR"}), Name("A.BIN"), Name("B.BIN"), p);
                    },
                    "there is no A.BIN in DIR"},
        RefusalCase{
            "ProtectADirectory",
            [](VolumeWriter& w, std::string& p) { return w.SetLocked({}, Name("DIR"), true, p); },
            "DIR is a directory"}));

// The limits of the DOS: entries in a directory, directories in directories.
TEST(SpartaWriter, RefusesWhatTheDosCannotHold) {
    SpartaBuilder b(256, 4000);
    // Empty files take one map sector each, so 4000 sectors are enough. With the header the full
    // root has 1424 records, 32752 bytes.
    for (unsigned i = 0; i < 1422; i++) { // and D: 1423 entries
        b.AddFile("F" + std::to_string(i), Bytes());
    }
    unsigned dir = SpartaBuilder::kRoot;
    std::vector<std::string> deep;
    // The first D goes into the root and each later one into the D before it. deep collects the
    // same names as the path for the writer.
    for (unsigned depth = 0; depth < 31; depth++) {
        dir = b.AddDirectory("D", dir);
        deep.push_back("D");
    }
    Volume v(b.Disk());
    ASSERT_EQ(Faults(v), "");
    std::unique_ptr<VolumeWriter> w = Open(v);
    std::string problem;
    EXPECT_FALSE(w->Add({}, File("ONE.MOR", Pattern(10)), problem));
    EXPECT_EQ(problem, "the root directory is full (1423 entries)");
    EXPECT_FALSE(w->MakeDirectory(Path(deep), Name("DEEPER"), problem));
    EXPECT_EQ(problem, "directories nest at most 31 deep");
    EXPECT_EQ(v.fWrites, 0u);
    // A file goes where a directory would not, and one entry deleted makes room.
    EXPECT_TRUE(w->Add(Path(deep), File("DEEPEST", Pattern(10)), problem)) << problem;
    // The deleted record is taken by the next file, so the directory does not have to grow past
    // its limit.
    EXPECT_TRUE(w->Delete({}, Name("F7"), problem)) << problem;
    EXPECT_TRUE(w->Add({}, File("ONE.MOR", Pattern(10)), problem)) << problem;
    EXPECT_EQ(Faults(v), "");
}

// --- writes cut off ------------------------------------------------------------------

// A volume with `entries` files in the root (none of them empty, so each has data) and
// a directory DIR holding one file, made by the writer.
Volume Populated(unsigned size, unsigned count, unsigned entries) {
    // DIR counts as one of the entries, so the loop starts at 1 and makes F1 to F(entries - 1).
    // Record 0 of the root is its header, record 1 is DIR, and file Fn is record n + 1. The cut
    // cases rely on this to place records across sector ends.
    Volume v = Formatted(size, count);
    std::unique_ptr<VolumeWriter> w = Open(v);
    std::string problem;
    EXPECT_TRUE(w->MakeDirectory({}, Name("DIR"), problem)) << problem;
    EXPECT_TRUE(w->Add(Path({"DIR"}), File("IN.BIN", Pattern(400, 7)), problem)) << problem;
    for (unsigned i = 1; i < entries; i++) {
        EXPECT_TRUE(w->Add({}, File("F" + std::to_string(i), Pattern(200 + i, i)), problem))
            << problem;
    }
    // Starts the count again, so that it later holds just the writes of the operation under test.
    v.fWrites = 0;
    return v;
}

// Each operation checks the whole volume, but reads a sector of it from the device only
// once while the writer lives: the files added by one command do not read every map again.
TEST(SpartaWriter, ReadsTheVolumeOncePerWriter) {
    Volume v = Populated(256, 4000, 200);
    std::unique_ptr<VolumeWriter> w = Open(v);
    std::string problem;
    ASSERT_TRUE(w->Add({}, File("FIRST", Pattern(5000, 1)), problem)) << problem;
    // This is the total so far. The limit below applies to the difference, so reads made before
    // this point do not count against the later files.
    const unsigned first = v.Disk().fReads;
    EXPECT_GT(first, 200u); // every file's map
    for (unsigned i = 0; i < 20; i++) {
        ASSERT_TRUE(w->Add({}, File("MORE" + std::to_string(i), Pattern(5000, i)), problem))
            << problem;
    }
    // Each later file reads the maps that the ones before it wrote, and little else.
    EXPECT_LE(v.Disk().fReads - first, 20u * 4);
    EXPECT_EQ(Faults(v), "");
}

// A root directory whose records fill its first map's 62 sectors exactly.
Volume FullMap() {
    SpartaBuilder b(128, 2000);
    // With the header the 344 files make 345 records, 7935 of the 7936 bytes that 62 sectors hold.
    // The next record needs a 63rd sector and with it a second map.
    for (unsigned i = 0; i < 344; i++) {
        b.AddFile("E" + std::to_string(i), Bytes());
    }
    Volume v(b.Disk());
    EXPECT_EQ(Faults(v), "");
    return v;
}

// The volume is given as a function because each cut needs a fresh copy. It has to build the same
// volume each time and hand it over with its write count at 0, or the number of writes from the
// first run would not fit the later ones.
struct CutCase {
    const char* label;
    std::function<Volume()> volume;
    std::function<bool(VolumeWriter&, std::string&)> operation;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.label;
}

class SpartaCut : public ::testing::TestWithParam<CutCase> {};

// Cut off after each of its writes in turn, an operation leaves a volume whose only
// faults are leftovers, and whose files all read whole.
TEST_P(SpartaCut, LeavesOnlyLeftovers) {
    const CutCase& c = GetParam();
    // The first run goes through to the end. It shows that the operation works and counts the
    // writes, which gives the cuts to try.
    Volume done = c.volume();
    {
        std::unique_ptr<VolumeWriter> w = Open(done);
        std::string problem;
        ASSERT_TRUE(c.operation(*w, problem)) << problem;
    }
    EXPECT_EQ(Faults(done), "");
    const unsigned writes = done.fWrites;
    // An operation without writes would make the loop below pass without testing anything.
    ASSERT_GT(writes, 0u);
    for (unsigned cut = 0; cut < writes; cut++) {
        SCOPED_TRACE(cut);
        Volume v = c.volume();
        // Allows this many writes and makes the next one fail. Cut 0 fails at the first write, and
        // the highest cut just at the last one.
        v.fWritesLeft = long(cut);
        std::unique_ptr<VolumeWriter> w = Open(v);
        std::string problem;
        EXPECT_FALSE(c.operation(*w, problem));
        // The error has to be the failed write. Another message would mean that the operation was
        // refused and the cut never reached.
        EXPECT_EQ(problem.compare(0, 15, "writing sector "), 0) << problem;
        // Leftovers such as sectors marked in use without an owner are accepted here: they cost
        // room but damage no file.
        EXPECT_EQ(CheckFaults(v, false), "");
        Listed l = List(v);
        EXPECT_TRUE(l.problems.empty());
        for (const FsFile& f : l.files) {
            std::string damage;
            // Directories are passed over by the || before Read() is called. For files the data is
            // thrown away, since what counts is that the whole chain can be read.
            EXPECT_TRUE(f.directory ||
                        l.fs->Read(
                            f, [](const unsigned char*, size_t) { return true; }, damage))
                << f.path << ": " << damage;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sparta, SpartaCut,
    ::testing::Values(
        CutCase{"AddGrowingTheDirectoryAcrossASector", [] { return Populated(128, 720, 4); },
                [](VolumeWriter& w, std::string& p) {
                    // The header and four entries take 115 bytes, so the new record covers bytes
                    // 115-137 and reaches into a second sector. 9000 bytes are 71 data sectors,
                    // which also gives the file two maps.
                    return w.Add({}, File("NEW.BIN", Pattern(9000, 3)), p);
                }},
        CutCase{"AddIntoTheSameSector", [] { return Populated(256, 720, 3); },
                [](VolumeWriter& w, std::string& p) {
                    // DIR holds its header and one entry, so the new record at bytes 46-68 stays
                    // within the sector there is.
                    return w.Add(Path({"DIR"}), File("NEW.BIN", Pattern(600, 3)), p);
                }},
        CutCase{"AddNeedingANewDirectoryMap", FullMap,
                [](VolumeWriter& w, std::string& p) {
                    return w.Add({}, File("NEW.BIN", Pattern(300, 3)), p);
                }},
        CutCase{"ReplaceAnEntryAcrossTwoSectors",
                [] { return Populated(128, 720, 5); }, // F4's record: bytes 115-137
                [](VolumeWriter& w, std::string& p) {
                    // The new contents are longer than the old 204 bytes, so the map, the length
                    // and the sectors of the entry all change while its record lies in two
                    // sectors.
                    return w.Add({}, File("F4", Pattern(3000, 5), true), p);
                }},
        CutCase{"ReplaceAnEntryWhoseLengthSpansTwoSectors",
                [] { return Populated(128, 720, 11); }, // F10's record: bytes 125-147
                [](VolumeWriter& w, std::string& p) {
                    // F10 is record 11 and starts at byte 253 of the directory. Its status and map
                    // number end one sector, and its length, name and date begin the next, so one
                    // write cannot change them all.
                    return w.Add({}, File("F10", Pattern(3000, 5), true), p);
                }},
        CutCase{"ReplaceAnEntryInOneSector", [] { return Populated(512, 720, 5); },
                [](VolumeWriter& w, std::string& p) {
                    // F2's record is at bytes 69-91, well inside one 512-byte sector, so the whole
                    // entry can change with a single write.
                    return w.Add({}, File("F2", Pattern(3000, 5), true), p);
                }},
        CutCase{"DeleteAFile", [] { return Populated(128, 720, 5); },
                [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("F3"), p); }},
        CutCase{"DeleteADirectory",
                [] {
                    Volume v = Populated(256, 720, 2);
                    std::string p;
                    // DIR has to be empty before it can be deleted. This writer is a temporary,
                    // gone before the operation under test opens its own.
                    EXPECT_TRUE(Open(v)->Delete(Path({"DIR"}), Name("IN.BIN"), p)) << p;
                    // The delete above made writes of its own, which must not be counted as cuts.
                    v.fWrites = 0;
                    return v;
                },
                [](VolumeWriter& w, std::string& p) { return w.Delete({}, Name("DIR"), p); }},
        CutCase{
            "MakeADirectoryGrowingItsParent", [] { return Populated(128, 720, 4); },
            [](VolumeWriter& w, std::string& p) { return w.MakeDirectory({}, Name("NEWDIR"), p); }},
        CutCase{"RenameADirectory", [] { return Populated(128, 720, 3); },
                [](VolumeWriter& w, std::string& p) {
                    // The name of a directory stands in its parent's entry and in its own header,
                    // which are in different sectors. A cut between the two writes must not count
                    // as a fault.
                    return w.Rename({}, Name("DIR"), Name("GAMES"), p);
                }}));

// --- the check -----------------------------------------------------------------------

struct CheckCase {
    const char* label;
    // Damages a disk of 720 sectors of 128 bytes: A.BIN (map 6, data 7-14), B.BIN (map 15,
    // data 16-18), the directory SUB (map 19) with C.BIN (map 20, data 21); the root's
    // data in 22, SUB's in 23.
    std::function<void(MemorySectors&)> damage;
    // The whole text the check gives, line by line and in its order, so an extra finding fails the
    // case as well.
    std::string faults;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.label;
}

void MarkFree(MemorySectors& d, unsigned s, bool free) {
    // A set bit means free, and the highest bit of a byte is the lowest sector: sector 9 is bit
    // $40 of byte 1. The free count in sector 1 is not changed here, so a case that wants the two
    // to agree calls AddToFreeCount() as well.
    unsigned char& byte = d.Sector(4)[s / 8];
    byte = static_cast<unsigned char>(free ? byte | (0x80 >> (s % 8)) : byte & ~(0x80 >> (s % 8)));
}

void AddToFreeCount(MemorySectors& d, int change) {
    // Goes through int so that a negative change works before the sum is stored as 16 bits.
    PutLE16(d.Sector(1) + 13, unsigned(int(GetLE16(d.Sector(1) + 13)) + change));
}

class SpartaCheck : public ::testing::TestWithParam<CheckCase> {};

// The check names each inconsistency; a write refuses a volume with damage, writing
// nothing, and goes on over leftovers, counting the free sectors again.
TEST_P(SpartaCheck, NamesWhatIsWrong) {
    // The damage functions name sectors by number, so the order and lengths of these files must
    // stay as they are.
    SpartaBuilder b(128, 720);
    b.AddFile("A.BIN", Pattern(1000, 1));
    b.AddFile("B.BIN", Pattern(300, 2));
    const unsigned sub = b.AddDirectory("SUB");
    b.AddFile("C.BIN", Pattern(10, 3), sub);
    Volume v(b.Disk());
    // Stops the test if the layout has moved, since the damage would then hit other sectors than
    // the ones described.
    ASSERT_EQ(GetLE16(v.Disk().Sector(1) + 9), 5u);
    GetParam().damage(v.Disk());
    const std::string faults = Faults(v);
    EXPECT_EQ(faults, GetParam().faults);
    // Opening succeeds on a damaged volume too; the refusal comes from the operation.
    std::unique_ptr<VolumeWriter> w = Open(v);
    const Bytes before = v.Contents();
    std::string problem;
    const bool added = w->Add({}, File("NEW.BIN", Pattern(100)), problem);
    // Checked after the attempt. A refused add has changed nothing, so this is still the damage
    // that was there before it.
    const std::string damage = CheckFaults(v, false);
    if (!damage.empty()) {
        EXPECT_FALSE(added);
        // The refusal quotes the first fault alone: 7 is the length of "fault: ", and the text
        // ends at the first newline.
        EXPECT_EQ(problem, "the volume is damaged (" + damage.substr(7, damage.find('\n') - 7) +
                               "), not changed");
        EXPECT_EQ(v.fWrites, 0u);
        EXPECT_TRUE(BytesEqual(before, v.Contents()));
    } else {
        EXPECT_TRUE(added) << problem;
        // The word "counts" is in the message about the free count, so this shows that the add
        // corrected it. Sectors without an owner may still be reported.
        EXPECT_EQ(Faults(v).find("counts"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sparta, SpartaCheck,
    ::testing::Values(
        CheckCase{"Clean", [](MemorySectors&) {}, ""},
        CheckCase{"LastSectorKeptInUse",
                  [](MemorySectors& d) {
                      // The last sector of the volume may be marked in use without an owner. The
                      // free count is lowered to match, so the check has nothing to report.
                      MarkFree(d, 720, false);
                      AddToFreeCount(d, -1);
                  },
                  ""},
        CheckCase{"UnownedSectors",
                  [](MemorySectors& d) {
                      // Three neighbouring sectors are reported as one range and the single one on
                      // its own line. The count goes down by four to keep it out of the result.
                      for (unsigned s = 100; s <= 102; s++) {
                          MarkFree(d, s, false);
                      }
                      MarkFree(d, 200, false);
                      AddToFreeCount(d, -4);
                  },
                  "leftover: sectors 100-102 are marked in use, but no file or directory holds "
                  "them\n"
                  "leftover: sector 200 is marked in use, but no file or directory holds it\n"},
        CheckCase{"FreeCountBehindTheBitmap", [](MemorySectors& d) { AddToFreeCount(d, 3); },
                  "leftover: the volume table counts 700 free sectors, its bitmap 697\n"},
        CheckCase{"OwnedSectorsMarkedFree",
                  [](MemorySectors& d) {
                      // The count is left alone on purpose. Three more bits are set, so the bitmap
                      // has 700 free against 697 in the table, which adds the third line.
                      MarkFree(d, 8, true);
                      MarkFree(d, 9, true);
                      MarkFree(d, 4, true);
                  },
                  "fault: sector 4 of the bitmap is marked free\n"
                  "fault: sectors 8-9 of A.BIN are marked free\n"
                  "leftover: the volume table counts 697 free sectors, its bitmap 700\n"},
        CheckCase{"SectorUsedByTwoFiles", [](MemorySectors& d) { d.Sector(15)[4] = 9; },
                  "fault: sector 9 is used twice: by A.BIN and B.BIN\n"
                  "leftover: sector 16 is marked in use, but no file or directory holds it\n"},
        CheckCase{"SectorUsedTwiceByOneFile", [](MemorySectors& d) { d.Sector(6)[6] = 7; },
                  "fault: sector 7 is used twice by A.BIN\n"
                  "leftover: sector 8 is marked in use, but no file or directory holds it\n"},
        CheckCase{"FileInTheDirectory", [](MemorySectors& d) { d.Sector(20)[4] = 22; },
                  "fault: sector 22 is used twice: by the root directory and SUB/C.BIN\n"
                  "leftover: sector 21 is marked in use, but no file or directory holds it\n"},
        CheckCase{"MapOutOfRange", [](MemorySectors& d) { PutLE16(d.Sector(6), 721); },
                  "fault: A.BIN: sector map 721 is out of range\n"
                  "leftover: sectors 6-14 are marked in use, but no file or directory holds "
                  "them\n"},
        CheckCase{"MapsLoop", [](MemorySectors& d) { PutLE16(d.Sector(15), 15); },
                  "fault: B.BIN: the sector maps loop back to sector 15\n"
                  "leftover: sectors 15-18 are marked in use, but no file or directory holds "
                  "them\n"},
        CheckCase{"EntryPointsNowhere", [](MemorySectors& d) { PutLE16(d.Sector(22) + 23 + 1, 0); },
                  "fault: A.BIN: sector map 0 is out of range\n"
                  "leftover: sectors 6-14 are marked in use, but no file or directory holds "
                  "them\n"},
        CheckCase{"LengthPastTheMaps",
                  [](MemorySectors& d) { PutLE24(d.Sector(22) + 46 + 3, 600); },
                  "fault: B.BIN: its length 600 is past the sectors of its maps\n"},
        CheckCase{"DirectoryLoop",
                  [](MemorySectors& d) {
                      // Byte 23 is the status of the first record after SUB's header. With C.BIN
                      // turned into a directory, its old map and data, sectors 20-21, lose their
                      // owner.
                      d.Sector(23)[23] = 0x28; // C.BIN, a directory whose map is the root's
                      PutLE16(d.Sector(23) + 23 + 1, 5);
                  },
                  "fault: SUB/C.BIN: the directory loops back to sector map 5\n"
                  "leftover: sectors 20-21 are marked in use, but no file or directory holds "
                  "them\n"},
        CheckCase{"WrongParentInAHeader", [](MemorySectors& d) { PutLE16(d.Sector(23) + 1, 6); },
                  "fault: SUB: its header names sector map 6 as its parent, not 5\n"},
        CheckCase{"DirectoryLengthNotWholeEntries",
                  [](MemorySectors& d) { PutLE24(d.Sector(23) + 3, 50); },
                  "fault: SUB: its length 50 is not a whole number of entries\n"
                  "leftover: sectors 20-21 are marked in use, but no file or directory holds "
                  "them\n"},
        CheckCase{"EntriesAfterTheEnd",
                  [](MemorySectors& d) {
                      // The root has four records, 92 bytes, and its length is raised to five. The
                      // fifth has status 0, which ends the directory, but a byte at 98 is set, so
                      // something stands after the end.
                      PutLE24(d.Sector(22) + 3, 23 * 5); // a zero record, then bytes
                      d.Sector(22)[23 * 4 + 6] = 'X';
                  },
                  "fault: the root directory: entries follow its end at byte 92\n"},
        CheckCase{"NameTwice",
                  [](MemorySectors& d) { std::memcpy(d.Sector(22) + 46 + 6, "A     ", 6); },
                  "fault: the root directory: A.BIN is there twice\n"},
        CheckCase{"SectorZeroFree", [](MemorySectors& d) { MarkFree(d, 0, true); },
                  "fault: sector 0 is marked free\n"},
        CheckCase{"MoreSectorsThanTheDisk",
                  [](MemorySectors& d) { PutLE16(d.Sector(1) + 11, 800); },
                  "fault: the volume table gives 800 sectors, the disk has 720\n"},
        CheckCase{"BitmapInTheBootSectors", [](MemorySectors& d) { PutLE16(d.Sector(1) + 16, 2); },
                  "fault: the bitmap in sector 2 does not fit the volume of 720 sectors\n"},
        CheckCase{"FileSectorPastTheEnd",
                  [](MemorySectors& d) {
                      // The volume is made shorter than the disk. Sectors 701-720 are marked in
                      // use and taken off the count, so that the one fault left is B.BIN's first
                      // data sector, moved from 16 to 710.
                      PutLE16(d.Sector(1) + 11, 700);
                      for (unsigned s = 701; s <= 720; s++) {
                          MarkFree(d, s, false);
                      }
                      AddToFreeCount(d, -20);
                      PutLE16(d.Sector(15) + 4, 710);
                  },
                  "fault: B.BIN uses sector 710, past the end of the volume\n"
                  "leftover: sector 16 is marked in use, but no file or directory holds it\n"},
        CheckCase{"FreeSectorPastTheEnd",
                  [](MemorySectors& d) {
                      // Here the bits of 701-720 stay free. The count is lowered to the 677 free
                      // sectors up to 700, so no message about it is added, and the fault names
                      // the first sector past the end.
                      PutLE16(d.Sector(1) + 11, 700);
                      AddToFreeCount(d, -20);
                  },
                  "fault: the bitmap marks sector 701 free, past the end of the volume\n"}));

// --- volumes made by other tools ---------------------------------------------------------

// The SpartaDOS images made by other writers (and by SpartaDOS X itself) check clean;
// after a file and a directory are added, a file deleted and one renamed, the check is
// clean again, the other files read as before and the new ones as written.
TEST(SpartaWriter, ChangesVolumesOfOtherWriters) {
    // The names are those in the images. Where keep and rename are the same file, as in the second
    // image, the contents are read again under the new name; in the third the file moves with its
    // renamed directory.
    const struct {
        const char* directory;
        const char* file;
        const char* remove;
        const char* rename;    // in the root, renamed to RENAMED
        const char* keep;      // a file that stays, before the rename
        const char* keepAfter; // and after it
    } images[] = {
        {VUV_FS_FIXTURES, "sparta_sd_subdir.atr", "B126.BIN", "RAND20K.BIN",
         "SUBDIR1/DEEP/INNER.BIN", "SUBDIR1/DEEP/INNER.BIN"},
        {VUV_REAL_FIXTURES, "sd_dd_test1.atr", "A128.DAT", "A512.DAT", "A512.DAT", "RENAMED"},
        {VUV_REAL_FIXTURES, "epi_qd.atr", "SD32G.ARC", "FOO", "FOO/HELLOW.COM",
         "RENAMED/HELLOW.COM"},
    };
    unsigned tested = 0;
    for (const auto& image : images) {
        const std::string path = std::string(image.directory) + "/" + image.file;
        AtrFileSectors atr;
        // An image that is missing or cannot be opened is passed over.
        if (!std::filesystem::exists(path) || !atr.Open(path.c_str())) {
            continue;
        }
        SCOPED_TRACE(image.file);
        tested++;
        // The image is copied into memory, so the changes below do not reach the fixture file.
        Volume v(atr.SectorSize(), atr.SectorCount());
        for (unsigned s = 1; s <= atr.SectorCount(); s++) {
            ASSERT_TRUE(atr.ReadSector(s, v.Disk().Sector(s)));
        }
        EXPECT_EQ(Faults(v), "");
        Bytes keep;
        // Read before the first change, as the reference for the comparison after all of them.
        ASSERT_EQ(Contents(v, image.keep, keep), "");
        std::unique_ptr<VolumeWriter> w = Open(v);
        std::string problem;
        const Bytes big = Pattern(20000, 5);
        ASSERT_TRUE(w->Add({}, File("NEW.BIN", big), problem)) << problem;
        ASSERT_TRUE(w->MakeDirectory({}, Name("NEWDIR"), problem)) << problem;
        ASSERT_TRUE(w->Add(Path({"NEWDIR"}), File("IN.TXT", Pattern(77, 6)), problem)) << problem;
        ASSERT_TRUE(w->Delete({}, Name(image.remove), problem)) << problem;
        ASSERT_TRUE(w->Rename({}, Name(image.rename), Name("RENAMED"), problem)) << problem;
        EXPECT_EQ(Faults(v), "");
        Bytes read;
        EXPECT_EQ(Contents(v, image.keepAfter, read), "");
        EXPECT_TRUE(BytesEqual(keep, read));
        EXPECT_EQ(Contents(v, "NEW.BIN", read), "");
        EXPECT_TRUE(BytesEqual(big, read));
        EXPECT_EQ(Contents(v, "NEWDIR/IN.TXT", read), "");
        EXPECT_TRUE(BytesEqual(Pattern(77, 6), read));
        EXPECT_EQ(Contents(v, image.remove, read), "missing");
        // For a renamed directory this looks for the directory's own entry under its old name.
        EXPECT_EQ(Contents(v, image.rename, read), "missing");
    }
    // Without any image nothing was tested, so the test counts as skipped and not as passed.
    if (tested == 0) {
        GTEST_SKIP() << "no SpartaDOS test images";
    }
}

} // namespace
