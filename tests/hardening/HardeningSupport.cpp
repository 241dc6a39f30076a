/*
 * Runs the program inside the test process over an in-memory disk, and builds the disks and host
 * files such runs start from. RunWithDisk publishes its disk in gDisk and passes the interpreter
 * an open function that hands it back whatever the path. Each sector read or write then passes
 * through Fails, which logs it, may raise a signal and decides whether it fails, so access numbers
 * are positions in fLog. The directory helpers take and restore snapshots of host files, and the
 * builders return a fresh image on each call.
 */
#include "hardening/HardeningSupport.h"

#include "app/Interpreter.h"
#include "common/ErrorObject.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr unsigned kSectorSize = 512;

// Set only while RunWithDisk is at work; when it is null, an open throws. Being shared by the
// whole process, it allows one run at a time.
FaultyDisk* gDisk = nullptr;

// The interpreter holds the device through an RCPtr; the test's reference keeps it alive.
RawDisk* OpenFaultyDisk(const char* path, RawDisk::Access) {
    if (!gDisk) {
        throw FileOpenError(path);
    }
    return gDisk;
}

// Switches the current directory of the whole process for one scope; an empty name leaves it
// alone. The destructor also restores it when an exception leaves the scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir) : fPrevious(fs::current_path()) {
        if (!dir.empty()) {
            fs::current_path(dir);
        }
    }
    ~WorkingDirectory() { fs::current_path(fPrevious); }

private:
    fs::path fPrevious;
};

void PutPacked(Bytes& image, unsigned sector, const Bytes& data) {
    const Bytes packed = PackSector(data);
    std::memcpy(&image[size_t(sector) * kSectorSize], packed.data(), kSectorSize);
}

// Bytes step by 3 and wrap at 256: seed 0x10 gives 0x10, 0x13, 0x16, and byte 80 is 16 + 240 =
// 256, stored as 0.
void PutPattern(Bytes& image, unsigned sector, unsigned char seed) {
    for (unsigned i = 0; i < kSectorSize; i++) {
        image[size_t(sector) * kSectorSize + i] = static_cast<unsigned char>(seed + i * 3);
    }
}

// Image-info data bytes: the name in internal screen code, then the density marker.
} // namespace

// Logging comes first, so the log size is this access's number, counted from 1 over reads and
// writes together; a setting of 0 can never match.
bool FaultyDisk::Fails(bool write, unsigned sector) {
    fLog.push_back({write, sector, {}});
    if (fLog.size() == fSignalAt) {
        std::raise(fSignal);
    }
    // Sectors count from 0: with 5120 bytes, sector 9 is the last and 10 fails. Widening to size_t
    // keeps the product from wrapping at 32 bits.
    if (fLog.size() == fFailAt || size_t(sector) * kSectorSize >= fData.size()) {
        std::printf("%s sector %u failed\n", write ? "writing" : "reading", sector);
        return true;
    }
    return false;
}

bool FaultyDisk::ReadSector(unsigned sector, void* buffer) {
    if (Fails(false, sector)) {
        return false;
    }
    std::memcpy(buffer, &fData[size_t(sector) * kSectorSize], kSectorSize);
    return true;
}

bool FaultyDisk::WriteSector(unsigned sector, const void* buffer) {
    if (Fails(true, sector)) {
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    // Fails has just appended this access, so back() is its entry; a failed write keeps empty
    // data.
    fLog.back().data.assign(bytes, bytes + kSectorSize);
    std::memcpy(&fData[size_t(sector) * kSectorSize], buffer, kSectorSize);
    return true;
}

bool FaultyDisk::Flush() {
    fFlushes++;
    bool written = false;
    for (const DiskAccess& access : fLog) {
        written = written || access.write;
    }
    // Like a real device, only written data can fail to reach the medium.
    if (fFailFlush && written) {
        std::printf("flushing device failed: Input/output error\n");
        return false;
    }
    return true;
}

MatrixRunResult RunWithDisk(const RCPtr<FaultyDisk>& disk, const std::vector<std::string>& args,
                            const std::string& cwd) {
    std::vector<std::string> texts = {"vuverorov"};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into texts, which must not grow or change from here until the run is
    // over.
    for (std::string& t : texts) {
        argv.push_back(&t[0]);
    }
    argv.push_back(nullptr);
    gDisk = disk.Get();
    MatrixRunResult result;
    {
        WorkingDirectory in(cwd);
        testing::internal::CaptureStdout();
        result.status = RunVuverorov(int(texts.size()), argv.data(), OpenFaultyDisk);
        // Text still held in the stdio buffer has to reach the capture before it is read back.
        std::fflush(stdout);
        result.output = testing::internal::GetCapturedStdout();
    }
    gDisk = nullptr;
    return result;
}

// Anything but a regular file is recorded under its name with no bytes, so a stray subdirectory
// still shows up in a comparison.
DirectoryState ReadDirectory(const std::string& dir) {
    DirectoryState state;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        state[entry.path().filename().string()] =
            entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : Bytes();
    }
    return state;
}

