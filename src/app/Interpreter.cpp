#include "app/Interpreter.h"

#include "app/DriveListing.h"
#include "app/LeadingTexts.h"
#include "app/Options.h"
#include "app/Serve.h"
#include "app/Usage.h"
#include "common/AtariLimits.h"
#include "common/ErrorObject.h"
#include "common/Interrupt.h"
#include "common/MiscUtils.h"
#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "device/RawDiskFile.h"
#include "disk/CurrentNumber.h"
#include "disk/Disk.h"
#include "disk/ImageInfo.h"
#include "filesystem/FileSystemCommands.h"
#include "filesystem/ImageDevice.h"
#include "filesystem/ImageVolume.h"
#include "filesystem/VolumeCommands.h"
#include "filesystem/VolumeOptions.h"
#include "host/ConsoleCapture.h"
#include "imagemanager/ImageManager.h"
#include "imagemanager/ImageManagerLayout.h"
#include "imagemanager/SlotRules.h"
#include "movie/MovieWriter.h"
#include "report/Payload.h"
#include "report/RunReport.h"
#include "safetynet/DeviceStack.h"
#include "safetynet/UndoFile.h"
#include "safetynet/UndoRestore.h"
#include "transfer/BackupSettings.h"
#include "transfer/ImageCommands.h"
#include "transfer/PartitionCommands.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

enum AccessMode { eModeNone, eModePartition, eModeImage };

// Whether the run reads the disk's table, creates a default one on an empty disk, or
// (--create-partition-table --force) creates it whatever the disk holds.
enum TableCreation { eKeepTable, eCreateTable, eReplaceTable };

enum { eDefaultAudioBlocks = 3, eDefaultVideoBlocks = 27 };

// The settings the options change, read by the commands that follow them.
struct Settings {
    AccessMode fMode = eModeNone;
    CurrentNumber fCurrent; // the partition or slot the next command works on
    bool fWriteMode = false;
    bool fForce = false;
    unsigned fMaxSectors = 0;
    unsigned fCategory = 0;
    bool fBasic = false;
    int32_t fAudioBlocks = eDefaultAudioBlocks;
    int32_t fVideoBlocks = eDefaultVideoBlocks;
    BackupSettings fBackup;
    VolumeSettings fVolume; // --cd, --replace, --text
};

// The texts that may stand before the device.
struct LeadingTexts {
    SafetySettings fSafety; // --dry-run, -V, --undo-file
    bool fJson = false;     // --json: one JSON document on standard output, nothing else
    bool fQuiet = false;    // --quiet: no progress percentages
    std::string fUndoFrom;  // --undo: the undo file whose run is taken back
    NewAtrFile fCreateAtr;  // --create-atr: the new ATR file, which is the device
    bool fServe = false;    // --serve: the device is served to the web page
    int32_t fPort = -1;     // --port: the port it is served at (-1: a free one)
};

class Interpreter {
public:
    Interpreter(int argc, char** argv, DeviceOpener opener)
        : fOpts(new MyOpts(argc, argv, true)), fOpener(opener), fTexts(argv + 1, argv + argc) {}

    int Run();

private:
    int RunTexts();
    // The leading texts that change what the run prints; false when text is none of them.
    bool TakeOutputText(const char* text);
    // Prints the banner, or with --json starts taking the output for the document; before
    // the first line the run prints. False when the output cannot be taken.
    bool StartOutput();
    // The usage text, after StartOutput.
    void Usage();
    // With --json: the output so far goes to the current result or the document, and a
    // result begins for the text (BeginText) or ends (EndText).
    void TakeOutput();
    void BeginText(const char* text);
    bool EndText(bool ok);
    // With --json: the document, printed once the output is given back; returns status.
    int EndOutput(int status);
    // Where the commands record their changes: with --json, for the current text. A text
    // that asks for them reports its changes, none or more.
    ChangeLog* Changes() {
        fChangesAsked = true;
        return fReport ? &fChanges : nullptr;
    }
    // Records a change that the command makes itself, failed until it is marked done.
    ChangeRecord* RecordChange(const std::string& action, const std::string& target);
    // Takes the leading texts from text on; false (after the usage text) when one lacks
    // its argument or no text follows them.
    bool TakeLeadingTexts(const char*& text);
    int RunOnDisk(const char* device, TableCreation creation);
    int RunUndo(const char* device);
    int RunServe(const char* device);
    // Refuses text, a leading text that a parameter file gave after its place; false when
    // text is none.
    bool RefuseLeadingText(const char* text);
    bool OpenDisk(const char* device, TableCreation creation);
    // The default table on the disk, as the leading texts ask.
    bool CreateTable(TableCreation creation);
    // After the size lines of a new table: false (with the reason) when sectors 0 and 1
    // hold anything and --force did not confirm replacing it.
    bool MayReplaceTableSectors(TableCreation creation);
    bool HandleOption(const char* text);
    bool HandleImageManagerOption(const char* text);
    bool HandleMovieOption(const char* text);
    bool HandleFileName(const char* name);
    bool SelectPartition();
    bool SelectImage();
    // Whether the disk has image slots; prints why image mode cannot be set otherwise.
    bool ImageSpaceEnabled();
    bool ClearImages();
    bool BackupAll();
    bool ListFileSystem();
    bool ExtractFileSystem();
    // Opens an ATR or XFD file given as the device (or the new file of a dry run) under
    // the safety layers as the one volume of the run; false after a message.
    bool OpenImageVolume(const char* device);
    // The file-system texts: --cd, --replace, --text, those that change a volume, --check.
    bool HandleVolumeOption(const char* text, bool& handled);
    // The file-system options on the current volume: the ATR or XFD device, or the current
    // partition or image slot.
    VolumeOptions CurrentVolume();
    // The texts up to the next option (one that starts with '-'); false (after the
    // usage text) when there is none.
    bool TakeNames(std::vector<std::string>& names);
    // The next text of the run, a text given back by TakeNames first.
    const char* NextText();
    void GiveBack(const char* text);
    // --dir FILE... and --extract FILE DIR as the first text.
    int ListImageFiles();
    int ExtractImageFile();
    bool SetMaxSectors();
    bool WriteMovieFiles(bool compactFlash);
    int EndOfRun();
    // The end of a run after a failure; returns its status.
    int Failed();
    // The end of a run that a signal stopped; reported is true when the command that it
    // stopped has said so.
    int Interrupted(bool reported);

