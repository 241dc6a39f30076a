/*
 * Sends standard output to a temporary file and reads back what was captured. Open keeps a
 * duplicate of the original output in fConsole and points stdout's descriptor at the file.
 * ReadFrom opens that file again by fPath, so it has to run before Close, which deletes it.
 */
#include "host/ConsoleCapture.h"

#include "host/SystemErrorWin32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

bool ConsoleCapture::Open(std::string& reason) {
    char directory[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof directory, directory);
    // GetTempFileNameA, given 0 as its number, creates the file itself, so the _open below needs
    // no _O_CREAT.
    if (length == 0 || length > sizeof directory ||
        GetTempFileNameA(directory, "vuv", 0, name) == 0) {
        reason = SystemErrorText(GetLastError());
        return false;
    }
    fPath = name;
    // Binary: the text keeps its line ends as the program printed them.
    fFile = _open(name, _O_WRONLY | _O_BINARY);
    fConsole = fFile < 0 ? -1 : _dup(_fileno(stdout));
    if (fConsole < 0 || _dup2(fFile, _fileno(stdout)) != 0) {
        reason = std::strerror(errno);
        if (fConsole >= 0) {
            _close(fConsole);
        }
        if (fFile >= 0) {
            _close(fFile);
        }
        fConsole = fFile = -1;
        std::remove(fPath.c_str());
        return false;
    }
    return true;
}

std::string ConsoleCapture::ReadFrom(uint64_t offset) {
    // A handle of its own, so that the position the output is written at stays.
    std::string text;
    FILE* file = std::fopen(fPath.c_str(), "rb");
    if (!file) {
        return text;
    }
    if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
    }
    std::fclose(file);
    return text;
}

void ConsoleCapture::Close() {
    // The output is restored before its duplicate is closed, and the file is removed last because
    // Windows does not delete it while a descriptor holds it open.
    _dup2(fConsole, _fileno(stdout));
    _close(fConsole);
    _close(fFile);
    fConsole = fFile = -1;
    std::remove(fPath.c_str());
}
