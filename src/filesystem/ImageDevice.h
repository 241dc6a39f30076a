#pragma once

#include "common/ChangeRecord.h"
#include "common/Density.h"
#include "filesystem/ImageVolume.h"
#include "safetynet/DeviceStack.h"

#include <memory>
#include <string>
#include <vector>

// --create-atr FILE DENSITY SECTORS: a new, zero-filled ATR file, the device of the run.
struct NewAtrFile {
    std::string path;
    Density density = eInvalidDensity;
    unsigned sectors = 0;
};

// Makes the new file, refused when it exists or when the undo file of settings could not
// be made for it (checked first); in a dry run nothing is made: it is checked that it
// could be, and its path goes to dryRunFiles. Prints "creating FILE, N SD sectors: OK";
// with changes, the creation is recorded. False after a message.
bool CreateAtrFile(const NewAtrFile& file, const SafetySettings& settings,
                   std::vector<std::string>& dryRunFiles, ChangeLog* changes);

// Opens the ATR or XFD file at path as the device, under the safety layers of settings,
// and the one volume on it into volume; the new file of --create-atr (created given) in a
// dry run, which made none, is its bytes in memory. opened tells whether the device stack
// was opened (the volume may still be refused). False after a message.
bool OpenImageVolume(DeviceStack& stack, const char* path, const SafetySettings& settings,
                     const NewAtrFile* created, std::vector<std::string>& dryRunFiles,
                     std::unique_ptr<ImageVolume>& volume, bool& opened);
