/*
 * Serves one opened device to a local web page by turning each request into an ordinary run of the
 * interpreter. Start opens the device, makes a work directory, wraps the device in a disk that
 * counts written sectors, and gives the web server a callback that builds an argument vector, runs
 * it on that disk and returns the captured output with the status. The callback and the progress
 * reading share the counting disk, so the device is opened once. Serving needs a successful Start
 * first; Stop undoes it and also runs from the destructor.
 */
#include "app/Serve.h"

#include "app/Interpreter.h"
#include "common/ErrorObject.h"
#include "common/Interrupt.h"
#include "host/ConsoleCapture.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The served device as the runs of the page see it: it counts the sectors written, for
// the progress of a change, and passes everything on.
class CountingDisk : public RawDisk {
public:
    explicit CountingDisk(const RCPtr<RawDisk>& device) : fDevice(device) {}

    unsigned long long Written() const { return fWritten; }

    Kind GetKind() const override { return fDevice->GetKind(); }
    bool ReadSector(unsigned sector, void* buffer) override {
        return fDevice->ReadSector(sector, buffer);
    }
    bool WriteSector(unsigned sector, const void* buffer) override {
        fWritten++;
        return fDevice->WriteSector(sector, buffer);
    }
    unsigned GetNumberOfSectors() override { return fDevice->GetNumberOfSectors(); }
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override {
        return fDevice->ReadSectors(first, count, buffer);
    }
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override {
        // Counted only once the device reports success, and then as a whole: a block of 8 sectors
        // adds 8, a failed call adds 0.
        const bool written = fDevice->WriteSectors(first, count, buffer);
        if (written) {
            fWritten += count;
        }
        return written;
    }
    bool Flush() override { return fDevice->Flush(); }
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override {
        return fDevice->ReadSectorFromMedium(sector, buffer);
    }
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override {
        return fDevice->ReadSectorsFromMedium(first, count, buffer);
    }
    bool VerifyWritten() override { return fDevice->VerifyWritten(); }

private:
    RCPtr<RawDisk> fDevice;
    // Atomic, so the progress can be read while a run on another thread is still writing.
    std::atomic<unsigned long long> fWritten{0};
};

} // namespace

bool DeviceServer::Start(const std::string& device, unsigned port, const DeviceOpener& opener) {
    try {
        fDisk = opener(device.c_str(), RawDisk::eReadWrite);
        // A null result ends like a thrown error: one message, and false to the caller.
        if (!fDisk) {
            throw FileOpenError(device.c_str());
        }
    } catch (ErrorObject& error) {
        std::printf("%s\n", error.GetErrorMessage());
        return false;
    }
    // A directory of its own for the uploads, downloads and undo files of the page, which
    // only the user may enter (the system's temporary directory is everyone's on POSIX
    // systems; on Windows it is the user's own).
    std::error_code code;
    const fs::path temporary = fs::temp_directory_path(code);
    for (int attempt = 0; attempt < 10 && fWorkDir.empty(); attempt++) {
        const fs::path candidate = temporary / ("vuverorov-serve-" + MakeToken().substr(0, 12));
        // create_directory returns false for a directory that exists already, so only one made
        // here is accepted and another name is tried otherwise. This matters because Stop deletes
        // the whole tree.
        if (fs::create_directory(candidate, code)) {
            fWorkDir = candidate.string();
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, code);
        }
    }
    if (fWorkDir.empty()) {
        std::printf("cannot make a directory for the web page's files in %s: %s\n",
                    temporary.string().c_str(), code.message().c_str());
        return false;
    }
    const RCPtr<CountingDisk> disk = new CountingDisk(fDisk);
    fDisk = disk.Get();
    // Ignores the name and the access mode it is given: every run gets the disk that is open
    // already.
    const DeviceOpener served = [disk](const char*, RawDisk::Access) { return disk.Get(); };
    // Captures by value, since the server keeps the callback after Start has returned. Leading
    // {"--dry-run"} and options {"-l"} become: vuverorov --dry-run DEVICE -l.
    RunTexts run = [device, served](const std::vector<std::string>& leading,
                                    const std::vector<std::string>& options) {
        std::vector<std::string> texts{"vuverorov"};
        texts.insert(texts.end(), leading.begin(), leading.end());
        texts.push_back(device);
        texts.insert(texts.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& text : texts) {
            // The pointers lead into the strings of texts, so texts must not grow or change from
            // here until the run is over.
            argv.push_back(&text[0]);
        }
        argv.push_back(nullptr);
        ServedRun result;
        ConsoleCapture capture;
        std::string reason;
        if (!capture.Start(reason)) {
            result.output = "cannot take the output of the run: " + reason + "\n";
            return result;
        }
        result.status = RunInterpreter(int(texts.size()), argv.data(), served);
        result.output = capture.Take();
        capture.Stop();
        return result;
    };
    ServeSettings settings;
    settings.port = port;
    settings.workDir = fWorkDir;
    settings.writtenSectors = [disk] { return disk->Written(); };
    fServer.reset(new WebServer(settings, run));
    std::string reason;
    if (!fServer->Start(reason)) {
        std::printf("cannot serve %s: %s\n", device.c_str(), reason.c_str());
        // Removes the work directory and releases the device again, as the caller only sees false.
        Stop();
        return false;
    }
    return true;
}

std::string DeviceServer::Address() const {
    return fServer ? fServer->Address() : std::string();
}

unsigned DeviceServer::Port() const {
    return fServer ? fServer->Port() : 0;
}

const std::string& DeviceServer::Token() const {
    // Static, so the returned reference stays valid when there is no server.
    static const std::string none;
    return fServer ? fServer->Token() : none;
}

void DeviceServer::ServeUntilSignal() {
    if (fServer) {
        fServer->ServeUntil([] { return InterruptSignal() != 0; });
    }
}

void DeviceServer::Stop() {
    // The server goes first, because its runs use the directory and the disk released below. A
    // second call finds nothing left to do, which lets the destructor follow an explicit Stop.
    if (fServer) {
        fServer->Stop();
        fServer.reset();
    }
    if (!fWorkDir.empty()) {
        std::error_code code;
        // The overload with an error code does not throw for a file that cannot be removed, so the
        // rest of Stop still runs.
        fs::remove_all(fWorkDir, code);
        fWorkDir.clear();
    }
    fDisk = nullptr;
}

DeviceServer::~DeviceServer() {
    Stop();
}

int ServeDevice(const std::string& device, unsigned port, const DeviceOpener& opener) {
    DeviceServer server;
    if (!server.Start(device, port, opener)) {
        return 1;
    }
    std::printf("%s\n", server.Address().c_str());
    // Output to a pipe or file is buffered, and without the flush the address could stay unseen
    // for as long as the page is served.
    std::fflush(stdout);
    server.ServeUntilSignal();
    server.Stop();
    return InterruptedStatus(InterruptSignal());
}