    // The next text as an option's argument; prints the usage text when there is none.
    const char* TakeArgument();
    // The next text read as a number; false (after the usage text) when there is none.
    bool TakeNumber(int32_t& number);
    void Select(AccessMode mode, unsigned number);

    // Released in reverse order of declaration: the option stream, the Image Manager,
    // the disk, the device with its safety layers.
    DeviceStack fDevice;
    RCPtr<Disk> fDisk;
    RCPtr<ImageManager> fImageManager;
    RCPtr<MyOpts> fOpts;
    std::string fGivenBack; // a text read past, the next one of the run
    bool fHasGivenBack = false;
    std::string fNextText;
    DeviceOpener fOpener;
    // An ATR or XFD file given as the device: its sectors, and its path.
    std::unique_ptr<ImageVolume> fImageVolume;
    std::string fDevicePath;
    LeadingTexts fLeading;
    // The command line, looked through for leading texts before anything is done.
    std::vector<std::string> fTexts;
    // The leading text that ended the leading texts (--create-partition-table, --undo).
    const LeadingText* fClosing = nullptr;
    Settings fSettings;
    std::vector<std::string> fDryRunFiles; // host files a dry run would have written
    bool fOutputStarted = false;
    ConsoleCapture fCapture;            // with --json, standard output while the run goes on
    std::unique_ptr<RunReport> fReport; // with --json, the document
    ChangeLog fChanges;                 // with --json, what the current text changed
    bool fChangesAsked = false;
    // The files the image backups of this run have written.
    WrittenFiles fBackupFiles;
};

int Interpreter::Run() {
    const int status = RunTexts();
    // A run that ended before printing anything still has its banner, or its document.
    StartOutput();
    return EndOutput(status);
}

bool Interpreter::TakeOutputText(const char* text) {
    if (std::strcmp(text, "--json") == 0) {
        fLeading.fJson = true;
    } else if (std::strcmp(text, "--quiet") == 0) {
        fLeading.fQuiet = true;
    } else {
        return false;
    }
    return true;
}

bool Interpreter::StartOutput() {
    if (fOutputStarted) {
        return fReport != nullptr || !fLeading.fJson;
    }
    fOutputStarted = true;
    if (!fLeading.fJson) {
        PrintBanner();
        return true;
    }
    fReport.reset(new RunReport());
    fSettings.fBackup.fChanges = &fChanges;
    std::string reason;
    if (!fCapture.Start(reason)) {
        fReport->AddOutput("cannot take the output for the JSON document: " + reason + "\n");
        return false;
    }
    return true;
}

void Interpreter::Usage() {
    StartOutput();
    PrintUsage();
}

void Interpreter::TakeOutput() {
    if (fReport) {
        fReport->AddOutput(fCapture.Take());
    }
}

void Interpreter::BeginText(const char* text) {
    if (fReport) {
        TakeOutput();
        fReport->BeginText(text);
        fChanges.clear();
        fChangesAsked = false;
    }
}

bool Interpreter::EndText(bool ok) {
    if (fReport) {
        TakeOutput();
        if (fChangesAsked || !fChanges.empty()) {
            fReport->Add(Describe(fChanges));
            fChanges.clear();
            fChangesAsked = false;
        }
        fReport->EndText(ok);
    }
    return ok;
}

ChangeRecord* Interpreter::RecordChange(const std::string& action, const std::string& target) {
    return ::RecordChange(Changes(), action, "", target, "");
}

int Interpreter::EndOutput(int status) {
    if (!fReport) {
        return status;
    }
    // What the device prints as it closes belongs to the document too.
    fImageManager = nullptr;
    fDevice.SetNames(nullptr);
    fImageVolume.reset();
    fDisk = nullptr;
    fDevice.Close();
    TakeOutput();
    fCapture.Stop();
    fReport->Finish(status);
    std::fputs(fReport->Text().c_str(), stdout);
    return status;
}

