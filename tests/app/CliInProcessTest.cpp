// The interpreter run in this process over an in-memory disk, for device failures that a
// disk-image file cannot produce.

#include "app/CliDisks.h"
#include "app/Interpreter.h"
#include "common/ErrorObject.h"
#include "common/RCPtr.h"
#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/DiskBuilders.h"
#include "support/JsonSchema.h"
#include "support/MemoryRawDisk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace clidisks;

namespace {

// The device the opener hands out for the path "mem"; the test keeps its own holder.
RawDisk* gMemoryDisk = nullptr;

// Serves as the opener given to RunVuverorov. A path other than "mem", or a call while no disk is
// set, throws FileOpenError with the path, which the run reports as "error opening" and that path.
RawDisk* OpenMemoryDisk(const char* path, RawDisk::Access) {
    if (std::strcmp(path, "mem") != 0 || !gMemoryDisk) {
        throw FileOpenError(path);
    }
    return gMemoryDisk;
}

// A device whose writes never reach the medium.
class UnflushableDisk : public MemoryRawDisk {
public:
    explicit UnflushableDisk(unsigned sectors) : MemoryRawDisk(sectors) {}
    // The message goes to stdout, where RunInProcess captures it with the run's own text. The
    // false result is what the run has to turn into exit status 1.
    bool Flush() override {
        std::printf("flushing device failed: Input/output error\n");
        return false;
    }
};

// One finished run: what it printed to stdout, and the value RunVuverorov returned as its exit
// status.
struct InProcessResult {
    std::string output;
    int status;
};

// Runs the whole program as main would: puts a program name before args, builds argv from them and
// captures stdout around the call. The args are taken by value, so argv can point into strings
// that this function owns.
InProcessResult RunInProcess(const RCPtr<MemoryRawDisk>& disk, std::vector<std::string> args) {
    args.insert(args.begin(), "vuverorov");
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers lead into the strings of args, so args must not grow or change between
        // this loop and the end of the run.
        argv.push_back(&a[0]);
    }
    // argv ends with a null pointer, as main's does; the count passed on is args.size(), which
    // leaves it out.
    argv.push_back(nullptr);
    // The opener is a plain function and can carry no state, so the disk reaches it through the
    // global. The caller's RCPtr keeps the object alive meanwhile.
    gMemoryDisk = disk.Get();
    testing::internal::CaptureStdout();
    InProcessResult result;
    result.status = RunVuverorov(int(args.size()), argv.data(), OpenMemoryDisk);
    // Text still in the stdio buffer has to reach the captured stream before the capture ends.
    std::fflush(stdout);
    result.output = testing::internal::GetCapturedStdout();
    // An open outside a run then throws instead of handing out the disk of an earlier test.
    gMemoryDisk = nullptr;
    return result;
}

// SmallTable has 262 cylinders of 8 sectors, so this disk has 2096 sectors. Each call builds a new
// one, so the writes and injected failures of one run do not reach the next.
RCPtr<MemoryRawDisk> SmallMemoryDisk() {
    const Bytes image = SmallDisk();
    RCPtr<MemoryRawDisk> disk(new MemoryRawDisk(unsigned(image.size() / 512)));
    disk->fData = image;
    return disk;
}

TEST(CliInProcess, FailedTableRewriteDoesNotEndTheRun) {
    RCPtr<MemoryRawDisk> disk = SmallMemoryDisk();
    // Sector 0 holds the partition table that -W writes back. The failure is printed, yet -l still
    // lists the table and the status stays 0, with the disk's bytes unchanged.
    disk->fFailWrite = 0;
    const InProcessResult result = RunInProcess(disk, {"mem", "-W", "-l"});
    EXPECT_EQ(result.output, Banner() + "writing sector 0 failed\n" + ChsListing(SmallTable()));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(BytesEqual(SmallDisk(), disk->fData));
}

TEST(CliInProcess, UnreadableTableEndsTheRunAtOnce) {
    RCPtr<MemoryRawDisk> disk = SmallMemoryDisk();
    // Without the table there is nothing to list: the output ends after the read error, before any
    // of the -l text.
    disk->fFailRead = 0;
    const InProcessResult result = RunInProcess(disk, {"mem", "-l"});
    EXPECT_EQ(result.output, Banner() + "reading sector 0 failed\n");
    EXPECT_EQ(result.status, 1);
}

TEST(CliInProcess, DeviceThatCannotBeOpened) {
    RCPtr<MemoryRawDisk> disk = SmallMemoryDisk();
    // The memory disk is in place and would work; the path alone makes the opener throw.
    const InProcessResult result = RunInProcess(disk, {"other", "-l"});
    EXPECT_EQ(result.output, Banner() + "error opening other\n");
    EXPECT_EQ(result.status, 1);
}

