#pragma once

class DurorIver;
struct BackupSettings;

bool WritePartition(DurorIver& disk, unsigned partition, const char* path, bool force);
bool BackupPartition(DurorIver& disk, unsigned partition, const char* filename, unsigned maxSectors,
                     const BackupSettings& settings);
// Saves every active partition from first on to "partition%d.atr".
bool BackupAllPartitions(DurorIver& disk, unsigned first, unsigned maxSectors,
                         const BackupSettings& settings);
