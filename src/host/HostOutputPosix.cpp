/*
 * Supplies the POSIX calls behind HostFileWriter and the host path queries. fHandle carries the
 * file descriptor, with -1 for no open file. OpenNew sets it, WriteRaw uses it and Close resets
 * it, after which RenameNoReplace works on names alone.
 */
#include "host/HostOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

HostEntry GetHostEntry(const std::string& path, bool followLinks) {
    struct stat info;
    // lstat looks at the link itself, so a link to nowhere counts as present and its name as
    // taken.
    const int result = followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
    if (result != 0) {
        // Only ENOENT proves a name free; a refused search, for instance, gives eOther.
        return errno == ENOENT ? HostEntry::eMissing : HostEntry::eOther;
    }
    return S_ISDIR(info.st_mode) ? HostEntry::eDirectory : HostEntry::eOther;
}

bool CreateHostDirectory(const std::string& path, std::string& reason) {
    if (mkdir(path.c_str(), 0777) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool IsReservedHostName(const std::string&) {
    return false;
}

bool HostFileWriter::OpenNew(const std::string& path, std::string& reason) {
    int file;
    do {
        file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (file < 0 && errno == EINTR);
    if (file < 0) {
        reason = std::strerror(errno);
        return false;
    }
    fHandle = file;
    return true;
}

bool HostFileWriter::WriteRaw(const unsigned char* data, size_t length, std::string& reason) {
    // write may take only part of the data, so the rest is offered again from where it stopped.
    while (length > 0) {
        const ssize_t written = write(int(fHandle), data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            reason = written < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        data += written;
        length -= size_t(written);
    }
    return true;
}

bool HostFileWriter::Close(std::string& reason) {
    if (fHandle < 0) {
        return true;
    }
    const int result = close(int(fHandle));
    // Reset even when close fails, so the Discard that follows in Commit does not close the
    // descriptor twice.
    fHandle = -1;
    if (result != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool HostFileWriter::RenameNoReplace(const std::string& from, const std::string& to,
                                     std::string& reason) {
    // A hard link is made only when the name is free; then the temporary name goes.
    if (link(from.c_str(), to.c_str()) == 0) {
        // Both names now lead to the same file; dropping this one leaves the data under the final
        // name.
        unlink(from.c_str());
        return true;
    }
    // A taken name is final; other link errors go on to the rename.
    if (errno == EEXIST) {
        reason = "a file of that name exists";
        return false;
    }
    // File systems without hard links (FAT on a card reader): check, then rename.
    if (GetHostEntry(to, false) != HostEntry::eMissing) {
        reason = "a file of that name exists";
        return false;
    }
    // rename replaces an existing file, hence the check before it.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}
