#pragma once

#include "common/ChangeRecord.h"
#include "filesystem/VolumeWriter.h"

#include <string>
#include <vector>

// The volume the file-system texts act on: the current partition or image slot, or an
// ATR or XFD file opened as the device.
struct Volume {
    WritableSectors& sectors;
    std::string title; // "partition 1", "image slot 3" or the file's path
};

// What the texts before a file-system command have set.
struct VolumeSettings {
    // --cd: the directory inside the volume, its names (as given) from the root down.
    std::vector<std::string> directory;
    bool replace = false; // --replace: --add replaces a file of the same name
    bool text = false;    // --text: LF and CR LF become $9B on --add, $9B becomes LF on -x
};

// Changes the --cd directory by path: from the root when it starts with '/', else from the
// current directory; ".." goes up one level. False, with a message, for an empty name.
bool ChangeVolumeDirectory(VolumeSettings& settings, const std::string& path);

// Each command is checked in full on the volume before its first write (every file, name
// and the room for all of them); a refusal prints why and writes nothing. Then it writes
// and prints one line per file: "adding game.xex as GAME.XEX: OK". False at the first
// refusal or failed write. A signal stops a command at the next sector: the file (or name)
// it came in is taken back, its sectors given their earlier bytes, and no further one is
// begun ("adding big.xex as BIG.XEX: interrupted, not written"). With changes, each file written
// (or whose write failed) adds one record: the host file (--add), the Atari file, the sectors it
// changes, whether it was written; a command refused before its first write adds none.
bool AddHostFiles(const Volume& volume, const VolumeSettings& settings,
                  const std::vector<std::string>& hostFiles, ChangeLog* changes = nullptr);
bool DeleteVolumeFiles(const Volume& volume, const VolumeSettings& settings,
                       const std::vector<std::string>& names, ChangeLog* changes = nullptr);
bool MakeVolumeDirectory(const Volume& volume, const VolumeSettings& settings,
                         const std::string& name, ChangeLog* changes = nullptr);
bool RenameVolumeFile(const Volume& volume, const VolumeSettings& settings, const std::string& from,
                      const std::string& to, ChangeLog* changes = nullptr);
bool LockVolumeFiles(const Volume& volume, const VolumeSettings& settings,
                     const std::vector<std::string>& names, bool lock,
                     ChangeLog* changes = nullptr);

// Formats the volume; one that holds a file system is refused unless force.
bool FormatVolumeCommand(const Volume& volume, VolumeKind kind, bool force);

// Lists every fault of the volume's file system; false when there is one (or the volume
// holds no file system that can be checked).
bool CheckVolume(const Volume& volume);

// LF and CR LF to the Atari end of line ($9B), and back to LF.
std::vector<unsigned char> HostTextToAtari(const std::vector<unsigned char>& data);
void AtariTextToHost(unsigned char* data, size_t length);
