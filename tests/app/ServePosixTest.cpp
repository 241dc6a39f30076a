// --serve on POSIX systems: what the page keeps is the user's alone.

#include "app/CliDisks.h"
#include "app/Serve.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(ServePosix, KeepsThePagesFilesInADirectoryOnlyTheUserMayEnter) {
    TempDir dir;
    const std::string disk = dir.Path() + "/card.img";
    WriteFileBytes(disk, clidisks::BigDisk());
    // Even when the user's own default would let others in.
    const mode_t mask = umask(022);
    DeviceServer server;
    ASSERT_TRUE(server.Start(disk, 0, OpenRawDisk));
    umask(mask);
    const fs::perms perms = fs::status(server.WorkDir()).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_EQ(perms & fs::perms::owner_all, fs::perms::owner_all);
}

} // namespace
