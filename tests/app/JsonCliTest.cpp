// --json and --quiet on disk-image files: each document follows the schema, and says what the
// text run of the same texts on the same disk says (the same numbers, names and lines), and
// the run does the same to the disk and the files.

#include "app/CliDisks.h"
#include "filesystem/FsBuilders.h"
#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/DiskBuilders.h"
#include "support/JsonSchema.h"
#include "support/VhdBuilders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace clidisks;
using nlohmann::json;

namespace {

// The lines of -l, -L, -IL, -IC and -d as the text run prints them, made from a document's
// data with the formats of the text listing: a listing whose numbers or names differ from
// the text run's differs here.
std::string PartitionTableText(const json& t) {
    // The layout picks one of two texts: "CHS" gives the cylinder listing and returns from inside
    // the branch, any other value falls through to the LBA listing below. Widths and blanks in the
    // formats count, since the listing test compares the result with the text run's output
    // character by character.
    std::string text;
    if (t["layout"] == "CHS") {
        text += "\nVelzo 3.x/4.x CHS partition table:\n";
        text += Format("%d cylinders %d heads %d sectors (%d sectors per cyl)\n",
                       t["cylinders"].get<int>(), t["heads"].get<int>(),
                       t["sectors_per_track"].get<int>(), t["sectors_per_cylinder"].get<int>());
        const json& space = t["image_space"];
        // The three numbers are read only for an enabled image space; a disabled one needs just
        // its flag.
        text += space["enabled"].get<bool>()
                    ? Format("Image space: first cylinder: %d  cylinders per slot: %d  total "
                             "slots: %d\n",
                             space["first_cylinder"].get<int>(),
                             space["cylinders_per_slot"].get<int>(), space["slots"].get<int>())
                    : "Image space: disabled\n";
        text += Format("partitions: %d max: %d\n", t["partitions"].get<int>(),
                       t["max_partitions"].get<int>());
        text += "option byte: " + Bits(t["option_byte"]) + " drive bits: " + Bits(t["drive_bits"]) +
                "\n";
        text += "part active drv start   end dns sectors name\n";
        for (const json& e : t["entries"]) {
            // A null drive prints as dashes as wide as a one-digit drive, so "D1:" and "---" keep
            // the columns after them in line.
            const std::string drive =
                e["drive"].is_null() ? "---" : Format("D%d:", e["drive"].get<int>());
            text += Format("%3d  %s    %s %5d %5d %s    %5d %s\n", e["number"].get<int>(),
                           e["active"].get<bool>() ? "yes" : "no ", drive.c_str(),
                           e["start_cylinder"].get<int>(), e["end_cylinder"].get<int>(),
                           e["density"].get<std::string>().c_str(), e["sectors"].get<int>(),
                           e["name"].get<std::string>().c_str());
        }
        return text;
    }
    text += "\nVelzo SDX LBA partition table V" + t["version"].get<std::string>() + ":\n";
    text += Format("total LBA sectors: %d\n", t["total_sectors"].get<int>());
    text += Format("partitions: %d max: %d boot: %d\n", t["partitions"].get<int>(),
                   t["max_partitions"].get<int>(), t["boot"].get<int>());
    text += "option byte: " + Bits(t["option_byte"]) + "\n";
    text += "part flags drv       start dns sectors\n";
    for (const json& e : t["entries"]) {
        // The placeholder has four characters here, and %-4s pads "D1:" with a blank to the same
        // width.
        const std::string drive =
            e["drive"].is_null() ? "----" : Format("D%d:", e["drive"].get<int>());
        text += Format("%3d  %c %c   %-4s  %9d  %s   %5d\n", e["number"].get<int>(),
                       e["active"].get<bool>() ? 'A' : ' ', e["writable"].get<bool>() ? 'W' : ' ',
                       drive.c_str(), e["start_sector"].get<int>(),
                       e["density"].get<std::string>().c_str(), e["sectors"].get<int>());
    }
    return text;
}

// The slot text that two listings share: ImageSlotsText prints it alone, CatalogueText puts the
// category and flags before it. An SD slot 3 named SLOT3 gives "    3: SD SLOT3".
std::string SlotLine(const json& e) {
    return Format("%5d: %s %s", e["slot"].get<int>(), e["density"].get<std::string>().c_str(),
                  e["name"].get<std::string>().c_str());
}

std::string ImageSlotsText(const json& s) {
    std::string text = "\nImage slot information:\n slot# dn name\n";
    // A disabled image space returns here, without reading the entries and without the empty line
    // that ends the other form.
    if (!s["enabled"].get<bool>()) {
        return text + "image space is disabled\n";
    }
    for (const json& e : s["entries"]) {
        // An unreadable slot turns into an error line made from its number alone, so its density
        // and name are not looked at.
        text += e["readable"].get<bool>()
                    ? SlotLine(e) + "\n"
                    : Format("error reading info of image %d\n", e["slot"].get<int>());
    }
    return text + "\n";
}

std::string CatalogueText(const json& c) {
    std::string text = "\nImage Manager information:\n   cat  stat  slot# dn name\n";
    for (const json& e : c["entries"]) {
        // The second bracket has fixed places: the density letter, then B and X or a blank for
        // each. Density "S" with basic set and x clear gives "[SB ] ".
        text += "[" + e["category_name"].get<std::string>() + "] [" +
                e["density"].get<std::string>() + (e["basic"].get<bool>() ? "B" : " ") +
                (e["x"].get<bool>() ? "X" : " ") + "] ";
        // SlotLine prints the density as it finds it, and a catalogue entry has a single letter. A
        // copy of the entry therefore gets "SD" for "S", "ED" for "E" and "DD" for anything else,
        // while the document itself stays as it is.
        json slot = e;
        slot["density"] = e["density"] == "S" ? "SD" : e["density"] == "E" ? "ED" : "DD";
        text += SlotLine(slot) + "\n";
    }
    return text + "\n";
}

std::string CategoriesText(const json& c) {
    // This heading has no empty line before it, unlike those of the other listings.
    std::string text = "Image Manager categories:\n";
    for (const json& category : c) {
        text += Format("%2d : %s\n", category["number"].get<int>(),
                       category["name"].get<std::string>().c_str());
    }
    return text + "\n";
}

std::string FilesText(const json& f) {
    std::string text =
        Format("\n%s: %d sectors of %d bytes\n", f["title"].get<std::string>().c_str(),
               f["sectors"].get<int>(), f["sector_size"].get<int>());
    const json& fs = f["file_system"];
    // A null file system ends the text after this line; the totals at the end are printed only
    // when a file system was found.
    if (fs.is_null()) {
        return text + "no file system found\n";
    }
    text += "file system: " + fs["kind"].get<std::string>();
    // volume is an optional member. Reading a missing key of a const json with [] is not allowed,
    // so contains has to come first; damage below is handled in the same way.
    if (fs.contains("volume")) {
        text += ", volume " + fs["volume"].get<std::string>();
    }
    text += Format(", %d free sectors\n", fs["free_sectors"].get<int>());
    // One flag decides both the heading and the two extra columns of the entries, so date and time
    // are read only when the file system has them.
    const bool dates = fs["dates"].get<bool>();
    text += dates ? "    size  sectors flags date     time     path\n"
                  : "    size  sectors flags path\n";
    for (const json& e : f["entries"]) {
        const bool directory = e["directory"].get<bool>();
        // A directory shows <dir> instead of a size and gets a slash after its path; its sectors
        // are printed as for a file.
        const std::string size = directory ? "<dir>" : std::to_string(e["size"].get<int>());
        const std::string flags = e["flags"].get<std::string>();
        text += Format("%8s %8d %-5s ", size.c_str(), e["sectors"].get<int>(),
                       flags.empty() ? "-" : flags.c_str());
        if (dates) {
            text += e["date"].get<std::string>() + " " + e["time"].get<std::string>() + " ";
        }
        text += e["path"].get<std::string>() + (directory ? "/" : "");
        if (e.contains("damage")) {
            text += "  (damaged: " + e["damage"].get<std::string>() + ")";
        }
        text += "\n";
    }
    // Warnings come after the entries and before the totals, one line for each.
    for (const json& problem : f["problems"]) {
        text += "warning: " + problem.get<std::string>() + "\n";
    }
    return text + Format("%d files, %d directories\n", f["file_count"].get<int>(),
                         f["directory_count"].get<int>());
}

// What the text run prints for a result: its messages, then its listing.
std::string ResultText(const json& result) {
    std::string text;
    for (const json& line : result["messages"]) {
        text += line.get<std::string>() + "\n";
    }
    // The keys that can hold a listing, each with the function that prints it. A result with none
    // of these keys, such as that of a plain "-p 1", gives just its messages. A new kind of
    // listing needs a row here, or its text would be missing from the comparisons with the text
    // run.
    const std::vector<std::pair<const char*, std::function<std::string(const json&)>>> kListings = {
        {"partition_table", PartitionTableText},
        {"image_slots", ImageSlotsText},
        {"catalogue", CatalogueText},
        {"categories", CategoriesText},
        {"files", FilesText}};
    for (const auto& listing : kListings) {
        if (result.contains(listing.first)) {
            text += listing.second(result[listing.first]);
        }
    }
    return text;
}

// What a text run printed, without the percentages and without empty lines, one per line.
std::vector<std::string> Lines(const std::string& output) {
    // One match covers a whole counter: a first percentage of three blanks or digits and a percent
    // sign, then any number of rewrites, each made of four backspaces and a new percentage. "
    // 0%", four backspaces and "100%" vanish together, and the text before and after them joins
    // up.
    static const std::regex progress("[ 0-9]{3}%(\x08{4}[ 0-9]{3}%)*");
    const std::string text = std::regex_replace(output, progress, "");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline reaches to the end of the text; start then lands beyond
        // the end and stops the loop.
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        // Output with CR LF line ends gives the same lines as output with LF alone. This comes
        // before the test for an empty line, so that a line holding only a CR is dropped too.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// Every line the document holds, as the text run prints it: the results' in order, then the
// document's own messages.
std::vector<std::string> MessageLines(const json& document) {
    // The results' text goes through Lines, which splits the listings and drops their empty lines
    // just as it does for the output they are compared with. The document's own messages are added
    // as they stand, one line for each element.
    std::string text;
    for (const json& result : document["results"]) {
        text += ResultText(result);
    }
    std::vector<std::string> lines = Lines(text);
    for (const json& line : document["messages"]) {
        lines.push_back(line);
    }
    return lines;
}

// An SD ATR file of the sectors, each filled with its number.
Bytes SmallAtr(unsigned sectors) {
    return MakeAtr(eSD, sectors);
}

// A DOS 2.0S disk with two files, the second locked, as an ATR file.
Bytes DosAtr() {
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("README.TXT", Pattern(300, 1));
    b.AddFile("GAME.COM", Pattern(1000, 2), Dos2Builder::kRoot, 0x62);
    return b.Disk().ToAtr();
}

// A SpartaDOS DD disk with a subdirectory, as an ATR file.
Bytes SpartaAtr() {
    SpartaBuilder b(256, 720);
    b.AddFile("AUTORUN.SYS", Pattern(700, 3));
    // AddDirectory returns the value that AddFile takes as its last argument, so PACMAN.XEX lands
    // in GAMES and the listing has a file below the root to show.
    const unsigned sub = b.AddDirectory("GAMES");
    b.AddFile("PACMAN.XEX", Pattern(5000, 4), sub);
    return b.Disk().ToAtr();
}

// The table is built for the same 4096 sectors as the image; the two numbers have to change
// together.
Bytes LbaDisk() {
    return MakeDiskImage(4096, MakeLbaTable(DefaultLbaTable(4096)));
}

// The small CHS disk whose slot 3 holds a name with inverse-video letters and a graphics
// character (screen code 0x40, which a name does not keep), and whose partition 1 is named
// with an inverse letter.
Bytes OddNamesDisk() {
    // A partition name holds character codes, and the top bit makes a letter inverse: 'E' is 0x45,
    // so the inverse one is 0xC5.
    ChsTable t = SmallTable();
    t.entries[0].name = "GAM\xC5S"; // inverse 'E'
    Bytes image = MakeDiskImage(Sectors(t), {MakeChsTable(t)});
    // A slot name holds screen codes, where 'S' is 0x33 and '/' is 0x0F; with the top bit set they
    // are 0xB3 and 0x8F. The bytes changed below are those of the S and the L, and the one right
    // after the 3, which makes the name a byte longer.
    Bytes info = InfoData("SLOT3");
    info[0] = 0xB3; // inverse 'S'
    info[1] = 0x40; // a graphics character
    info[5] = 0x8F; // inverse '/'
    PutPacked(image, InfoSector(t, 3), info);
    // A plain name beside the odd one, to show that the hex form is left out where the name says
    // it all.
    PutPacked(image, InfoSector(t, 4), InfoData("plain"));
    return image;
}

// Runs the same command line twice, as text and with --json, in two directories that start with
// the same files. Write fills both, RunBoth runs in both and leaves the outputs and the parsed
// document in the members, and ExpectSameFiles compares what the runs left behind. Files have to
// be written before the RunBoth that uses them. A second RunBoth goes on from the files as the
// first one left them.
class JsonRun : public ::testing::Test {
protected:
    void Write(const std::string& name, const Bytes& data) {
        WriteFileBytes(fText.File(name), data);
        WriteFileBytes(fJson.File(name), data);
    }
    // The texts run once as they are (in one directory) and once after --json (in another
    // holding the same files); the document is parsed and checked against the schema.
    void RunBoth(const std::vector<std::string>& args) {
        fTextRun = RunCli(args, fText.Path());
        std::vector<std::string> jsonArgs = {"--json"};
        jsonArgs.insert(jsonArgs.end(), args.begin(), args.end());
        fJsonRun = RunCli(jsonArgs, fJson.Path());
        // Failing runs are held to this too: their message belongs in the document, not in the
        // separate error output.
        EXPECT_EQ(fJsonRun.errors, "");
        EXPECT_TRUE(FollowsSchema(fJsonRun.output));
        // With false as the last argument the parser returns a discarded value instead of
        // throwing. is_object is then false, and the ASSERT shows the raw output.
        fDocument = json::parse(fJsonRun.output, nullptr, false);
        // A failed ASSERT returns from RunBoth only, and the test that called it goes on. The
        // caller has to check HasFailure itself before it relies on the document.
        ASSERT_TRUE(fDocument.is_object()) << fJsonRun.output;
        EXPECT_EQ(fDocument["exit_status"], fTextRun.status);
        EXPECT_EQ(fJsonRun.status, fTextRun.status);
        // One line: the document, and nothing after it.
        EXPECT_EQ(fJsonRun.output.find('\n'), fJsonRun.output.size() - 1);
    }
    // The files of both directories are the same (the run did the same in both).
    void ExpectSameFiles() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fText.Path())) {
            if (!entry.is_regular_file()) {
                continue;
            }
            // generic_string gives forward slashes on every system, so a file in a subdirectory,
            // such as out/GAME.COM, is looked up by the same name everywhere.
            const std::string relative =
                std::filesystem::relative(entry.path(), fText.Path()).generic_string();
            EXPECT_TRUE(FileExists(fJson.File(relative))) << relative;
            // Only a file that exists is read, so a missing one is reported once and the walk goes
            // on to the others.
            if (FileExists(fJson.File(relative))) {
                EXPECT_TRUE(BytesEqual(ReadFileBytes(fText.File(relative)),
                                       ReadFileBytes(fJson.File(relative))))
                    << relative;
            }
        }
    }
    // The document is not const here, so an index past the end would add nulls to the results
    // instead of failing; the size has to be checked first where it is in doubt. The reference is
    // good only until the next RunBoth, which replaces the document.
    const json& Result(size_t index) { return fDocument["results"][index]; }

    TempDir fText;
    TempDir fJson;
    CliResult fTextRun;
    CliResult fJsonRun;
    json fDocument;
};

