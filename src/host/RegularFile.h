#pragma once

#include <cstdio>
#include <string>

// Opens a regular file for reading in binary mode. Anything else under the path (a
// directory, a pipe, a device) is refused without waiting for it: null is returned and
// reason holds the system's words for the failure, or "not a regular file".
FILE* OpenRegularFile(const char* path, std::string& reason);
