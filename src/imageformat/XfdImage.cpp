/*
 * Tells the disk in a headerless image by looking up its exact byte size in one table of
 * geometries. ReadXfdImage goes from size to geometry and hands the file on to an AtrSectorSource;
 * XfdHolds searches the same table by density and sector count.
 */
#include "imageformat/XfdImage.h"

#include "common/AtariLimits.h"
#include "common/ErrorObject.h"
#include "imageformat/AtrSectorSource.h"
#include "imageformat/ImageFormat.h"

#include <cstdio>
#include <utility>

namespace {

// An XFD file is the sectors of a standard disk one after the other.
constexpr uint64_t kShortDdBytes = kShortDdSectors * (kDdSectorSize - kSdSectorSize);

// Every size is different, so a size matches one row at most. The two DD rows differ only by 3 *
// 128 = 384 bytes, 184320 against 183936.
const XfdGeometry kXfdGeometries[] = {
    // single density: 92160 bytes
    {kStandardDiskSectors * kSdSectorSize, eSD, kStandardDiskSectors, eStandardSectors},
    // enhanced density: 133120 bytes
    {kEnhancedDiskSectors * kSdSectorSize, eSD, kEnhancedDiskSectors, eStandardSectors},
    // double density, 128-byte boot sectors: 183936 bytes
    {kStandardDiskSectors * kDdSectorSize - kShortDdBytes, eDD, kStandardDiskSectors,
     eStandardSectors},
    // double density, every sector 256 bytes: 184320 bytes
    {kStandardDiskSectors * kDdSectorSize, eDD, kStandardDiskSectors, eFullDdSectors},
    // quad density: 737280 bytes
    {kQdDiskSectors * kQdSectorSize, eQD, kQdDiskSectors, eStandardSectors},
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
        // Density and count must match in the same row: 1040 sectors pass as eSD but not as eDD.
        if (g.density == density && g.sectors == sectors && g.layout == eStandardSectors) {
            return true;
        }
    }
    return false;
}

RCPtr<SectorSource> ReadXfdImage(FileHandle file) {
    const uint64_t size = ImageFileSize(file.get());
    XfdGeometry geometry;
    // geometry has no values until the lookup succeeds, so a failure must throw before it is used.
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
    // Each use of file.get() comes before this move, which gives the handle away.
    return RCPtr<SectorSource>(new AtrSectorSource(std::move(file), 0, geometry.density,
                                                   geometry.sectors, geometry.layout));
}
