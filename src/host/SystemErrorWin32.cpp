#include "host/SystemErrorWin32.h"

#include <windows.h>

namespace {

// The system's text for code without the line break it ends in and, with fullStop
// false, without its full stop; empty when the system has none.
std::string FormatSystemError(unsigned long code, bool fullStop) {
    char buffer[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, buffer, sizeof buffer, nullptr);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                          buffer[length - 1] == ' ' || (!fullStop && buffer[length - 1] == '.'))) {
        length--;
    }
    return std::string(buffer, length);
}

} // namespace

std::string SystemErrorText(unsigned long code) {
    const std::string text = FormatSystemError(code, true);
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::string SystemErrorReason(unsigned long code) {
    const std::string text = FormatSystemError(code, false);
    return text.empty() ? "system error " + std::to_string(code) : text;
}
