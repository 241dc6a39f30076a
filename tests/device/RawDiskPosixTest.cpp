/*
 * Runs the shared contract over RawDiskPosix in five set-ups, from the bare class to the layers
 * stacked on it, and then checks what is particular to POSIX. That covers reads from the medium,
 * opening without write access, the exclusive hold on an image and the reasons printed when
 * something is refused. The tests create their image before opening it, because a missing path is
 * an error and not a request for a new file. Expected system messages are built with strerror, so
 * they follow the wording of the host.
 */
#include "device/RawDiskPosix.h"
#include "common/AlignedBuffer.h"
#include "common/ErrorObject.h"
#include "common/RCPtr.h"
#include "device/RawDiskContract.h"
#include "safetynet/UndoRecordingDisk.h"
#include "safetynet/VerifyingDisk.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class RawDiskPosixImage : public ::testing::Test {
protected:
    // Must stay ahead of fPath: members are initialised in the order of their declaration, and
    // fPath asks fDir for its name.
    TempDir fDir;
    std::string fPath = fDir.File("disk.img");
};

// The layers of -V and --undo-file over the image file behave as the device does. The
// verifying layer is in every run: before -V it passes runs on, after it checks them.
RawDisk* OpenVerifyingLayer(const char* path) {
    // The layer holds the device through the RCPtr. The layer itself is returned as a raw pointer,
    // which the contract tests put into an RCPtr of their own.
    return new VerifyingDisk(RCPtr<RawDisk>(new RawDiskPosix(path)));
}

RawDisk* OpenVerifying(const char* path) {
    VerifyingDisk* disk = new VerifyingDisk(RCPtr<RawDisk>(new RawDiskPosix(path)));
    // Without this call the case would only repeat OpenVerifyingLayer.
    disk->Enable();
    return disk;
}

RawDisk* OpenUndoRecording(const char* path) {
    // Lies beside the image in the test's own directory: disk.img gets disk.img.undo.
    const std::string undo = std::string(path) + ".undo";
    std::string reason;
    RCPtr<HostFile> file(CreateHostFile(undo.c_str(), reason));
    UndoRecordingDisk* disk =
        new UndoRecordingDisk(RCPtr<RawDisk>(new RawDiskPosix(path)), file, undo);
    // Started before the disk is handed out, so recording is on at the first write. ASSERT_TRUE
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(disk->Start());
    return disk;
}

// Lambdas without captures convert to the fOpen pointer only if the return type matches exactly,
// so the first one states RawDisk* where new alone would give RawDiskPosix*. All five leave
// fMovesRuns at true, so the contract demands that their runs succeed. The names become part of
// the test names and must be unique, with letters and digits only.
INSTANTIATE_TEST_SUITE_P(Posix, RawDiskContract,
                         ::testing::Values(RawDiskBackend{"RawDiskPosix",
                                                          [](const char* path) -> RawDisk* {
                                                              return new RawDiskPosix(path);
                                                          }},
                                           RawDiskBackend{"OpenRawDisk",
                                                          [](const char* path) {
                                                              return OpenRawDisk(
                                                                  path, RawDisk::eReadWrite);
                                                          }},
                                           RawDiskBackend{"VerifyingLayer", OpenVerifyingLayer},
                                           RawDiskBackend{"Verifying", OpenVerifying},
                                           RawDiskBackend{"UndoRecording", OpenUndoRecording}),
                         RawDiskBackendName);

TEST_F(RawDiskPosixImage, AnImageFileIsWritableAndNoBlockDevice) {
    WriteFileBytes(fPath, Bytes(4 * 512, 0));
    RawDiskPosix disk(fPath.c_str());
    EXPECT_FALSE(disk.IsReadOnly());
    EXPECT_FALSE(disk.IsBlockDevice());
}

