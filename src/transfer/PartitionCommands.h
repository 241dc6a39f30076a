#pragma once

#include "common/ChangeRecord.h"

class Disk;
struct BackupSettings;

// A write is added to changes when they are given.
bool WritePartition(Disk& disk, unsigned partition, const char* path, bool force,
                    ChangeLog* changes = nullptr);
bool BackupPartition(Disk& disk, unsigned partition, const char* filename, unsigned maxSectors,
                     const BackupSettings& settings);
// Saves every active partition from first on to "partition%d.atr".
bool BackupAllPartitions(Disk& disk, unsigned first, unsigned maxSectors,
                         const BackupSettings& settings);
