#include "filesystem/AtrFileSectors.h"

#include "common/ErrorObject.h"

#include <climits>
#include <cstring>

namespace {

constexpr unsigned kHeaderBytes = 16;

} // namespace

AtrFileSectors::~AtrFileSectors() {
    if (fFile) {
        std::fclose(fFile);
    }
}

bool AtrFileSectors::Open(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::printf("cannot open %s\n", path);
        return false;
    }
    unsigned sectors;
    try {
        ReadAtrHeader(file, sectors, fDensity, fLayout, false);
    } catch (const ErrorObject& error) {
        std::printf("%s: %s\n", path, error.GetErrorMessage());
        std::fclose(file);
        return false;
    }
    fFile = file;
    fSectorSize = AtariSectorSize(fDensity, kShortDdSectors + 1);
    fSectorCount = sectors < kMaxFileSystemSectors ? sectors : kMaxFileSystemSectors;
    return true;
}

uint64_t AtrFileSectors::SectorOffset(unsigned sector) const {
    const uint64_t index = sector - 1;
    const unsigned full = FileSectorSize(fDensity, fLayout, kShortDdSectors + 1);
    if (sector <= kShortDdSectors) {
        return kHeaderBytes + index * FileSectorSize(fDensity, fLayout, 1);
    }
    return kHeaderBytes + kShortDdSectors * uint64_t(FileSectorSize(fDensity, fLayout, 1)) +
           (index - kShortDdSectors) * full;
}

bool AtrFileSectors::ReadSector(unsigned sector, unsigned char* buf) {
    if (!fFile || sector == 0 || sector > fSectorCount) {
        return false;
    }
    const unsigned length = AtariSectorSize(fDensity, sector);
    std::memset(buf + length, 0, fSectorSize - length);
    const uint64_t offset = SectorOffset(sector);
    if (offset > uint64_t(LONG_MAX) || std::fseek(fFile, long(offset), SEEK_SET) != 0 ||
        std::fread(buf, 1, length, fFile) != length) {
        std::printf("reading sector %u of the ATR file failed\n", sector);
        return false;
    }
    return true;
}
