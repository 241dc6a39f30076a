#include "host/NewHostFile.h"

#include "host/SystemErrorWin32.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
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

// A name for a temporary file from pattern (ending in XXXXXX); false when none is free.
bool TemporaryName(const std::string& pattern, std::string& name) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (_mktemp_s(buffer.data(), buffer.size()) != 0) {
        return false;
    }
    name = buffer.data();
    return true;
}

} // namespace

bool NewHostFile::CreateReplacing() {
    const DWORD attributes = GetFileAttributesA(fTarget.c_str());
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

bool NewHostFile::CreateKeeping() {
    // Never in place: the name is given only when it is free. Extracted files have always
    // been told in the system's words, as every step of theirs is.
    std::string name;
    if (!TemporaryName(fTarget + ".XXXXXX", name)) {
        fReason = "no free temporary name";
        return false;
    }
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fReason = SystemErrorReason(GetLastError());
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        fReason = std::strerror(errno);
        CloseHandle(handle);
        DeleteFileA(name.c_str());
        return false;
    }
    fTemporary = name;
    fStream = _fdopen(fd, "wb");
    if (!fStream) {
        fReason = std::strerror(errno);
        _close(fd);
        RemoveTemporary();
        return false;
    }
    UseLargeBuffer();
    return true;
}

bool NewHostFile::NameUnnamed() {
    return false; // Windows has no files without a name: CreateKeeping makes none
}

bool NewHostFile::CreateTemporary(int mode) {
    std::string name;
    if (!TemporaryName(fTarget + ".XXXXXX", name)) {
        return false;
    }
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, mode);
    if (fd < 0) {
        return false;
    }
    fTemporary = name;
    fStream = _fdopen(fd, "wb");
    if (!fStream) {
        _close(fd);
        RemoveTemporary();
        return false;
    }
    UseLargeBuffer();
    return true;
}

bool NewHostFile::CreateNothing() {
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

bool NewHostFile::SyncToStorage() {
    if (_commit(_fileno(fStream)) != 0) {
        fReason = std::strerror(errno);
        return false;
    }
    return true;
}

bool NewHostFile::MoveToTarget() {
    if (fExisting == eReplaceExisting) {
        if (!MoveFileExA(fTemporary.c_str(), fTarget.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            fReason = SystemErrorText(GetLastError());
            return false;
        }
        return true;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (!MoveFileExA(fTemporary.c_str(), fTarget.c_str(), 0)) {
        const DWORD error = GetLastError();
        fReason = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                      ? kNameTaken
                      : SystemErrorReason(error);
        return false;
    }
    return true;
}

std::string NewHostFile::StreamFailure() const {
    // Backups and undo files are told in the C runtime's words, extracted files in the
    // system's (the code the runtime keeps in _doserrno).
    return fExisting == eKeepExisting ? SystemErrorReason(_doserrno) : std::strerror(errno);
}
