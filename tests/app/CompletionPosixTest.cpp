// The bash and zsh completions run on command lines over a small disk: what they offer at
// each place, the partition and slot numbers read from the disk, and that reading them
// leaves the disk as it was.

#include "app/CliDisks.h"
#include "app/LeadingTexts.h"
#include "support/Bytes.h"
#include "support/Cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace clidisks;

namespace {

const std::string kSourceDir = VUV_SOURCE_DIR;

struct CompletionCase {
    std::vector<std::string> words; // after the program; the last one is being completed
    std::string bash;               // the offers, sorted, block devices left out
    std::string zsh;                // the completion calls made (stand-ins print them)
};

const std::string kFirst = "--create-atr --create-partition-table --dir --dry-run --extract "
                           "--help --json --list --port --quiet --serve --undo --undo-file "
                           "--version -V -h";
const std::string kLead =
    "--create-atr --create-partition-table --dry-run --port --serve --undo --undo-file";
const std::string kDeviceOptions =
    "--add --cd --check --delete --format --lock --mkdir --rename --replace --text --unlock "
    "-B -I -IB -IC -II -IL -Ib -Ic -Ii -IsC -IsN -Isc -Isn -Iss -L -V -W -b -d -e -f -i -l -m "
    "-ma -mc -mv -p -s -w -x";
const std::string kImages = "Game2.XFD game.atr sub";
const std::string kZshImages = "_files -g *.(#i)(atr|xfd|dcm)(-.)";
const std::string kZshDevice =
    "compadd -- DISKS | _files -g *.(#i)(img|ima|raw|bin|dsk|hdf|vhd)(-.)";
const std::string kSmallSlots = "slot number: 1:empty,2:empty,3:SD SLOT3,4:SD SLOT4,5:SD "
                                "SLOT5,6:empty";
const std::string kSmallPartitions = "partition number: 1:yes D1: 1 2 SD 8 GAMES,2:yes D2: 2 4 DD "
                                     "16 WORK";

// zsh is given every name and picks those that fit what is typed.
const std::string kZshDeviceOptions =
    "compadd -- -l -L -i -p -b -B -w -s -f -e -I -Ib -IB -Ic -IC -Ii -II -IL -Isc -IsC -Isn -IsN "
    "-Iss -ma -mv -m -mc -W -d -x --cd --add --replace --text --delete --mkdir --rename --lock "
    "--unlock --format --check -V";

std::vector<CompletionCase> Cases() {
    const std::string zshNames = "compadd -- ";
    return {
        // The device, or an option that comes before it.
        {{""}, "disk.img lba.img sub", kZshDevice},
        {{"-"},
         kFirst,
         zshNames + "--json --quiet --list -h --help --version --dir --extract --dry-run "
                    "--undo-file -V --undo --port --serve --create-partition-table "
                    "--create-atr"},
        {{"--dry-run", "--"},
         kLead,
         zshNames + "--dry-run --undo-file -V --undo --port --serve "
                    "--create-partition-table --create-atr"},
        {{"--dry-run", "--undo-file", "run.undo", ""}, "disk.img lba.img sub", kZshDevice},
        {{"--create-partition-table", "-"}, "--force", zshNames + "--force"},
        {{"--create-partition-table", "--force", ""}, "disk.img lba.img sub", kZshDevice},
        {{"--version", ""}, "", ""},
        {{"--dir", "game.atr", ""}, kImages, kZshImages},
        {{"--extract", "game.atr", ""}, "sub", "_files -/"},
        {{"@"}, "@Game2.XFD @disk.img @game.atr @lba.img @notes.txt @sub", "_files "},
        // After the device.
        {{"disk.img", "-"}, kDeviceOptions, kZshDeviceOptions},
        {{"disk.img", "-Is"}, "-IsC -IsN -Isc -Isn -Iss", kZshDeviceOptions},
        {{"disk.img", "-p", "1", "-w", ""}, kImages, kZshImages},
        {{"disk.img", "-IsN", "-x", ""}, "sub", "_files -/"},
        {{"disk.img", "-m", "3", ""},
         "Game2.XFD disk.img game.atr lba.img notes.txt sub",
         "_files "},
        {{"disk.img", "-m", "3", "video", "audio", ""}, kImages, kZshImages},
        // Lists of names end at the next option.
        {{"disk.img", "--add", "a", "b", ""},
         "Game2.XFD disk.img game.atr lba.img notes.txt sub",
         "_files "},
        {{"disk.img", "--add", "a", "-"}, kDeviceOptions, kZshDeviceOptions},
        {{"disk.img", "--add", "a", "-l", ""}, kImages, kZshImages},
        // A new ATR file in the place of the device.
        {{"--create-atr", ""}, "Game2.XFD disk.img game.atr lba.img notes.txt sub", "_files "},
        {{"--create-atr", "new.atr", "SD", "720", "-"}, kDeviceOptions, kZshDeviceOptions},
        // --force right after the kind of --format, and only there.
        {{"disk.img", "--format", "sparta", "--f"},
         "--force --format",
         kZshDeviceOptions + " --force"},
        {{"disk.img", "--format", "sparta", "-d", "--f"}, "--format", kZshDeviceOptions},
        {{"disk.img", "-s", ""}, "", "_message number"},
        {{"disk.img", "-Ic", "1"},
         "1 10 11 12 13 14 15 16 17 18 19",
         "compadd -- 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"},
        // Numbers from the disk.
        {{"disk.img", "-p", ""}, "1 2", "_describe " + kSmallPartitions},
        {{"disk.img", "-i", ""}, "1 2 3 4 5 6", "_describe " + kSmallSlots},
        {{"disk.img", "-e", "4-"}, "4-4 4-5 4-6", "_describe " + kSmallSlots},
        {{"'disk.img'", "-b", "x.atr", "-i", ""}, "1 2 3 4 5 6", "_describe " + kSmallSlots},
        {{"--undo", "run.undo", "disk.img", "-p", ""}, "1 2", "_describe " + kSmallPartitions},
        {{"-V", "--dry-run", "disk.img", "-p", ""}, "1 2", "_describe " + kSmallPartitions},
        {{"lba.img", "-p", ""},
         "1 2",
         "_describe partition number: 1:A W D3: 2 qd 721,2:A W D4: 1444 QD 721"},
        {{"lba.img", "-i", ""}, "", "_describe slot number: "},
        {{"missing.img", "-p", ""}, "", "_describe partition number: "},
        {{"sub", "-i", ""}, "", "_describe slot number: "},
    };
}

// A word as a single-quoted shell word.
std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs the script with the shell in directory dir; its output, one line per case.
std::vector<std::string> RunScript(const std::string& shell, const std::string& script,
                                   const std::string& dir) {
    const std::string file = dir + "/../complete.sh";
    WriteFileBytes(file, Bytes(script.begin(), script.end()));
    const std::string command = "cd " + Quoted(dir) + " && " + shell + " " + Quoted(file);
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t n;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    if (pipe) {
        pclose(pipe);
    }
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string CaseWords(const CompletionCase& c) {
    std::string words = Quoted(VUV_BINARY);
    for (const std::string& word : c.words) {
        words += " " + Quoted(word);
    }
    return words;
}

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        fWork = fDir.File("work");
        std::filesystem::create_directories(fWork + "/sub");
        fDisk = SmallDisk();
        WriteFileBytes(fWork + "/disk.img", fDisk);
        fLba = Bytes(4096 * 512, 0);
        WriteFileBytes(fWork + "/lba.img", fLba);
        const CliResult created = RunCli({"--create-partition-table", "lba.img"}, fWork);
        ASSERT_EQ(created.status, 0) << created.output;
        fLba = ReadFileBytes(fWork + "/lba.img");
        for (const char* name : {"game.atr", "Game2.XFD", "notes.txt"}) {
            WriteFileBytes(fWork + "/" + name, Bytes(384, 0));
        }
    }

