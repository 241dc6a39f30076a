// The undo file: recorded while a run writes, read back, and the sectors written back,
// also after a run that was cut off at any write.

#include "safetynet/UndoFile.h"
#include "common/Crc32.h"
#include "common/LittleEndian.h"
#include "common/RCPtr.h"
#include "safetynet/UndoRecordingDisk.h"
#include "safetynet/UndoRestore.h"
#include "support/Bytes.h"
#include "support/MemoryHostFile.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr unsigned kSectors = 300;

// A host file that also keeps what had reached its storage at the last flush.
class DurableHostFile : public MemoryHostFile {
public:
    DurableHostFile() : MemoryHostFile({}) {}
    bool Flush() override {
        const bool flushed = MemoryHostFile::Flush();
        if (flushed) {
            fDurable = fData;
        }
        return flushed;
    }
    Bytes fDurable;
};

// What a run killed just before a device write leaves: the device and the undo file.
struct Snapshot {
    unsigned sector;
    unsigned count;
    Bytes device;
    Bytes undoFile;
    Bytes durableUndoFile;
};

class SnapshotDisk : public MemoryRawDisk {
public:
    SnapshotDisk() : MemoryRawDisk(kSectors) {}
    bool WriteSector(unsigned sector, const void* buffer) override {
        if (fFile) {
            fSnapshots.push_back({sector, 1, fData, fFile->fData, fFile->fDurable});
        }
        return MemoryRawDisk::WriteSector(sector, buffer);
    }
    // Runs in one call, as a real device takes them; one that holds the unreadable sector
    // fails.
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override {
        if (first <= fFailRead && fFailRead - first < count) {
            return false;
        }
        std::memcpy(buffer, Sector(first), size_t(count) * 512);
        return true;
    }
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override {
        fSnapshots.push_back({first, count, fData, fFile->fData, fFile->fDurable});
        std::memcpy(Sector(first), buffer, size_t(count) * 512);
        return true;
    }
    DurableHostFile* fFile = nullptr;
    std::vector<Snapshot> fSnapshots;
};

Bytes Original() {
    Bytes data(size_t(kSectors) * 512);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<unsigned char>(i * 7 + i / 512);
    }
    return data;
}

Bytes Content(unsigned seed) {
    return Bytes(512, static_cast<unsigned char>(seed));
}

struct Recording {
    RCPtr<SnapshotDisk> device{new SnapshotDisk()};
    RCPtr<DurableHostFile> file{new DurableHostFile()};
    RCPtr<UndoRecordingDisk> recorder;

    Recording() {
        device->fData = Original();
        device->fFile = file.Get();
        recorder = new UndoRecordingDisk(RCPtr<RawDisk>(device), RCPtr<HostFile>(file), "undo");
        EXPECT_TRUE(recorder->Start());
    }

    // Writes in order, past the read-ahead, a sector several times, and scattered ones.
    void Run() {
        for (unsigned s = 10; s < 150; s++) {
            ASSERT_TRUE(recorder->WriteSector(s, Content(s).data()));
        }
        for (unsigned round = 0; round < 3; round++) {
            ASSERT_TRUE(recorder->WriteSector(12, Content(200 + round).data()));
        }
        for (unsigned s : {299u, 0u, 151u}) {
            ASSERT_TRUE(recorder->WriteSector(s, Content(s + 1).data()));
        }
        // Runs: new sectors, and sectors written before.
        for (unsigned first : {200u, 140u}) {
            Bytes run;
            for (unsigned i = 0; i < 16; i++) {
                const Bytes sector = Content(first + i + 7);
                run.insert(run.end(), sector.begin(), sector.end());
            }
            ASSERT_TRUE(recorder->WriteSectors(first, 16, run.data()));
        }
    }
};

UndoContents Parse(const Bytes& bytes) {
    UndoContents contents;
    std::string problem;
    EXPECT_TRUE(ParseUndoFile(bytes.data(), bytes.size(), contents, problem)) << problem;
    return contents;
}

struct Restored {
    bool ok;
    std::string output;
};

Restored Restore(MemoryRawDisk& device, const UndoContents& contents, bool force = false) {
    testing::internal::CaptureStdout();
    const bool ok = RestoreFromUndoFile(device, contents, "undo", force, nullptr);
    return {ok, testing::internal::GetCapturedStdout()};
}

TEST(UndoFile, TakesBackEveryWriteOfTheRun) {
    Recording r;
    r.Run();
    ASSERT_TRUE(r.recorder->Finish());
    const UndoContents contents = Parse(r.file->fData);
    EXPECT_TRUE(contents.fFinished);
    EXPECT_EQ(contents.fDeviceSectors, kSectors);
    // Sectors written out of order are saved one by one; in order, ahead of the writes.
    EXPECT_EQ(GetLE32(r.file->fData.data() + UndoFileLayout::kSavedCountOffset),
              contents.fSectors.size());
    EXPECT_LT(r.file->fFlushes, 20u);

    const Restored first = Restore(*r.device, contents);
    EXPECT_TRUE(first.ok) << first.output;
    EXPECT_EQ(first.output, "writing back 164 sectors saved in undo: OK\n");
    EXPECT_TRUE(BytesEqual(Original(), r.device->fData));
    const Restored again = Restore(*r.device, contents);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.output, "nothing to undo: the sectors the run wrote hold their old content\n");
}