int Interpreter::RunTexts() {
    const char* text = fOpts->GetNextOption();
    // --json and --quiet stand before everything, also before the texts that come first.
    while (text && TakeOutputText(text)) {
        text = fOpts->GetNextOption();
    }
    const std::string outOfPlace = FindLeadingTextOutOfPlace(fTexts);
    if (!outOfPlace.empty()) {
        if (StartOutput()) {
            std::printf("%s\n", outOfPlace.c_str());
        }
        return 1;
    }
    if (!text) {
        Usage();
        return 1;
    }
    if (std::strcmp(text, "--help") == 0 || std::strcmp(text, "-h") == 0) {
        if (!StartOutput()) {
            return 1;
        }
        PrintHelp();
        return 0;
    }
    if (std::strcmp(text, "--version") == 0) {
        if (!StartOutput()) {
            return 1;
        }
        PrintVersion();
        return 0;
    }
    if (std::strcmp(text, "--list") == 0) {
        if (!StartOutput()) {
            return 1;
        }
        BeginText(text);
        std::vector<DriveEntry> drives;
        const int status = ListDrives(fReport ? &drives : nullptr);
        if (fReport) {
            fReport->Add(Describe(drives));
        }
        EndText(status == 0);
        return status;
    }
    if (std::strcmp(text, "--dir") == 0) {
        return StartOutput() ? ListImageFiles() : 1;
    }
    if (std::strcmp(text, "--extract") == 0) {
        return StartOutput() ? ExtractImageFile() : 1;
    }
    if (!TakeLeadingTexts(text) || !StartOutput()) {
        return 1;
    }
    int status;
    if (fLeading.fServe) {
        fClosing = FindLeadingText("--serve");
        return RefuseLeadingText(text) ? 1 : RunServe(text);
    }
    if (fLeading.fPort >= 0) {
        std::puts("--port goes with --serve only");
        return 1;
    }
    if (!fLeading.fCreateAtr.path.empty()) {
        fClosing = FindLeadingText("--create-atr");
        if (text) {
            GiveBack(text);
        }
        const std::string device = fLeading.fCreateAtr.path;
        BeginText("--create-atr");
        if (fReport) {
            fReport->AddArgument(device);
        }
        const bool created =
            CreateAtrFile(fLeading.fCreateAtr, fLeading.fSafety, fDryRunFiles, Changes());
        status = EndText(created) ? RunOnDisk(device.c_str(), eKeepTable) : 1;
    } else if (!fLeading.fUndoFrom.empty()) {
        fClosing = FindLeadingText("--undo");
        if (RefuseLeadingText(text)) {
            return 1;
        }
        status = RunUndo(text);
    } else {
        TableCreation creation = eKeepTable;
        if (std::strcmp(text, "--create-partition-table") == 0) {
            fClosing = FindLeadingText(text);
            creation = eCreateTable;
            text = fOpts->GetNextOption();
            if (text && std::strcmp(text, "--force") == 0) {
                creation = eReplaceTable;
                text = fOpts->GetNextOption();
            }
            if (!text) {
                Usage();
                return 1;
            }
        }
        if (RefuseLeadingText(text)) {
            return 1;
        }
        status = RunOnDisk(text, creation);
    }
    SectorNamer* names = fDisk && fDisk->HasPartitionTable() ? fDisk.Get() : nullptr;
    if (fImageVolume) {
        names = fImageVolume.get();
    }
    std::optional<DryRunSummary> summary;
    if (!fDevice.Finish(names, fDryRunFiles, &summary)) {
        status = 1;
    }
    if (fReport && summary) {
        fReport->Add(Describe(*summary));
    }
    return status;
}

bool Interpreter::TakeLeadingTexts(const char*& text) {
    for (;;) {
        if (TakeOutputText(text)) {
            // --json and --quiet, among the other leading texts
        } else if (std::strcmp(text, "--dry-run") == 0) {
            fLeading.fSafety.fDryRun = true;
            fSettings.fBackup.fDryRunFiles = &fDryRunFiles;
        } else if (std::strcmp(text, "-V") == 0) {
            fLeading.fSafety.fVerify = true;
            fSettings.fBackup.fVerify = true;
        } else if (std::strcmp(text, "--undo-file") == 0) {
            const char* name = TakeArgument();
            if (!name || !fLeading.fSafety.fUndoFile.empty()) {
                // One run makes one undo file.
                if (name) {
                    Usage();
                }
                return false;
            }
            fLeading.fSafety.fUndoFile = name;
            fSettings.fBackup.fUndoFile = name;
        } else if (std::strcmp(text, "--create-atr") == 0) {
            // The new file is the device: the texts after it are options.
            std::string name;
            const char* argument = TakeArgument();
            if (argument) {
                name = argument;
                argument = TakeArgument();
            }
            if (!argument) {
                return false;
            }
            const std::string density = argument;
            int32_t sectors;
            if (!TakeNumber(sectors)) {
                return false;
            }
            NewAtrFile& atr = fLeading.fCreateAtr;
            atr.density = density == "SD" || density == "ED" ? eSD
                          : density == "DD"                  ? eDD
                          : density == "QD"                  ? eQD
                                                             : eInvalidDensity;
            if (atr.density == eInvalidDensity) {
                StartOutput();
                std::printf("illegal density %s (SD, ED, DD or QD)\n", density.c_str());
                return false;
            }
            if (sectors < 1 || unsigned(sectors) > kMaxAtariSectors) {
                StartOutput();
                std::printf("illegal number of sectors %d (1 to 65535)\n", sectors);
                return false;
            }
            atr.path = name;
            atr.sectors = unsigned(sectors);
            text = fOpts->GetNextOption();
            return true;
        } else if (std::strcmp(text, "--port") == 0) {
            if (!TakeNumber(fLeading.fPort)) {
                return false;
            }
            if (fLeading.fPort < 1 || fLeading.fPort > 65535) {
                StartOutput();
                std::printf("illegal port %d (1 to 65535)\n", fLeading.fPort);
                return false;
            }
        } else if (std::strcmp(text, "--serve") == 0) {
            fLeading.fServe = true;
            // The device follows at once.
            text = TakeArgument();
            return text != nullptr;
        } else if (std::strcmp(text, "--undo") == 0) {
            const char* name = TakeArgument();
            if (!name) {
                return false;
            }
            fLeading.fUndoFrom = name;
            // The device follows at once.
            text = TakeArgument();
            return text != nullptr;
        } else {
            return true;
        }
        text = fOpts->GetNextOption();
        if (!text) {
            Usage();
            return false;
        }
    }
}

