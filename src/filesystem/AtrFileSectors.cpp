/*
 * Presents a disk-image file as numbered sectors of one size. Open has to succeed first, because
 * it sets the image, sector size and sector count that ReadSector relies on; before that,
 * ReadSector returns false.
 */
#include "filesystem/AtrFileSectors.h"

#include "common/ErrorObject.h"
#include "host/FileHandle.h"
#include "host/RegularFile.h"
#include "imageformat/ImageFile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

bool AtrFileSectors::Open(const char* path) {
    std::string reason;
    FileHandle file(OpenRegularFile(path, reason));
    if (!file) {
        std::printf("%s\ncannot open %s\n", reason.c_str(), path);
        return false;
    }
    try {
        fImage = ReadImageFile(std::move(file), path, false);
    } catch (const ErrorObject& error) {
        std::printf("%s: %s\n", path, error.GetErrorMessage());
        return false;
    }
    // The size is taken from the first sector after the short boot sectors, since sector 1 of a
    // double-density image would give 128 instead of 256.
    fSectorSize = AtariSectorSize(fImage->GetDensity(), kShortDdSectors + 1);
    const unsigned sectors = fImage->GetSectors();
    fSectorCount = sectors < kMaxFileSystemSectors ? sectors : kMaxFileSystemSectors;
    return true;
}

bool AtrFileSectors::ReadSector(unsigned sector, unsigned char* buf) {
    if (!fImage || sector == 0 || sector > fSectorCount) {
        return false;
    }
    const unsigned length = AtariSectorSize(fImage->GetDensity(), sector);
    // For a 128-byte boot sector of a 256-byte disk this clears bytes 128 to 255, which would
    // otherwise keep the caller's old data.
    std::memset(buf + length, 0, fSectorSize - length);
    if (!fImage->ReadSector(sector, buf)) {
        std::printf("reading sector %u of the ATR file failed\n", sector);
        return false;
    }
    return true;
}
