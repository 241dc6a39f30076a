// The file-system readers on a mutated Atari disk: recognition, the listing and the
// reading of every file, as -d, --dir, -x and --extract run them.
//
// Input (the corpus writer makes it from the tests' disk builders):
//   byte 0      sector size: 0 = 128, 1 = 256, anything else 512
//   bytes 1-2   sector count, little-endian (0 stands for 65535)
//   records     sector number (2 bytes, little-endian), then that sector's bytes; a
//               record cut short is padded with zeros. Sectors not given read as zeros.

#include "FuzzSupport.h"

#include "common/LittleEndian.h"
#include "filesystem/FileSystem.h"
#include "filesystem/FileSystemCommands.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

class FuzzSectors : public AtariSectors {
public:
    FuzzSectors(const uint8_t* data, size_t size) {
        const unsigned code = size > 0 ? data[0] : 0;
        fSize = code == 0 ? 128 : code == 1 ? 256 : 512;
        unsigned char count[2] = {0, 0};
        std::memcpy(count, data + (size > 0 ? 1 : 0), size >= 3 ? 2 : size > 1 ? 1 : 0);
        fCount = GetLE16(count) == 0 ? kMaxFileSystemSectors : GetLE16(count);
        for (size_t pos = 3; pos + 2 <= size;) {
            const unsigned sector = GetLE16(data + pos);
            pos += 2;
            std::vector<uint8_t>& bytes = fSectors[sector];
            bytes.assign(fSize, 0);
            const size_t n = size - pos < fSize ? size - pos : fSize;
            std::memcpy(bytes.data(), data + pos, n);
            pos += n;
        }
    }

    unsigned SectorSize() const override { return fSize; }
    unsigned SectorCount() const override { return fCount; }
    bool ReadSector(unsigned sector, unsigned char* buf) override {
        fReads++;
        if (sector == 0 || sector > fCount) {
            std::abort(); // the readers check every sector number first
        }
        auto it = fSectors.find(sector);
        if (it == fSectors.end()) {
            std::memset(buf, 0, fSize);
        } else {
            std::memcpy(buf, it->second.data(), fSize);
        }
        if (fSize == 256 && sector <= 3) {
            std::memset(buf + 128, 0, 128);
        }
        return true;
    }

    uint64_t fReads = 0;

private:
    unsigned fSize;
    unsigned fCount;
    std::map<unsigned, std::vector<uint8_t>> fSectors;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SilenceStdout();
    FuzzSectors disk(data, size);
    std::unique_ptr<FileSystem> fs;
    const Detection detection = DetectFileSystem(disk, fs);
    if ((detection == Detection::eFound) != bool(fs)) {
        std::abort();
    }
    if (!fs) {
        return 0;
    }
    std::vector<FsFile> files;
    std::vector<std::string> problems;
    fs->List(files, problems);
    const uint64_t diskBytes = uint64_t(disk.SectorCount()) * disk.SectorSize();
    for (const FsFile& file : files) {
        if (file.path.empty() || file.path.find("..") != std::string::npos || file.path[0] == '/' ||
            file.path.find('\\') != std::string::npos) {
            std::abort(); // every name stays inside the directory it is extracted to
        }
        if (file.directory) {
            continue;
        }
        uint64_t bytes = 0;
        std::string problem;
        const bool read = fs->Read(
            file,
            [&](const unsigned char*, size_t length) {
                bytes += length;
                return true;
            },
            problem);
        // A file read whole has its listed size, and no file is larger than the disk.
        if ((read && bytes != file.size) || bytes > diskBytes || (!read && problem.empty())) {
            std::abort();
        }
    }
    ListFiles(disk, "fuzz");
    return 0;
}
