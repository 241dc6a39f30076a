// ReadAtrHeader over arbitrary file contents, with and without truncation allowed.

#include "common/ErrorObject.h"
#include "imageformat/AtrUtils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

uint64_t DataBytes(Density density, SectorLayout layout, uint64_t sectors) {
    if (layout == eFullDdSectors) {
        return sectors * 256;
    }
    switch (density) {
    case eSD:
        return sectors * 128;
    case eDD:
        return sectors <= 3 ? sectors * 128 : sectors * 256 - 384;
    default:
        return sectors * 512;
    }
}

void Check(const uint8_t* data, size_t size, bool allowTruncated) {
    // fmemopen refuses an empty buffer, so there is always one spare byte behind it
    // that is not part of the stream.
    std::vector<uint8_t> copy(data, data + size);
    copy.push_back(0);
    FILE* file = fmemopen(copy.data(), size ? size : 1, "rb");
    if (!file) {
        std::abort();
    }
    if (size == 0) {
        std::fgetc(file); // an empty stream: consume the spare byte
    }
    unsigned sectors = 0;
    Density density = eInvalidDensity;
    SectorLayout layout = eStandardSectors;
    try {
        ReadAtrHeader(file, sectors, density, layout, allowTruncated);
        // What every caller relies on after a successful read.
        if (sectors < 1 || !(density == eSD || density == eDD || density == eQD)) {
            std::abort();
        }
        if (std::ftell(file) != 16) {
            std::abort();
        }
        // The sectors reported are really in the file.
        if (layout == eFullDdSectors && density != eDD) {
            std::abort();
        }
        if (DataBytes(density, layout, sectors) + 16 > size) {
            std::abort();
        }
    } catch (const ErrorObject& e) {
        if (!e.GetErrorMessage()) {
            std::abort();
        }
    }
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(data, size, false);
    Check(data, size, true);
    return 0;
}
