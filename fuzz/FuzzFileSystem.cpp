// The file-system readers on a mutated Atari disk: recognition, the listing and the
// reading of every file, as -d, --dir, -x and --extract run them; then the writer of the
// file system with one operation, which never writes outside the volume and never leaves
// damage on a volume that its check found sound.
//
// Input (the corpus writer makes it from the tests' disk builders):
//   byte 0      bits 0-1 sector size: 0 = 128, 1 = 256, else 512; bits 2-4 the operation
//               (see Operate), bit 5 its variant
//   bytes 1-2   sector count, little-endian (0 stands for 65535)
//   records     sector number (2 bytes, little-endian), then that sector's bytes; a
//               record cut short is padded with zeros. Sectors not given read as zeros.

#include "FuzzSupport.h"

#include "common/LittleEndian.h"
#include "filesystem/FileSystem.h"
#include "filesystem/FileSystemCommands.h"
#include "filesystem/VolumeWriter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

class FuzzSectors : public WritableSectors {
public:
    FuzzSectors(const uint8_t* data, size_t size) {
        const unsigned code = size > 0 ? data[0] & 3 : 0;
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

    bool WriteSector(unsigned sector, const unsigned char* buf) override {
        if (sector == 0 || sector > fCount) {
            std::abort(); // a write outside the volume
        }
        std::vector<uint8_t>& bytes = fSectors[sector];
        bytes.assign(buf, buf + fSize);
        if (fSize == 256 && sector <= 3) {
            std::memset(bytes.data() + 128, 0, 128);
        }
        return true;
    }

    uint64_t fReads = 0;

private:
    unsigned fSize;
    unsigned fCount;
    std::map<unsigned, std::vector<uint8_t>> fSectors;
};

AtariFileName Name(const char* text) {
    AtariFileName name;
    std::string problem;
    if (!ParseAtariName(text, NameRules(), name, problem)) {
        std::abort();
    }
    return name;
}

// The damage the check finds: empty when the volume is sound (leftovers aside).
std::string Damage(VolumeWriter& writer) {
    CheckReport report;
    if (!writer.Check(report)) {
        return "unreadable";
    }
    for (const VolumeFault& fault : report.faults) {
        if (fault.kind == VolumeFault::eDamage) {
            return fault.text;
        }
    }
    return std::string();
}

// One operation of the writer on the volume, chosen by the input's first byte; a file of
// the listing when the operation needs one.
void Operate(FuzzSectors& disk, unsigned choice, const std::vector<FsFile>& files) {
    std::string problem;
    const unsigned operation = choice >> 2 & 7;
    const bool variant = (choice & 0x20) != 0;
    if (operation == 7) {
        FormatVolume(disk, variant ? VolumeKind::eMyDos : VolumeKind::eSparta, problem);
    }
    std::unique_ptr<VolumeWriter> writer = OpenVolumeWriter(disk, problem);
    if (!writer) {
        return;
    }
    const bool sound = Damage(*writer).empty();
    // A name of the listing in the root, when there is one.
    AtariFileName existing = Name("NONE");
    for (const FsFile& file : files) {
        if (file.path.find('/') == std::string::npos &&
            MakeAtariName(file.path, writer->Rules(), existing, problem)) {
            break;
        }
    }
    NewFile added;
    added.name = Name(variant ? "NEW.DAT" : "X");
    added.data.assign(variant ? 40000 : 300, 0x5A);
    added.replace = variant;
    bool done = false;
    switch (operation) {
    case 0:
    case 7:
        done = writer->Add({}, added, problem);
        break;
    case 1:
        added.name = existing;
        done = writer->Add({}, added, problem);
        break;
    case 2:
        done = writer->Delete({}, existing, problem);
        break;
    case 3:
        done = writer->MakeDirectory({}, Name("DIR"), problem) &&
               writer->Add({Name("DIR")}, added, problem);
        break;
    case 4:
        done = writer->Rename({}, existing, Name("RENAMED"), problem);
        break;
    case 5:
        done = writer->SetLocked({}, existing, !variant, problem);
        break;
    default:
        return;
    }
    if (!done && problem.empty()) {
        std::abort(); // a refusal says why
    }
    if (done && !sound) {
        std::abort(); // a damaged volume is refused
    }
    if (done && !Damage(*writer).empty()) {
        std::abort(); // a sound volume stays sound
    }
}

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
        Operate(disk, size > 0 ? data[0] : 0, {});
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
    Operate(disk, size > 0 ? data[0] : 0, files);
    return 0;
}
