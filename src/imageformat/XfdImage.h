#pragma once

#include "common/RCPtr.h"
#include "host/FileHandle.h"
#include "imageformat/AtrUtils.h"
#include "imageformat/SectorSource.h"

#include <cstdint>
#include <cstdio>

// A headerless (XFD) disk image: the sectors one after the other as in the data of an
// ATR file, the disk told only by the file size.
struct XfdGeometry {
    uint64_t size;
    Density density;
    unsigned sectors;
    SectorLayout layout; // a DD image may give its boot sectors 256 bytes each
};

// The geometry of an XFD image of `size` bytes; false for a size that is none of them.
bool XfdGeometryOfSize(uint64_t size, XfdGeometry& geometry);

// Whether `sectors` sectors of the density make an XFD image that reads back as such;
// XFD images of DD are written with 128-byte boot sectors.
bool XfdHolds(Density density, unsigned sectors);

// The XFD image in file, which it takes over. Throws ErrorObject for a
// file whose size is not that of an XFD image.
RCPtr<SectorSource> ReadXfdImage(FileHandle file);
