/*
 * Gives the fuzz targets a sparse in-memory disk and a controlled process environment. DecodeDisk
 * fills a device record by record through Put, and EncodeDisk produces the same byte form from a
 * sector map. Reads and writes of the device go through Find and Put, which agree that an absent
 * sector means zeros. The remaining helpers change process-wide state, the standard output
 * descriptor and the working directory, or work on files relative to that directory.
 */
#include "FuzzSupport.h"

#include "common/LittleEndian.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t kSectorSize = 512;
constexpr size_t kPackedSize = 256;
constexpr size_t kCountBytes = 4;
constexpr size_t kRecordHeader = 5; // sector number and kind
} // namespace

bool SparseRawDisk::ReadSector(unsigned sector, void* buffer) {
    if (sector >= fSectors) {
        std::printf("reading sector %d failed\n", sector);
        return false;
    }
    const unsigned char* stored = Find(sector);
    if (stored) {
        std::memcpy(buffer, stored, kSectorSize);
    } else {
        std::memset(buffer, 0, kSectorSize);
    }
    return true;
}

bool SparseRawDisk::WriteSector(unsigned sector, const void* buffer) {
    // Counted before the range check, so refused writes show up in Writes() too.
    fWrites++;
    if (sector >= fSectors) {
        std::printf("writing sector %d failed\n", sector);
        return false;
    }
    Put(sector, static_cast<const unsigned char*>(buffer), kSectorSize, false);
    return true;
}

// Replaces the whole sector; missing data reads as zeros. Packed bytes A1 B2 become A1 00 B2 00
// and so on. The sector number is not compared with fSectors here.
void SparseRawDisk::Put(unsigned sector, const unsigned char* data, size_t length, bool packed) {
    std::vector<unsigned char> bytes(kSectorSize, 0);
    if (packed) {
        for (size_t i = 0; i < length && i < kPackedSize; i++) {
            bytes[2 * i] = data[i];
        }
    } else {
        std::memcpy(bytes.data(), data, length < kSectorSize ? length : kSectorSize);
    }
    bool zero = true;
    for (unsigned char b : bytes) {
        if (b) {
            zero = false;
            break;
        }
    }
    if (zero) {
        // Erasing keeps one representation per content: a sector written with zeros equals one
        // never written, which comparisons of Contents() rely on.
        fData.erase(sector);
    } else {
        fData[sector] = std::move(bytes);
    }
}

// The pointer leads into the map's own storage and holds only until this sector is put again.
const unsigned char* SparseRawDisk::Find(unsigned sector) const {
    auto it = fData.find(sector);
    return it == fData.end() ? nullptr : it->second.data();
}

// The caller owns the result. Fewer than four input bytes give a count padded with zeros and no
// records.
SparseRawDisk* DecodeDisk(const uint8_t* data, size_t size) {
    unsigned char count[kCountBytes] = {0, 0, 0, 0};
    std::memcpy(count, data, size < kCountBytes ? size : kCountBytes);
    SparseRawDisk* disk = new SparseRawDisk(GetLE32(count));
    size_t pos = kCountBytes;
    while (pos < size) {
        unsigned char header[kRecordHeader] = {0, 0, 0, 0, 0};
        const size_t headerLength = size - pos < kRecordHeader ? size - pos : kRecordHeader;
        std::memcpy(header, data + pos, headerLength);
        pos += headerLength;
        const bool packed = (header[4] & 1) == 0;
        const size_t want = packed ? kPackedSize : kSectorSize;
        // A cut-off record hands Put fewer bytes, down to none; a later record for the same sector
        // replaces the earlier one.
        const size_t have = size - pos < want ? size - pos : want;
        disk->Put(GetLE32(header), data + pos, have, packed);
        pos += have;
    }
    return disk;
}

std::vector<uint8_t> EncodeDisk(unsigned sectors,
                                const std::map<unsigned, std::vector<uint8_t>>& sectorData) {
    std::vector<uint8_t> out(kCountBytes);
    PutLE32(out.data(), sectors);
    for (const auto& entry : sectorData) {
        const std::vector<uint8_t>& s = entry.second;
        // One non-zero odd byte forces the raw form, since packing would lose it. Packed records
        // take 5 + 256 = 261 bytes, raw ones 517.
        bool packed = true;
        for (size_t i = 1; i < s.size(); i += 2) {
            if (s[i]) {
                packed = false;
                break;
            }
        }
        unsigned char header[kRecordHeader];
        PutLE32(header, entry.first);
        header[4] = packed ? 0 : 1;
        out.insert(out.end(), header, header + kRecordHeader);
        if (packed) {
            for (size_t i = 0; i < kPackedSize; i++) {
                out.push_back(2 * i < s.size() ? s[2 * i] : 0);
            }
        } else {
            std::vector<uint8_t> raw(s);
            raw.resize(kSectorSize, 0);
            out.insert(out.end(), raw.begin(), raw.end());
        }
    }
    return out;
}

void SilenceStdout() {
    if (std::getenv("VUV_FUZZ_VERBOSE")) {
        return;
    }
    // Text already buffered must leave through the old descriptor before dup2 replaces it.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

std::string EnterScratchDirectory(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/vuv-fuzz-" + tag + "-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!mkdtemp(path.data()) || chdir(path.data()) != 0) {
        std::perror("scratch directory");
        std::abort();
    }
    return std::string(path.data());
}

void CleanCurrentDirectory(const std::vector<std::string>& keep) {
    DIR* dir = opendir(".");
    if (!dir) {
        return;
    }
    // Names are gathered first because removing entries during readdir makes the listing
    // unreliable.
    std::vector<std::string> doomed;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool kept = false;
        for (const std::string& k : keep) {
            kept = kept || k == name;
        }
        if (!kept) {
            doomed.push_back(name);
        }
    }
    closedir(dir);
    for (const std::string& name : doomed) {
        // unlink fails on a directory; rmdir then takes it, if it is empty.
        if (unlink(name.c_str()) != 0) {
            rmdir(name.c_str());
        }
    }
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    // Empty data still creates the file or truncates an existing one.
    if (!data.empty()) {
        std::fwrite(data.data(), 1, data.size(), f);
    }
    std::fclose(f);
}
