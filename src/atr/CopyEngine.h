#pragma once

#include "atr/AtrUtils.h"
#include "common/Density.h"
#include "common/FileHandle.h"

#include <cstdio>

class DurorIver;
struct BackupSettings;

// Writes the data of an ATR file (positioned after its header) to a partition or image
// slot and zero-fills up to writesectors. layout tells how the sectors lie in the file.
// Takes over file, which is closed when the copy ends.
bool CopyAtrToDisk(DurorIver& disk, bool toPartition, unsigned number, Density density,
                   unsigned writesectors, unsigned sectors, FileHandle file,
                   SectorLayout layout = eStandardSectors);

// Saves the first sectors of a partition or image slot as an ATR file named filename.
bool CopyDiskToAtr(DurorIver& disk, bool fromPartition, unsigned number, Density density,
                   unsigned sectors, const char* filename, const BackupSettings& settings);
