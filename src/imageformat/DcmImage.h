#pragma once

#include "common/RCPtr.h"
#include "imageformat/SectorSource.h"

#include <cstddef>
#include <cstdio>

// Decodes a whole DiskComm (DCM) archive, single- or multi-pass, of single, enhanced or
// double density; the parts of a multi-file archive are read joined in one file. The
// archive is checked completely before anything is returned: throws ErrorObject when it
// is damaged, truncated or incomplete.
RCPtr<SectorSource> DecodeDcm(const unsigned char* data, size_t size);

// Reads and decodes the DCM archive in file; throws ErrorObject.
RCPtr<SectorSource> ReadDcmImage(FILE* file);
