#pragma once

#include <string>

// What a host path names. With followLinks false a symbolic link is eOther, whatever it
// points to.
enum class HostEntry { eMissing, eDirectory, eOther };
HostEntry GetHostEntry(const std::string& path, bool followLinks);

// Creates the directory (one level). False with the reason, also when the path exists.
bool CreateHostDirectory(const std::string& path, std::string& reason);

// Names that the host gives a meaning of their own whatever the directory (devices such
// as CON or NUL on Windows); none elsewhere.
bool IsReservedHostName(const std::string& name);
