/*
 * Resolves the target of a run to a volume and runs one file-system command on it. WithVolume
 * opens the sectors and hands them to a callback. Options that write reach it through Change,
 * which adds the slot refusal and the change record, while those that only read the volume call it
 * directly. The command's own result travels back unchanged as the return value.
 */
#include "filesystem/VolumeOptions.h"

#include "filesystem/DiskSectors.h"
#include "filesystem/FileSystemCommands.h"
#include "filesystem/ImageVolume.h"
#include "host/FileIdentity.h"
#include "imagemanager/SlotRules.h"

#include <cstdio>

bool VolumeOptions::WithVolume(const std::function<bool(const Volume&)>& act) const {
    // An image device wins over any selection, so fTarget.disk is not touched on this path.
    if (fTarget.image) {
        return act(Volume{*fTarget.image, fTarget.imagePath});
    }
    if (!fTarget.selected) {
        std::puts("\nyou must specify either image or partition mode");
        return false;
    }
    // The sectors live only as long as this call, so act must be done with the volume when it
    // returns.
    DiskSectors sectors;
    if (fTarget.partition ? !sectors.OpenPartition(*fTarget.disk, fTarget.number)
                          : !sectors.OpenImageSlot(*fTarget.disk, fTarget.number)) {
        return false;
    }
    // The title carries the number, e.g. "partition 3" or "image slot 3".
    return act(Volume{sectors, (fTarget.partition ? "partition " : "image slot ") +
                                   std::to_string(fTarget.number)});
}

bool VolumeOptions::Change(const char* action, const std::vector<std::string>& names,
                           const std::function<bool(const Volume&, ChangeLog*)>& act) const {
    return WithVolume([&](const Volume& volume) {
        // Only image slots need this test. It runs inside WithVolume, after a slot has been
        // selected and opened, and before act can write.
        if (!fTarget.image && !fTarget.partition &&
            !SlotTakesVolumeWrites(*fTarget.disk, fTarget.number, fTarget.catalogue)) {
            return false;
        }
        // Asked for only after the refusal above, because asking already makes the text report its
        // changes, even if there are none.
        ChangeLog* changes = Changes();
        // Made before act runs, so a failed change leaves a record too, with fOk false.
        ChangeRecord* record =
            action ? RecordChange(changes, action, "", volume.title, "") : nullptr;
        if (record) {
            for (const std::string& name : names) {
                record->fSource += (record->fSource.empty() ? "" : ", ") + name;
            }
        }
        const bool ok = act(volume, changes);
        if (record) {
            record->fOk = ok;
        }
        return ok;
    });
}

bool VolumeOptions::Add(const std::vector<std::string>& hostFiles) const {
    // With a null action Change makes no record and does not read the names; the command gets the
    // log and fills it.
    return Change(nullptr, hostFiles, [&](const Volume& volume, ChangeLog* changes) {
        return AddHostFiles(volume, fSettings, hostFiles, changes);
    });
}

bool VolumeOptions::Delete(const std::vector<std::string>& names) const {
    return Change(nullptr, names, [&](const Volume& volume, ChangeLog* changes) {
        return DeleteVolumeFiles(volume, fSettings, names, changes);
    });
}

bool VolumeOptions::Lock(const std::vector<std::string>& names, bool lock) const {
    return Change(nullptr, names, [&](const Volume& volume, ChangeLog* changes) {
        return LockVolumeFiles(volume, fSettings, names, lock, changes);
    });
}

bool VolumeOptions::MakeDirectory(const std::string& name) const {
    return Change(nullptr, {name}, [&](const Volume& volume, ChangeLog* changes) {
        return MakeVolumeDirectory(volume, fSettings, name, changes);
    });
}

bool VolumeOptions::Rename(const std::string& from, const std::string& to) const {
    return Change(nullptr, {from, to}, [&](const Volume& volume, ChangeLog* changes) {
        return RenameVolumeFile(volume, fSettings, from, to, changes);
    });
}

bool VolumeOptions::Format(VolumeKind kind, bool force) const {
    // The log is left unused here, since Change already makes the one record for "format".
    return Change("format", {}, [&](const Volume& volume, ChangeLog*) {
        return FormatVolumeCommand(volume, kind, force);
    });
}

bool VolumeOptions::Check() const {
    return WithVolume([&](const Volume& volume) { return CheckVolume(volume); });
}

bool VolumeOptions::List(FileListing* listing) const {
    return WithVolume([&](const Volume& volume) {
        return listing ? DescribeFiles(volume.sectors, volume.title, *listing, fSettings.directory)
                       : ListFiles(volume.sectors, volume.title, fSettings.directory);
    });
}

bool VolumeOptions::Extract(const std::string& directory, const std::string& device,
                            std::vector<std::string>* dryRunFiles) const {
    return WithVolume([&](const Volume& volume) {
        // Tested before anything is extracted and before Changes() is asked for.
        if (RefuseDeviceTarget(directory, device)) {
            return false;
        }
        return ExtractFiles(volume.sectors, volume.title, directory.c_str(), dryRunFiles,
                            fSettings.directory, fSettings.text, Changes());
    });
}

// True means refused, the reverse of the options above, where false is the failure.
bool RefuseDeviceTarget(const std::string& directory, const std::string& device) {
    const std::string problem = DeviceTargetProblem(directory, device);
    if (problem.empty()) {
        return false;
    }
    std::printf("%s\ncannot extract into %s\n", problem.c_str(), directory.c_str());
    return true;
}