    // Runs the cases with the shell, each one a call "c WORDS..." of a function that
    // the script defines.
    void Check(const std::string& shell, std::string script,
               std::string CompletionCase::*expected) {
        const std::vector<CompletionCase> cases = Cases();
        for (const CompletionCase& c : cases) {
            script += "c " + CaseWords(c) + "\n";
        }
        const std::vector<std::string> lines = RunScript(shell, script, fWork);
        ASSERT_EQ(lines.size(), cases.size());
        for (size_t i = 0; i < cases.size(); i++) {
            EXPECT_EQ(lines[i], cases[i].*expected)
                << shell << " completing " << CaseWords(cases[i]);
        }
        // The numbers were read in dry runs: both disks are as they were.
        EXPECT_TRUE(BytesEqual(fDisk, ReadFileBytes(fWork + "/disk.img")));
        EXPECT_TRUE(BytesEqual(fLba, ReadFileBytes(fWork + "/lba.img")));
    }

    TempDir fDir;
    std::string fWork;
    Bytes fDisk;
    Bytes fLba;
};

TEST_F(Completion, BashOffersWhatFitsEachPlace) {
    const std::string script = ". " + Quoted(kSourceDir + "/completion/vuverorov.bash") +
                               "\n"
                               "c() {\n"
                               "    COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=()\n"
                               "    _vuverorov\n"
                               "    local offers=$(printf '%s\\n' \"${COMPREPLY[@]}\" |\n"
                               "        grep -v '^/dev/' | LC_ALL=C sort)\n"
                               "    echo ${offers//$'\\n'/ }\n"
                               "}\n";
    Check("bash --norc", script, &CompletionCase::bash);
}

