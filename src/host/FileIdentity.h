#pragma once

#include <string>

// Whether two names name one host file or device, however they are spelled (links, a
// relative and an absolute path, case on Windows). For a name that does not exist yet,
// the paths it stands for are compared.
bool NamesSameFile(const std::string& a, const std::string& b);

// Whether path names a device: a block or character device on POSIX systems (a disk, a
// partition, /dev/null, a terminal), and on Windows a drive or volume (\\.\PhysicalDrive1,
// \\.\X:) or a character device (NUL, CON, COM1). False for a name that does not exist.
bool NamesDevice(const char* path);

// Why path cannot take a host file that the run writes: "<path> is the device of this
// run" when it names the run's device (device may be empty: no device), "<path> is a
// device" when it names any other device. Empty when path may take the file.
std::string DeviceTargetProblem(const std::string& path, const std::string& device);
