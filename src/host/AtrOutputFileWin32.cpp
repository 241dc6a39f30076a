#include "host/AtrOutputFile.h"

#include "host/SystemErrorWin32.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Whether fopen could open the existing file for writing; GetLastError says why not.
bool IsWritable(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

} // namespace

bool AtrOutputFile::Create(const char* path) {
    Discard();
    fTarget = path;
    fReplacing = false;
    fReason.clear();
    if (fDryRunFiles) {
        return CreateNothing();
    }
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // fopen refuses a directory.
        return CreateInPlace();
    }
    fReplacing = attributes != INVALID_FILE_ATTRIBUTES;
    // The move would replace a file that fopen could not have written (read-only, or
    // held by another program).
    if (fReplacing && !IsWritable(fTarget)) {
        fReason = SystemErrorText(GetLastError());
        return false;
    }
    return CreateTemporary(_S_IREAD | _S_IWRITE) || CreateInPlace();
}

bool AtrOutputFile::CreateTemporary(int mode) {
    const std::string pattern = fTarget + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (_mktemp_s(name.data(), name.size()) != 0) {
        return false;
    }
    const int fd = _open(name.data(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, mode);
    if (fd < 0) {
        return false;
    }
    fTemporary = name.data();
    fStream = _fdopen(fd, "wb");
    if (!fStream) {
        _close(fd);
        RemoveTemporary();
        return false;
    }
    UseLargeBuffer();
    return true;
}

bool AtrOutputFile::CreateNothing() {
    fReplacing = false;
    // Creating fails where the real run fails: on a directory of the name, on a file that
    // cannot be written, and in a directory that is not there.
    const DWORD attributes = GetFileAttributesA(fTarget.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        fReason = std::strerror(EACCES);
        return false;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && !IsWritable(fTarget)) {
        fReason = SystemErrorText(GetLastError());
        return false;
    }
    const size_t separator = fTarget.find_last_of("\\/");
    if (separator != std::string::npos) {
        const DWORD directory = GetFileAttributesA(fTarget.substr(0, separator + 1).c_str());
        if (directory == INVALID_FILE_ATTRIBUTES || !(directory & FILE_ATTRIBUTE_DIRECTORY)) {
            fReason = std::strerror(ENOENT);
            return false;
        }
    }
    fStream = std::fopen("NUL", "wb");
    return fStream != nullptr;
}

bool AtrOutputFile::SyncToStorage() {
    if (_commit(_fileno(fStream)) != 0) {
        SetReasonFromErrno();
        return false;
    }
    return true;
}

bool AtrOutputFile::MoveToTarget() {
    if (!MoveFileExA(fTemporary.c_str(), fTarget.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        fReason = SystemErrorText(GetLastError());
        return false;
    }
    return true;
}