// One listing run. The disk is a function called in the test body, so its image is built when the
// case runs. device stands last and has a default, so that only the VHD case has to give it.
struct ListingCase {
    const char* label;
    std::function<Bytes()> disk;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> prepare; // run on both first (text), to set the disk up
    std::vector<std::string> args;
    std::vector<std::string> kinds;   // of the results
    const char* device = "raw image"; // the kind of disk.img
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. A failure then shows the label instead of the bytes of the whole case. The other case
// types below have their own for the same reason.
void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.label;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that comes with JsonRun.
class JsonListing : public JsonRun, public ::testing::WithParamInterface<ListingCase> {};

// Every listing: the document's data printed with the listing's formats is the text run's
// output, and the disk is left as it was.
TEST_P(JsonListing, HoldsWhatTheTextListingShows) {
    const ListingCase& c = GetParam();
    Write("disk.img", c.disk());
    for (const auto& file : c.files) {
        Write(file.first, file.second);
    }
    // The program itself sets the disk up, in both directories, so that the two disks are still
    // alike when the listing runs.
    if (!c.prepare.empty()) {
        ASSERT_EQ(RunCli(c.prepare, fText.Path()).status, 0);
        ASSERT_EQ(RunCli(c.prepare, fJson.Path()).status, 0);
    }
    // Taken after the set-up, because the check at the end is that the listing changes nothing;
    // the set-up is free to change the disk.
    const Bytes before = ReadFileBytes(fJson.File("disk.img"));
    RunBoth(c.args);
    ASSERT_FALSE(HasFailure());
    // Result(i) below relies on this count. An option and its arguments make one result, so "-i 1
    // -d" counts as two: a setting and a files listing.
    ASSERT_EQ(fDocument["results"].size(), c.kinds.size());
    std::string text;
    for (size_t i = 0; i < c.kinds.size(); i++) {
        EXPECT_EQ(Result(i)["kind"], c.kinds[i]) << i;
        EXPECT_TRUE(Result(i)["ok"].get<bool>()) << i;
        text += ResultText(Result(i));
    }
    // Compared whole and not through Lines, so empty lines and column widths count too.
    EXPECT_EQ(Banner() + text, fTextRun.output);
    EXPECT_EQ(fDocument["messages"], json::array());
    // Cases that start with the device's path must describe the device; --dir on image files opens
    // none, and the member is null.
    if (c.args[0] == "disk.img") {
        EXPECT_EQ(fDocument["device"]["path"], "disk.img");
        EXPECT_EQ(fDocument["device"]["kind"], c.device);
        // A VHD file holds more than the bytes of its disk, so the sectors are counted from the
        // disk's bytes alone. A raw image of 4096 * 512 bytes has 4096 sectors. The std::string
        // makes this a comparison of text, not of pointers.
        const Bytes disk = c.device == std::string("VHD") ? VhdDiskBytes(before) : before;
        EXPECT_EQ(fDocument["device"]["sectors"], disk.size() / 512);
    } else {
        EXPECT_TRUE(fDocument["device"].is_null());
    }
    EXPECT_TRUE(BytesEqual(before, ReadFileBytes(fJson.File("disk.img"))));
}

// The LBA disk also serves for the slot listing of a disabled image space. The catalogue and the
// slot files need a set-up run, because the program's own write commands put their images on the
// big disk. The --dir case gets a disk.img as well, since the test reads that file before and
// after each run.
INSTANTIATE_TEST_SUITE_P(
    Json, JsonListing,
    ::testing::Values(
        ListingCase{"ChsTableAndSlots",
                    SmallDisk,
                    {},
                    {},
                    {"disk.img", "-l", "-L"},
                    {"partition_table", "image_slots"}},
        ListingCase{"LbaTable", LbaDisk, {}, {}, {"disk.img", "-l"}, {"partition_table"}},
        ListingCase{"TableOfAVhd",
                    [] { return MakeFixedVhd(SmallDisk()); },
                    {},
                    {},
                    {"disk.img", "-l", "-L"},
                    {"partition_table", "image_slots"},
                    "VHD"},
        ListingCase{"SlotsWithoutImageSpace", LbaDisk, {}, {}, {"disk.img", "-L"}, {"image_slots"}},
        ListingCase{"OddNames",
                    OddNamesDisk,
                    {},
                    {},
                    {"disk.img", "-l", "-L"},
                    {"partition_table", "image_slots"}},
        ListingCase{"CatalogueAndCategories",
                    BigDisk,
                    {{"a.atr", SmallAtr(5)}, {"Bee.atr", MakeAtr(eDD, 6)}},
                    {"disk.img", "-II", "-Ic", "3", "-w", "a.atr", "-Ib", "Bee.atr"},
                    {"disk.img", "-IL", "-IC", "-L"},
                    {"catalogue", "categories", "image_slots"}},
        ListingCase{"FilesOfASlot",
                    BigDisk,
                    {{"dos.atr", DosAtr()}, {"sparta.atr", SpartaAtr()}},
                    {"disk.img", "-i", "1", "-w", "dos.atr", "sparta.atr"},
                    {"disk.img", "-i", "1", "-d", "-i", "2", "-d", "-p", "1", "-d"},
                    {"setting", "files", "setting", "files", "setting", "files"}},
        ListingCase{"FilesOfImageFiles",
                    SmallDisk,
                    {{"dos.atr", DosAtr()}, {"sparta.atr", SpartaAtr()}},
                    {},
                    {"--dir", "dos.atr", "sparta.atr"},
                    {"files", "files"}}),
    [](const ::testing::TestParamInfo<ListingCase>& param) {
        // googletest makes this label a part of the test's name, so labels may hold only letters
        // and digits and must differ within their suite.
        return std::string(param.param.label);
    });

// Names keep their bytes where the text shows other characters: inverse video and a
// character a name does not keep.
TEST_F(JsonRun, NamesWithOtherBytesCarryThemInHex) {
    Write("disk.img", OddNamesDisk());
    Dos2Builder b(Dos2Builder::eDos2, 128, 720);
    b.AddFile("README.TXT", Pattern(300, 1));
    // In a DOS 2 directory entry the name starts at byte 5, so byte 5 is the 'R' (0x52, or 0xD2
    // with the top bit) and byte 9 is the 'M'.
    b.Entry(Dos2Builder::kRoot, 0)[5] |= 0x80; // inverse 'R'
    b.Entry(Dos2Builder::kRoot, 0)[9] = 0x1B;  // ESC for the 'M': '_' in the name
    Write("dos.atr", b.Disk().ToAtr());
    RunBoth({"disk.img", "-l", "-L"});
    const json& partition = Result(0)["partition_table"]["entries"][0];
    EXPECT_EQ(partition["name"], "GAMES");
    EXPECT_EQ(partition["name_hex"], "47414dc553");
    EXPECT_FALSE(Result(0)["partition_table"]["entries"][1].contains("name_hex"));
    const json& slots = Result(1)["image_slots"]["entries"];
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0]["name"], "SOT3/");
    // Six bytes make five characters: 40 has no place in the name, and the inverse b3 and 8f show
    // as a plain S and slash. 2f, 34 and 13 are O, T and 3.
    EXPECT_EQ(slots[0]["name_hex"], "b3402f34138f");
    EXPECT_EQ(slots[1]["name"], "plain");
    EXPECT_FALSE(slots[1].contains("name_hex"));

    // This replaces fDocument, so partition and slots above must not be used from here on.
    RunBoth({"--dir", "dos.atr"});
    const json& file = Result(0)["files"]["entries"][0];
    EXPECT_EQ(file["path"], "READ_E.TXT");
    // The eleven bytes of the name and extension as the directory holds them: no dot, and the two
    // blanks (20 20) that pad README to eight. d2 is the inverse R and 1b the ESC.
    EXPECT_EQ(file["name_hex"], "d24541441b452020545854");
}