// Killed before any device write (and with that write torn half-way), the run is still
// taken back exactly: the old content of every sector being written was on storage
// before the write.
TEST(UndoFile, TakesBackARunKilledAtAnyWrite) {
    Recording r;
    r.Run();
    const std::vector<Snapshot> snapshots = r.device->fSnapshots;
    ASSERT_EQ(snapshots.size(), 148u);
    for (const Snapshot& at : snapshots) {
        SCOPED_TRACE("killed at the write of sector " + std::to_string(at.sector));
        const UndoContents durable = Parse(at.durableUndoFile);
        for (unsigned s = at.sector; s < at.sector + at.count; s++) {
            ASSERT_EQ(durable.fSectors.count(s), 1u);
        }
        for (bool torn : {false, true}) {
            MemoryRawDisk device(kSectors);
            device.fData = at.device;
            for (unsigned s = at.sector; torn && s < at.sector + at.count; s++) {
                std::fill_n(device.Sector(s), 256, 0xEE);
            }
            const UndoContents contents = Parse(at.undoFile);
            EXPECT_FALSE(contents.fFinished);
            const Restored restored = Restore(device, contents);
            EXPECT_TRUE(restored.ok) << restored.output;
            EXPECT_EQ(restored.output.substr(0, 35), "undo is from a run that was cut off");
            EXPECT_TRUE(BytesEqual(Original(), device.fData));
        }
    }
    // A record cut off in the middle is left out.
    Bytes cut = snapshots.back().undoFile;
    cut.resize(cut.size() - 3);
    const UndoContents contents = Parse(cut);
    EXPECT_FALSE(contents.fFinished);
}

TEST(UndoFile, SectorsChangedSinceAreReportedAndKeptUnlessForced) {
    Recording r;
    r.Run();
    ASSERT_TRUE(r.recorder->Finish());
    const UndoContents contents = Parse(r.file->fData);
    std::fill_n(r.device->Sector(40), 512, 0x99);
    std::fill_n(r.device->Sector(41), 512, 0x99);
    const Bytes changed = r.device->fData;
    const Restored refused = Restore(*r.device, contents);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.output, "sectors changed since the run that made undo:\n  40-41\n"
                              "nothing was written; -f writes the saved sectors back all the "
                              "same\n");
    EXPECT_TRUE(BytesEqual(changed, r.device->fData));
    const Restored forced = Restore(*r.device, contents, true);
    EXPECT_TRUE(forced.ok) << forced.output;
    EXPECT_TRUE(BytesEqual(Original(), r.device->fData));
}

TEST(UndoFile, RefusesADeviceOfAnotherSize) {
    Recording r;
    r.Run();
    ASSERT_TRUE(r.recorder->Finish());
    MemoryRawDisk other(kSectors + 1);
    const Restored restored = Restore(other, Parse(r.file->fData));
    EXPECT_FALSE(restored.ok);
    EXPECT_EQ(restored.output, "undo was made for a device of 300 sectors, this one has 301\n");
    EXPECT_EQ(other.fWrites, 0u);
}