int Interpreter::RunOnDisk(const char* device, TableCreation creation) {
    if (!OpenDisk(device, creation)) {
        return Failed();
    }
    const char* text;

    try {
        // A signal stops the run before the next text, and before the catalogue is stored.
        while (InterruptSignal() == 0 && (text = NextText()) != nullptr) {
            BeginText(text);
            if (!EndText(HandleOption(text))) {
                return InterruptSignal() != 0 ? Interrupted(true) : Failed();
            }
        }
        if (InterruptSignal() != 0) {
            return Interrupted(false);
        }
    } catch (ErrorObject& error) {
        // The commands report their own errors; this only keeps an unexpected one from
        // ending the program without a word.
        std::printf("%s\n", error.GetErrorMessage());
        EndText(false);
        return Failed();
    }
    const int status = EndOfRun();
    // A signal during the store at the end, which is not cut short: the work is done, and
    // the status still tells the caller that the run was asked to stop.
    return InterruptSignal() != 0 ? InterruptedStatus(InterruptSignal()) : status;
}

bool Interpreter::RefuseLeadingText(const char* text) {
    const LeadingText* leading = FindLeadingText(text);
    if (!leading) {
        return false;
    }
    std::printf("%s\n", WhereItBelongs(*leading, fClosing).c_str());
    return true;
}

int Interpreter::RunUndo(const char* device) {
    // The file is checked before the device is opened for writing.
    const std::string from = fLeading.fUndoFrom;
    UndoContents contents;
    if (!ReadUndoFile(from.c_str(), contents)) {
        return 1;
    }
    const std::string deviceName = device;
    bool force = false;
    bool verify = false;
    while (const char* text = fOpts->GetNextOption()) {
        if (std::strcmp(text, "-f") == 0) {
            force = true;
        } else if (std::strcmp(text, "-V") == 0) {
            verify = true;
        } else if (RefuseLeadingText(text)) {
            return 1;
        } else {
            std::printf("illegal option %s\n", text);
            Usage();
            return 1;
        }
    }
    SectorNamer* names = nullptr;
    // An ATR or XFD file is the device its run wrote: the file's bytes.
    const bool image = ImageVolume::IsImageFile(deviceName.c_str());
    uint64_t imageSize = 0;
    try {
        const RawDisk::Access access =
            fLeading.fSafety.fDryRun ? RawDisk::eReadOnly : RawDisk::eReadWrite;
        RCPtr<RawDisk> file;
        if (image) {
            RawDiskFile* opened = OpenRawDiskFile(deviceName.c_str(), access);
            file = RCPtr<RawDisk>(opened);
            imageSize = opened->FileSize();
        }
        if (image ? !fDevice.Open(file, deviceName.c_str(), fLeading.fSafety, fDryRunFiles)
                  : !fDevice.Open(fOpener, deviceName.c_str(), fLeading.fSafety, fDryRunFiles)) {
            return 1;
        }
        if (fReport) {
            fReport->SetDevice(deviceName, fDevice.Kind(), fDevice.Device()->GetNumberOfSectors());
        }
    } catch (ErrorObject& error) {
        std::printf("%s\n", error.GetErrorMessage());
        return 1;
    }
    if (image) {
        // The image names the sectors by its Atari sectors, where its header is still sound.
        fImageVolume.reset(new ImageVolume());
        std::string reason;
        if (fImageVolume->Open(fDevice.Device(), imageSize, reason)) {
            names = fImageVolume.get();
        } else {
            fImageVolume.reset();
        }
    } else {
        // The partition table names the sectors, where the disk still has a known one.
        fDisk = new Disk(fDevice.Device());
        try {
            if (fDisk->ReadPartitionTable()) {
                names = fDisk.Get();
            }
        } catch (ErrorObject&) {
        }
        if (!names) {
            fDisk = nullptr;
        }
    }
    fDevice.SetNames(names);
    if (verify) {
        fDevice.EnableVerify();
    }
    BeginText("--undo");
    if (fReport) {
        fReport->AddArgument(from);
        fReport->AddArgument(deviceName);
    }
    ChangeRecord* record = RecordChange("undo", deviceName);
    const bool restored = fDevice.Restore(contents, from.c_str(), force, names);
    if (record) {
        record->fSource = from;
        record->fFile = from;
        record->fOk = restored;
    }
    return EndText(restored) ? 0 : 1;
}

int Interpreter::RunServe(const char* device) {
    const std::string deviceName = device;
    // The page's changes are verified and recorded in undo files of their own.
    const char* other = fLeading.fJson                        ? "--json"
                        : fLeading.fSafety.fDryRun            ? "--dry-run"
                        : fLeading.fSafety.fVerify            ? "-V"
                        : !fLeading.fSafety.fUndoFile.empty() ? "--undo-file"
                                                              : nullptr;
    if (other) {
        std::printf("%s does not go with --serve\n", other);
        return 1;
    }
    if (const char* text = fOpts->GetNextOption()) {
        if (!RefuseLeadingText(text)) {
            std::printf("illegal option %s\n", text);
            Usage();
        }
        return 1;
    }
    if (ImageVolume::IsImageFile(device)) {
        std::printf("%s is an Atari disk image: --serve shows a disk\n", device);
        return 1;
    }
    return ServeDevice(deviceName, fLeading.fPort < 0 ? 0 : unsigned(fLeading.fPort), fOpener);
}

