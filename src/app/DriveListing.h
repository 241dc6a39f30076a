#pragma once

// --list: prints the host's whole-disk devices with geometry and size. Returns the exit
// status: 0 at the normal end, 1 on an error.
int ListDrives();
