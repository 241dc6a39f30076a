// A second run on a disk-image file that another run holds is refused at start-up and
// writes nothing.

#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

TEST(HardeningSecondRun, ImageFileHeldByAnotherRunIsRefused) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    const Bytes original(4096 * 512, 0);
    WriteFileBytes(image, original);
    // What a first run holds while it works.
    const int held = open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    const CliResult second = RunCli({"--create-partition-table", image});
    close(held);

    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.output, Banner() + std::strerror(EWOULDBLOCK) +
                                 " (the image file is in use by another program)\nerror opening " +
                                 image + "\n");
    EXPECT_TRUE(BytesEqual(original, ReadFileBytes(image)));
    // Once the first run has let go, the next one works.
    EXPECT_EQ(RunCli({"--create-partition-table", image}).status, 0);
}

} // namespace
