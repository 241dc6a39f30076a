#include "host/NewHostFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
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

// The directory part of path, "." for none.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Whether an open file can be named through its path in /proc, as NameUnnamed does.
bool CanLinkOpenFiles() {
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can;
}

// Whether fopen could open the existing file for writing; errno says why not.
bool IsWritable(const std::string& path) {
    const int file = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    close(file);
    return true;
}

// A temporary file made from pattern (ending in XXXXXX), or -1.
int MakeTemporary(const std::string& pattern, std::string& name) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    const int file = mkstemp(buffer.data());
    if (file >= 0) {
        name = buffer.data();
    }
    return file;
}

} // namespace

bool NewHostFile::CreateReplacing() {
    const char* path = fTarget.c_str();
    struct stat info;
    if (lstat(path, &info) != 0) {
        // Nothing of that name yet (or it cannot be examined: then creating fails too).
        return CreateTemporary(NewFileMode()) || CreateInPlace();
    }
    if (S_ISLNK(info.st_mode)) {
        // Replace the file the link points to, not the link.
        char* real = realpath(path, nullptr);
        if (real && stat(real, &info) == 0 && S_ISREG(info.st_mode)) {
            fTarget = real;
        }
        std::free(real);
    }
    if (!S_ISREG(info.st_mode)) {
        return CreateInPlace();
    }
    // The rename would replace a file that fopen could not have written.
    if (!IsWritable(fTarget)) {
        fReason = std::strerror(errno);
        return false;
    }
    fReplacing = true;
    // Keep the permissions of the file being replaced, as truncating it would.
    return CreateTemporary(int(info.st_mode & 07777)) || CreateInPlace();
}

bool NewHostFile::CreateKeeping() {
    // Never in place: the name is given only when it is free.
#ifdef O_TMPFILE
    if (CanLinkOpenFiles()) {
        // The mode as fopen gives it; a file system without unnamed files refuses, and
        // then a temporary name is taken.
        const int fd = open(DirectoryOf(fTarget).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fStream = fdopen(fd, "wb");
            if (fStream) {
                fUnnamed = true;
                UseLargeBuffer();
                return true;
            }
            close(fd);
        }
    }
#endif
    return CreateTemporary(NewFileMode());
}

bool NewHostFile::NameUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(fStream));
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, fTarget.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // As MoveToTarget tells a link that fails.
    struct stat info;
    if (errno == EEXIST || lstat(fTarget.c_str(), &info) == 0 || errno != ENOENT) {
        fReason = kNameTaken;
    } else {
        fReason = std::strerror(errno);
    }
    return false;
}

bool NewHostFile::CreateTemporary(int mode) {
    struct stat old {};
    if (fReplacing && stat(fTarget.c_str(), &old) != 0) {
        fReason = std::strerror(errno);
        return false;
    }
    int fd = MakeTemporary(fTarget + ".XXXXXX", fTemporary);
    if (fd < 0 && errno == ENAMETOOLONG) {
        // The name leaves no room for a suffix: a short name in the same directory.
        const size_t slash = fTarget.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : fTarget.substr(0, slash + 1);
        fd = MakeTemporary(dir + ".vuverorov.XXXXXX", fTemporary);
    }
    if (fd < 0) {
        fReason = std::strerror(errno);
        return false;
    }
    struct stat made;
    // The new file takes the old one's owner and group (before the mode: a change of
    // owner clears the set-id bits); where that is not allowed, the caller writes the
    // old file in place, which keeps them.
    const bool owned = !fReplacing || (fstat(fd, &made) == 0 &&
                                       ((made.st_uid == old.st_uid && made.st_gid == old.st_gid) ||
                                        fchown(fd, old.st_uid, old.st_gid) == 0));
    if (!owned || fchmod(fd, mode_t(mode)) != 0 || !(fStream = fdopen(fd, "wb"))) {
        fReason = std::strerror(errno);
        close(fd);
        RemoveTemporary();
        return false;
    }
    UseLargeBuffer();
    return true;
}

bool NewHostFile::CreateNothing() {
    // Creating fails where the real run fails: on a directory of the name, on a file that
    // cannot be written, and in a directory that cannot be written to.
    struct stat info;
    if (stat(fTarget.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            fReason = std::strerror(EISDIR);
            return false;
        }
        if (!IsWritable(fTarget)) {
            fReason = std::strerror(errno);
            return false;
        }
    } else {
        const size_t slash = fTarget.rfind('/');
        const std::string directory =
            slash == std::string::npos ? "." : fTarget.substr(0, slash + 1);
        if (access(directory.c_str(), W_OK | X_OK) != 0) {
            fReason = std::strerror(errno);
            return false;
        }
    }
    fStream = std::fopen("/dev/null", "wb");
    return fStream != nullptr;
}

bool NewHostFile::SyncToStorage() {
    if (fsync(fileno(fStream)) != 0) {
        fReason = std::strerror(errno);
        return false;
    }
    return true;
}

bool NewHostFile::MoveToTarget() {
    if (fExisting == eReplaceExisting) {
        if (rename(fTemporary.c_str(), fTarget.c_str()) != 0) {
            fReason = std::strerror(errno);
            return false;
        }
        return true;
    }
    // A hard link is made only when the name is free; then the temporary name goes.
    if (link(fTemporary.c_str(), fTarget.c_str()) == 0) {
        unlink(fTemporary.c_str());
        return true;
    }
    struct stat info;
    // File systems without hard links (FAT on a card reader): check, then rename.
    if (errno == EEXIST || lstat(fTarget.c_str(), &info) == 0 || errno != ENOENT) {
        fReason = kNameTaken;
        return false;
    }
    if (rename(fTemporary.c_str(), fTarget.c_str()) != 0) {
        fReason = std::strerror(errno);
        return false;
    }
    return true;
}

std::string NewHostFile::StreamFailure() const {
    return std::strerror(errno);
}
