// Extraction never follows a link that stands where it would make a directory; --dir and
// --extract refuse an image path that is not a regular file at once.

#include "filesystem/FsBuilders.h"
#include "support/Cli.h"
#include "support/CliPosix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

// The name SUB is taken by a link on the host, so SUB/ and the file below it are refused one by
// one. TOP.TXT does not depend on that directory and is still extracted, but the two refusals make
// the status 1.
TEST(CliFileSystemExtractPosix, LinkInPlaceOfADirectoryIsNotFollowed) {
    SpartaBuilder b(128, 720);
    const unsigned sub = b.AddDirectory("SUB");
    b.AddFile("NOTE.TXT", Pattern(23), sub);
    b.AddFile("TOP.TXT", Pattern(5));
    TempDir dir;
    WriteFileBytes(dir.File("s.atr"), b.Disk().ToAtr());
    std::filesystem::create_directories(dir.File("out"));
    std::filesystem::create_directories(dir.File("elsewhere"));
    // The target is relative to the link's own directory, so ../elsewhere from out/ is the
    // directory made just above. The link has to resolve: a check that follows links would then
    // see a usable directory here.
    std::filesystem::create_directory_symlink("../elsewhere", dir.File("out/SUB"));
    const CliResult r = RunCli({"--extract", "s.atr", "out"}, dir.Path());
    EXPECT_EQ(r.output, Banner() +
                            "\ns.atr: 720 sectors of 128 bytes\n"
                            "file system: SpartaDOS 2.x/3.x, volume TESTDISK, 708 free sectors\n"
                            "extracting into out\n"
                            "SUB/: a file of that name exists, not extracted\n"
                            "SUB/NOTE.TXT: its directory was not created, not extracted\n"
                            "TOP.TXT\n"
                            "1 files extracted, 1 not extracted\n");
    EXPECT_EQ(r.status, 1);
    // A file written through out/SUB would turn up here, even if the output claimed a refusal.
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("elsewhere")));
    EXPECT_TRUE(BytesEqual(Pattern(5), ReadFileBytes(dir.File("out/TOP.TXT"))));
}

TEST(CliFileSystemPosix, AnImagePathThatIsNotARegularFileIsRefusedAtOnce) {
    TempDir dir;
    // Opening a FIFO for reading normally waits for a writer, which is why the test needs a time
    // limit and not just the right message.
    ASSERT_EQ(mkfifo(dir.File("pipe.atr").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.File("folder.atr"));
    PipeWriterOnce writer(dir.File("pipe.atr"));
    // Both commands open their file in one place.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--dir", "pipe.atr"}, {"--extract", "folder.atr", "out"}}) {
        const auto start = std::chrono::steady_clock::now();
        const CliResult r = RunCli(args, dir.Path());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << args[1];
        EXPECT_EQ(r.output, Banner() + "not a regular file\ncannot open " + args[1] + "\n");
        EXPECT_EQ(r.status, 1);
    }
    // Only the --extract case names out, and the refusal has to come before that directory is
    // made.
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

} // namespace
