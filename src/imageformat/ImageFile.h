#pragma once

#include "common/RCPtr.h"
#include "host/FileHandle.h"
#include "imageformat/SectorSource.h"

// Opens the disk-image file at path in the format its name tells (ImageFormatOfName):
// an ATR file (a truncated one with allowTruncated), an XFD image or a DCM archive,
// which is decoded and checked completely here. Prints "cannot open <path>" or what is
// wrong with the file and returns null on failure.
RCPtr<SectorSource> OpenImageFile(const char* path, bool allowTruncated);

// The disk image in file, opened from path, as OpenImageFile reads it; throws ErrorObject
// with what is wrong with the file.
RCPtr<SectorSource> ReadImageFile(FileHandle file, const char* path, bool allowTruncated);
