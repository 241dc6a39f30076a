// VHD image files opened by the program's opener on this system's files.

#include "common/ErrorObject.h"
#include "common/RCPtr.h"
#include "device/RawDiskVhd.h"
#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/DiskBuilders.h"
#include "support/VhdBuilders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Byte i is seed * 7 + i modulo 256: Pattern(1) starts with 7 and Pattern(2) with 14, so the two
// sectors written by a test can't be taken for each other.
Bytes Pattern(unsigned seed) {
    Bytes data(512);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<unsigned char>(seed * 7 + i);
    }
    return data;
}

class VhdFile : public ::testing::Test {
protected:
    TempDir fDir;
    // Has to follow fDir, from which it is initialised.
    std::string fPath = fDir.File("disk.vhd");
};

// The disk has 64 sectors, and the dynamic image splits it into 4 blocks of 16. Sector 40 falls
// into block 2 and sector 63 into block 3, so on the dynamic image the two writes go to different
// blocks.
TEST_F(VhdFile, OpenerGivesTheDiskOfAFixedOrDynamicVhd) {
    struct Case {
        const char* label;
        Bytes vhd;
        bool dynamic;
    } cases[] = {
        {"fixed", MakeFixedVhd(Bytes(64 * 512, 0)), false},
        {"dynamic", MakeDynamicVhd(64 * 512, 8192), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(fPath, c.vhd);
        {
            // Held in an inner block so that the file is closed before ReadFileBytes opens it; an
            // open VHD is not shared.
            RCPtr<RawDisk> disk(OpenRawDisk(fPath.c_str(), RawDisk::eReadWrite));
            // OpenRawDisk returns the base type. The cast gives null unless the opener recognised
            // the VHD, and the assertion then ends the test before the pointer is used.
            RawDiskVhd* vhd = dynamic_cast<RawDiskVhd*>(disk.Get());
            ASSERT_NE(vhd, nullptr);
            EXPECT_EQ(vhd->IsDynamic(), c.dynamic);
            EXPECT_EQ(disk->GetNumberOfSectors(), 64u);
            ASSERT_TRUE(disk->WriteSector(40, Pattern(1).data()));
            ASSERT_TRUE(disk->WriteSector(63, Pattern(2).data()));
            EXPECT_TRUE(disk->Flush());
        }
        const Bytes file = ReadFileBytes(fPath);
        EXPECT_EQ(CheckVhdStructure(file), "");
        Bytes expected(64 * 512, 0);
        const Bytes one = Pattern(1);
        const Bytes two = Pattern(2);
        std::copy(one.begin(), one.end(), expected.begin() + 40 * 512);
        std::copy(two.begin(), two.end(), expected.begin() + 63 * 512);
        EXPECT_TRUE(BytesEqual(expected, VhdDiskBytes(file)));
        RCPtr<RawDisk> again(OpenRawDisk(fPath.c_str(), RawDisk::eReadWrite));
        // Read through a newly opened disk, so the sector comes from the file and not from
        // anything the first object kept.
        Bytes sector(512);
        ASSERT_TRUE(again->ReadSector(63, sector.data()));
        EXPECT_TRUE(BytesEqual(two, sector));
    }
}

TEST_F(VhdFile, IsHeldExclusivelyWhileOpen) {
    WriteFileBytes(fPath, MakeDynamicVhd(64 * 512, 8192));
    RCPtr<RawDisk> first(OpenRawDisk(fPath.c_str(), RawDisk::eReadWrite));
    testing::internal::CaptureStdout();
    std::string message;
    try {
        RCPtr<RawDisk> second(OpenRawDisk(fPath.c_str(), RawDisk::eReadWrite));
    } catch (const FileOpenError& e) {
        message = e.GetErrorMessage();
    }
    const std::string output = testing::internal::GetCapturedStdout();
    // Only the end of the line is compared, as the text before it is the system's own. If the
    // second opening did not throw, message would stay empty and fail the next check.
    EXPECT_NE(output.find(" (the image file is in use by another program)\n"), std::string::npos)
        << output;
    EXPECT_EQ(message, "error opening " + fPath);
}

TEST_F(VhdFile, OpenedForReadingOnlyItIsSharedWithReadersOnly) {
    const Bytes vhd = MakeFixedVhd(Bytes(8 * 512, 0));
    WriteFileBytes(fPath, vhd);
    // Two readers can hold the file together. A third opening, for writing, must fail while they
    // do.
    RCPtr<RawDisk> first(OpenRawDisk(fPath.c_str(), RawDisk::eReadOnly));
    RCPtr<RawDisk> second(OpenRawDisk(fPath.c_str(), RawDisk::eReadOnly));
    EXPECT_TRUE(dynamic_cast<RawDiskVhd&>(*second).IsReadOnly());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(second->WriteSector(1, Pattern(1).data()));
    EXPECT_THROW(RCPtr<RawDisk>(OpenRawDisk(fPath.c_str(), RawDisk::eReadWrite)), FileOpenError);
    const std::string output = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this is a test for a prefix: the
    // refused write is reported before the refused opening.
    EXPECT_EQ(output.rfind("writing sector 1 failed\n", 0), 0u) << output;
    EXPECT_NE(output.find(" (the image file is in use by another program)\n"), std::string::npos)
        << output;
    EXPECT_TRUE(BytesEqual(vhd, ReadFileBytes(fPath)));
}

TEST_F(VhdFile, DamagedVhdIsRefusedAndLeftAlone) {
    Bytes vhd = MakeDynamicVhd(64 * 512, 8192);
    vhd[vhd.size() - 512 + 100] = 1; // the checksum no longer matches
    WriteFileBytes(fPath, vhd);
    testing::internal::CaptureStdout();
    // The pointer takes over the disk at once, so it is released if the opening should succeed
    // against expectation.
    EXPECT_THROW(RCPtr<RawDisk>(OpenRawDisk(fPath.c_str(), RawDisk::eReadWrite)), FileOpenError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "unusable VHD image: the footer checksum is wrong\n");
    // A refused file must keep every byte, although it was to be opened for writing: the opener
    // makes no attempt at repair.
    EXPECT_TRUE(BytesEqual(vhd, ReadFileBytes(fPath)));
}

// The program does the same on a VHD as on the raw image of the same disk, verified writes
// and backups included.
TEST(VhdCli, TableAndTransfersAsOnARawImage) {
    TempDir raw;
    TempDir vhd;
    // Both images have the same name, each in its own directory, so the arguments are the same for
    // both and the outputs can be compared as they are. Each holds a disk of 4096 sectors, or 2
    // MiB.
    WriteFileBytes(raw.File("disk"), Bytes(4096 * 512, 0));
    WriteFileBytes(vhd.File("disk"), MakeDynamicVhd(4096 * 512, 64 * 1024));
    const std::vector<std::vector<std::string>> runs = {{"--create-partition-table", "disk"},
                                                        {"disk", "-V", "-p", "1", "-w", "one.atr",
                                                         "-p", "2", "-w", "two.atr", "-p", "1",
                                                         "-b", "back.atr"}};
    for (const TempDir* dir : {&raw, &vhd}) {
        WriteFileBytes(dir->File("one.atr"), MakeAtr(eQD, 720));
        WriteFileBytes(dir->File("two.atr"), MakeAtr(eQD, 300));
    }
    // The order matters: the first run creates the partition table that the second needs for its
    // partitions 1 and 2.
    for (const auto& args : runs) {
        const CliResult onRaw = RunCli(args, raw.Path());
        const CliResult onVhd = RunCli(args, vhd.Path());
        EXPECT_EQ(onRaw.status, 0) << onRaw.output;
        EXPECT_EQ(onVhd.status, 0);
        EXPECT_EQ(onVhd.output, onRaw.output);
    }
    const Bytes vhdFile = ReadFileBytes(vhd.File("disk"));
    EXPECT_EQ(CheckVhdStructure(vhdFile), "");
    // The raw file is the disk itself, so it serves as the expected content of the VHD, partition
    // table included.
    EXPECT_TRUE(BytesEqual(ReadFileBytes(raw.File("disk")), VhdDiskBytes(vhdFile)));
    // Partition 1 was written from an equal image earlier in the same run, so the backup must give
    // it back unchanged.
    EXPECT_TRUE(BytesEqual(MakeAtr(eQD, 720), ReadFileBytes(vhd.File("back.atr"))));
}

} // namespace
