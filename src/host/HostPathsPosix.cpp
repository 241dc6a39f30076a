/*
 * Answers each question with a single system call, or none, and keeps no state between calls.
 */
#include "host/HostPaths.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

HostEntry GetHostEntry(const std::string& path, bool followLinks) {
    struct stat info;
    const int result = followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
    if (result != 0) {
        // Only ENOENT counts as missing: a path that runs through a plain file fails with ENOTDIR
        // and gives eOther.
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
