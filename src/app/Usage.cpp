/*
 * Holds the fixed texts of the command line tool and prints them to standard output. The short
 * usage summary is one ready-made string, while the further options are a table that PrintHelp
 * lays out in two columns below that summary. Names that fit the option column share a line with
 * their text; longer ones get a line of their own. The functions keep no state and can be called
 * in any order.
 */
#include "app/Usage.h"

#include <cstdio>
#include <cstring>

namespace {

// Two complete lines, each with its own line end, because PrintBanner adds none.
const char kBanner[] =
    "Velzo Tool V0.45\n"
    "vuverorov: partitions and ATR images on Velzo IDE disks, free software under the GPL\n";

// Adjacent literals join into one string, so a row without its \n would run into the next. The
// rows are aligned by hand: after a short option the description starts 13 characters in, which is
// also where PrintHelp puts its texts. A change of kOptionColumn therefore needs the same change
// of spacing here.
const char kUsage[] = "\nusage: vuverorov --list | device options,files...\n"
                      "currently supported options are:\n"
                      "  --list     list all available harddrives\n"
                      "  -l         list partition table\n"
                      "  -L         list image slots\n"
                      "  -i number  select image slot <number>\n"
                      "  -p number  select partition <number>\n"
                      "Options for image/partition access:\n"
                      "  -b         backup image/partition to ATR file\n"
                      "             (this is the default)\n"
                      "  -B         backup all images/partitions to files\n"
                      "  -w         write ATR file to image/partition\n"
                      "  -s number  only write first <number> sectors of partition to file\n"
                      "             (default is 0/all sectors)\n"
                      "  -f         force writing of non standard image to image slot\n"
                      "  -e num[-num] clear image information of given slots\n"
                      "  @file      read parameters from file (one option/filename per line)\n"
                      "  file...    ATR file(s) to read/write\n"
                      "Velzo Image Manager options:\n"
                      "  -I         enable image manager support (implied by other -I opts)\n"
                      "  -Ib        enable basic for images\n"
                      "  -IB        disable basic for images (default)\n"
                      "  -Ic num    set category (1..20)\n"
                      "  -IC        list categories with name\n"
                      "  -Ii        scan image slots and build new image manager table\n"
                      "  -II        create empty image manager table\n"
                      "  -IL        list image manager information\n"
                      "  -Is[cCnNs] sort images by category number/name/slot number\n"
                      "             upper-case selecs reverse sorting\n"
                      "Moviewriter options:\n"
                      "  -ma num    audio blocks per frame (default 3)\n"
                      "  -mv num    video blocks per frame (default 27)\n"
                      "  -m cylinder video-file audio-file\n"
                      "             write video/audio files as movie\n"
                      "  -mc cylinder video-file audio-file\n"
                      "             write video/audio files as movie in compact flash mode\n"
                      "             (512 bytes per sector)\n";

// What --help adds after the usage text: every option the summary above leaves out.
// One line per option; the first word of the option column is the option's name
// (aliases separated by ", "); a "\n" in the text continues it on a line of its own. The
// manual page must name every option listed here.
struct HelpLine {
    // Printed as it stands, arguments included, and its full length decides the layout: "--cd
    // path" counts as 9 characters, not 4.
    const char* fOption;
    // Broken by hand, since nothing here wraps a long line. The last line takes no \n, because
    // PrintHelpText ends it; a trailing one would add a line of blanks.
    const char* fText;
};

// Printed from top to bottom in this order. PrintHelp walks the whole array, so a new entry needs
// no count or other change in this file to appear. The texts reach printf as arguments and not as
// formats, so a percent sign in one would print as it is.
const HelpLine kMoreOptions[] = {
    {"--json", "(first, or before the device) print one JSON document of the run on\n"
               "standard output and nothing else: the device, one result per text (its\n"
               "listing, its changes, its messages) and the exit status"},
    {"--quiet", "(first, or before the device) print no progress percentages"},
    {"--dry-run", "(before the device) write nothing, then list the sectors and files\n"
                  "the run would have changed; memory grows by 520 bytes per sector written"},
    {"--undo-file file", "(before the device) save the old content of each sector the run\n"
                         "writes in the new file first, for --undo"},
    {"--undo file device", "(first, or after --dry-run, --undo-file or -V) write back the\n"
                           "sectors saved in file; a sector changed since stops it, unless -f\n"
                           "follows"},
    {"--create-partition-table device", "(first, or after --dry-run, --undo-file or -V) put a\n"
                                        "default LBA table on an empty device"},
    {"--force", "(right after --create-partition-table or --format kind) create the table\n"
                "even when sectors 0 and 1 hold a partition table or other data, or\n"
                "format a volume that holds a file system; what they held is lost"},
    {"--create-atr file density sectors",
     "(first, or after --dry-run, --undo-file or -V) make a new, zero-filled\n"
     "ATR file (density SD, ED, DD or QD; 1 to 65535 sectors; refused when the\n"
     "file exists) and go on with it as the device"},
    {"--serve device", "(first, or after --port or --quiet) show the device on a local web\n"
                       "page and change it there: prints the address to open, which holds a\n"
                       "secret token (http://127.0.0.1:PORT/?t=...), serves on 127.0.0.1 only\n"
                       "until Ctrl-C; every change is previewed as a dry run, verified, and\n"
                       "kept in an undo file while the page is served"},
    {"--port number", "(before the device, before --serve) the port of the web page (default a\n"
                      "free port)"},
    {"--list", "(first and only) list the drives; other texts are ignored"},
    {"-h, --help", "(first) print this text and exit with status 0"},
    {"--version", "(first) print the two banner lines and the version of vuverorov, and exit\n"
                  "with status 0"},
    {"-W", "write the partition table back as it was read"},
    {"-d", "list the files of the current partition or image slot (or of the ATR or XFD\n"
           "file given as the device), from the --cd directory on"},
    {"-x dir", "extract the files of the current partition or image slot into dir"},
    {"--cd path", "the directory inside the volume for the file-system options that follow\n"
                  "(names joined by /; / is the root, .. goes up; -p and -i go back to /)"},
    {"--add file...", "add the host files up to the next option; each takes the Atari name\n"
                      "its host name gives (upper case, characters the DOS does not take\n"
                      "left out, 8 + 3): \"adding game.xex as GAME.XEX: OK\""},
    {"--replace", "from here on --add replaces a file of the same Atari name (otherwise\n"
                  "a name that exists is refused)"},
    {"--text", "from here on --add turns LF and CR LF into the Atari end of line ($9B),\n"
               "and -x turns $9B into LF"},
    {"--delete name...", "delete the files (or empty directories) of the volume"},
    {"--mkdir name", "create a directory (MyDOS, SpartaDOS)"},
    {"--rename old new", "rename a file or directory (new is a name, in the same directory)"},
    {"--lock name...", "lock files (DOS 2, MyDOS) or protect them (SpartaDOS)"},
    {"--unlock name...", "unlock or unprotect files"},
    {"--format kind", "write a new, empty file system over the volume: dos2 (2.0S on 128-,\n"
                      "2.0D on 256-byte sectors), dos25 (1040 sectors), mydos or sparta"},
    {"--check", "report what is inconsistent in the volume's file system; status 1 when\n"
                "anything is"},
    {"--dir file...", "(first) list the files of each ATR, XFD or DCM file"},
    {"--extract file dir", "(first) extract the files of an ATR, XFD or DCM file into dir"},
    {"-V", "from here on read every write back from the medium and compare it; backups\n"
           "read the disk a second time and compare it with the file; before the device\n"
           "(with --dry-run and --undo-file) it covers the default table too"},
};

// Width of the option names in PrintHelp. With the indent of 2 before it and one space after it,
// the texts start after 2 + 10 + 1 = 13 characters. It is an int because printf takes the width
// for * as an int.
const int kOptionColumn = 10;

} // namespace