TEST(CliInProcess, UnwritableNewTableEndsTheRun) {
    // A disk that starts with no table from the test: 4096 sectors of 512 bytes are the 2 MB in
    // the expected text. The failed write of sector 0 ends the run before -l prints anything.
    RCPtr<MemoryRawDisk> disk(new MemoryRawDisk(4096));
    disk->fFailWrite = 0;
    const InProcessResult result = RunInProcess(disk, {"--create-partition-table", "mem", "-l"});
    EXPECT_EQ(result.output, Banner() + "detected disk size: 4096 sectors (2 MB)\n" +
                                 "writing sector 0 failed\n" + "writing partition table failed\n");
    EXPECT_EQ(result.status, 1);
}

TEST(CliInProcess, ClearingStopsAtTheFirstFailedSlot) {
    RCPtr<MemoryRawDisk> disk = SmallMemoryDisk();
    const ChsTable table = SmallTable();
    // The info sectors of slots 3 to 5 are cleared in order, so a failure at slot 4 has one
    // finished slot before it and one untouched slot after it.
    disk->fFailWrite = InfoSector(table, 4);
    const InProcessResult result = RunInProcess(disk, {"mem", "-e", "3-5"});
    EXPECT_EQ(result.output, Banner() + "erasing image info of slot 3: OK\n" +
                                 "erasing image info of slot 4: writing sector " +
                                 std::to_string(InfoSector(table, 4)) + " failed\nERROR\n");
    EXPECT_EQ(result.status, 1);
    // Slot 3 is zeroed, slot 4 keeps its name because its write failed, and slot 5 keeps its name
    // because the run never came to it.
    Bytes expected = SmallDisk();
    ZeroSector(expected, InfoSector(table, 3));
    EXPECT_TRUE(BytesEqual(expected, disk->fData));
}

TEST(CliInProcess, UnflushedWritesFailTheRun) {
    const Bytes image = SmallDisk();
    // The writes themselves succeed here and only the flush fails. That alone gives status 1,
    // while a failed table write under -W, in the first test, leaves it at 0.
    RCPtr<MemoryRawDisk> disk(new UnflushableDisk(unsigned(image.size() / 512)));
    disk->fData = image;
    const InProcessResult result = RunInProcess(disk, {"mem", "-W"});
    EXPECT_EQ(result.output, Banner() + "flushing device failed: Input/output error\n");
    EXPECT_EQ(result.status, 1);
}

// The catalogue built by the run did not reach the disk: the run has failed.
TEST(CliInProcess, UnstoredImageManagerDataFailTheRun) {
    const ChsTable table = BigTable();
    const Bytes image = BigDisk();
    RCPtr<MemoryRawDisk> disk(new MemoryRawDisk(unsigned(image.size() / 512)));
    disk->fData = image;
    // Image sector 1 of slot 4, the first sector of the Image Manager's config. A slot here has 91
    // * 8 = 728 physical sectors: 727 for the image and the last for its info.
    const unsigned configSector = ChsImageSector(table, 4, 1);
    disk->fFailWrite = configSector;
    const InProcessResult result = RunInProcess(disk, {"mem", "-II"});
    EXPECT_EQ(result.output, Banner() + "writing Image Manager information: writing sector " +
                                 std::to_string(configSector) + " failed\n" +
                                 "error writing Image Manager config\n");
    EXPECT_EQ(result.status, 1);
}

// A card that acknowledges a write it does not keep: -V finds it, and it fails the run.
TEST(CliInProcess, VerifyFindsAWriteTheDeviceDidNotKeep) {
    const unsigned info = InfoSector(SmallTable(), 3);
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "-V" : "without -V");
        RCPtr<MemoryRawDisk> disk = SmallMemoryDisk();
        // The write of this sector reports success, so only reading it back can show that the old
        // data are still there.
        disk->fLieWrite = info;
        std::vector<std::string> args = {"mem", "-e", "3"};
        if (verify) {
            // Placed after the device path, -V is read as one of the options; the next test puts
            // it before the path.
            args.insert(args.begin() + 1, "-V");
        }
        const InProcessResult result = RunInProcess(disk, args);
        // " OK" only once the sector was read back: with -V the difference takes its place.
        std::string expected = Banner() + "erasing image info of slot 3: ";
        if (verify) {
            expected += "verifying sector " + std::to_string(info) +
                        " (slot 3 image info) failed: the disk holds other data than was "
                        "written\nERROR\n";
        } else {
            expected += "OK\n";
        }
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(result.status, verify ? 1 : 0);
    }
}

