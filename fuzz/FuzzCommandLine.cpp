// A whole run of the program, in process, on a mutated small disk: one of a fixed set
// of command lines (chosen by the first input byte) over the disk the rest of the input
// encodes (see DecodeDisk). Files are made and written in a scratch directory.

#include "FuzzSupport.h"

#include "app/Interpreter.h"
#include "common/LittleEndian.h"
#include "common/RCPtr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct CommandLine {
    bool readOnly; // the disk must not be written
    std::vector<const char*> texts;
};

const std::vector<CommandLine> kCommandLines = {
    {false, {"dev", "-l", "-L", "-IL", "-Isn", "-IL", "-IsC", "-Iss", "-IC"}},
    {true, {"dev", "-p", "1", "-s", "64", "-b", "out1.atr", "out2.atr"}},
    {true, {"dev", "-p", "1", "-s", "32", "-B"}},
    {true, {"dev", "-i", "1", "-B"}},
    {true, {"dev", "-i", "2", "-b", "img1.atr", "img2.atr"}},
    {false, {"dev", "-p", "1", "-w", "../fixtures/sd90.atr"}},
    {false, {"dev", "-p", "2", "-w", "-f", "../fixtures/trunc.atr", "../fixtures/dd720.atr"}},
    {false, {"dev", "-i", "1", "-w", "../fixtures/sd720.atr", "../fixtures/dd720.atr"}},
    {false, {"dev", "-I", "-w", "../fixtures/sd90.atr", "../fixtures/dd720.atr"}},
    {false, {"dev", "-Ii", "-IL", "-Isc"}},
    {false, {"dev", "-II", "-i", "1", "-w", "-Ib", "-Ic", "3", "../fixtures/sd720.atr"}},
    {false, {"dev", "-e", "1-3", "-L"}},
    {false, {"dev", "-W", "-l"}},
    {false, {"dev", "-m", "0", "../fixtures/video.bin", "../fixtures/audio.bin"}},
    {false, {"dev", "-ma", "0", "-mv", "2", "-mc", "1", "../fixtures/video.bin"}},
    {false, {"--create-partition-table", "dev", "-l", "-p", "1", "-w", "../fixtures/qd10.atr"}},
    {true, {"dev", "@../fixtures/params"}},
    {false, {"dev", "-p", "3", "-w", "../fixtures/qd10.atr", "-p", "3", "-b", "qd.atr"}},
    {false, {"dev", "-i", "1", "-w", "-f", "../fixtures/sd1100.atr", "-IL"}},
    {false, {"dev", "-Is", "-i", "1", "-w", "../fixtures/dd720.atr"}},
    // The document of --json built from whatever the disk holds.
    {true, {"--json", "dev", "-l", "-L", "-IL", "-IC", "-p", "1", "-d", "-i", "1", "-d"}},
    {false,
     {"--json", "--quiet", "dev", "-II", "-w", "../fixtures/sd90.atr", "-p", "1", "-b", "j.atr"}},
};

unsigned SectorLength(unsigned bytesPerSector, unsigned i) {
    return bytesPerSector == 256 && i <= 3 ? 128 : bytesPerSector;
}

std::vector<uint8_t> MakeAtr(unsigned bytesPerSector, unsigned sectors, unsigned declared) {
    std::vector<uint8_t> data;
    for (unsigned i = 1; i <= sectors; i++) {
        for (unsigned j = 0; j < SectorLength(bytesPerSector, i); j++) {
            data.push_back(static_cast<uint8_t>(i * 7 + j));
        }
    }
    unsigned declaredBytes = 0;
    for (unsigned i = 1; i <= declared; i++) {
        declaredBytes += SectorLength(bytesPerSector, i);
    }
    std::vector<uint8_t> file(16, 0);
    file[0] = 0x96;
    file[1] = 0x02;
    const unsigned paragraphs = declaredBytes / 16;
    PutLE16(&file[2], paragraphs & 0xFFFF);
    PutLE16(&file[4], bytesPerSector);
    file[6] = static_cast<uint8_t>(paragraphs >> 16);
    file[7] = static_cast<uint8_t>(paragraphs >> 24);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// The files the command lines read live beside the working directory, so that no
// backup can replace them.
void MakeFixtures() {
    if (mkdir("../fixtures", 0700) != 0) {
        std::abort();
    }
    WriteFile("../fixtures/sd90.atr", MakeAtr(128, 90, 90));
    WriteFile("../fixtures/sd720.atr", MakeAtr(128, 720, 720));
    WriteFile("../fixtures/sd1100.atr", MakeAtr(128, 1100, 1100));
    WriteFile("../fixtures/dd720.atr", MakeAtr(256, 720, 720));
    WriteFile("../fixtures/qd10.atr", MakeAtr(512, 10, 10));
    WriteFile("../fixtures/trunc.atr", MakeAtr(256, 40, 720));
    WriteFile("../fixtures/video.bin", std::vector<uint8_t>(27 * 256 * 2 + 100, 0x5A));
    WriteFile("../fixtures/audio.bin", std::vector<uint8_t>(3 * 256 * 3, 0xA5));
    const char params[] = "-l\n-i\n1\n-L\r\n\n-p\n1\n-s\n8\n-b\nparam.atr\n";
    WriteFile("../fixtures/params", std::vector<uint8_t>(params, params + sizeof(params) - 1));
}

constexpr size_t kFixtureCount = 9;

size_t CountEntries(const char* path) {
    size_t count = 0;
    if (DIR* dir = opendir(path)) {
        while (const dirent* entry = readdir(dir)) {
            count += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
        }
        closedir(dir);
    }
    return count;
}

bool EnterWorkDirectory() {
    if (mkdir("work", 0700) != 0 || chdir("work") != 0) {
        std::abort();
    }
    return true;
}

const uint8_t* gDiskData = nullptr;
size_t gDiskSize = 0;

// The device of the current run, kept to check what the run did to it.
RCPtr<SparseRawDisk> gOpened;

RawDisk* OpenFuzzDisk(const char*, RawDisk::Access) {
    gOpened = DecodeDisk(gDiskData, gDiskSize);
    return gOpened.Get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = (SilenceStdout(), EnterScratchDirectory("cli"));
    static const bool work = EnterWorkDirectory();
    static const bool fixtures = (MakeFixtures(), true);
    (void)dir;
    (void)work;
    (void)fixtures;
    if (size < 1) {
        return 0;
    }
    gDiskData = data + 1;
    gDiskSize = size - 1;

    const CommandLine& line = kCommandLines[data[0] % kCommandLines.size()];
    std::vector<std::string> texts = {"vuverorov"};
    texts.insert(texts.end(), line.texts.begin(), line.texts.end());
    std::vector<char*> argv;
    for (std::string& t : texts) {
        argv.push_back(&t[0]);
    }
    argv.push_back(nullptr);
    const int status = RunVuverorov(int(texts.size()), argv.data(), OpenFuzzDisk);
    if (status != 0 && status != 1) {
        std::abort();
    }
    // Listings and backups only read the disk.
    if (line.readOnly && gOpened && gOpened->Writes() != 0) {
        std::abort();
    }
    gOpened = nullptr;
    // Backups named after images land in the working directory, whatever the names
    // hold: nothing appears beside it or in the fixtures.
    if (CountEntries("..") != 2 || CountEntries("../fixtures") != kFixtureCount) {
        std::abort();
    }
    CleanCurrentDirectory({});
    return 0;
}
