#include "safetynet/DeviceStack.h"

#include "common/ErrorObject.h"
#include "host/FileIdentity.h"
#include "host/HostFile.h"
#include "host/NewHostFile.h"
#include "safetynet/DryRunDisk.h"
#include "safetynet/UndoRecordingDisk.h"
#include "safetynet/UndoRestore.h"
#include "safetynet/VerifyingDisk.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

DeviceStack::DeviceStack() = default;

DeviceStack::~DeviceStack() {
    // The names belong to the disk object, which may be gone before the layers.
    SetNames(nullptr);
}

void DeviceStack::Close() {
    SetNames(nullptr);
    fTop = nullptr;
    fVerifier = nullptr;
    fUndoRecorder = nullptr;
    fDryRun = nullptr;
}

bool DeviceStack::Open(DeviceOpener opener, const char* device, const SafetySettings& settings,
                       std::vector<std::string>& dryRunFiles) {
    RawDisk* raw = opener(device, settings.fDryRun ? RawDisk::eReadOnly : RawDisk::eReadWrite);
    if (!raw) {
        throw FileOpenError(device);
    }
    return Open(RCPtr<RawDisk>(raw), device, settings, dryRunFiles);
}

bool DeviceStack::Open(const RCPtr<RawDisk>& device, const char* name,
                       const SafetySettings& settings, std::vector<std::string>& dryRunFiles) {
    fTop = device;
    fKind = device->GetKind();
    if (settings.fDryRun) {
        fDryRun = new DryRunDisk(fTop);
        fTop = fDryRun;
    }
    if (!settings.fUndoFile.empty() &&
        !AddUndoFile(settings.fUndoFile, name, settings.fDryRun, dryRunFiles)) {
        return false;
    }
    fVerifier = new VerifyingDisk(fTop);
    fTop = fVerifier;
    if (settings.fVerify) {
        fVerifier->Enable();
    }
    return true;
}

namespace {

// Refuses an undo file that names the device or any other device, or a file that exists.
bool MayTakeUndoFile(const std::string& undoFile, const char* device) {
    const char* name = undoFile.c_str();
    const std::string problem = DeviceTargetProblem(undoFile, device);
    if (!problem.empty()) {
        std::printf("the undo file %s cannot be made: %s\n", name, problem.c_str());
        return false;
    }
    std::error_code error;
    if (std::filesystem::symlink_status(name, error).type() !=
        std::filesystem::file_type::not_found) {
        // An earlier undo file may be all that can take its run back.
        std::printf("the undo file %s exists already and is not replaced\n", name);
        return false;
    }
    return true;
}

// Creates the undo file (in a dry run only checks that it could be); false after a message.
bool CreateUndoFile(const std::string& undoFile, std::vector<std::string>* dryRunFiles,
                    RCPtr<HostFile>& file) {
    NewHostFile undo(NewHostFile::eKeepExisting, dryRunFiles);
    if (!undo.CreateNamed(undoFile, file)) {
        std::printf("%s\nerror opening %s\n", undo.Reason().c_str(), undoFile.c_str());
        return false;
    }
    return true;
}

} // namespace

bool DeviceStack::MayMakeUndoFile(const std::string& name, const char* device) {
    std::vector<std::string> unused;
    RCPtr<HostFile> file;
    return MayTakeUndoFile(name, device) && CreateUndoFile(name, &unused, file);
}

bool DeviceStack::AddUndoFile(const std::string& undoFile, const char* device, bool dryRun,
                              std::vector<std::string>& dryRunFiles) {
    const char* name = undoFile.c_str();
    // Refused where the real run could not make it; in a dry run nothing is made.
    RCPtr<HostFile> file;
    if (!MayTakeUndoFile(undoFile, device) ||
        !CreateUndoFile(undoFile, dryRun ? &dryRunFiles : nullptr, file)) {
        return false;
    }
    if (dryRun) {
        return true;
    }
    fUndoRecorder = new UndoRecordingDisk(fTop, file, name);
    if (!fUndoRecorder->Start()) {
        fUndoRecorder = nullptr;
        file = nullptr;
        std::remove(name);
        return false;
    }
    fTop = fUndoRecorder;
    return true;
}

void DeviceStack::SetNames(SectorNamer* names) {
    if (fVerifier) {
        fVerifier->SetNames(names);
    }
}

void DeviceStack::EnableVerify() {
    fVerifier->Enable();
}

bool DeviceStack::Finish(SectorNamer* names, const std::vector<std::string>& files,
                         std::optional<DryRunSummary>* summary) {
    // Whatever happened, the undo file covers every sector the run wrote.
    const bool finished = !fUndoRecorder || fUndoRecorder->Finish();
    if (fDryRun) {
        const DryRunSummary printed = fDryRun->PrintSummary(names, files);
        if (summary) {
            *summary = printed;
        }
    }
    return finished;
}

bool DeviceStack::Restore(const UndoContents& contents, const char* fileName, bool force,
                          SectorNamer* names) {
    const bool restored = RestoreFromUndoFile(*fTop, contents, fileName, force, names);
    const bool flushed = fTop->Flush();
    return restored && flushed;
}