bool Interpreter::OpenDisk(const char* device, TableCreation creation) {
    if (ImageVolume::IsDcmFile(device)) {
        std::printf("%s: a DCM file is only read: --dir and --extract list and extract its "
                    "files\n",
                    device);
        return false;
    }
    fSettings.fBackup.fDevice = device;
    if (!fLeading.fCreateAtr.path.empty() || ImageVolume::IsImageFile(device)) {
        if (creation != eKeepTable) {
            std::printf("%s is an Atari disk image, which holds no partition table\n", device);
            return false;
        }
        return OpenImageVolume(device);
    }
    try {
        if (!fDevice.Open(fOpener, device, fLeading.fSafety, fDryRunFiles)) {
            return false;
        }
        if (fReport) {
            fReport->SetDevice(device, fDevice.Kind(), fDevice.Device()->GetNumberOfSectors());
        }
        fDisk = new Disk(fDevice.Device());
        fDisk->SetProgressShown(!fLeading.fQuiet && !fLeading.fJson);
        fDevice.SetNames(fDisk.Get());
        if (creation == eKeepTable) {
            return fDisk->ReadPartitionTable();
        }
        BeginText("--create-partition-table");
        if (fReport && creation == eReplaceTable) {
            fReport->AddArgument("--force");
        }
        return EndText(CreateTable(creation));
    } catch (ErrorObject& error) {
        std::printf("%s\n", error.GetErrorMessage());
        EndText(false);
        return false;
    }
}

bool Interpreter::CreateTable(TableCreation creation) {
    if (!fDisk->CreateDefaultPartitionTable() || !MayReplaceTableSectors(creation)) {
        return false;
    }
    ChangeLog changes(1);
    changes[0].fAction = "create partition table";
    changes[0].fTarget = "partition table";
    changes[0].fOk = fDisk->WritePartitionTable();
    if (fReport) {
        fReport->Add(Describe(fDisk->DescribePartitionTable()));
        fReport->Add(Describe(changes));
    }
    if (!changes[0].fOk) {
        std::puts("writing partition table failed");
        return false;
    }
    std::puts("created default LBA partition table");
    if (!fReport) {
        fDisk->PrintPartitionTable();
    }
    return true;
}

bool Interpreter::OpenImageVolume(const char* device) {
    bool opened;
    const bool ok =
        ::OpenImageVolume(fDevice, device, fLeading.fSafety,
                          fLeading.fCreateAtr.path.empty() ? nullptr : &fLeading.fCreateAtr,
                          fDryRunFiles, fImageVolume, opened);
    if (opened && fReport) {
        fReport->SetDevice(device, fDevice.Kind(), fDevice.Device()->GetNumberOfSectors());
    }
    fDevicePath = device;
    return ok;
}

bool Interpreter::MayReplaceTableSectors(TableCreation creation) {
    const char* contents;
    if (!fDisk->DescribeTableSectors(contents)) {
        std::puts("cannot check the disk for a partition table");
        return false;
    }
    if (!contents) {
        return true;
    }
    if (creation != eReplaceTable) {
        std::printf("the disk is not empty: sectors 0 and 1 hold %s\n", contents);
        std::puts("give --force after --create-partition-table to replace it");
        return false;
    }
    std::printf("replacing %s (--force)\n", contents);
    return true;
}

const char* Interpreter::TakeArgument() {
    const char* argument = fOpts->GetNextOption();
    if (!argument) {
        Usage();
    } else if (fReport) {
        fReport->AddArgument(argument);
    }
    return argument;
}

bool Interpreter::TakeNumber(int32_t& number) {
    const char* argument = TakeArgument();
    if (!argument) {
        return false;
    }
    number = ParseNumber(argument);
    return true;
}

void Interpreter::Select(AccessMode mode, unsigned number) {
    fSettings.fVolume.directory.clear();
    fSettings.fMode = mode;
    fSettings.fCurrent.Select(number, mode == eModeImage);
}

bool Interpreter::HandleOption(const char* text) {
    bool handled = false;
    const bool ok = HandleVolumeOption(text, handled);
    if (handled) {
        return ok;
    }
    if (fImageVolume && std::strcmp(text, "-V") != 0 && std::strcmp(text, "-d") != 0 &&
        std::strcmp(text, "-x") != 0) {
        if (RefuseLeadingText(text)) {
            // one read late from a parameter file, said as on every other device
            return false;
        }
        if (text[0] == '-') {
            std::printf("%s does not apply to an ATR or XFD file, which holds one volume\n", text);
        } else {
            std::printf("%s: an ATR or XFD file given as the device takes no image files\n", text);
        }
        return false;
    }
    if (text[0] == '-' && text[1] == 'I') {
        return HandleImageManagerOption(text);
    }
    if (std::strcmp(text, "-w") == 0) {
        fSettings.fWriteMode = true;
        return true;
    }
    if (std::strcmp(text, "-b") == 0) {
        fSettings.fWriteMode = false;
        return true;
    }
    if (std::strcmp(text, "-l") == 0) {
        if (fReport) {
            fReport->Add(Describe(fDisk->DescribePartitionTable()));
        } else {
            fDisk->PrintPartitionTable();
        }
        return true;
    }
    if (std::strcmp(text, "-L") == 0) {
        if (fReport) {
            fReport->Add(Describe(DescribeImages(*fDisk)));
        } else {
            ListImages(*fDisk);
        }
        return true;
    }
    if (std::strcmp(text, "-p") == 0) {
        return SelectPartition();
    }
    if (std::strcmp(text, "-W") == 0) {
        // Rewrites the table as read; the outcome does not decide the run.
        ChangeRecord* record = RecordChange("write partition table", "partition table");
        const bool written = fDisk->WritePartitionTable();
        if (record) {
            record->fOk = written;
        }
        return true;
    }
    if (std::strcmp(text, "-i") == 0) {
        return SelectImage();
    }
    if (std::strcmp(text, "-e") == 0) {
        return ClearImages();
    }
    if (std::strcmp(text, "-s") == 0) {
        return SetMaxSectors();
    }
    if (std::strcmp(text, "-B") == 0) {
        return BackupAll();
    }
    if (std::strcmp(text, "-V") == 0) {
        fDevice.EnableVerify();
        if (fImageVolume) {
            fImageVolume->ForgetReadAhead(); // read from the medium from now on
        }
        fSettings.fBackup.fVerify = true;
        return true;
    }
    if (std::strcmp(text, "-f") == 0) {
        fSettings.fForce = true;
        return true;
    }
    if (std::strcmp(text, "-d") == 0) {
        return ListFileSystem();
    }
    if (std::strcmp(text, "-x") == 0) {
        return ExtractFileSystem();
    }
    if (text[0] == '-' && text[1] == 'm') {
        return HandleMovieOption(text);
    }
    if (RefuseLeadingText(text)) {
        return false;
    }
    if (text[0] == '-') {
        std::printf("illegal option %s\n", text);
        Usage();
        return false;
    }
    return HandleFileName(text);
}

