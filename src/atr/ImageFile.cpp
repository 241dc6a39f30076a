/*
 * Opens a disk image as a SectorSource, choosing the reader by the format its name tells. Failures
 * are printed here and come back as an empty pointer.
 */
#include "atr/ImageFile.h"

#include "atr/AtrSectorSource.h"
#include "atr/AtrUtils.h"
#include "atr/XfdImage.h"
#include "common/ErrorObject.h"
#include "common/FileHandle.h"
#include "imageformat/DcmImage.h"
#include "imageformat/ImageFormat.h"

#include <cstdio>
#include <utility>

RCPtr<SectorSource> OpenImageFile(const char* path, bool allowTruncated) {
    const ImageFormat format = ImageFormatOfName(path);
    if (format == eAtrFormat) {
        unsigned sectors;
        Density density;
        SectorLayout layout;
        // Prints its own message on failure, so none is added below.
        FileHandle file = OpenAtrFile(path, sectors, density, layout, allowTruncated);
        if (!file) {
            return RCPtr<SectorSource>();
        }
        return RCPtr<SectorSource>(
            new AtrSectorSource(std::move(file), kAtrDataStart, density, sectors, layout));
    }
    // From here on allowTruncated plays no part.
    FileHandle file = OpenFile(path, "rb");
    if (!file) {
        std::printf("cannot open %s\n", path);
        return RCPtr<SectorSource>();
    }
    // The XFD reader takes the file over; the DCM reader only borrows it, and it closes on return.
    try {
        // A DCM archive is decoded completely here; an XFD image keeps its file.
        return format == eXfdFormat ? ReadXfdImage(std::move(file)) : ReadDcmImage(file.get());
    } catch (const ErrorObject& error) {
        std::puts(error.GetErrorMessage());
        return RCPtr<SectorSource>();
    }
}
