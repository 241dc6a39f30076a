#pragma once

#include "common/RCPtr.h"
#include "device/RawDisk.h"

#include <optional>
#include <string>
#include <vector>

class DryRunDisk;
struct DryRunSummary;
class SectorNamer;
class UndoRecordingDisk;
class VerifyingDisk;
struct UndoContents;

// What the leading texts ask of the device: the safety layers of the run.
struct SafetySettings {
    bool fDryRun = false;  // --dry-run: writes are kept in memory
    bool fVerify = false;  // -V before the device: writes are checked from the first on
    std::string fUndoFile; // --undo-file: where the run's old sectors are saved (empty: none)
};

// The device of a run with its safety layers, from the bottom up: the device itself
// (opened for reading only in a dry run), the dry-run layer, the undo recorder, and the
// verifying layer at the top, which every write goes through. The layers report sectors
// by what they belong to through a SectorNamer, given once the disk object above exists;
// the stack lets go of it before the layers go, so the order in which the owner releases
// the disk and the stack does not matter.
class DeviceStack {
public:
    DeviceStack();
    ~DeviceStack();
    DeviceStack(const DeviceStack&) = delete;
    DeviceStack& operator=(const DeviceStack&) = delete;

    // Opens the device with opener and stacks the layers that settings ask for. False
    // after a message when the undo file cannot be made; throws FileOpenError when the
    // device cannot be opened. In a dry run the undo file that the run would write is
    // added to dryRunFiles.
    bool Open(DeviceOpener opener, const char* device, const SafetySettings& settings,
              std::vector<std::string>& dryRunFiles);
    // The same for a device opened already (for reading only in a dry run) under name.
    bool Open(const RCPtr<RawDisk>& device, const char* name, const SafetySettings& settings,
              std::vector<std::string>& dryRunFiles);

    // The top of the stack, which the disk object reads and writes.
    const RCPtr<RawDisk>& Device() const { return fTop; }
    // What the opened device is (RawDisk::GetKind of the device itself).
    RawDisk::Kind Kind() const { return fKind; }
    // Lets go of the layers and the device, before the stack goes (each prints what fails
    // as it closes).
    void Close();
    // What names the sectors in messages from now on (null: sectors by number only); it
    // must stay valid while the stack writes, or be taken back with null.
    void SetNames(SectorNamer* names);
    // -V: every write from now on is read back and compared.
    void EnableVerify();

    // Ends the run: the undo file gets its end record, and a dry run tells what it would
    // have changed (sectors named through names when given) and the host files it would
    // have written, also into summary when given. False when the undo file could not be
    // finished.
    bool Finish(SectorNamer* names, const std::vector<std::string>& files,
                std::optional<DryRunSummary>* summary = nullptr);

    // Writes the sectors of the undo file's run back through the stack and flushes it
    // (see RestoreFromUndoFile); false after a message.
    bool Restore(const UndoContents& contents, const char* fileName, bool force,
                 SectorNamer* names);

    // Whether the undo file could be made for a run on device, checked before the device
    // exists (the ATR file of --create-atr): false after the message that opening the
    // stack would print. Nothing is made.
    static bool MayMakeUndoFile(const std::string& name, const char* device);

private:
    // Adds the undo recorder on top, or in a dry run checks that the file could be made.
    // The undo file is refused when it names the device or any other device.
    bool AddUndoFile(const std::string& name, const char* device, bool dryRun,
                     std::vector<std::string>& dryRunFiles);

    RCPtr<RawDisk> fTop;
    RawDisk::Kind fKind = RawDisk::eImageFile;
    RCPtr<DryRunDisk> fDryRun;              // in a dry run, right above the device
    RCPtr<UndoRecordingDisk> fUndoRecorder; // with --undo-file
    RCPtr<VerifyingDisk> fVerifier;         // the top, checking writes after -V
};