bool Interpreter::SelectPartition() {
    int32_t number;
    if (!TakeNumber(number)) {
        return false;
    }
    if (!fDisk->IsValidPartitionNumber(unsigned(number))) {
        std::printf("illegal partition number %d\n", number);
        return false;
    }
    Select(eModePartition, unsigned(number));
    return true;
}

bool Interpreter::ImageSpaceEnabled() {
    if (!fDisk->ImageSpaceEnabled()) {
        std::puts("cannot set image mode, image space is disabled");
        return false;
    }
    return true;
}

bool Interpreter::SelectImage() {
    if (!ImageSpaceEnabled()) {
        return false;
    }
    int32_t number;
    if (!TakeNumber(number)) {
        return false;
    }
    if (!fDisk->IsValidImageNumber(unsigned(number))) {
        std::printf("illegal image slot number %d\n", number);
        return false;
    }
    Select(eModeImage, unsigned(number));
    return true;
}

bool Interpreter::ClearImages() {
    Changes();
    if (!ImageSpaceEnabled()) {
        return false;
    }
    const char* argument = TakeArgument();
    if (!argument) {
        return false;
    }
    const std::string range(argument);
    const size_t dash = range.find('-');
    unsigned start;
    unsigned end;
    if (dash == std::string::npos) {
        start = end = unsigned(ParseNumber(range.c_str()));
    } else {
        start = unsigned(ParseNumber(range.substr(0, dash).c_str()));
        end = unsigned(ParseNumber(range.substr(dash + 1).c_str()));
    }
    if (end < start) {
        std::puts("end slot lower than start slot");
        return false;
    }
    if (!fDisk->IsValidImageNumber(start)) {
        std::printf("invalid starting slot %d\n", int(start));
        return false;
    }
    if (!fDisk->IsValidImageNumber(end)) {
        std::printf("invalid ending slot %d\n", int(end));
        return false;
    }
    for (unsigned slot = start;; slot++) {
        std::printf("erasing image info of slot %d: ", int(slot));
        std::fflush(stdout);
        ChangeRecord* record = RecordChange("clear image info", "slot " + std::to_string(slot));
        if (!fDisk->ClearImageInfo(slot) || !fDisk->VerifyWritten()) {
            std::puts("ERROR");
            return false;
        }
        if (record) {
            record->fOk = true;
        }
        std::puts("OK");
        if (slot == end) {
            break;
        }
    }
    fSettings.fMode = eModeImage;
    return true;
}

bool Interpreter::SetMaxSectors() {
    int32_t number;
    if (!TakeNumber(number)) {
        return false;
    }
    if (unsigned(number) > kMaxAtariSectors) {
        std::printf("illegal maximum sector number %d\n", number);
        return false;
    }
    fSettings.fMaxSectors = unsigned(number);
    return true;
}

bool Interpreter::BackupAll() {
    Changes();
    switch (fSettings.fMode) {
    case eModePartition:
        return BackupAllPartitions(*fDisk, fSettings.fCurrent.Get(), fSettings.fMaxSectors,
                                   fSettings.fBackup);
    case eModeImage:
        return BackupAllImages(*fDisk, fSettings.fCurrent.Get(), fSettings.fBackup, fBackupFiles);
    case eModeNone:
        break;
    }
    std::puts("\nyou must specify either image or partition mode");
    return false;
}

bool Interpreter::ListFileSystem() {
    if (!fReport) {
        return CurrentVolume().List(nullptr);
    }
    FileListing listing;
    const bool ok = CurrentVolume().List(&listing);
    if (!listing.fTitle.empty()) {
        fReport->Add(Describe(listing));
    }
    return ok;
}

bool Interpreter::ExtractFileSystem() {
    Changes();
    const char* argument = TakeArgument();
    if (!argument) {
        return false;
    }
    return CurrentVolume().Extract(argument, fSettings.fBackup.fDevice,
                                   fLeading.fSafety.fDryRun ? &fDryRunFiles : nullptr);
}

VolumeOptions Interpreter::CurrentVolume() {
    VolumeTarget target;
    target.image = fImageVolume.get();
    target.imagePath = fDevicePath;
    target.disk = fDisk.Get();
    target.selected = fSettings.fMode != eModeNone;
    target.partition = fSettings.fMode == eModePartition;
    target.number = fSettings.fCurrent.Get();
    target.catalogue = fImageManager.Get();
    target.changes = [this] { return Changes(); };
    return VolumeOptions(std::move(target), fSettings.fVolume);
}

void Interpreter::GiveBack(const char* text) {
    fGivenBack = text;
    fHasGivenBack = true;
}

const char* Interpreter::NextText() {
    if (fHasGivenBack) {
        fHasGivenBack = false;
        fNextText = fGivenBack;
        return fNextText.c_str();
    }
    return fOpts->GetNextOption();
}

bool Interpreter::TakeNames(std::vector<std::string>& names) {
    names.clear();
    while (const char* text = NextText()) {
        if (text[0] == '-') {
            GiveBack(text);
            break;
        }
        names.push_back(text);
        if (fReport) {
            fReport->AddArgument(text);
        }
    }
    if (names.empty()) {
        Usage();
        return false;
    }
    return true;
}

