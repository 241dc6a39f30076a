#pragma once

#include "filesystem/VolumeWriter.h"

// Writing SpartaDOS 2.x/3.x and SpartaDOS X volumes (128-, 256- and 512-byte sectors).

// The writer of the SpartaDOS volume on the sectors (which SpartaFileSystem recognised);
// null with the reason when it cannot be written.
std::unique_ptr<VolumeWriter> OpenSpartaWriter(WritableSectors& sectors, std::string& problem);

// A new, empty SpartaDOS volume over all the sectors (see FormatVolume).
bool FormatSparta(WritableSectors& sectors, std::string& problem);
