#include "host/FileIdentity.h"

#include <windows.h>

#include <cstring>

namespace {

// A name in the device namespace with nothing after the device: \\.\PhysicalDrive1,
// \\.\X:, \\?\Volume{...}. (\\.\X:\dir\file names a file.)
bool IsDeviceNamespaceName(const char* path) {
    const bool prefix = (path[0] == '\\' || path[0] == '/') &&
                        (path[1] == '\\' || path[1] == '/') && (path[2] == '.' || path[2] == '?') &&
                        (path[3] == '\\' || path[3] == '/');
    return prefix && path[4] != 0 && std::strpbrk(path + 4, "\\/") == nullptr;
}

} // namespace

bool NamesDevice(const char* path) {
    if (IsDeviceNamespaceName(path)) {
        return true;
    }
    // Opened for its attributes only, which an image held without sharing allows too.
    const HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_CHAR;
}
