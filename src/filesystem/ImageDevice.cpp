/*
 * Makes a new zero-filled ATR file on the host and opens an image file as the device of a run.
 * CreateAtrFile leaves the writing to WriteAtrFile and notes the outcome in the change record.
 * OpenImageVolume puts the raw file under the device stack first and then looks for the Atari
 * volume on the resulting device. In a dry run the new file does not exist, so the same header and
 * zero sectors are built in memory and opened in its place.
 */
#include "filesystem/ImageDevice.h"

#include "common/ErrorObject.h"
#include "device/RawDiskFile.h"
#include "host/FileHandle.h"
#include "host/NewHostFile.h"
#include "imageformat/AtrUtils.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// Makes the file; false after a message.
bool WriteAtrFile(const NewAtrFile& atr, bool dryRun, std::vector<std::string>& dryRunFiles) {
    const std::string& name = atr.path;
    std::error_code code;
    // symlink_status does not follow links, so a link that points nowhere counts as existing too.
    if (std::filesystem::symlink_status(name, code).type() !=
        std::filesystem::file_type::not_found) {
        std::printf("%s exists already and is not replaced\n", name.c_str());
        return false;
    }
    const char* density = atr.density == eDD ? "DD" : atr.density == eQD ? "QD" : "SD";
    std::printf("creating %s, %u %s sectors: ", name.c_str(), atr.sectors, density);
    std::fflush(stdout);
    // Made under a temporary name and named when complete: a run cut off leaves no part
    // of it. A dry run checks that it could be made.
    NewHostFile file(NewHostFile::eKeepExisting, dryRun ? &dryRunFiles : nullptr);
    std::vector<unsigned char> block(kStreamBufferSize, 0);
    MakeAtrHeader(block.data(), atr.sectors, atr.density);
    const uint64_t size = kAtrHeaderBytes + AtrDataSize(atr.sectors, atr.density);
    bool written = file.Create(name);
    // The header goes out at the front of the first block; its bytes are then cleared so that
    // every later block is all zeros. The last block is cut to what is left of size.
    for (uint64_t at = 0; written && at < size; at += block.size()) {
        const size_t length = size - at < block.size() ? size_t(size - at) : block.size();
        written = file.Write(block.data(), length);
        std::fill(block.begin(), block.begin() + kAtrHeaderBytes, 0);
    }
    if (!written || file.Commit() != NewHostFile::eCommitted) {
        std::printf("%s\n", file.Reason().c_str());
        return false;
    }
    std::puts("OK");
    return true;
}

} // namespace

bool CreateAtrFile(const NewAtrFile& file, const SafetySettings& settings,
                   std::vector<std::string>& dryRunFiles, ChangeLog* changes) {
    // The record is entered before the attempt, so a creation that fails is recorded too, with fOk
    // false.
    ChangeRecord* record = RecordChange(changes, "create ATR file", "", file.path, "");
    if (record) {
        record->fHasSectors = true;
        record->fSectors = file.sectors;
    }
    // The undo file is checked before the file is made, not after.
    const bool created = (settings.fUndoFile.empty() ||
                          DeviceStack::MayMakeUndoFile(settings.fUndoFile, file.path.c_str())) &&
                         WriteAtrFile(file, settings.fDryRun, dryRunFiles);
    if (record) {
        record->fOk = created;
    }
    return created;
}

bool OpenImageVolume(DeviceStack& stack, const char* path, const SafetySettings& settings,
                     const NewAtrFile* created, std::vector<std::string>& dryRunFiles,
                     std::unique_ptr<ImageVolume>& volume, bool& opened) {
    opened = false;
    const bool dryRun = settings.fDryRun;
    RawDiskFile* file;
    try {
        if (created && dryRun) {
            // The file a dry run does not make: its bytes in memory.
            std::vector<unsigned char> bytes(
                kAtrHeaderBytes + AtrDataSize(created->sectors, created->density), 0);
            MakeAtrHeader(bytes.data(), created->sectors, created->density);
            file = NewMemoryRawDiskFile(std::move(bytes));
        } else {
            file = OpenRawDiskFile(path, dryRun ? RawDisk::eReadOnly : RawDisk::eReadWrite);
        }
        // Taken before the file goes under the stack, because the volume needs the length in bytes
        // to work out its geometry.
        const uint64_t size = file->FileSize();
        if (!stack.Open(RCPtr<RawDisk>(file), path, settings, dryRunFiles)) {
            return false;
        }
        // Set before the volume is examined: from here on, false means that the image was refused,
        // not that the device failed to open.
        opened = true;
        volume.reset(new ImageVolume());
        std::string reason;
        if (!volume->Open(stack.Device(), size, reason)) {
            std::printf("%s: %s\n", path, reason.c_str());
            return false;
        }
        // The stack gets a plain pointer while the caller's unique_ptr keeps the ownership, so the
        // volume must outlive any use the stack makes of the names.
        stack.SetNames(volume.get());
    } catch (ErrorObject& error) {
        std::printf("%s\n", error.GetErrorMessage());
        return false;
    }
    return true;
}
