/*
 * Looks up and creates paths through the ANSI Win32 calls, and tells device names by their text
 * alone, without asking the system.
 */
#include "host/HostPaths.h"

#include "host/SystemErrorWin32.h"

#include <cctype>
#include <windows.h>

HostEntry GetHostEntry(const std::string& path, bool followLinks) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? HostEntry::eMissing
                                                                              : HostEntry::eOther;
    }
    // The attributes are those of the link itself, and a junction carries the directory bit too,
    // so this test has to come before the one for directories.
    if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return HostEntry::eOther;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? HostEntry::eDirectory : HostEntry::eOther;
}

bool CreateHostDirectory(const std::string& path, std::string& reason) {
    if (!CreateDirectoryA(path.c_str(), nullptr)) {
        reason = SystemErrorReason(GetLastError());
        return false;
    }
    return true;
}

bool IsReservedHostName(const std::string& name) {
    // Only the part before the first dot counts: "nul.tar.gz" gives "NUL" and is reserved. Without
    // a dot, find gives npos and the whole name is taken.
    std::string base = name.substr(0, name.find('.'));
    for (char& c : base) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : kDevices) {
        if (base == device) {
            return true;
        }
    }
    // The size test makes base[3] valid and lets "COM10" through.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}