// What a change record says, in short: "action source -> target name sectors ok".
std::string Change(const json& c) {
    // Members that a record lacks are left out of the text: a write gives "write x.atr ->
    // partition 1 8 ok", while a lock has no source and gives "lock -> n.atr A.TXT 1 ok".
    std::string text = c["action"].get<std::string>();
    if (c.contains("source")) {
        text += " " + c["source"].get<std::string>();
    }
    text += " -> " + c["target"].get<std::string>();
    if (c.contains("name")) {
        text += " " + c["name"].get<std::string>();
    }
    if (c.contains("sectors")) {
        text += " " + std::to_string(c["sectors"].get<int>());
    }
    return text + (c["ok"].get<bool>() ? " ok" : " failed");
}

// Takes the records in a fixed order: result by result, then those the document holds outside its
// results. value() supplies an empty array where the member is missing, so a result without
// changes adds nothing.
std::vector<std::string> Changes(const json& document) {
    std::vector<std::string> changes;
    for (const json& result : document["results"]) {
        for (const json& c : result.value("changes", json::array())) {
            changes.push_back(Change(c));
        }
    }
    for (const json& c : document.value("changes", json::array())) {
        changes.push_back(Change(c));
    }
    return changes;
}

struct ChangeCase {
    const char* label;
    std::function<Bytes()> disk;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> args;
    std::vector<std::string> changes; // as Change() gives them
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.label;
}

