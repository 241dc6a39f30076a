#pragma once

class Disk;
struct BackupSettings;

bool WritePartition(Disk& disk, unsigned partition, const char* path, bool force);
bool BackupPartition(Disk& disk, unsigned partition, const char* filename, unsigned maxSectors,
                     const BackupSettings& settings);
// Saves every active partition from first on to "partition%d.atr".
bool BackupAllPartitions(Disk& disk, unsigned first, unsigned maxSectors,
                         const BackupSettings& settings);
