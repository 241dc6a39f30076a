/*
 * Windows side of the output file: data goes to a temporary file beside the target, and the rename
 * over the target comes last. Create chooses between a discarding stream for a dry run, a plain
 * fopen for a directory and CreateTemporary for the rest. SyncToStorage needs the stream still
 * open, MoveToTarget a closed one.
 */
#include "atr/AtrOutputFile.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <vector>

bool AtrOutputFile::Create(const char* path) {
    Discard();
    fTarget = path;
    if (fDryRunFiles) {
        return CreateNothing();
    }
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // fopen refuses a directory.
        fStream = std::fopen(path, "wb");
        return fStream != nullptr;
    }
    fReplacing = attributes != INVALID_FILE_ATTRIBUTES;
    return CreateTemporary(_S_IREAD | _S_IWRITE);
}

bool AtrOutputFile::CreateTemporary(int mode) {
    const std::string pattern = fTarget + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (_mktemp_s(name.data(), name.size()) != 0) {
        return false;
    }
    // _O_EXCL makes the open fail if the name was taken after _mktemp_s chose it.
    const int fd = _open(name.data(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, mode);
    if (fd < 0) {
        return false;
    }
    // Set only once the file exists, so RemoveTemporary cannot delete a file that this object did
    // not create.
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
    // Creating fails on a directory of the name and in a directory that is not there.
    const DWORD attributes = GetFileAttributesA(fTarget.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    // The separator stays in the directory's name: "C:\a.atr" checks "C:\", not "C:".
    const size_t separator = fTarget.find_last_of("\\/");
    if (separator != std::string::npos) {
        const DWORD directory = GetFileAttributesA(fTarget.substr(0, separator + 1).c_str());
        if (directory == INVALID_FILE_ATTRIBUTES || !(directory & FILE_ATTRIBUTE_DIRECTORY)) {
            return false;
        }
    }
    fStream = std::fopen("NUL", "wb");
    return fStream != nullptr;
}

bool AtrOutputFile::SyncToStorage() {
    return _commit(_fileno(fStream)) == 0;
}

bool AtrOutputFile::MoveToTarget() {
    return MoveFileExA(fTemporary.c_str(), fTarget.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
