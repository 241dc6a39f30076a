#pragma once

#include <string>

// The system's description of a Windows error code (GetLastError), without the line
// break it ends in; the number when the system has no text for it.
std::string SystemErrorText(unsigned long code);
