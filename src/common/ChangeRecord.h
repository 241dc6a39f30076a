#pragma once

#include <string>
#include <vector>

// What one command did to the disk or to a host file, for the run's report (--json): a
// transfer (action "write" or "backup") or any other change. Only the fields an action
// has are set.
struct ChangeRecord {
    std::string fAction;  // "write", "backup", "clear image info", ...
    std::string fSource;  // where the data came from ("game.atr", "partition 1"), or empty
    std::string fTarget;  // what was changed ("image 4", "back.atr")
    std::string fFile;    // the host file read or written, or empty
    std::string fName;    // on a file system: the Atari file it changed, with its directory
    std::string fNewName; // a rename on a file system: the new name, with its directory
    bool fHasSectors = false;
    unsigned fSectors = 0; // sectors moved
    bool fOk = false;      // the change was made whole
};

// The changes of a run, in order; commands add to it when they are given one.
using ChangeLog = std::vector<ChangeRecord>;

// Adds a record of the action to changes, failed until the caller marks it done; null
// without changes. The record stays where it is until changes grows.
ChangeRecord* RecordChange(ChangeLog* changes, const std::string& action, const std::string& source,
                           const std::string& target, const std::string& file);
