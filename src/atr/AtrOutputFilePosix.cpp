#include "atr/AtrOutputFile.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The permissions a file created by fopen gets.
int NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return int(0666 & ~mask);
}

} // namespace

bool AtrOutputFile::Create(const char* path) {
    Discard();
    fTarget = path;
    if (fDryRunFiles) {
        return CreateNothing();
    }
    fReplacing = false;
    struct stat info;
    if (lstat(path, &info) != 0) {
        // Nothing of that name yet (or it cannot be examined: then creating fails too).
        return CreateTemporary(NewFileMode());
    }
    if (S_ISLNK(info.st_mode)) {
        // Replace the file the link points to, not the link.
        char* real = realpath(path, nullptr);
        if (real && stat(real, &info) == 0 && S_ISREG(info.st_mode)) {
            fTarget = real;
            std::free(real);
            fReplacing = true;
            return CreateTemporary(int(info.st_mode & 07777));
        }
        std::free(real);
    } else if (S_ISREG(info.st_mode)) {
        // Keep the permissions of the file being replaced, as truncating it would.
        fReplacing = true;
        return CreateTemporary(int(info.st_mode & 07777));
    }
    fStream = std::fopen(path, "wb");
    if (fStream) {
        UseLargeBuffer();
    }
    return fStream != nullptr;
}

bool AtrOutputFile::CreateTemporary(int mode) {
    const std::string pattern = fTarget + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    fTemporary = name.data();
    if (fchmod(fd, mode_t(mode)) != 0 || !(fStream = fdopen(fd, "wb"))) {
        close(fd);
        RemoveTemporary();
        return false;
    }
    UseLargeBuffer();
    return true;
}

bool AtrOutputFile::CreateNothing() {
    fReplacing = false;
    // Creating fails on a directory of the name and in a directory that cannot be
    // written to.
    struct stat info;
    if (stat(fTarget.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return false;
    }
    const size_t slash = fTarget.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : fTarget.substr(0, slash + 1);
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        return false;
    }
    fStream = std::fopen("/dev/null", "wb");
    return fStream != nullptr;
}

bool AtrOutputFile::SyncToStorage() {
    return fsync(fileno(fStream)) == 0;
}

bool AtrOutputFile::MoveToTarget() {
    return rename(fTemporary.c_str(), fTarget.c_str()) == 0;
}
