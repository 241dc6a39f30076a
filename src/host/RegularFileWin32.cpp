#include "host/RegularFile.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <io.h>

FILE* OpenRegularFile(const char* path, std::string& reason) {
    // A directory cannot be opened as a stream; pipes and devices (NUL, CON, COM1) can.
    FILE* stream = std::fopen(path, "rb");
    if (!stream) {
        reason = std::strerror(errno);
        return nullptr;
    }
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) != FILE_TYPE_DISK) {
        reason = "not a regular file";
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}
