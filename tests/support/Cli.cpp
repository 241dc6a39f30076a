/*
 * Supplies the banner and usage text as fixed strings, built without running the program, so that
 * they can serve as the expected side of a comparison with its output.
 */
#include "support/Cli.h"

std::string Banner() {
    // The last two literals are joined by the compiler into one line, so the result has two line
    // ends, one after the version and one after "GPL".
    return "Velzo Tool V0.45\n"
           "vuverorov: partitions and ATR images on Velzo IDE disks, free software under the "
           "GPL\n";
}

std::string UsageText() {
    // Spacing, spelling and order all go into the returned text, so any edit here changes what
    // callers compare against. The first entry starts with a line end of its own, which gives the
    // empty line at the top; the entries carry no line end at their end.
    static const char* const kLines[] = {
        "\nusage: vuverorov --list | device options,files...",
        "currently supported options are:",
        "  --list     list all available harddrives",
        "  -l         list partition table",
        "  -L         list image slots",
        "  -i number  select image slot <number>",
        "  -p number  select partition <number>",
        "Options for image/partition access:",
        "  -b         backup image/partition to ATR file",
        "             (this is the default)",
        "  -B         backup all images/partitions to files",
        "  -w         write ATR file to image/partition",
        "  -s number  only write first <number> sectors of partition to file",
        "             (default is 0/all sectors)",
        "  -f         force writing of non standard image to image slot",
        "  -e num[-num] clear image information of given slots",
        "  @file      read parameters from file (one option/filename per line)",
        "  file...    ATR file(s) to read/write",
        "Velzo Image Manager options:",
        "  -I         enable image manager support (implied by other -I opts)",
        "  -Ib        enable basic for images",
        "  -IB        disable basic for images (default)",
        "  -Ic num    set category (1..20)",
        "  -IC        list categories with name",
        "  -Ii        scan image slots and build new image manager table",
        "  -II        create empty image manager table",
        "  -IL        list image manager information",
        "  -Is[cCnNs] sort images by category number/name/slot number",
        "             upper-case selecs reverse sorting",
        "Moviewriter options:",
        "  -ma num    audio blocks per frame (default 3)",
        "  -mv num    video blocks per frame (default 27)",
        "  -m cylinder video-file audio-file",
        "             write video/audio files as movie",
        "  -mc cylinder video-file audio-file",
        "             write video/audio files as movie in compact flash mode",
        "             (512 bytes per sector)",
    };
    std::string text;
    for (const char* line : kLines) {
        text += line;
        // Ends each entry, the last one included, so the text finishes with a line end and further
        // output would start on a new line.
        text += "\n";
    }
    return text;
}