bool Interpreter::HandleVolumeOption(const char* text, bool& handled) {
    handled = true;
    VolumeSettings& volume = fSettings.fVolume;
    std::vector<std::string> names;
    if (std::strcmp(text, "--cd") == 0) {
        const char* path = TakeArgument();
        return path && ChangeVolumeDirectory(volume, path);
    }
    if (std::strcmp(text, "--replace") == 0) {
        volume.replace = true;
        return true;
    }
    if (std::strcmp(text, "--text") == 0) {
        volume.text = true;
        return true;
    }
    if (std::strcmp(text, "--add") == 0) {
        return TakeNames(names) && CurrentVolume().Add(names);
    }
    if (std::strcmp(text, "--delete") == 0) {
        return TakeNames(names) && CurrentVolume().Delete(names);
    }
    if (std::strcmp(text, "--lock") == 0 || std::strcmp(text, "--unlock") == 0) {
        const bool lock = text[2] == 'l';
        return TakeNames(names) && CurrentVolume().Lock(names, lock);
    }
    if (std::strcmp(text, "--mkdir") == 0) {
        const char* argument = TakeArgument();
        return argument && CurrentVolume().MakeDirectory(argument);
    }
    if (std::strcmp(text, "--rename") == 0) {
        const char* argument = TakeArgument();
        const std::string from = argument ? argument : "";
        argument = argument ? TakeArgument() : nullptr;
        return argument && CurrentVolume().Rename(from, argument);
    }
    if (std::strcmp(text, "--format") == 0) {
        const char* argument = TakeArgument();
        if (!argument) {
            return false;
        }
        VolumeKind kind;
        if (!ParseVolumeKind(argument, kind)) {
            std::printf("illegal file system %s (dos2, dos25, mydos or sparta)\n", argument);
            return false;
        }
        bool force = false;
        if (const char* next = NextText()) {
            if (std::strcmp(next, "--force") == 0) {
                force = true;
                if (fReport) {
                    fReport->AddArgument(next);
                }
            } else {
                GiveBack(next);
            }
        }
        return CurrentVolume().Format(kind, force);
    }
    if (std::strcmp(text, "--check") == 0) {
        return CurrentVolume().Check();
    }
    handled = false;
    return true;
}

int Interpreter::ListImageFiles() {
    const char* text = fOpts->GetNextOption();
    if (!text) {
        Usage();
        return 1;
    }
    for (; text; text = fOpts->GetNextOption()) {
        BeginText(text);
        FileListing listing;
        const bool ok = ListImageFileFiles(text, fReport ? &listing : nullptr);
        // A file that could not be opened has no listing.
        if (fReport && !listing.fTitle.empty()) {
            fReport->Add(Describe(listing));
        }
        if (!EndText(ok)) {
            return 1;
        }
    }
    return 0;
}

int Interpreter::ExtractImageFile() {
    // The stream's texts live only until the next one is taken: keep copies.
    const char* text = fOpts->GetNextOption();
    const std::string file = text ? text : "";
    text = text ? fOpts->GetNextOption() : nullptr;
    const std::string directory = text ? text : "";
    if (!text || fOpts->GetNextOption()) {
        Usage();
        return 1;
    }
    BeginText("--extract");
    if (fReport) {
        fReport->AddArgument(file);
        fReport->AddArgument(directory);
    }
    if (RefuseDeviceTarget(directory, std::string())) {
        return EndText(false) ? 0 : 1;
    }
    return EndText(ExtractImageFileFiles(file.c_str(), directory.c_str(), Changes())) ? 0 : 1;
}

bool Interpreter::HandleImageManagerOption(const char* text) {
    const char letter = text[2];
    if (!fImageManager) {
        fImageManager = new ImageManager();
        if (letter && std::strchr("LBCbcs", letter) == nullptr) {
            // -Ii and -II build their own table; other letters are refused below.
        } else if (!fImageManager->ReadFromDisk(fDisk)) {
            std::puts("couldn't read Image Manager information");
            return false;
        }
    }
    switch (letter) {
    case 0:
        break;
    case 'b':
        fSettings.fBasic = true;
        break;
    case 'B':
        fSettings.fBasic = false;
        break;
    case 'c': {
        int32_t number;
        if (!TakeNumber(number)) {
            return false;
        }
        if (unsigned(number) < 1 || unsigned(number) > ImageManagerLayout::kNumberOfCategories) {
            std::printf("illegal Image Manager category %d\n", number);
            return false;
        }
        fSettings.fCategory = unsigned(number);
        break;
    }
    case 'C':
        if (fReport) {
            fReport->Add(DescribeCategories(DescribeCategories(*fImageManager)));
        } else {
            ListCategories(*fImageManager);
        }
        break;
    case 'i': {
        fImageManager->CreateEmptyTable();
        ChangeRecord* record = RecordChange("scan slots into catalogue", "catalogue");
        if (!ScanImageSlots(fImageManager, fDisk)) {
            return false;
        }
        if (record) {
            record->fOk = true;
        }
        break;
    }
    case 'I':
        fImageManager->CreateEmptyTable();
        if (ChangeRecord* record = RecordChange("create empty catalogue", "catalogue")) {
            record->fOk = true;
        }
        break;
    case 'L':
        if (fReport) {
            CatalogueListing listing;
            const bool listed = DescribeImageManager(fImageManager, fDisk, listing);
            fReport->Add(Describe(listing));
            if (!listed) {
                return false;
            }
        } else if (!ListImageManager(fImageManager, fDisk)) {
            return false;
        }
        break;
    case 's': {
        SortMode mode;
        switch (text[3]) {
        case 0:
        case 'n':
            mode = eSortByName;
            break;
        case 'N':
            mode = eSortByNameDescending;
            break;
        case 'c':
            mode = eSortByCategory;
            break;
        case 'C':
            mode = eSortByCategoryDescending;
            break;
        case 's':
            mode = eSortBySlot;
            break;
        default:
            Usage();
            return false;
        }
        // The sort reports its own problems; its outcome does not decide the run.
        ChangeRecord* record = RecordChange("sort catalogue", "catalogue");
        const bool sorted = fImageManager->SortTable(fDisk, mode);
        if (record) {
            record->fOk = sorted;
        }
        break;
    }
    default:
        std::printf("illegal option %s\n", text);
        Usage();
        return false;
    }
    fSettings.fMode = eModeImage;
    return true;
}