// Nothing reaches the device that the file does not cover.
TEST(UndoFile, AWriteIsRefusedWhenItsOldContentCannotBeSaved) {
    {
        Recording r;
        r.device->fFailRead = 20;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(r.recorder->WriteSector(20, Content(1).data()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "reading sector 20 failed\n"
                  "sector 20 is not written: its old content cannot be saved in undo\n");
        EXPECT_EQ(r.device->fWrites, 0u);
    }
    {
        Recording r;
        r.file->fFailFlush = r.file->fFlushes + 1;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(r.recorder->WriteSector(20, Content(1).data()));
        EXPECT_FALSE(r.recorder->WriteSector(21, Content(1).data()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "writing the undo file undo failed: flush refused\n"
                  "sector 21 is not written: the undo file undo cannot take it\n");
        EXPECT_EQ(r.device->fWrites, 0u);
        EXPECT_FALSE(r.recorder->Finish());
    }
}

// Writes that go on from sector to sector in runs get the old content ahead of them saved
// in batches of eReadAhead sectors, with one flush of the file for each batch (and one for
// the first run, which is saved on its own); the file takes the whole disk back.
TEST(UndoFile, SequentialRunsAreSavedAheadInBatchesOfOneFlushEach) {
    constexpr unsigned kBatch = UndoRecordingDisk::eReadAhead;
    constexpr unsigned kBig = 2 * kBatch + 3000;
    RCPtr<MemoryRawDisk> device(new MemoryRawDisk(kBig));
    for (size_t i = 0; i < device->fData.size(); i++) {
        device->fData[i] = static_cast<unsigned char>(i / 512 + i % 251);
    }
    const Bytes original = device->fData;
    RCPtr<MemoryHostFile> file(new MemoryHostFile({}));
    RCPtr<UndoRecordingDisk> recorder(
        new UndoRecordingDisk(RCPtr<RawDisk>(device), RCPtr<HostFile>(file), "undo"));
    ASSERT_TRUE(recorder->Start());
    const unsigned flushesAtStart = file->fFlushes;
    const Bytes run(size_t(RawDisk::eMaxRunSectors) * 512, 0x5A);
    for (unsigned first = 0; first < kBig; first += RawDisk::eMaxRunSectors) {
        const unsigned count = std::min(kBig - first, unsigned(RawDisk::eMaxRunSectors));
        ASSERT_TRUE(recorder->WriteSectors(first, count, run.data())) << first;
    }
    EXPECT_EQ(file->fFlushes - flushesAtStart,
              1 + (kBig - RawDisk::eMaxRunSectors + kBatch - 1) / kBatch);
    ASSERT_TRUE(recorder->Finish());
    const UndoContents contents = Parse(file->fData);
    EXPECT_EQ(contents.fSectors.size(), size_t(kBig));
    const Restored restored = Restore(*device, contents);
    EXPECT_TRUE(restored.ok) << restored.output;
    EXPECT_TRUE(device->fData == original);
}

// A sector whose old content cannot be read: inside a run, the run is declined without a
// word and nothing of it is written, so that the one-sector writes that follow name it;
// ahead of the writes, the saving ahead stops before it and the write of that sector is
// refused when it comes.
TEST(UndoFile, AnUnreadableSectorInARunOrAheadOfItIsNeverWritten) {
    struct Case {
        const char* name;
        unsigned unreadable;
        bool runWritten;
    };
    const Case cases[] = {
        {"in the middle of the run", 108, false},
        {"at the end of the run", 115, false},
        {"ahead of the run", 140, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r;
        const Bytes run(16 * 512, 0x77);
        // The run of sectors 100-115 goes on from this one.
        ASSERT_TRUE(r.recorder->WriteSectors(84, 16, run.data()));
        r.device->fFailRead = c.unreadable;
        const unsigned writesBefore = unsigned(r.device->fSnapshots.size());
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.recorder->WriteSectors(100, 16, run.data()), c.runWritten);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(r.device->fSnapshots.size(), writesBefore + (c.runWritten ? 1u : 0u));
        // The sector itself, as the one-sector path of a transfer writes it.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(r.recorder->WriteSector(c.unreadable, run.data()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "reading sector " + std::to_string(c.unreadable) + " failed\nsector " +
                      std::to_string(c.unreadable) +
                      " is not written: its old content cannot be saved in undo\n");
        const Bytes original = Original();
        EXPECT_TRUE(BytesEqual(
            Bytes(original.begin() + long(c.unreadable) * 512,
                  original.begin() + long(c.unreadable + 1) * 512),
            Bytes(r.device->Sector(c.unreadable), r.device->Sector(c.unreadable) + 512)));
        ASSERT_TRUE(r.recorder->Finish());
        const Restored restored = Restore(*r.device, Parse(r.file->fData));
        EXPECT_TRUE(restored.ok) << restored.output;
        EXPECT_TRUE(BytesEqual(Original(), r.device->fData));
    }
}

// Changes to a finished file: each one is found.
TEST(UndoFile, DamagedFilesAreRefused) {
    Recording r;
    r.Run();
    ASSERT_TRUE(r.recorder->Finish());
    const Bytes good = r.file->fData;
    struct Damage {
        const char* label;
        size_t at; // byte changed (or, with cut, the new size)
        bool cut;
        std::string problem;
    };
    const std::vector<Damage> damages = {
        {"magic", 0, false, "it is not an undo file"},
        {"header", 13, false, "its header is damaged"},
        {"first record", 30, false, "it is damaged at byte 24"},
        {"end record", good.size() - 2, false,
         "it is damaged at byte " + std::to_string(good.size() - UndoFileLayout::kEndSize)},
        {"short", 10, true, "it is not an undo file"},
        {"no end record", good.size() - UndoFileLayout::kEndSize, true,
         "it ends before its end record"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        Bytes bytes = good;
        if (d.cut) {
            bytes.resize(d.at);
        } else {
            bytes[d.at] ^= 0x40;
        }
        UndoContents contents;
        std::string problem;
        EXPECT_FALSE(ParseUndoFile(bytes.data(), bytes.size(), contents, problem));
        EXPECT_EQ(problem, d.problem);
    }
    // Another version, with a header that is sound otherwise.
    Bytes version = good;
    PutLE32(version.data() + UndoFileLayout::kVersionOffset, 2);
    PutLE32(version.data() + UndoFileLayout::kHeaderCrcOffset,
            Crc32(version.data(), UndoFileLayout::kHeaderCrcOffset));
    UndoContents contents;
    std::string problem;
    EXPECT_FALSE(ParseUndoFile(version.data(), version.size(), contents, problem));
    EXPECT_EQ(problem, "it is of an unknown version");
}

} // namespace