// zsh's completion builtins and functions stood in for by functions that print their
// arguments, the whole disks of the machine as DISKS.
TEST_F(Completion, ZshOffersWhatFitsEachPlace) {
    if (std::system("command -v zsh >/dev/null") != 0) {
        GTEST_SKIP() << "zsh is not installed";
    }
    const std::string script =
        "fpath=(" + Quoted(kSourceDir + "/completion") +
        " $fpath)\n"
        "autoload -Uz _vuverorov\n"
        "typeset -a calls\n"
        "compadd() { [[ $* == '-- /dev/'* || $* == '--' ]] && set -- -- DISKS; "
        "calls+=\"compadd $*\" }\n"
        "_files() { calls+=\"_files $*\" }\n"
        "_message() { calls+=\"_message $*\" }\n"
        "_describe() { calls+=\"_describe $3: ${(j:,:)${(P)${@[-1]}}}\" }\n"
        "compset() {\n"
        "    [[ $1 == -P && $PREFIX == ${~2}* ]] || return 1\n"
        "    PREFIX=${PREFIX##${~2}}\n"
        "}\n"
        "c() {\n"
        "    words=(\"$@\"); CURRENT=$#; PREFIX=$words[CURRENT]; calls=()\n"
        "    _vuverorov\n"
        "    print -r -- ${(j: | :)calls}\n"
        "}\n";
    Check("zsh -f", script, &CompletionCase::zsh);
}

// The option table of a completion file: "place arguments" for each name, an option of
// two places twice.
std::multimap<std::string, std::string> OptionTable(const std::string& file) {
    const Bytes bytes = ReadFileBytes(file);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    static const std::regex entry("    '([^|']+)\\|([a-z]+)\\|([^']*)'");
    std::multimap<std::string, std::string> table;
    std::smatch match;
    for (std::string line; std::getline(text, line);) {
        if (std::regex_match(line, match, entry)) {
            table.emplace(match[1], match[2].str() + " " + match[3].str());
        }
    }
    return table;
}

// The place of a leading text in the completion tables.
std::string TablePlace(LeadingPlace place) {
    switch (place) {
    case LeadingPlace::eBeforeAll:
        return "all";
    case LeadingPlace::eFirst:
        return "first";
    case LeadingPlace::eBeforeDevice:
    case LeadingPlace::eLastBeforeDevice:
    case LeadingPlace::eInPlaceOfDevice:
        break;
    }
    return "lead";
}

// The arguments of a table entry but one that takes all texts that follow ("image...").
size_t FixedArguments(const std::string& arguments) {
    std::istringstream words(arguments);
    size_t count = 0;
    for (std::string word; words >> word;) {
        count += word.size() < 3 || word.compare(word.size() - 3, 3, "...") != 0;
    }
    return count;
}

// Whether --help lists the option.
bool InHelp(const std::string& help, const std::string& name) {
    return std::regex_search(help, std::regex("\n  (-[-A-Za-z]+, )?" + name + "[ ,\n]"));
}

// The completions take the leading texts that --help lists where the program takes them:
// each one with its place and number of arguments, also after the device when it is an
// option there too, and no other text in a leading place.
TEST(CompletionTables, PlaceEveryLeadingTextAsTheProgramDoes) {
    const std::string help = RunCli({"--help"}).output;
    ASSERT_TRUE(InHelp(help, "--dry-run") && InHelp(help, "--help")) << help;
    for (const char* file : {"/completion/vuverorov.bash", "/completion/_vuverorov"}) {
        SCOPED_TRACE(file);
        const std::multimap<std::string, std::string> table = OptionTable(kSourceDir + file);
        ASSERT_FALSE(table.empty());
        size_t leading = 0;
        for (const auto& [name, entry] : table) {
            const std::string place = entry.substr(0, entry.find(' '));
            if (place == "all" || place == "first" || place == "lead") {
                leading++;
                EXPECT_NE(FindLeadingText(name.c_str()), nullptr)
                    << name << " is not a leading text of the program";
            }
        }
        size_t documented = 0;
        for (size_t i = 0; i < kNumberOfLeadingTexts; i++) {
            const LeadingText& text = kLeadingTexts[i];
            SCOPED_TRACE(text.fName);
            if (!InHelp(help, text.fName)) {
                continue;
            }
            documented++;
            bool found = false;
            bool afterTheDevice = false;
            const auto [first, last] = table.equal_range(text.fName);
            for (auto it = first; it != last; ++it) {
                const std::string& entry = it->second;
                const std::string place = entry.substr(0, entry.find(' '));
                const std::string arguments = entry.substr(entry.find(' ') + 1);
                if (place == "device") {
                    afterTheDevice = true;
                    continue;
                }
                found = true;
                EXPECT_EQ(place, TablePlace(text.fPlace));
                const bool endsWithDevice = text.fPlace == LeadingPlace::eLastBeforeDevice;
                EXPECT_EQ(FixedArguments(arguments), text.fArguments + (endsWithDevice ? 1 : 0))
                    << arguments;
                if (endsWithDevice) {
                    EXPECT_EQ(arguments.substr(arguments.rfind(' ') + 1), "device");
                }
                // A text in the place of the device names it by its first argument.
                if (text.fPlace == LeadingPlace::eInPlaceOfDevice) {
                    EXPECT_EQ(arguments.substr(0, arguments.find(' ')), "new");
                }
            }
            EXPECT_TRUE(found) << "no leading entry";
            EXPECT_EQ(afterTheDevice, text.fAlsoAnOption);
        }
        EXPECT_EQ(leading, documented);
    }
}

} // namespace
