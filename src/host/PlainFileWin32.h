#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Paths in the device namespace (\\.\PhysicalDrive0, \\.\C:) name devices.
inline bool IsDevicePath(const char* path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    return separator(path[0]) && separator(path[1]) && path[2] == '.' && separator(path[3]);
}

// Whether the open handle is a plain file, not a device, directory or pipe. A file system
// may answer a geometry query on one of its files with the geometry of the drive below,
// so files are told apart before a size is asked for.
inline bool IsPlainFileHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}
