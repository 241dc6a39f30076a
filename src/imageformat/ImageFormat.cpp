/*
 * Picks an image format from the end of a path and loads files in two steps: ImageFileSize leaves
 * the file at its end, and ReadWholeFile, given that size, goes back to the start before it reads.
 */
#include "imageformat/ImageFormat.h"

#include "common/ErrorObject.h"

#include <cctype>
#include <cstring>

bool HasExtension(const char* path, const char* extension) {
    const size_t length = std::strlen(path);
    const size_t extensionLength = std::strlen(extension);
    if (length < extensionLength) {
        return false;
    }
    const char* tail = path + length - extensionLength;
    for (size_t i = 0; i < extensionLength; i++) {
        // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is
        // undefined.
        if (std::tolower(static_cast<unsigned char>(tail[i])) != extension[i]) {
            return false;
        }
    }
    return true;
}

ImageFormat ImageFormatOfName(const char* path) {
    if (HasExtension(path, ".xfd")) {
        return eXfdFormat;
    }
    if (HasExtension(path, ".dcm")) {
        return eDcmFormat;
    }
    return eAtrFormat;
}

uint64_t ImageFileSize(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        throw ErrorObject("seeking to end of file failed");
    }
    const long end = std::ftell(file);
    if (end < 0) {
        throw ErrorObject("seeking to end of file failed");
    }
    return uint64_t(end);
}

void ReadWholeFile(FILE* file, uint64_t size, std::vector<unsigned char>& data) {
    data.resize(size_t(size));
    // The extra fgetc has to return EOF: a byte still there means the file is longer than size.
    if (std::fseek(file, 0, SEEK_SET) != 0 ||
        std::fread(data.data(), 1, data.size(), file) != data.size() || std::fgetc(file) != EOF) {
        throw ErrorObject("error reading image file");
    }
}