// -V as a leading text checks the default table, written before any option is read.
TEST(CliInProcess, VerifyBeforeTheDeviceChecksTheNewTable) {
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "-V" : "without -V");
        RCPtr<MemoryRawDisk> disk(new MemoryRawDisk(4096));
        // The lie is about sector 0, where the new table goes, so the disk never gets the table
        // although the write seems to succeed.
        disk->fLieWrite = 0;
        std::vector<std::string> args = {"--create-partition-table", "mem"};
        if (verify) {
            args.insert(args.begin(), "-V");
        }
        const InProcessResult result = RunInProcess(disk, args);
        // The search result is compared with verify itself, so one check covers both rounds: the
        // message must be there with -V and must be absent without it.
        EXPECT_EQ(result.output.find("verifying sector 0 (the partition table) failed: the disk "
                                     "holds other data than was written\n") != std::string::npos,
                  verify)
            << result.output;
        EXPECT_EQ(result.status, verify ? 1 : 0);
    }
}

// Under -V, a command's " OK" comes after its own sectors were read back, and a run that
// ends in a failure still checks every sector it wrote before it ends.
TEST(CliInProcess, VerifyChecksEveryWriteBeforeItsOkAndBeforeAFailedRunEnds) {
    TempDir dir;
    const std::string sd = dir.File("sd.atr");
    const std::string dd = dir.File("dd.atr");
    // Both images fill their partitions exactly: 8 SD sectors for partition 1 and 16 DD sectors
    // for partition 2.
    WriteFileBytes(sd, MakeAtr(eSD, 8));
    WriteFileBytes(dd, MakeAtr(eDD, 16));
    // Partition 1 (SD) starts at physical sector 8, partition 2 (DD) at 16.
    const auto p1 = [](unsigned s) { return kSectorsPerCylinder - 1 + s; };
    // Partition sectors count from 1, hence the - 1: p2(3) is 16 - 1 + 3 = 18, p1(2) is 9 and
    // p1(5) is 12.
    const auto p2 = [](unsigned s) { return 2 * kSectorsPerCylinder - 1 + s; };
    const std::string differs = ") failed: the disk holds other data than was written\n";
    // lie is the sector whose write is acknowledged but not kept, fail the one whose write reports
    // an error; kNoSector turns either off.
    struct Case {
        const char* name;
        unsigned lie;
        unsigned fail;
        std::vector<std::string> found;   // in this order
        std::vector<std::string> missing; // anywhere
        int status;
    };
    // The run writes partition 2 first, then partition 1. A lie in partition 2 must therefore stop
    // it before partition 1 is named, while the last case lets partition 2 pass, lies at sector 2
    // of partition 1 and fails at its sector 5.
    const Case cases[] = {
        {"checked writes say OK",
         MemoryRawDisk::kNoSector,
         MemoryRawDisk::kNoSector,
         {"to partition 2", " OK\n", "to partition 1", " OK\n"},
         {"verifying sector"},
         0},
        {"a difference takes the place of the OK and ends the run",
         p2(3),
         MemoryRawDisk::kNoSector,
         {"verifying sector " + std::to_string(p2(3)) + " (partition 2 sector 3" + differs},
         {" OK", "to partition 1"},
         1},
        {"a later failure of the same command checks the sectors written before it",
         p1(2),
         p1(5),
         {"to partition 2", " OK\n", "to partition 1", "error writing partition sector 5",
          "verifying sector " + std::to_string(p1(2)) + " (partition 1 sector 2" + differs},
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<MemoryRawDisk> disk = SmallMemoryDisk();
        disk->fLieWrite = c.lie;
        disk->fFailWrite = c.fail;
        const InProcessResult result =
            RunInProcess(disk, {"mem", "-V", "-p", "2", "-w", dd, "-p", "1", "-w", sd});
        size_t at = 0;
        for (const std::string& text : c.found) {
            // Each search starts where the last match ended. That enforces the order, and makes
            // two " OK\n" entries need two separate OKs in the output.
            at = result.output.find(text, at);
            // The loop must stop on a miss: adding to npos would wrap round and restart the search
            // near the beginning.
            ASSERT_NE(at, std::string::npos) << text << "\n" << result.output;
            at += text.size();
        }
        for (const std::string& text : c.missing) {
            EXPECT_EQ(result.output.find(text), std::string::npos) << text << "\n" << result.output;
        }
        EXPECT_EQ(result.status, c.status) << result.output;
    }
}

// A device that reads one sector differently every other time it is read from the medium.
class FlakyDisk : public MemoryRawDisk {
public:
    FlakyDisk(unsigned sectors, unsigned flaky) : MemoryRawDisk(sectors), fFlaky(flaky) {}
    // Flips the lowest bit of the first byte in the caller's buffer on the second, fourth and
    // later even reads of the flaky sector. fData stays as it is, and reads that fail or concern
    // other sectors are not counted.
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override {
        if (!ReadSector(sector, buffer)) {
            return false;
        }
        if (sector == fFlaky && ++fFlakyReads % 2 == 0) {
            static_cast<unsigned char*>(buffer)[0] ^= 0x01;
        }
        return true;
    }
    unsigned fFlaky;
    unsigned fFlakyReads = 0;
};

// A backup with -V reads the partition a second time and compares it with the file.
TEST(CliInProcess, VerifiedBackupFindsASectorThatReadsDifferently) {
    TempDir dir;
    const std::string file = dir.File("out.atr");
    const Bytes image = SmallDisk();
    // Partition 1 starts at physical sector 8, so its sector 3 is 8 + 2 = 10.
    const unsigned flaky = kSectorsPerCylinder + 2; // partition 1, sector 3
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "-V" : "without -V");
        // A new disk for each round starts the read count at 0 again, so both rounds meet the same
        // sequence of good and altered reads.
        RCPtr<MemoryRawDisk> disk(new FlakyDisk(unsigned(image.size() / 512), flaky));
        disk->fData = image;
        std::vector<std::string> args = {"mem", "-p", "1", file};
        if (verify) {
            args.insert(args.begin() + 1, "-V");
        }
        const InProcessResult result = RunInProcess(disk, args);
        const std::string verifying = "verifying " + file + " against partition 1: ";
        EXPECT_EQ(result.output.find(verifying) != std::string::npos, verify) << result.output;
        if (verify) {
            EXPECT_NE(result.output.find(" partition sector 3 differs from " + file + "\n"),
                      std::string::npos)
                << result.output;
        }
        EXPECT_EQ(result.status, verify ? 1 : 0) << result.output;
    }
}

