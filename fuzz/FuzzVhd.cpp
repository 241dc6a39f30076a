// The VHD reader over arbitrary file contents: what it accepts, it reads in every sector
// it was asked for, writes (allocating blocks), and accepts again with the data written.

#include "FuzzSupport.h"

#include "common/ErrorObject.h"
#include "common/RCPtr.h"
#include "device/RawDiskVhd.h"
#include "support/MemoryHostFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// New blocks are written out in full: larger ones would only cost memory.
constexpr uint32_t kMaxWrittenBlock = 1u << 20;

std::vector<unsigned> Probes(unsigned sectors) {
    std::vector<unsigned> probes;
    if (sectors > 0) {
        const unsigned candidates[] = {0, 1, 9, sectors / 3, sectors / 2, sectors - 2, sectors - 1};
        for (unsigned s : candidates) {
            if (s < sectors) {
                probes.push_back(s);
            }
        }
    }
    return probes;
}

void Fill(unsigned char* sector, unsigned seed) {
    for (unsigned i = 0; i < 512; i++) {
        sector[i] = static_cast<unsigned char>(seed * 31 + i + 1);
    }
}

RawDiskVhd* OpenOrNull(const RCPtr<MemoryHostFile>& file) {
    try {
        return new RawDiskVhd(RCPtr<HostFile>(file), "fuzz.vhd");
    } catch (const FileOpenError&) {
        return nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (SilenceStdout(), true);
    (void)quiet;

    RCPtr<MemoryHostFile> file(new MemoryHostFile(std::vector<unsigned char>(data, data + size)));
    RawDiskVhd::LooksLikeVhd(*file);
    RCPtr<RawDiskVhd> disk(OpenOrNull(file));
    if (!disk) {
        return 0;
    }
    const unsigned sectors = disk->GetNumberOfSectors();
    const std::vector<unsigned> probes = Probes(sectors);
    unsigned char sector[512];
    for (unsigned s : probes) {
        // Everything the checks let through lies inside the file.
        if (!disk->ReadSector(s, sector)) {
            std::abort();
        }
    }
    if (disk->ReadSector(sectors, sector)) {
        std::abort();
    }
    if (disk->IsReadOnly() || disk->GetBlockSize() > kMaxWrittenBlock) {
        return 0;
    }
    for (unsigned s : probes) {
        Fill(sector, s);
        if (!disk->WriteSector(s, sector)) {
            std::abort();
        }
    }
    if (!disk->Flush()) {
        std::abort();
    }
    disk = nullptr;

    // What was written is a VHD that opens again and holds the data.
    RCPtr<MemoryHostFile> written(new MemoryHostFile(file->fData));
    RCPtr<RawDiskVhd> again(OpenOrNull(written));
    if (!again || again->GetNumberOfSectors() != sectors) {
        std::abort();
    }
    for (unsigned s : probes) {
        unsigned char expected[512];
        Fill(expected, s);
        if (!again->ReadSector(s, sector) || std::memcmp(sector, expected, 512) != 0) {
            std::abort();
        }
    }
    return 0;
}
