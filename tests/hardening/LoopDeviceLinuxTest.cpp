// The program on a real block device: a disk image attached as a loop device. Needs
// root and a working losetup; skipped (with the reason) elsewhere.

#include "device/RawDiskPosix.h"
#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kImageSectors = 16384; // 8 MiB
constexpr unsigned kPartition2Start = 1444;
constexpr unsigned kQdSectors = 720;

// The output of a shell command and its exit status.
std::string Shell(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

// A loop device over an image file, detached again when the object goes.
class LoopDevice {
public:
    LoopDevice(const std::string& image, bool readOnly) {
        int status = 0;
        std::string out =
            Shell(std::string("losetup ") + (readOnly ? "-r " : "") + "-f --show '" + image + "'",
                  status);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        if (status == 0 && out.rfind("/dev/", 0) == 0) {
            fPath = out;
        } else {
            fError = out;
        }
    }
    ~LoopDevice() {
        if (!fPath.empty()) {
            int status = 0;
            Shell("losetup -d " + fPath, status);
        }
    }
    const std::string& Path() const { return fPath; }
    const std::string& Error() const { return fError; }

private:
    std::string fPath;
    std::string fError;
};

// Why this machine cannot run the test, or empty when it can.
std::string Unavailable() {
    if (geteuid() != 0) {
        return "loop devices need root";
    }
    int status = 0;
    Shell("command -v losetup", status);
    if (status != 0) {
        return "losetup is not installed";
    }
    return "";
}

#define REQUIRE_LOOP_DEVICE(loop)                                                                  \
    do {                                                                                           \
        const std::string why = Unavailable();                                                     \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
        if ((loop).Path().empty()) {                                                               \
            GTEST_SKIP() << "losetup cannot attach a loop device here: " << (loop).Error();        \
        }                                                                                          \
    } while (0)

void MakeImage(const std::string& path, const Bytes& start = Bytes()) {
    WriteFileBytes(path, start);
    std::filesystem::resize_file(path, uint64_t(kImageSectors) * 512);
}

// The whole image file, read in one piece (the byte-wise reader is slow for megabytes in
// the sanitizer build).
Bytes ReadImage(const std::string& path) {
    Bytes data(size_t(kImageSectors) * 512, 0);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file) {
        data.resize(std::fread(data.data(), 1, data.size(), file));
        std::fclose(file);
    }
    return data;
}

Bytes ImageSector(const Bytes& image, unsigned sector) {
    return Bytes(image.begin() + long(sector) * 512, image.begin() + long(sector + 1) * 512);
}

// The two table sectors the default LBA table of this image consists of.
std::vector<Bytes> DefaultTable() {
    LbaTable t;
    t.totalSectors = kImageSectors;
    t.version = 0x10;
    t.entrySectors = 1;
    t.partitions = 2;
    t.boot = 3;
    t.entries = {{2, 1442, 0x83, 3, 3}, {kPartition2Start, 721, 0x03, 3, 4}};
    return MakeLbaTable(t);
}

// The first sectors of an image that holds the default table.
Bytes DefaultTableStart() {
    const std::vector<Bytes> table = DefaultTable();
    Bytes start = PackSector(table[0]);
    const Bytes second = PackSector(table[1]);
    start.insert(start.end(), second.begin(), second.end());
    return start;
}