// --json: a write that fails half-way says how many sectors it moved, with the lines the
// text run prints for the failure.
TEST(CliInProcess, JsonOfAWriteThatFailsHalfWay) {
    TempDir dir;
    const std::string file = dir.File("x.atr");
    WriteFileBytes(file, MakeAtr(eSD, 8));
    // Physical sector 11. Sectors 1 to 3 of the partition are written before it, which gives the 3
    // in the expected "sectors" below.
    const unsigned failing = kSectorsPerCylinder + 3; // partition 1, sector 4
    // The same failure is run twice on separate disks, once as text and once with --json, so that
    // the printed lines and the bytes left on the disk can be compared.
    RCPtr<MemoryRawDisk> text = SmallMemoryDisk();
    text->fFailWrite = failing;
    const InProcessResult textRun = RunInProcess(text, {"mem", "-p", "1", "-w", file});
    RCPtr<MemoryRawDisk> disk = SmallMemoryDisk();
    disk->fFailWrite = failing;
    const InProcessResult result = RunInProcess(disk, {"--json", "mem", "-p", "1", "-w", file});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(textRun.status, 1);
    EXPECT_TRUE(BytesEqual(text->fData, disk->fData));
    // An ASSERT, because the lookups below rely on the document having the form the schema gives.
    ASSERT_TRUE(FollowsSchema(result.output));
    const nlohmann::json document = nlohmann::json::parse(result.output);
    // The write is the last command of the run, so its result is the last in the array.
    const nlohmann::json& write = document["results"].back();
    const nlohmann::json change = {{"action", "write"}, {"source", file}, {"target", "partition 1"},
                                   {"file", file},      {"sectors", 3},   {"ok", false}};
    EXPECT_EQ(write["changes"], nlohmann::json::array({change}));
    std::string lines;
    for (const auto& line : write["messages"]) {
        lines += line.get<std::string>() + "\n";
    }
    // "error" holds the same lines as "messages", joined by newlines but with none at the end;
    // hence the one added here.
    EXPECT_EQ(write["error"].get<std::string>() + "\n", lines);
    // Matches the progress counter: a three-character number and "%", then any number of updates,
    // each going back over those four characters with four backspaces before the new value, as in
    // "  0%" followed by " 12%".
    static const std::regex progress("[ 0-9]{3}%(\x08{4}[ 0-9]{3}%)*");
    // With the counter taken out, the text run has printed the banner and exactly the lines that
    // the JSON gives as messages.
    EXPECT_EQ(std::regex_replace(textRun.output, progress, ""), Banner() + lines);
    EXPECT_EQ(document["error"], write["error"]);
}

} // namespace
