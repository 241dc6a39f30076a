#pragma once

#include "filesystem/VolumeWriter.h"

// Writing the DOS 2 family: Atari DOS 2.0S/2.0D, DOS 2.5 enhanced density and MyDOS 4.5
// (subdirectories, 16-bit links).

class Dos2FileSystem;

// The writer of the DOS 2 family volume on the sectors, which reader recognised; null with
// the reason when it cannot be written.
std::unique_ptr<VolumeWriter> OpenDos2Writer(WritableSectors& sectors, const Dos2FileSystem& reader,
                                             std::string& problem);

// A new, empty volume of kind eDos2, eDos25 or eMyDos over the sectors (see FormatVolume).
bool FormatDos2(WritableSectors& sectors, VolumeKind kind, std::string& problem);
