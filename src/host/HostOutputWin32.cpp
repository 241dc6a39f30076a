/*
 * Supplies the Windows calls behind HostFileWriter and the host path queries. The file's HANDLE is
 * kept as an integer in fHandle, where -1 means no open file; this is also the value of
 * INVALID_HANDLE_VALUE. Failures are worded by SystemReason, which has to run before another
 * system call replaces the last error.
 */
#include "host/HostOutput.h"

#include <cctype>
#include <cstring>
#include <windows.h>

namespace {

std::string SystemReason() {
    const DWORD error = GetLastError();
    char text[256];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", ready to stand inside a longer message.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    // FormatMessageA returns 0 when it has no text for the code, which leaves the string empty;
    // the number is given then.
    return reason.empty() ? "system error " + std::to_string(error) : reason;
}

} // namespace

HostEntry GetHostEntry(const std::string& path, bool followLinks) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // A missing parent directory also counts as missing; other errors, such as denied access,
        // do not show the name to be free.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? HostEntry::eMissing
                                                                              : HostEntry::eOther;
    }
    // Junctions carry this attribute as well as symbolic links, so both are eOther here even when
    // they lead to a directory.
    if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return HostEntry::eOther;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? HostEntry::eDirectory : HostEntry::eOther;
}

bool CreateHostDirectory(const std::string& path, std::string& reason) {
    if (!CreateDirectoryA(path.c_str(), nullptr)) {
        reason = SystemReason();
        return false;
    }
    return true;
}

bool IsReservedHostName(const std::string& name) {
    // Windows ignores the extension of a device name, so only the part before the first dot
    // counts: nul.txt gives NUL and is reserved. A name without a dot is taken whole.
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
    // COM1 to COM9 and LPT1 to LPT9 match; COM0 fails the digit test and COM10 the length test.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

bool HostFileWriter::OpenNew(const std::string& path, std::string& reason) {
    // Share mode 0 keeps others from opening the file while it is written, and CREATE_NEW refuses
    // a name that exists.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = SystemReason();
        return false;
    }
    fHandle = reinterpret_cast<intptr_t>(file);
    return true;
}

bool HostFileWriter::WriteRaw(const unsigned char* data, size_t length, std::string& reason) {
    while (length > 0) {
        // WriteFile takes a DWORD length, so 0x50000000 bytes are offered as 0x40000000 and then
        // 0x10000000.
        const DWORD chunk = length > 0x40000000 ? 0x40000000 : DWORD(length);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(fHandle), data, chunk, &written, nullptr) ||
            written == 0) {
            reason = SystemReason();
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

bool HostFileWriter::Close(std::string& reason) {
    if (fHandle == -1) {
        return true;
    }
    const BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(fHandle));
    // Cleared whatever CloseHandle returned, so a later Discard does not close the same handle
    // again.
    fHandle = -1;
    if (!closed) {
        reason = SystemReason();
        return false;
    }
    return true;
}

bool HostFileWriter::RenameNoReplace(const std::string& from, const std::string& to,
                                     std::string& reason) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (!MoveFileExA(from.c_str(), to.c_str(), 0)) {
        // Both codes mean a taken name and get the same words as on POSIX systems.
        const DWORD error = GetLastError();
        reason = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                     ? "a file of that name exists"
                     : SystemReason();
        return false;
    }
    return true;
}