TEST_F(RawDiskPosixImage, ReadsWhatWasWrittenFromTheMedium) {
    WriteFileBytes(fPath, Bytes(4 * 512, 0));
    RawDiskPosix disk(fPath.c_str());
    const Bytes data = SectorPattern(3);
    ASSERT_TRUE(disk.WriteSector(3, data.data()));
    // The flush comes between the write and the read from the medium, so that the data has left
    // the cache by then.
    ASSERT_TRUE(disk.Flush());
    Bytes back(512, 0);
    ASSERT_TRUE(disk.ReadSectorFromMedium(3, back.data()));
    EXPECT_TRUE(BytesEqual(data, back));
    testing::internal::CaptureStdout();
    // Sectors 0 to 3 exist, so 4 is the first one past the end.
    EXPECT_FALSE(disk.ReadSectorFromMedium(4, back.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading sector 4 failed\n");
}

// Runs read from the medium go straight into a buffer on a page boundary where the range
// lies on the file's blocks for uncached reads, and through the reader's own buffer where
// it does not: the bytes are the same either way, also for a run longer than that buffer.
TEST_F(RawDiskPosixImage, RunsFromTheMediumReadTheSameIntoAnyBuffer) {
    constexpr unsigned kSectors = 1200; // 600 KiB: more than one read through the buffer
    Bytes file;
    for (unsigned s = 0; s < kSectors; s++) {
        const Bytes sector = SectorPattern(s);
        file.insert(file.end(), sector.begin(), sector.end());
    }
    WriteFileBytes(fPath, file);
    RawDiskPosix disk(fPath.c_str());
    AlignedBuffer aligned;
    // The extra 512 bytes leave room for the cases that start further into the buffer.
    aligned.Reserve(size_t(kSectors) * 512 + 512);
    struct Case {
        unsigned first, count, bufferOffset;
    };
    // Sector 8 starts at byte 4096, sector 2 at 1024 and sector 1 at 512, so the runs begin on and
    // off the boundaries of larger blocks. The offsets 512 and 100 move the buffer off its page
    // boundary, the second one also off any sector boundary. Each run ends within the file: 3 +
    // 1150 is 1153 of 1200 sectors.
    for (const Case& c : {Case{0, 1024, 0}, Case{8, 1100, 0}, Case{2, 1100, 0}, Case{1, 7, 0},
                          Case{8, 1100, 512}, Case{3, 1150, 100}}) {
        SCOPED_TRACE("sectors " + std::to_string(c.first) + "+" + std::to_string(c.count) +
                     ", buffer at +" + std::to_string(c.bufferOffset));
        unsigned char* into = aligned.Data() + c.bufferOffset;
        // Overwrites what the previous case left, since several runs overlap and old bytes could
        // pass for freshly read ones.
        std::memset(into, 0xEE, size_t(c.count) * 512);
        ASSERT_TRUE(disk.ReadSectorsFromMedium(c.first, c.count, into));
        EXPECT_TRUE(BytesEqual(
            Bytes(file.begin() + long(c.first) * 512, file.begin() + long(c.first + c.count) * 512),
            Bytes(into, into + size_t(c.count) * 512)));
    }
    // Sectors 1198 to 1201 are asked for and only the first two exist; the run fails as a whole.
    EXPECT_FALSE(disk.ReadSectorsFromMedium(kSectors - 2, 4, aligned.Data())); // past the end
}

// A dry run opens the device for reading only.
TEST_F(RawDiskPosixImage, OpenedForReadingOnlyRefusesWrites) {
    WriteFileBytes(fPath, Bytes(4 * 512, 0));
    RawDiskPosix disk(fPath.c_str(), RawDisk::eReadOnly);
    EXPECT_TRUE(disk.IsReadOnly());
    const Bytes data = SectorPattern(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(disk.WriteSector(1, data.data()));
    // The file itself is writable here and the mode alone forbids the write, so no system reason
    // is printed ahead of this line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "writing sector 1 failed\n");
    EXPECT_TRUE(BytesEqual(Bytes(4 * 512, 0), ReadFileBytes(fPath)));
}

TEST_F(RawDiskPosixImage, MissingPathPrintsTheReasonThenThrows) {
    const std::string missing = fDir.File("missing.img");
    testing::internal::CaptureStdout();
    try {
        RawDiskPosix disk(missing.c_str());
        FAIL() << "opened a missing file";
    } catch (const FileOpenError& error) {
        // The exception names only the path. The reason has gone to standard output before it is
        // thrown.
        EXPECT_EQ(std::string(error.GetErrorMessage()), "error opening " + missing);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(std::strerror(ENOENT)) + "\n");
}

TEST_F(RawDiskPosixImage, DirectoryIsRefused) {
    testing::internal::CaptureStdout();
    // A directory exists, so the refusal comes from its type, with a text of its own in place of a
    // system message.
    EXPECT_THROW(RawDiskPosix disk(fDir.Path().c_str()), FileOpenError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not a block device or disk image file\n");
}

// Two runs on one image file would both write it; the second is refused while the
// first holds it, and gets it once the first has let go.
TEST_F(RawDiskPosixImage, ImageFileIsHeldExclusivelyWhileOpen) {
    WriteFileBytes(fPath, Bytes(2 * 512, 0));
    {
        // Both disks are opened by one process. Classic fcntl record locks never conflict within a
        // process, so the hold has to belong to the open file for the second attempt to be
        // refused.
        RawDiskPosix first(fPath.c_str());
        testing::internal::CaptureStdout();
        try {
            RawDiskPosix second(fPath.c_str());
            ADD_FAILURE() << "opened an image file twice";
        } catch (const FileOpenError& error) {
            EXPECT_EQ(std::string(error.GetErrorMessage()), "error opening " + fPath);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(std::strerror(EWOULDBLOCK)) +
                      " (the image file is in use by another program)\n");
    }
    // Works only because first was destroyed at the end of the block above, which let go of the
    // file.
    RawDiskPosix again(fPath.c_str());
    EXPECT_EQ(again.GetNumberOfSectors(), 2u);
}

TEST_F(RawDiskPosixImage, ReadOnlyImageOpensButRefusesWrites) {
    // Root may open the file for writing in spite of its mode, so the disk would not become
    // read-only.
    if (geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not restrict root";
    }
    WriteFileBytes(fPath, Bytes(2 * 512, 0x22));
    // Taken away only after the contents are written, as WriteFileBytes needs write access.
    ASSERT_EQ(chmod(fPath.c_str(), 0444), 0);
    RawDiskPosix disk(fPath.c_str());
    // No mode was asked for, and the refused write access did not make the constructor throw: the
    // disk opens for reading instead.
    EXPECT_TRUE(disk.IsReadOnly());
    Bytes buffer(512, 0);
    EXPECT_TRUE(disk.ReadSector(1, buffer.data()));

    testing::internal::CaptureStdout();
    // The temporary pattern lives until the end of the full expression, so the pointer stays valid
    // during the call.
    EXPECT_FALSE(disk.WriteSector(1, SectorPattern(1).data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(std::strerror(EACCES)) + "\nwriting sector 1 failed\n");
    // With nothing written there is nothing to flush, and that counts as success.
    EXPECT_TRUE(disk.Flush());
    EXPECT_TRUE(BytesEqual(Bytes(2 * 512, 0x22), ReadFileBytes(fPath)));
}

} // namespace

namespace {

// A device opened for reading refuses every run quietly; the one-sector write says why.
TEST_F(RawDiskPosixImage, ReadOnlyDeviceRefusesRunsQuietly) {
    WriteFileBytes(fPath, Bytes(4 * 512, 0x22));
    RawDiskPosix disk(fPath.c_str(), RawDisk::eReadOnly);
    Bytes data(2 * 512, 0x33);
    testing::internal::CaptureStdout();
    // No output is expected, unlike for WriteSector on a disk opened the same way.
    EXPECT_FALSE(disk.WriteSectors(1, 2, data.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Reading still works after the refusal, and overwrites the 0x33 bytes in the same buffer.
    EXPECT_TRUE(disk.ReadSectors(1, 2, data.data()));
    // Had part of the refused run reached the file, 0x33 bytes would show up here.
    EXPECT_TRUE(BytesEqual(Bytes(4 * 512, 0x22), ReadFileBytes(fPath)));
}

} // namespace
