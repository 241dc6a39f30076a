#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// The formats of disk-image files, told apart by the file name's extension (any case):
// ".xfd" is a headerless image, ".dcm" a DiskComm archive, anything else an ATR file.
enum ImageFormat { eAtrFormat, eXfdFormat, eDcmFormat };

ImageFormat ImageFormatOfName(const char* path);

// Whether path ends in extension (given in lower case), ignoring case.
bool HasExtension(const char* path, const char* extension);

// The size of file in bytes; throws ErrorObject when it cannot be found.
uint64_t ImageFileSize(FILE* file);

// Reads `size` bytes, the whole of file, from its start into data; throws ErrorObject
// when they cannot be read or the file has grown meanwhile.
void ReadWholeFile(FILE* file, uint64_t size, std::vector<unsigned char>& data);
