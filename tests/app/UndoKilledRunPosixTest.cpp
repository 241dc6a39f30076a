// A run killed in the middle, for real: the program runs in a child process on a disk-image
// file and is killed by SIGKILL at a chosen device write (after half of that sector, for a
// torn write). The undo file it leaves takes the disk back to its exact bytes.

#include "app/Interpreter.h"
#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "hardening/HardeningSupport.h"
#include "support/Bytes.h"
#include "support/Cli.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

unsigned gKillAt = 0;  // the device write that does not return
bool gTorn = false;    // half of that sector reaches the disk first
std::string gDiskPath; // for the torn half

// The real device, with a process that dies at write gKillAt.
class KilledDisk : public RawDisk {
public:
    explicit KilledDisk(RawDisk* device) : fDevice(device) {}
    bool ReadSector(unsigned sector, void* buffer) override {
        return fDevice->ReadSector(sector, buffer);
    }
    bool WriteSector(unsigned sector, const void* buffer) override {
        DieAt(sector, 1, buffer);
        return fDevice->WriteSector(sector, buffer);
    }
    // A run is one write: torn, it leaves the first half of every one of its sectors.
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override {
        return fDevice->ReadSectors(first, count, buffer);
    }
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override {
        DieAt(first, count, buffer);
        return fDevice->WriteSectors(first, count, buffer);
    }
    unsigned GetNumberOfSectors() override { return fDevice->GetNumberOfSectors(); }
    bool Flush() override { return fDevice->Flush(); }

private:
    void DieAt(unsigned first, unsigned count, const void* buffer) {
        if (++fWrites != gKillAt) {
            return;
        }
        const int file = open(gDiskPath.c_str(), O_WRONLY);
        for (unsigned i = 0; gTorn && file >= 0 && i < count; i++) {
            const unsigned char* half = static_cast<const unsigned char*>(buffer) + i * 512;
            if (pwrite(file, half, 256, off_t(first + i) * 512) != 256) {
                break;
            }
        }
        fsync(file);
        raise(SIGKILL);
    }

    RCPtr<RawDisk> fDevice;
    unsigned fWrites = 0;
};

RawDisk* OpenKilledDisk(const char* path, RawDisk::Access access) {
    return new KilledDisk(OpenRawDisk(path, access));
}

// Runs the program on the arguments in dir in a child process; the signal that ended it,
// or 0 when it exited.
int RunKilled(const std::string& dir, std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        if (chdir(dir.c_str()) != 0) {
            _exit(2);
        }
        args.insert(args.begin(), "vuverorov");
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        _exit(RunVuverorov(int(args.size()), argv.data(), OpenKilledDisk));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(UndoKilledRun, TheUndoFileOfAKilledRunGivesBackTheDisk) {
    // Partition 2 (DD, 720 sectors) is written, then the catalogue of slot 3 after it.
    const std::vector<std::string> args = {"--undo-file", "u",  "disk.img", "-p", "2",     "-w",
                                           "dd.atr",      "-I", "-i",       "3",  "sd.atr"};
    // Writes of runs (partition 2 in one run, the image in runs too) and of single sectors
    // (the table, image info, catalogue).
    for (unsigned killAt : {1u, 2u, 3u, 4u, 5u, 6u}) {
        for (bool torn : {false, true}) {
            SCOPED_TRACE("killed at write " + std::to_string(killAt) + (torn ? ", torn" : ""));
            TempDir dir;
            DirectoryState files = MatrixInputFiles();
            files["disk.img"] = MatrixChsDisk();
            SetDirectory(dir.Path(), files);
            gKillAt = killAt;
            gTorn = torn;
            gDiskPath = dir.File("disk.img");
            ASSERT_EQ(RunKilled(dir.Path(), args), SIGKILL);
            if (torn) {
                EXPECT_FALSE(BytesEqual(files["disk.img"], ReadFileBytes(gDiskPath)));
            }

            const CliResult undo = RunCli({"--undo", "u", "disk.img"}, dir.Path());
            EXPECT_EQ(undo.status, 0) << undo.output;
            EXPECT_EQ(undo.output.substr(Banner().size(), 33), "u is from a run that was cut off\n")
                << undo.output;
            EXPECT_TRUE(BytesEqual(files["disk.img"], ReadFileBytes(gDiskPath)));
        }
    }
}

} // namespace
