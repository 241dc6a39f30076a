#pragma once

#include <string>

// The system's description of a Windows error code (GetLastError), without the line
// break it ends in; the number when the system has no text for it.
std::string SystemErrorText(unsigned long code);

// The same as a reason inside a line ("...: reason, not extracted"): without the full
// stop either. Extracted files and the directories made for them are told this way.
std::string SystemErrorReason(unsigned long code);
