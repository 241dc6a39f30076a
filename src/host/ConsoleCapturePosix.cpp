#include "host/ConsoleCapture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

bool ConsoleCapture::Open(std::string& reason) {
    // An unnamed file: it goes with its last descriptor, however the run ends.
    FILE* file = std::tmpfile();
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    fFile = dup(fileno(file));
    std::fclose(file);
    fConsole = fFile < 0 ? -1 : dup(STDOUT_FILENO);
    if (fConsole < 0 || dup2(fFile, STDOUT_FILENO) < 0) {
        reason = std::strerror(errno);
        if (fConsole >= 0) {
            close(fConsole);
        }
        if (fFile >= 0) {
            close(fFile);
        }
        fConsole = fFile = -1;
        return false;
    }
    return true;
}

std::string ConsoleCapture::ReadFrom(uint64_t offset) {
    std::string text;
    char buffer[4096];
    for (;;) {
        // pread leaves the offset that the standard output writes at as it is.
        const ssize_t got = pread(fFile, buffer, sizeof buffer, off_t(offset + text.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return text;
        }
        text.append(buffer, size_t(got));
    }
}

void ConsoleCapture::Close() {
    dup2(fConsole, STDOUT_FILENO);
    close(fConsole);
    close(fFile);
    fConsole = fFile = -1;
}