class JsonChange : public JsonRun, public ::testing::WithParamInterface<ChangeCase> {};

// Every command that changes the disk or writes files: the same disk and files as the text
// run, the text run's lines (without the percentages) as the messages, and a record of each
// change.
TEST_P(JsonChange, DoesWhatTheTextRunDoesAndRecordsIt) {
    const ChangeCase& c = GetParam();
    Write("disk.img", c.disk());
    for (const auto& file : c.files) {
        Write(file.first, file.second);
    }
    RunBoth(c.args);
    ASSERT_FALSE(HasFailure());
    // The banner is checked by itself and then cut off, because the document has no line for it.
    EXPECT_EQ(Banner(), fTextRun.output.substr(0, Banner().size()));
    std::vector<std::string> textLines = Lines(fTextRun.output.substr(Banner().size()));
    // Percentages and empty lines are gone from the text run's side, so the remaining lines must
    // agree one by one, listings included.
    EXPECT_EQ(MessageLines(fDocument), textLines);
    EXPECT_EQ(Changes(fDocument), c.changes);
    ExpectSameFiles();
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonChange,
    ::testing::Values(
        ChangeCase{
            "WriteAndBackupPartitions",
            SmallDisk,
            {{"x.atr", SmallAtr(8)}},
            {"disk.img", "-p", "1", "-w", "x.atr", "-b", "-p", "2", "y.atr", "-p", "1", "-B"},
            {"write x.atr -> partition 1 8 ok", "backup partition 2 -> y.atr 16 ok",
             "backup partition 1 -> partition1.atr 8 ok",
             "backup partition 2 -> partition2.atr 16 ok"}},
        ChangeCase{"WriteAndBackupSlots",
                   BigDisk,
                   {{"Game.atr", SmallAtr(5)}},
                   {"disk.img", "-i", "2", "-w", "Game.atr", "-b", "-i", "1", "-B", "-L"},
                   {"write Game.atr -> image 2 720 ok", "backup image 2 -> Game.atr 720 ok"}},
        ChangeCase{"ClearSlotsAndRewriteTable",
                   SmallDisk,
                   {},
                   {"disk.img", "-e", "3-4", "-W"},
                   {"clear image info -> slot 3 ok", "clear image info -> slot 4 ok",
                    "write partition table -> partition table ok"}},
        ChangeCase{"CatalogueOfAnImageManagerRun",
                   BigDisk,
                   {{"a.atr", SmallAtr(5)}, {"b.atr", SmallAtr(7)}},
                   {"disk.img", "-II", "-w", "b.atr", "a.atr", "-Isn"},
                   {"create empty catalogue -> catalogue ok", "write b.atr -> image 1 720 ok",
                    "write a.atr -> image 2 720 ok", "sort catalogue -> catalogue ok",
                    "store catalogue -> catalogue ok"}},
        ChangeCase{
            "ExtractAFileSystem",
            SmallDisk,
            {{"dos.atr", DosAtr()}},
            {"--extract", "dos.atr", "out"},
            {"extract README.TXT -> out/README.TXT ok", "extract GAME.COM -> out/GAME.COM ok"}},
        ChangeCase{"CreateTheDefaultTable",
                   [] { return Bytes(4096 * 512, 0); },
                   {},
                   {"--create-partition-table", "disk.img", "-L"},
                   {"create partition table -> partition table ok"}},
        ChangeCase{"FileSystemOfANewAtrFile",
                   SmallDisk,
                   {{"a.txt", Bytes(300, 'a')}, {"b.txt", Bytes(20, 'b')}},
                   {"--create-atr", "n.atr", "SD", "720", "--format", "dos2", "--add", "a.txt",
                    "b.txt", "--lock", "A.TXT", "--unlock", "A.TXT", "--rename", "B.TXT", "C.TXT",
                    "--delete", "C.TXT", "-d"},
                   {"create ATR file -> n.atr 720 ok", "format -> n.atr ok",
                    "add a.txt -> n.atr A.TXT 5 ok", "add b.txt -> n.atr B.TXT 3 ok",
                    "lock -> n.atr A.TXT 1 ok", "unlock -> n.atr A.TXT 1 ok",
                    "rename -> n.atr B.TXT 1 ok", "delete -> n.atr C.TXT 2 ok"}},
        ChangeCase{"DryRun",
                   SmallDisk,
                   {{"x.atr", SmallAtr(8)}},
                   {"--dry-run", "disk.img", "-p", "1", "-w", "x.atr", "-b", "y.atr"},
                   {"write x.atr -> partition 1 8 ok", "backup partition 2 -> y.atr 16 ok"}}),
    [](const ::testing::TestParamInfo<ChangeCase>& param) {
        return std::string(param.param.label);
    });

