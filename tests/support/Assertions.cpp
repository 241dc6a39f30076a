#include "support/Assertions.h"

#include <cstring>

std::string AssertionReport(const std::string& expression) {
    // Every character a regular expression could take as an operator stands for itself.
    std::string escaped;
    for (char c : expression) {
        if (std::strchr("\\.^$|()[]{}*+?", c)) {
            escaped += '\\';
        }
        escaped += c;
    }
#ifdef _WIN32
    return "Assertion failed: " + escaped + ", file ";
#else
    return "Assertion `" + escaped + "' failed";
#endif
}
