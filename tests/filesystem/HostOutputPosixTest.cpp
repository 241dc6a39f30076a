// Extraction never follows a link that stands where it would make a directory.

#include "filesystem/FsBuilders.h"
#include "support/Cli.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(CliFileSystemExtractPosix, LinkInPlaceOfADirectoryIsNotFollowed) {
    SpartaBuilder b(128, 720);
    const unsigned sub = b.AddDirectory("SUB");
    b.AddFile("NOTE.TXT", Pattern(23), sub);
    b.AddFile("TOP.TXT", Pattern(5));
    TempDir dir;
    WriteFileBytes(dir.File("s.atr"), b.Disk().ToAtr());
    std::filesystem::create_directories(dir.File("out"));
    std::filesystem::create_directories(dir.File("elsewhere"));
    // A relative target is resolved from the directory that holds the link, so out/SUB leads to
    // the directory elsewhere beside out. Extraction that followed it would put NOTE.TXT there.
    std::filesystem::create_directory_symlink("../elsewhere", dir.File("out/SUB"));
    const CliResult r = RunCli({"--extract", "s.atr", "out"}, dir.Path());
    // The disk uses 12 sectors: three boot sectors, the bitmap, and a map and a data sector each
    // for the root, SUB, NOTE.TXT and TOP.TXT. That leaves 708 of 720.
    EXPECT_EQ(r.output, Banner() +
                            "\ns.atr: 720 sectors of 128 bytes\n"
                            "file system: SpartaDOS 2.x/3.x, volume TESTDISK, 708 free sectors\n"
                            "extracting into out\n"
                            "SUB/: a file of that name exists, not extracted\n"
                            "SUB/NOTE.TXT: its directory was not created, not extracted\n"
                            "TOP.TXT\n"
                            "1 files extracted, 1 not extracted\n");
    // One file left out is enough for status 1, although TOP.TXT was written.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("elsewhere")));
    EXPECT_TRUE(BytesEqual(Pattern(5), ReadFileBytes(dir.File("out/TOP.TXT"))));
}

} // namespace