// One failing run. inResult tells where the error must stand: true when a text failed, so that its
// result carries the error as well; false when the failure belongs to no text and only the
// document has it.
struct FailureCase {
    const char* label;
    std::vector<std::string> args;
    std::string error; // the last line of the document's error
    bool inResult;     // the failure is a text's
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class JsonFailure : public JsonRun, public ::testing::WithParamInterface<FailureCase> {};

// A run that fails prints a whole document: its error is the lines the text run prints for
// the failure, on the failing result where a text failed, and the status is the text run's.
TEST_P(JsonFailure, PrintsACompleteDocumentWithTheTextRunsMessage) {
    const FailureCase& c = GetParam();
    Write("disk.img", SmallDisk());
    // Partition 1 of the small disk has another density than this file, which is what
    // DensityOfTheFile needs.
    Write("dd.atr", MakeAtr(eDD, 4));
    RunBoth(c.args);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(fTextRun.status, 1);
    ASSERT_TRUE(fDocument["error"].is_string());
    const std::string error = fDocument["error"];
    // For an error of one line rfind gives npos, and npos + 1 is 0, so the whole text is compared.
    EXPECT_EQ(error.substr(error.rfind('\n') + 1), c.error);
    const std::vector<std::string> errorLines = Lines(error + "\n");
    const std::vector<std::string> textLines = Lines(fTextRun.output);
    // Needed for the step back from the end below: with fewer lines than the error has, the
    // iterator would run off the front.
    ASSERT_GE(textLines.size(), errorLines.size());
    EXPECT_EQ(std::vector<std::string>(textLines.end() - long(errorLines.size()), textLines.end()),
              errorLines);
    if (c.inResult) {
        // The failing result is the last one, as the texts after it get none: the second -l of
        // IllegalPartition leaves no result.
        const json& last = fDocument["results"].back();
        EXPECT_FALSE(last["ok"].get<bool>());
        // A missing error becomes null here and fails the comparison instead of throwing.
        EXPECT_EQ(last.value("error", json()), error);
    } else {
        // The whole document may hold no other lines than those of the failure.
        EXPECT_EQ(MessageLines(fDocument), errorLines);
    }
    // In these cases the failure must come before anything is written to the device, so the image
    // is still as SmallDisk builds it.
    EXPECT_TRUE(BytesEqual(SmallDisk(), ReadFileBytes(fJson.File("disk.img"))));
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonFailure,
    ::testing::Values(
        FailureCase{"DeviceMissing", {"nothere.img", "-l"}, "error opening nothere.img", false},
        FailureCase{"IllegalPartition",
                    {"disk.img", "-l", "-p", "99", "-l"},
                    "illegal partition number 99",
                    true},
        FailureCase{"DensityOfTheFile",
                    {"disk.img", "-p", "1", "-w", "dd.atr"},
                    "writing dd.atr to partition 1: ATR file density doesn't match partition "
                    "density",
                    true},
        FailureCase{"LeadingTextOutOfPlace",
                    {"disk.img", "--dry-run"},
                    "--dry-run must come before the device",
                    false},
        FailureCase{"NoModeForTheFile",
                    {"disk.img", "x.atr"},
                    "you must specify either image or partition mode",
                    true},
        FailureCase{
            "MissingImageFile", {"--dir", "dd.atr", "none.atr"}, "cannot open none.atr", true}),
    [](const ::testing::TestParamInfo<FailureCase>& param) {
        return std::string(param.param.label);
    });

// A missing argument prints the usage text: in the document it is the failing text's.
TEST_F(JsonRun, UsageTextIsTheFailingTextsMessage) {
    Write("disk.img", SmallDisk());
    RunBoth({"disk.img", "-p"});
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(fDocument["error"], fDocument["results"].back()["error"]);
    // Builds the usage text the way the document holds it: no CR, no empty lines, a newline
    // between two lines and none at the end.
    std::string usage;
    for (const std::string& line : Lines(UsageText())) {
        usage += (usage.empty() ? "" : "\n") + line;
    }
    EXPECT_EQ(fDocument["error"], usage);
}

// --quiet: the text run's lines without the percentages, the rest as it was.
TEST_F(JsonRun, QuietLeavesOutOnlyThePercentages) {
    Write("disk.img", BigDisk());
    Write("a.atr", SmallAtr(5));
    Write("b.atr", SmallAtr(9));
    const std::vector<std::string> args = {"disk.img", "-II", "-w", "b.atr", "a.atr",
                                           "-Isn",     "-i",  "1",  "-b",    "c.atr"};
    const CliResult text = RunCli(args, fText.Path());
    std::vector<std::string> quietArgs = {"--quiet"};
    quietArgs.insert(quietArgs.end(), args.begin(), args.end());
    // No document is made in this test; the second directory only gives the quiet run the same
    // files to start from.
    const CliResult quiet = RunCli(quietArgs, fJson.Path());
    EXPECT_EQ(quiet.status, text.status);
    // The same pattern as in Lines, but used on the output as a whole, so that a lost empty line
    // or a changed blank would show.
    static const std::regex progress("[ 0-9]{3}%(\x08{4}[ 0-9]{3}%)*");
    // Makes sure that the text run printed percentages at all; without them the comparison below
    // would prove nothing about --quiet.
    EXPECT_NE(text.output, std::regex_replace(text.output, progress, ""));
    EXPECT_EQ(quiet.output, std::regex_replace(text.output, progress, ""));
    ExpectSameFiles();
}

// The schema check finds what breaks the schema, so that a document that passes it follows
// the schema.
TEST_F(JsonRun, SchemaCheckFindsBrokenDocuments) {
    Write("disk.img", SmallDisk());
    // The breakages below find the results by their place: 0 is the -L listing and 1 is the -p
    // setting.
    RunBoth({"disk.img", "-L", "-p", "1"});
    ASSERT_FALSE(HasFailure());
    // Each function breaks one thing: a missing member, an unknown kind, a wrong type, a member
    // that does not belong there, a character that is no hex digit, an empty list of texts, an
    // unknown kind of device and another schema number.
    const std::vector<std::function<void(json&)>> breakages = {
        [](json& d) { d.erase("exit_status"); },
        [](json& d) { d["results"][0]["kind"] = "listing"; },
        [](json& d) { d["results"][1]["ok"] = "yes"; },
        [](json& d) { d["results"][0]["image_slots"]["entries"][0]["colour"] = 1; },
        [](json& d) { d["results"][0]["image_slots"]["entries"][0]["name_hex"] = "4G"; },
        [](json& d) { d["results"][1]["texts"] = json::array(); },
        [](json& d) { d["device"]["kind"] = "tape"; },
        [](json& d) { d["schema"] = 2; },
    };
    // The unbroken document must have no violations, or those found below could come from
    // something other than the breakage.
    EXPECT_EQ(SchemaViolations(fDocument), std::vector<std::string>());
    for (size_t i = 0; i < breakages.size(); i++) {
        // A fresh copy each time, so that the breakages do not add up and hide one that is not
        // found.
        json broken = fDocument;
        breakages[i](broken);
        EXPECT_FALSE(SchemaViolations(broken).empty()) << i;
    }
}

// --undo: the run taken back is one change, its lines those of the text run.
TEST_F(JsonRun, UndoIsAChangeOfTheDevice) {
    Write("disk.img", SmallDisk());
    Write("x.atr", SmallAtr(8));
    // Each directory gets its own run.undo from this run, and the next run takes the write back in
    // both. The document of that run replaces this one, so the checks at the end see the undo
    // alone.
    RunBoth({"--undo-file", "run.undo", "disk.img", "-p", "1", "-w", "x.atr"});
    ASSERT_FALSE(HasFailure());
    RunBoth({"--undo", "run.undo", "disk.img"});
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(fTextRun.status, 0);
    EXPECT_EQ(Changes(fDocument), std::vector<std::string>{"undo run.undo -> disk.img ok"});
    EXPECT_EQ(MessageLines(fDocument), Lines(fTextRun.output.substr(Banner().size())));
    // The image must be back to its bytes from before the write; a run that only reports success
    // is not enough.
    EXPECT_TRUE(BytesEqual(SmallDisk(), ReadFileBytes(fJson.File("disk.img"))));
}

struct FileRecordCase {
    const char* label;
    std::vector<std::string> args; // after --create-atr n.atr DD 720 --format mydos
    bool ok;
};

void PrintTo(const FileRecordCase& c, std::ostream* os) {
    *os << c.label;
}

class JsonFileRecords : public JsonRun, public ::testing::WithParamInterface<FileRecordCase> {};

// The file-system texts record one change per file, in the order of the text run's lines:
// each line that ends in ": OK" is a record of the Atari file it names (and the host file
// of --add), with the sectors it changed; a text refused before its first write records
// none.
TEST_P(JsonFileRecords, OnePerFileLineOfTheTextRun) {
    const FileRecordCase& c = GetParam();
    Write("a.txt", Bytes(300, 'a'));
    Write("b.txt", Bytes(20, 'b'));
    // Each case starts from a new formatted disk in n.atr, so this test needs no disk.img.
    std::vector<std::string> args = {"--create-atr", "n.atr", "DD", "720", "--format", "mydos"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunBoth(args);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(fTextRun.status, c.ok ? 0 : 1);
    EXPECT_EQ(MessageLines(fDocument), Lines(fTextRun.output.substr(Banner().size())));
    // Results with other actions, such as creating and formatting the ATR file, are passed over:
    // their records have no Atari file name to check.
    static const std::set<std::string> fileActions = {"add",    "delete",         "lock",
                                                      "unlock", "make directory", "rename"};
    size_t records = 0;
    for (const json& result : fDocument["results"]) {
        const json changes = result.value("changes", json::array());
        if (changes.empty() || !fileActions.count(changes[0]["action"].get<std::string>())) {
            continue;
        }
        std::vector<std::string> written;
        for (const json& line : result["messages"]) {
            const std::string text = line.get<std::string>();
            // The size test comes first because size() - 4 would wrap round for a shorter line and
            // compare would throw. It also leaves out a line that is nothing but the ending.
            if (text.size() > 4 && text.compare(text.size() - 4, 4, ": OK") == 0) {
                written.push_back(text);
            }
        }
        // The loop below pairs record i with line i, so the counts have to agree first.
        ASSERT_EQ(changes.size(), written.size()) << result;
        records += changes.size();
        for (size_t i = 0; i < changes.size(); i++) {
            const json& change = changes[i];
            SCOPED_TRACE(written[i]);
            EXPECT_TRUE(change["ok"].get<bool>());
            EXPECT_EQ(change["target"], "n.atr");
            EXPECT_GT(change["sectors"].get<int>(), 0);
            const std::string name = change["name"].get<std::string>();
            EXPECT_NE(written[i].find(" " + name), std::string::npos);
            if (change["action"] == "add") {
                // rfind from position 0 can match only at the start, so this asks whether the line
                // begins with, for instance, "adding a.txt as A.TXT: ".
                EXPECT_EQ(written[i].rfind("adding " + change["file"].get<std::string>() + " as " +
                                               name + ": ",
                                           0),
                          0u);
                EXPECT_EQ(change["source"], change["file"]);
            } else {
                EXPECT_FALSE(change.contains("file"));
            }
            // A rename records the new name too, in the same directory.
            const size_t as = written[i].rfind(" as ");
            if (change["action"] == "rename") {
                ASSERT_NE(as, std::string::npos);
                // Cuts the new name out between " as " and ": OK", four characters each. For a
                // line that ends in " as C.TXT: OK" the part from as is 13 long, and 13 - 8 leaves
                // the 5 of C.TXT.
                const std::string leaf = written[i].substr(as + 4, written[i].size() - as - 8);
                // The line gives only the last part of the new name, while the record has the
                // directory too: GAMES/B.TXT and C.TXT make GAMES/C.TXT. Without a slash rfind
                // gives npos, npos + 1 is 0 and the prefix is empty.
                EXPECT_EQ(change["new_name"], name.substr(0, name.rfind('/') + 1) + leaf);
            } else {
                EXPECT_FALSE(change.contains("new_name"));
            }
        }
    }
    // Without this the test would also pass if the loop had passed over all the results.
    EXPECT_GT(records, 0u);
    for (const json& result : fDocument["results"]) {
        // A refused command must have recorded nothing, not even for files named before the bad
        // one: "--add b.txt a.txt a.txt" has no record for b.txt.
        if (!result["ok"].get<bool>()) {
            EXPECT_EQ(result.value("changes", json::array()), json::array()) << result;
        }
    }
    ExpectSameFiles();
}

// The failing cases begin with an --add that succeeds, so that they too have a record to check.
// The command after it is the one that is refused.
INSTANTIATE_TEST_SUITE_P(
    Json, JsonFileRecords,
    ::testing::Values(FileRecordCase{"EveryCommandInADirectory",
                                     {"--mkdir", "GAMES", "--cd", "GAMES", "--add", "a.txt",
                                      "b.txt", "--lock", "A.TXT", "B.TXT", "--unlock", "B.TXT",
                                      "--rename", "B.TXT", "C.TXT", "--delete", "C.TXT"},
                                     true},
                      // The name a file has already: a line without a record.
                      FileRecordCase{"RenameToTheNameItHas",
                                     {"--add", "a.txt", "--rename", "A.TXT", "a.txt", "--rename",
                                      "A.TXT", "B.TXT"},
                                     true},
                      FileRecordCase{"AddRefusedBeforeItsFirstWrite",
                                     {"--add", "a.txt", "--add", "b.txt", "a.txt", "a.txt"},
                                     false},
                      FileRecordCase{"DeleteOfAMissingFile",
                                     {"--add", "a.txt", "--delete", "A.TXT", "NOPE"},
                                     false}),
    [](const ::testing::TestParamInfo<FileRecordCase>& param) {
        return std::string(param.param.label);
    });

// The summary at the end of a dry run, as the text run prints it, from the document's
// dry_run.
std::vector<std::string> DryRunText(const json& dryRun) {
    std::vector<std::string> lines = {"dry run: nothing was written"};
    const json& sectors = dryRun["sectors"];
    // An empty list changes the heading itself and adds no lines; the files below follow the same
    // rule.
    lines.push_back(sectors.empty() ? "sectors the run would change: none"
                                    : "sectors the run would change:");
    for (const json& range : sectors) {
        // last belongs to the range. A first of 5 and a last of 9 print as "  5-9", and a single
        // sector 5 as "  5"; the name, where there is one, follows after a colon.
        const unsigned first = range["first"].get<unsigned>();
        const unsigned last = range["last"].get<unsigned>();
        std::string line = "  " + std::to_string(first);
        if (last != first) {
            line += "-" + std::to_string(last);
        }
        if (range.contains("what")) {
            line += ": " + range["what"].get<std::string>();
        }
        lines.push_back(line);
    }
    const json& files = dryRun["files"];
    lines.push_back(files.empty() ? "files the run would write: none"
                                  : "files the run would write:");
    for (const json& file : files) {
        lines.push_back("  " + file.get<std::string>());
    }
    return lines;
}

struct DryRunCase {
    const char* label;
    std::function<Bytes()> disk;
    std::vector<std::string> args;
    size_t ranges; // how many ranges of sectors it would change
    bool named;    // whether they are named (a partition table or an Atari image)
};

void PrintTo(const DryRunCase& c, std::ostream* os) {
    *os << c.label;
}

class JsonDryRun : public JsonRun, public ::testing::WithParamInterface<DryRunCase> {};

// --dry-run: the document's dry_run tells what the summary of the text run tells, and the
// summary's lines stay the last of the document's messages.
TEST_P(JsonDryRun, HoldsTheTextRunsSummary) {
    const DryRunCase& c = GetParam();
    Write("disk.img", c.disk());
    Write("x.atr", SmallAtr(8));
    RunBoth(c.args);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(fDocument.contains("dry_run")) << fJsonRun.output;
    const std::vector<std::string> textLines = Lines(fTextRun.output);
    // The summary runs from this line to the end of the output. What the run printed before it is
    // left out of the comparison.
    const auto start =
        std::find(textLines.begin(), textLines.end(), "dry run: nothing was written");
    ASSERT_NE(start, textLines.end()) << fTextRun.output;
    const std::vector<std::string> summary(start, textLines.end());
    EXPECT_EQ(DryRunText(fDocument["dry_run"]), summary);
    const std::vector<std::string> messages = MessageLines(fDocument);
    ASSERT_GE(messages.size(), summary.size());
    // The document tells the summary twice, as data in dry_run and as text in its messages, and
    // both must agree with the text run.
    EXPECT_EQ(std::vector<std::string>(messages.end() - long(summary.size()), messages.end()),
              summary);
    const json& sectors = fDocument["dry_run"]["sectors"];
    EXPECT_EQ(sectors.size(), c.ranges);
    // Without ranges this loop checks nothing, so the value of named does not matter in
    // NothingChanged.
    for (const json& range : sectors) {
        EXPECT_EQ(range.contains("what"), c.named) << range;
    }
    ExpectSameFiles();
}

// PartitionsAndFiles would change two ranges, the sectors of partition 1 and the info of slot 3;
// the backup only reads the disk, and y.atr belongs to the files. In AtariImageAsTheDevice
// disk.img is itself an ATR file.
INSTANTIATE_TEST_SUITE_P(
    Json, JsonDryRun,
    ::testing::Values(DryRunCase{"PartitionsAndFiles",
                                 SmallDisk,
                                 {"--dry-run", "disk.img", "-p", "1", "-w", "x.atr", "-b", "-p",
                                  "2", "y.atr", "-e", "3"},
                                 2,
                                 true},
                      DryRunCase{
                          "NothingChanged", SmallDisk, {"--dry-run", "disk.img", "-L"}, 0, true},
                      DryRunCase{"AtariImageAsTheDevice",
                                 [] { return SmallAtr(720); },
                                 {"--dry-run", "disk.img", "--format", "dos2"},
                                 2,
                                 true}),
    [](const ::testing::TestParamInfo<DryRunCase>& param) {
        return std::string(param.param.label);
    });

// The document of a run, whole: the same on every system the program is built for.
TEST_F(JsonRun, DocumentOfARunIsTheSameEverywhere) {
    Write("disk.img", SmallDisk());
    RunBoth({"disk.img", "-L", "-p", "1", "-b", "x.atr", "-p", "99"});
    ASSERT_FALSE(HasFailure());
    // The version comes from the program, so that a new one does not break the test: it is the
    // text after the last blank, up to the line end.
    std::string version = RunCli({"--version"}, fJson.Path()).output;
    version = version.substr(version.rfind(' ') + 1);
    version = version.substr(0, version.find_first_of("\r\n"));
    // Compared as text and not as parsed json, because nlohmann::json sorts the members by key and
    // would hide a change in their order. The run has a listing, settings, a backup and a failure,
    // so one document shows them all.
    const std::string expected =
        R"({"schema":1,"program":"vuverorov","version":")" + version +
        R"(","device":{"path":"disk.img","kind":"raw image","sectors":2096},"results":[)"
        R"({"texts":["-L"],"kind":"image_slots","ok":true,"messages":[],"image_slots":{"enabled":)"
        R"(true,"slots":6,"entries":[{"slot":3,"readable":true,"density":"SD","name":"SLOT3",)"
        R"("catalogue":false},{"slot":4,"readable":true,"density":"SD","name":"SLOT4",)"
        R"("catalogue":false},{"slot":5,"readable":true,"density":"SD","name":"SLOT5",)"
        R"("catalogue":false}]}},{"texts":["-p","1"],"kind":"setting","ok":true,"messages":[]},)"
        R"({"texts":["-b"],"kind":"setting","ok":true,"messages":[]},{"texts":["x.atr"],"kind":)"
        R"("changes","ok":true,"messages":["writing partition 1 to x.atr:  OK"],"changes":[{)"
        R"("action":"backup","source":"partition 1","target":"x.atr","file":"x.atr","sectors":8,)"
        R"("ok":true}]},{"texts":["-p","99"],"kind":"setting","ok":false,"messages":["illegal )"
        R"(partition number 99"],"error":"illegal partition number 99"}],"messages":[],"error":)"
        R"("illegal partition number 99","exit_status":1})";
    std::string output = fJsonRun.output;
    // The line end may be LF or CR LF, depending on the system; the rest must match byte for byte.
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    EXPECT_EQ(output, expected);
}

} // namespace
