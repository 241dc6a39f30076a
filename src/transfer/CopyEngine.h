#pragma once

#include "common/Density.h"
#include "host/FileHandle.h"
#include "imageformat/AtrUtils.h"

#include <cstdio>

class Disk;
struct BackupSettings;
class SectorSource;

// Writes the data of an ATR file (positioned after its header) to a partition or image
// slot and zero-fills up to writesectors. layout tells how the sectors lie in the file.
// Takes over file, which is closed when the copy ends.
bool CopyAtrToDisk(Disk& disk, bool toPartition, unsigned number, Density density,
                   unsigned writesectors, unsigned sectors, FileHandle file,
                   SectorLayout layout = eStandardSectors);

// Writes the sectors of a disk image to a partition or image slot and zero-fills up to
// writesectors; a sector that cannot be read ends the copy with " error reading ATR file".
// written, when given, is set to the sectors on the disk (1 up to it), also after a failure.
bool CopyImageToDisk(Disk& disk, bool toPartition, unsigned number, unsigned writesectors,
                     SectorSource& source, unsigned* written = nullptr);

// Whether the device holds every sector that writing sectors 1 to count of the partition
// or image slot touches; prints that the target runs past the end of the disk when not.
// Called before the first sector of a write, so that no write stops half-way at the end.
bool TargetFitsDevice(Disk& disk, bool toPartition, unsigned number, unsigned count);

// Saves the first sectors of a partition or image slot as an ATR file named filename, or
// as a headerless image when filename is an XFD name (ImageFormatOfName).
bool CopyDiskToAtr(Disk& disk, bool fromPartition, unsigned number, Density density,
                   unsigned sectors, const char* filename, const BackupSettings& settings);
