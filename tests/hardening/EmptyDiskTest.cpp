// A disk image without a whole sector given to --create-partition-table: the run used to
// end with status 1 and no word at all on Windows, where the device reported its size of
// 0 without a message and the table creation relies on the device's message.

#include "support/Bytes.h"
#include "support/Cli.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HardeningEmptyDisk, TableCreationSaysWhyItFails) {
    for (size_t bytes : {size_t(0), size_t(100), size_t(511)}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        TempDir dir;
        const std::string image = dir.File("disk.img");
        const Bytes content(bytes, 0x5A);
        WriteFileBytes(image, content);
        const CliResult run = RunCli({"--create-partition-table", image, "-l"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output,
                  Banner() + "getting size of disk drive failed: no whole sector on the device\n");
        EXPECT_TRUE(BytesEqual(content, ReadFileBytes(image)));
    }
}

} // namespace
