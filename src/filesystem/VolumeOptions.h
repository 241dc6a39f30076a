#pragma once

#include "common/ChangeRecord.h"
#include "filesystem/FileListing.h"
#include "filesystem/VolumeCommands.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class Disk;
class ImageManager;
class ImageVolume;

// Where the file-system options of a run act: the ATR or XFD file given as the device,
// or else the current partition or image slot of the disk.
struct VolumeTarget {
    ImageVolume* image = nullptr; // the ATR or XFD device, or null
    std::string imagePath;        // its path, the title of its lines
    Disk* disk = nullptr;
    bool selected = false;  // whether -p or -i chose a partition or slot
    bool partition = false; // a partition, else an image slot
    unsigned number = 0;
    // The Image Manager in use, whose catalogue's slot takes no file-system writes.
    const ImageManager* catalogue = nullptr;
    // Asks for the change log of the current text (null without --json); a text that asks
    // reports its changes, none or more.
    std::function<ChangeLog*()> changes;
};

// One entry per file-system option, on the target's volume with the settings the texts
// before it have set. Each prints its lines and returns false after a message; without a
// volume (no ATR or XFD device and neither -p nor -i) it says that a mode is needed.
class VolumeOptions {
public:
    VolumeOptions(VolumeTarget target, const VolumeSettings& settings)
        : fTarget(std::move(target)), fSettings(settings) {}

    // --add FILE...
    bool Add(const std::vector<std::string>& hostFiles) const;
    // --delete NAME...
    bool Delete(const std::vector<std::string>& names) const;
    // --lock NAME... and --unlock NAME...
    bool Lock(const std::vector<std::string>& names, bool lock) const;
    // --mkdir NAME
    bool MakeDirectory(const std::string& name) const;
    // --rename OLD NEW
    bool Rename(const std::string& from, const std::string& to) const;
    // --format KIND [--force]
    bool Format(VolumeKind kind, bool force) const;
    // --check
    bool Check() const;
    // -d: the listing, printed, or as data into listing when it is given (whose title
    // stays empty when there is no volume).
    bool List(FileListing* listing) const;
    // -x DIR: extracts into directory, which must not name device (the run's device) or any
    // other device; in a dry run (dryRunFiles given) only tells what it would write.
    bool Extract(const std::string& directory, const std::string& device,
                 std::vector<std::string>* dryRunFiles) const;

    // Acts on the volume of the target; false (after a message) when there is none.
    bool WithVolume(const std::function<bool(const Volume&)>& act) const;

private:
    // WithVolume for an option that changes the volume: refused on the slot of the
    // catalogue; with a change log, the change is recorded as one record of action
    // (the names its source, the volume its target), or, without an action, by the
    // command (one record per file).
    bool Change(const char* action, const std::vector<std::string>& names,
                const std::function<bool(const Volume&, ChangeLog*)>& act) const;
    ChangeLog* Changes() const { return fTarget.changes ? fTarget.changes() : nullptr; }

    const VolumeTarget fTarget;
    const VolumeSettings& fSettings;
};

// Refuses directory, where files are to be extracted, when it names device (the run's
// device, or none when empty) or any device; false when it may take them.
bool RefuseDeviceTarget(const std::string& directory, const std::string& device);
