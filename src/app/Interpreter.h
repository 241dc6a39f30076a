#pragma once

#include "device/RawDisk.h"

// Runs the program on the given arguments (argv[0] is the program name) and returns the
// exit status. The device is opened with opener.
int RunVuverorov(int argc, char** argv, DeviceOpener opener);
int RunVuverorov(int argc, char** argv);
// The same within a run that catches the signals already (the runs of --serve).
int RunInterpreter(int argc, char** argv, DeviceOpener opener);