TEST(HardeningLoopDevice, CreateListWriteAndBackUpOnABlockDevice) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeImage(image);
    LoopDevice loop(image, false);
    REQUIRE_LOOP_DEVICE(loop);
    const std::string& dev = loop.Path();

    const CliResult created = RunCli({"--create-partition-table", dev, "-l"});
    ASSERT_EQ(created.status, 0) << created.output;
    const std::string intro = Banner() + "detected disk size: 16384 sectors (8 MB)\n" +
                              "created default LBA partition table\n";
    ASSERT_EQ(created.output.substr(0, intro.size()), intro);
    const std::string listing = created.output.substr(intro.size());
    ASSERT_NE(listing, "");
    // What reached the device is in the image file.
    const Bytes afterCreate = ReadImage(image);
    const std::vector<Bytes> sectors = DefaultTable();
    EXPECT_TRUE(BytesEqual(PackSector(sectors[0]), ImageSector(afterCreate, 0)));
    EXPECT_TRUE(BytesEqual(PackSector(sectors[1]), ImageSector(afterCreate, 1)));
    // The table was printed after its creation and for -l; it reads back the same.
    const std::string table1 = listing.substr(0, listing.size() / 2);
    EXPECT_EQ(listing, table1 + table1);
    const CliResult listed = RunCli({dev, "-l"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.output, Banner() + table1);

    // A whole QD partition written through the device lands in its sectors.
    const std::string atr = dir.File("qd.atr");
    const Bytes atrBytes = MakeAtr(eQD, kQdSectors);
    WriteFileBytes(atr, atrBytes);
    const CliResult written = RunCli({dev, "-p", "2", "-w", atr});
    ASSERT_EQ(written.status, 0) << written.output;
    const Bytes afterWrite = ReadImage(image);
    for (unsigned s = 1; s <= kQdSectors; s++) {
        ASSERT_TRUE(
            BytesEqual(AtrSectorPattern(eQD, s), ImageSector(afterWrite, kPartition2Start + s)))
            << "sector " << s;
    }

    const std::string backup = dir.File("back.atr");
    const CliResult saved = RunCli({dev, "-p", "2", "-b", backup});
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_TRUE(BytesEqual(atrBytes, ReadFileBytes(backup)));

    // The drive listing names the device (other devices of the machine may be listed
    // around it, or refused).
    const CliResult drives = RunCli({"--list"});
    EXPECT_NE(drives.output.find(dev + ": "), std::string::npos) << drives.output;
}

// The check after a write reads the device past its cache: a change of the medium below
// the cache shows at once. A verified write of a whole partition passes.
TEST(HardeningLoopDevice, VerifyReadsTheMediumPastTheCache) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeImage(image);
    LoopDevice loop(image, false);
    REQUIRE_LOOP_DEVICE(loop);
    {
        RawDiskPosix device(loop.Path().c_str());
        const Bytes old(512, 0x11);
        const Bytes changed(512, 0x22);
        ASSERT_TRUE(device.WriteSector(5, old.data()));
        ASSERT_TRUE(device.Flush());
        Bytes read(512, 0);
        ASSERT_TRUE(device.ReadSector(5, read.data()));
        const int file = open(image.c_str(), O_WRONLY);
        ASSERT_GE(file, 0);
        ASSERT_EQ(pwrite(file, changed.data(), 512, 5 * 512), 512);
        fsync(file);
        close(file);
        ASSERT_TRUE(device.ReadSectorFromMedium(5, read.data()));
        EXPECT_TRUE(BytesEqual(changed, read));
    }

    ASSERT_EQ(RunCli({"--create-partition-table", loop.Path()}).status, 0);
    const std::string atr = dir.File("qd.atr");
    WriteFileBytes(atr, MakeAtr(eQD, kQdSectors));
    const CliResult written = RunCli({loop.Path(), "-V", "-p", "2", "-w", atr});
    EXPECT_EQ(written.status, 0) << written.output;
    EXPECT_EQ(written.output.find("verifying"), std::string::npos) << written.output;
}