bool Interpreter::HandleMovieOption(const char* text) {
    switch (text[2]) {
    case 'a':
        return TakeNumber(fSettings.fAudioBlocks);
    case 'v':
        return TakeNumber(fSettings.fVideoBlocks);
    case 0:
        return WriteMovieFiles(false);
    case 'c':
        return WriteMovieFiles(true);
    default:
        Usage();
        return false;
    }
}

bool Interpreter::WriteMovieFiles(bool compactFlash) {
    Changes();
    const int32_t audioBlocks = fSettings.fAudioBlocks;
    const int32_t videoBlocks = fSettings.fVideoBlocks;
    if (int64_t(audioBlocks) + int64_t(videoBlocks) == 0) {
        std::puts("audio blocks and video blocks cannot both be 0");
        return false;
    }
    int32_t cylinder;
    if (!TakeNumber(cylinder)) {
        return false;
    }
    // The stream's texts live only until the next one is taken: keep copies.
    std::string videoFile;
    std::string audioFile;
    const char* argument;
    if (videoBlocks != 0) {
        argument = TakeArgument();
        if (!argument) {
            return false;
        }
        videoFile = argument;
    }
    if (audioBlocks != 0) {
        argument = TakeArgument();
        if (!argument) {
            return false;
        }
        audioFile = argument;
    }
    ChangeRecord* record = RecordChange("write movie", "cylinder " + std::to_string(cylinder));
    if (record) {
        // The video file, the audio file or both, as the movie's lines name them.
        record->fSource = videoFile;
        record->fSource += !videoFile.empty() && !audioFile.empty() ? ", " : "";
        record->fSource += audioFile;
    }
    const bool written = WriteMovie(
        *fDisk, unsigned(cylinder), videoBlocks != 0 ? videoFile.c_str() : nullptr,
        audioBlocks != 0 ? audioFile.c_str() : nullptr, compactFlash, audioBlocks, videoBlocks);
    if (record) {
        record->fOk = written;
    }
    return written;
}

bool Interpreter::HandleFileName(const char* name) {
    Changes();
    Settings& s = fSettings;
    const unsigned number = s.fCurrent.Get();
    bool ok = false;
    switch (s.fMode) {
    case eModeNone:
        std::puts("\nyou must specify either image or partition mode");
        return false;
    case eModePartition:
        ok = s.fWriteMode ? WritePartition(*fDisk, number, name, s.fForce, Changes())
                          : BackupPartition(*fDisk, number, name, s.fMaxSectors, s.fBackup);
        break;
    case eModeImage:
        if (!s.fWriteMode) {
            ok = BackupImage(*fDisk, number, name, s.fBackup, &fBackupFiles);
            break;
        }
        if (!ChooseSlotForImage(*fDisk, fImageManager.Get(), s.fCurrent)) {
            return false;
        }
        ok = WriteImage(*fDisk, s.fCurrent.Get(), name, fImageManager, s.fCategory, s.fBasic,
                        s.fForce, Changes());
        break;
    }
    if (!ok) {
        return false;
    }
    s.fCurrent.Advance();
    return true;
}

int Interpreter::EndOfRun() {
    int status = 0;
    if (fImageManager && fImageManager->IsChanged()) {
        std::printf("writing Image Manager information: ");
        std::fflush(stdout);
        // Outside the texts: the document's own changes.
        ChangeRecord* record = RecordChange("store catalogue", "catalogue");
        const bool stored = fImageManager->WriteToDisk(fDisk) && fDisk->VerifyWritten();
        if (record) {
            record->fOk = stored;
            fReport->Add(Describe(fChanges));
            fChanges.clear();
        }
        if (stored) {
            std::puts("OK");
        } else {
            // The catalogue on the disk is not what the run built: say so in the status.
            status = 1;
        }
    }
    // Everything written must have reached the device before the run counts as done.
    if (!fDevice.Device()->Flush()) {
        status = 1;
    }
    return status;
}

int Interpreter::Failed() {
    // What was written before the failure must reach the device, and with -V it is
    // checked: the commands that said " OK" were checked already, the rest now.
    if (fDevice.Device()) {
        fDevice.Device()->Flush();
    }
    return 1;
}

int Interpreter::Interrupted(bool reported) {
    if (!reported) {
        std::puts("interrupted");
    }
    // What was written before the signal must reach the device.
    fDevice.Device()->Flush();
    return InterruptedStatus(InterruptSignal());
}

} // namespace

int RunInterpreter(int argc, char** argv, DeviceOpener opener) {
    int status;
    {
        Interpreter interpreter(argc, argv, opener);
        status = interpreter.Run();
    }
    std::fflush(stdout);
    return status;
}

int RunVuverorov(int argc, char** argv, DeviceOpener opener) {
    const InterruptCatcher catcher;
    return RunInterpreter(argc, argv, opener);
}

int RunVuverorov(int argc, char** argv) {
    return RunVuverorov(argc, argv, OpenRawDisk);
}
