/*
 * Creates uniquely named temporary directories and files of a given length for tests on Windows.
 */
#include "support/Bytes.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <string>

TempDir::TempDir() {
    char base[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof base, base);
    // GetTempPathA returns 0 when it fails and the needed size when the buffer is too small; both
    // cases fall back to the current directory.
    std::string prefix = length > 0 && length < sizeof base ? std::string(base, length) : ".\\";
    if (prefix.back() != '\\' && prefix.back() != '/') {
        prefix += '\\';
    }
    // A name made of the process and a counter, retried while another test run has it.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; attempt++) {
        char name[64];
        std::snprintf(name, sizeof name, "vuvtest.%lx.%u.%lx",
                      static_cast<unsigned long>(GetCurrentProcessId()), counter++,
                      static_cast<unsigned long>(GetTickCount()));
        const std::string path = prefix + name;
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            fPath = path;
            return;
        }
        // Only a taken name is worth another attempt, since the counter changes the next one.
        // Other errors, such as a missing parent directory, would repeat.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    ADD_FAILURE() << "cannot create a temporary directory";
}

bool MakeSparseFile(const std::string& path, uint64_t bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD returned = 0;
    // The result is ignored on purpose of length: where sparse files are not supported, the file
    // still gets its size below.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER size;
    size.QuadPart = static_cast<LONGLONG>(bytes);
    // Moving the pointer past the end does not grow the file; SetEndOfFile does that at the new
    // position.
    const bool done = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return done;
}