TEST(HardeningLoopDevice, ReadOnlyDeviceIsReadButNotWritten) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeImage(image, DefaultTableStart());
    const Bytes original = ReadImage(image);
    LoopDevice loop(image, true);
    REQUIRE_LOOP_DEVICE(loop);
    const std::string& dev = loop.Path();

    const CliResult listed = RunCli({dev, "-l"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    const std::string backup = dir.File("back.atr");
    const CliResult saved = RunCli({dev, "-p", "2", "-s", "3", "-b", backup});
    EXPECT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(ReadFileBytes(backup).size(), 16u + 3 * 512);

    const std::string atr = dir.File("qd.atr");
    WriteFileBytes(atr, MakeAtr(eQD, 10));
    const CliResult written = RunCli({dev, "-p", "2", "-w", atr});
    EXPECT_EQ(written.status, 1) << written.output;
    // The reason the device could not be opened for writing comes first (the kernel
    // says EPERM or, in older versions, EACCES).
    const std::string failed =
        "\nwriting sector " + std::to_string(kPartition2Start + 1) + " failed\n";
    EXPECT_TRUE(written.output.find(std::strerror(EPERM) + failed) != std::string::npos ||
                written.output.find(std::strerror(EACCES) + failed) != std::string::npos)
        << written.output;
    EXPECT_TRUE(BytesEqual(original, ReadImage(image)));
}

// What the first write on a device that another program holds says before the device's
// own message.
std::string BusyReason() {
    return std::string(std::strerror(EBUSY)) +
           " (the device is mounted or in use by another program)\n";
}

// A device held exclusively, as a mounted file system holds it, is still listed and
// backed up; the first write is refused with the reason and nothing is written.
TEST(HardeningLoopDevice, DeviceHeldExclusivelyIsReadButNotWritten) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeImage(image, DefaultTableStart());
    const Bytes original = ReadImage(image);
    LoopDevice loop(image, false);
    REQUIRE_LOOP_DEVICE(loop);
    const std::string& dev = loop.Path();
    const std::string listing = RunCli({dev, "-l"}).output;

    const int held = open(dev.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    const std::string backup = dir.File("back.atr");
    const std::string atr = dir.File("qd.atr");
    WriteFileBytes(atr, MakeAtr(eQD, 10));
    const CliResult listed = RunCli({dev, "-l", "-p", "2", "-s", "3", "-b", backup});
    const CliResult written = RunCli({dev, "-p", "2", "-w", atr});
    close(held);

    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output.substr(0, listing.size()), listing);
    EXPECT_EQ(ReadFileBytes(backup).size(), 16u + 3 * 512);
    EXPECT_EQ(written.status, 1);
    EXPECT_NE(written.output.find(BusyReason() + "writing sector " +
                                  std::to_string(kPartition2Start + 1) + " failed\n"),
              std::string::npos)
        << written.output;
    EXPECT_TRUE(BytesEqual(original, ReadImage(image)));
}

TEST(HardeningLoopDevice, MountedDeviceIsNotWritten) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeImage(image);
    LoopDevice loop(image, false);
    REQUIRE_LOOP_DEVICE(loop);
    const std::string& dev = loop.Path();
    int status = 0;
    const std::string made = Shell("mkfs.ext2 -q -F " + dev, status);
    if (status != 0) {
        GTEST_SKIP() << "cannot make a file system here: " << made;
    }
    const std::string mountPoint = dir.File("mnt");
    std::filesystem::create_directory(mountPoint);
    if (mount(dev.c_str(), mountPoint.c_str(), "ext2", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    }
    const CliResult run = RunCli({"--create-partition-table", dev});
    umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(BusyReason() + "writing sector 0 failed\n"), std::string::npos)
        << run.output;
    // The file system's boot sectors are as mkfs left them.
    const Bytes after = ReadImage(image);
    EXPECT_TRUE(BytesEqual(Bytes(1024, 0), Bytes(after.begin(), after.begin() + 1024)));
}

// An image file on a file system mounted read-only: opened for reading, every write
// refused by the device with its message.
TEST(HardeningReadOnlyImage, ImageOnReadOnlyFileSystem) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    TempDir dir;
    const std::string mountPoint = dir.File("ro");
    std::filesystem::create_directory(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string image = mountPoint + "/disk.img";
    MakeImage(image, DefaultTableStart());
    const Bytes original = ReadImage(image);
    if (mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        umount2(mountPoint.c_str(), MNT_DETACH);
        GTEST_SKIP() << "cannot remount read-only here: " << std::strerror(errno);
    }
    const std::string atr = dir.File("qd.atr");
    WriteFileBytes(atr, MakeAtr(eQD, 10));
    const CliResult listed = RunCli({image, "-l"});
    const CliResult written = RunCli({image, "-p", "2", "-w", atr});
    const Bytes after = ReadImage(image);
    umount2(mountPoint.c_str(), MNT_DETACH);

    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(written.status, 1) << written.output;
    EXPECT_NE(written.output.find(std::string(std::strerror(EROFS)) + "\nwriting sector " +
                                  std::to_string(kPartition2Start + 1) + " failed\n"),
              std::string::npos)
        << written.output;
    EXPECT_TRUE(BytesEqual(original, after));
}

} // namespace
