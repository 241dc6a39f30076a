/*
 * Opens the path first and then examines the descriptor, so the file that is checked is the very
 * one that the stream reads.
 */
#include "host/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* OpenRegularFile(const char* path, std::string& reason) {
    // Without O_NONBLOCK, opening a pipe waits for a writer, possibly for ever.
    int file;
    do {
        file = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    if (file < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    if (fstat(file, &info) != 0) {
        reason = std::strerror(errno);
        close(file);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        close(file);
        return nullptr;
    }
    // Non-blocking mode was wanted for the open alone; the other status flags are kept.
    const int flags = fcntl(file, F_GETFL);
    FILE* stream = nullptr;
    if (flags < 0 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !(stream = fdopen(file, "rb"))) {
        // The reason is taken before close, which may change errno; stream is still null here.
        reason = std::strerror(errno);
        close(file);
    }
    return stream;
}