void SetDirectory(const std::string& dir, const DirectoryState& files) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        fs::remove_all(entry.path());
    }
    for (const auto& file : files) {
        WriteFileBytes(dir + "/" + file.first, file.second);
    }
}

void ExpectAsBeforeOrComplete(const std::string& dir, const DirectoryState& before,
                              const DirectoryState& after) {
    // Judges only the files present now; a name missing from the directory is not reported.
    for (const auto& file : ReadDirectory(dir)) {
        const auto old = before.find(file.first);
        const auto done = after.find(file.first);
        const bool asBefore = old != before.end() && old->second == file.second;
        const bool complete = done != after.end() && done->second == file.second;
        EXPECT_TRUE(asBefore || complete) << "broken or unexpected file " << file.first;
    }
}

ChsTable MatrixChsTable() {
    ChsTable t;
    t.cylinders = 586;
    t.partitions = 3;
    t.driveBits = 0x07;
    // The end cylinder is exclusive: 46 - 1 = 45 cylinders of 16 sectors make 720, and 101 - 91 =
    // 10 make 160.
    t.entries = {{1, 1, 46, 0x00, "SD"}, {2, 46, 91, 0x01, "DD"}, {3, 91, 101, 0x82, "QD"}};
    return t;
}

Bytes MatrixChsDisk() {
    const ChsTable t = MatrixChsTable();
    Bytes image = MakeDiskImage(t.cylinders * 16, {MakeChsTable(t)});
    for (unsigned s = 0; s < 8; s++) {
        PutPattern(image, 16 + s, 0x10);      // partition 1
        PutPattern(image, 46 * 16 + s, 0x20); // partition 2
        PutPattern(image, 91 * 16 + s, 0x30); // partition 3
    }
    auto slotSector = [&t](unsigned slot, unsigned s) { return ChsImageSector(t, slot, s); };
    auto infoSector = [&t](unsigned slot) { return ChsInfoSector(t, slot); };
    PutPacked(image, infoSector(1), MakeImageInfo("GAME", 0xB3));
    PutPacked(image, infoSector(2), MakeImageInfo("DEMO", 0xA4));
    for (unsigned s = 1; s <= 8; s++) {
        PutPattern(image, slotSector(1, s), 0x40);
        PutPattern(image, slotSector(2, s), 0x50);
    }
    // The Image Manager: config block (2 entries, default names) and one table sector.
    Bytes config(256, 0);
    config[0] = 1;
    config[1] = 2;
    config[3] = 0x81;
    // Nine bytes are "game", its zero and "demo"; the zero after "demo" comes from the cleared
    // block.
    std::memcpy(&config[4], "game\0demo", 9);
    PutPacked(image, slotSector(5, 1), config);
    Bytes table(256, 0);
    table[0] = 1; // slot 2 first, category 2
    table[2] = 0x40;
    table[3] = 1;
    table[4] = 0; // then slot 1, category 1
    PutPacked(image, slotSector(5, 4), table);
    PutPacked(image, infoSector(5), MakeImageInfo("Velzo Image Manager Config", 0xA4));
    return image;
}

Bytes MatrixLbaDisk() {
    LbaTable t;
    t.totalSectors = 4096;
    t.partitions = 2;
    t.boot = 1;
    // The partitions adjoin: 2 + 1442 = 1444, and 1444 + 721 = 2165 stays below 4096. The patterns
    // below begin 2 sectors into the first and 1 into the second.
    t.entries = {{2, 1442, 0x83, 3, 1}, {1444, 721, 0x01, 3, 2}};
    Bytes image = MakeDiskImage(t.totalSectors, MakeLbaTable(t));
    for (unsigned s = 0; s < 8; s++) {
        PutPattern(image, 4 + s, 0x60);
        PutPattern(image, 1445 + s, 0x70);
    }
    return image;
}

DirectoryState MatrixInputFiles() {
    return {{"sd.atr", MakeAtr(eSD, 90)},
            {"dd.atr", MakeAtr(eDD, 720)},
            {"qd.atr", MakeAtr(eQD, 10)},
            {"video.bin", Bytes(2 * 27 * 256, 0x5A)},
            {"audio.bin", Bytes(2 * 3 * 256, 0xA5)}};
}

Bytes MatrixDisk(MatrixDiskKind kind) {
    switch (kind) {
    case eChsDisk:
        return MatrixChsDisk();
    case eLbaDisk:
        return MatrixLbaDisk();
    case eBlankDisk:
        break;
    }
    return Bytes(4096 * 512, 0);
}
