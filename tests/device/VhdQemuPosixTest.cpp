// VHD images shared with qemu-img, an independent implementation of the format: what
// this program writes into a VHD, qemu-img reads back as the same disk as a raw image
// that got the same commands, and VHDs that qemu-img made are read and written here.

#include "common/BigEndian.h"
#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/DiskBuilders.h"
#include "support/VhdBuilders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool HaveQemuImg() {
    return std::system("command -v qemu-img >/dev/null 2>&1") == 0;
}

// Runs qemu-img with the arguments; its output goes to a log in the directory.
void QemuImg(const TempDir& dir, const std::string& args) {
    const std::string command = "cd '" + dir.Path() + "' && qemu-img " + args + " >>qemu.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

uint64_t VhdDiskSize(const Bytes& vhd) {
    return GetBE64(&vhd[vhd.size() - 512 + 48]);
}

// Runs the program with the same arguments on the raw disk and on the VHD, each in a
// directory of its own with the same ATR files, and expects the same output.
class VhdQemu : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!HaveQemuImg()) {
            GTEST_SKIP() << "qemu-img not installed (package qemu-utils): VHD interchange "
                            "not tested";
        }
        mkdir(fDir.File("raw").c_str(), 0755);
        mkdir(fDir.File("vhd").c_str(), 0755);
    }

    void PutAtr(const std::string& name, const Bytes& atr) {
        WriteFileBytes(fDir.File("raw/" + name), atr);
        WriteFileBytes(fDir.File("vhd/" + name), atr);
    }

    // The arguments name the disk "disk".
    void RunBoth(const std::vector<std::string>& args) {
        const CliResult onRaw = RunCli(args, fDir.File("raw"));
        const CliResult onVhd = RunCli(args, fDir.File("vhd"));
        EXPECT_EQ(onRaw.status, 0) << onRaw.output;
        EXPECT_EQ(onVhd.output, onRaw.output);
        EXPECT_EQ(onVhd.status, onRaw.status);
    }

    // qemu-img's raw view of the VHD is the raw disk, and the VHD is sound.
    void ExpectSameDisk() {
        QemuImg(fDir, "convert -f vpc -O raw vhd/disk view.raw");
        EXPECT_TRUE(
            BytesEqual(ReadFileBytes(fDir.File("raw/disk")), ReadFileBytes(fDir.File("view.raw"))));
        EXPECT_EQ(CheckVhdStructure(ReadFileBytes(fDir.File("vhd/disk"))), "");
    }

    void ExpectSameFile(const std::string& name) {
        EXPECT_TRUE(FileExists(fDir.File("vhd/" + name))) << name;
        EXPECT_TRUE(BytesEqual(ReadFileBytes(fDir.File("raw/" + name)),
                               ReadFileBytes(fDir.File("vhd/" + name))))
            << name;
    }

    std::string Subformat() const { return GetParam(); }

    TempDir fDir;
};

TEST_P(VhdQemu, DefaultTableAndTransfersOnAVhdThatQemuImgCreated) {
    QemuImg(fDir, "create -q -f vpc -o subformat=" + Subformat() + " vhd/disk 8M");
    QemuImg(fDir, "convert -f vpc -O raw vhd/disk raw/disk");
    PutAtr("one.atr", MakeAtr(eQD, 720));
    PutAtr("two.atr", MakeAtr(eQD, 700));
    RunBoth({"--create-partition-table", "disk"});
    RunBoth({"disk", "-l", "-p", "1", "-w", "one.atr", "-p", "2", "-w", "two.atr"});
    ExpectSameDisk();
    RunBoth({"disk", "-p", "1", "-B"});
    ExpectSameFile("partition1.atr");
    ExpectSameFile("partition2.atr");
    ExpectSameDisk();
}

// A disk whose partitions lie across several blocks of 2 MiB.
Bytes SpreadDisk(uint64_t bytes) {
    LbaTable table;
    table.totalSectors = static_cast<unsigned>(bytes / 512);
    table.partitions = 3;
    table.boot = 1;
    table.entries = {{2, 5000, 0x03, 3, 1}, {8000, 3000, 0x03, 3, 2}, {14000, 1000, 0x83, 3, 3}};
    return MakeDiskImage(table.totalSectors, MakeLbaTable(table));
}

TEST_P(VhdQemu, TransfersOnAVhdThatQemuImgConvertedFromARawDisk) {
    // The size qemu-img gives an 8 MiB disk: a whole number of cylinders.
    QemuImg(fDir, "create -q -f vpc probe.vhd 8M");
    const uint64_t size = VhdDiskSize(ReadFileBytes(fDir.File("probe.vhd")));
    WriteFileBytes(fDir.File("raw/disk"), SpreadDisk(size));
    QemuImg(fDir, "convert -f raw -O vpc -o subformat=" + Subformat() + " raw/disk vhd/disk");
    ASSERT_EQ(VhdDiskSize(ReadFileBytes(fDir.File("vhd/disk"))), size);
    ExpectSameDisk();

    PutAtr("big.atr", MakeAtr(eQD, 4999));
    PutAtr("mid.atr", MakeAtr(eQD, 2999));
    PutAtr("small.atr", MakeAtr(eQD, 400));
    RunBoth({"disk", "-l", "-p", "1", "-w", "big.atr", "-p", "2", "-w", "mid.atr", "-p", "3", "-w",
             "small.atr"});
    ExpectSameDisk();
    RunBoth({"disk", "-p", "2", "-b", "back2.atr", "-p", "3", "-s", "100", "back3.atr"});
    ExpectSameFile("back2.atr");
    ExpectSameFile("back3.atr");
}

// With force_size, qemu-img keeps the size asked for instead of a whole number of
// cylinders and marks the geometry as not to be used.
INSTANTIATE_TEST_SUITE_P(Subformats, VhdQemu,
                         ::testing::Values("fixed", "dynamic", "fixed,force_size=on"));

} // namespace
