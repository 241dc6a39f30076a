#include "imageformat/XfdImage.h"

#include "common/ErrorObject.h"
#include "imageformat/AtrSectorSource.h"
#include "imageformat/ImageFormat.h"

#include <cstdio>
#include <utility>

namespace {

const XfdGeometry kXfdGeometries[] = {
    {92160, eSD, 720, eStandardSectors},   // single density
    {133120, eSD, 1040, eStandardSectors}, // enhanced density
    {183936, eDD, 720, eStandardSectors},  // double density, 128-byte boot sectors
    {184320, eDD, 720, eFullDdSectors},    // double density, every sector 256 bytes
    {737280, eQD, 1440, eStandardSectors},
};

} // namespace

bool XfdGeometryOfSize(uint64_t size, XfdGeometry& geometry) {
    for (const XfdGeometry& g : kXfdGeometries) {
        if (g.size == size) {
            geometry = g;
            return true;
        }
    }
    return false;
}

bool XfdHolds(Density density, unsigned sectors) {
    for (const XfdGeometry& g : kXfdGeometries) {
        if (g.density == density && g.sectors == sectors && g.layout == eStandardSectors) {
            return true;
        }
    }
    return false;
}

RCPtr<SectorSource> ReadXfdImage(FileHandle file) {
    const uint64_t size = ImageFileSize(file.get());
    XfdGeometry geometry;
    if (!XfdGeometryOfSize(size, geometry)) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "not an XFD image: %llu bytes (92160, 133120, 183936, 184320 or 737280 "
                      "expected)",
                      static_cast<unsigned long long>(size));
        throw ErrorObject(message);
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        throw ErrorObject("cannot seek to start of data");
    }
    return RCPtr<SectorSource>(new AtrSectorSource(std::move(file), 0, geometry.density,
                                                   geometry.sectors, geometry.layout));
}
