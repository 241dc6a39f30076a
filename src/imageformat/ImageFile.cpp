/*
 * Turns a path into a sector source. OpenImageFile opens the file and hands it to ReadImageFile,
 * which picks the reader by the file's name, not its contents. ReadImageFile reports failure by
 * throwing; OpenImageFile prints the ErrorObject's message and returns a null pointer instead.
 */
#include "imageformat/ImageFile.h"

#include "common/ErrorObject.h"
#include "host/RegularFile.h"
#include "imageformat/AtrSectorSource.h"
#include "imageformat/AtrUtils.h"
#include "imageformat/DcmImage.h"
#include "imageformat/ImageFormat.h"
#include "imageformat/XfdImage.h"

#include <cstdio>
#include <string>
#include <utility>

RCPtr<SectorSource> OpenImageFile(const char* path, bool allowTruncated) {
    std::string reason;
    FileHandle file(OpenRegularFile(path, reason));
    if (!file) {
        std::printf("%s\ncannot open %s\n", reason.c_str(), path);
        return RCPtr<SectorSource>();
    }
    GiveStreamBuffer(file);
    try {
        return ReadImageFile(std::move(file), path, allowTruncated);
    } catch (const ErrorObject& error) {
        std::puts(error.GetErrorMessage());
        return RCPtr<SectorSource>();
    }
}

// Takes over the file in every case: an ATR source keeps it open for later reads. allowTruncated
// affects ATR files only.
RCPtr<SectorSource> ReadImageFile(FileHandle file, const char* path, bool allowTruncated) {
    switch (ImageFormatOfName(path)) {
    case eXfdFormat:
        return ReadXfdImage(std::move(file));
    case eDcmFormat:
        // Decoded completely; the file is closed on return.
        return ReadDcmImage(file.get());
    case eAtrFormat:
        break;
    }
    unsigned sectors;
    Density density;
    SectorLayout layout;
    // Leaves the file at byte 16, which is kAtrDataStart, as the new source expects.
    ReadAtrHeader(file.get(), sectors, density, layout, allowTruncated);
    return RCPtr<SectorSource>(
        new AtrSectorSource(std::move(file), kAtrDataStart, density, sectors, layout));
}