void PrintBanner() {
    // fputs adds no line end of its own, unlike puts, so the text appears exactly as written.
    std::fputs(kBanner, stdout);
}

void PrintVersion() {
    // VUV_VERSION has to be a string literal: the compiler joins it with its neighbours into one
    // text. Only the version line is printed here; the banner is left to PrintBanner.
    std::fputs("vuverorov " VUV_VERSION "\n", stdout);
}

void PrintUsage() {
    std::fputs(kUsage, stdout);
}

namespace {

// Expects the cursor to stand at the text column already, as PrintHelp leaves it, and so indents
// only the lines after the first. The text "a\nb" gives a, a line end, 13 spaces, b and a final
// line end.
void PrintHelpText(const char* text) {
    // Each round prints the piece before one \n and moves text just behind it. A text without \n
    // skips the loop and is printed whole below.
    for (const char* end; (end = std::strchr(text, '\n')) != nullptr; text = end + 1) {
        // The precision prints the piece straight from the table without a copy and must be an
        // int, hence the cast. The empty string padded to the column width makes the indent of the
        // next line.
        std::printf("%.*s\n  %-*s ", int(end - text), text, kOptionColumn, "");
    }
    // What remains after the last \n, closed with the line end that the table texts leave out.
    std::printf("%s\n", text);
}

} // namespace

void PrintHelp() {
    PrintUsage();
    std::fputs("More options:\n", stdout);
    for (const HelpLine& line : kMoreOptions) {
        // A name of exactly 10 characters still fits: "-h, --help" shares the line with its text,
        // since the format puts a space after the column. "--rename old new" has 16 and would push
        // its text out of line, so it goes on a line of its own.
        if (int(std::strlen(line.fOption)) > kOptionColumn) {
            // After the long name a new line is indented by 13 spaces, so the cursor ends where
            // the other branch leaves it and PrintHelpText can treat both alike.
            std::printf("  %s\n  %-*s ", line.fOption, kOptionColumn, "");
        } else {
            // Pads on the right: "--force" has 7 characters and gets 3 blanks, then the separating
            // space.
            std::printf("  %-*s ", kOptionColumn, line.fOption);
        }
        PrintHelpText(line.fText);
    }
}
