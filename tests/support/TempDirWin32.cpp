#include "support/Bytes.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

TempDir::TempDir() {
    char base[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof base, base);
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
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    ADD_FAILURE() << "cannot create a temporary directory";
}
