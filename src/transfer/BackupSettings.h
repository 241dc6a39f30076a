#pragma once

#include "common/ChangeRecord.h"

#include <string>
#include <vector>

// What the run asks of the ATR files that backups write; the command line decides it.
struct BackupSettings {
    // Read the disk a second time after the backup and compare it with the file.
    bool fVerify = false;
    // A dry run creates and replaces no file: the name of each file it would have
    // written is added here instead.
    std::vector<std::string>* fDryRunFiles = nullptr;
    // The undo file of the run (empty: none), which no backup may replace.
    std::string fUndoFile;
    // The device of the run, which no backup may replace, nor any other device.
    std::string fDevice;
    // Where each backup is recorded, when the run keeps a report.
    ChangeLog* fChanges = nullptr;
};
