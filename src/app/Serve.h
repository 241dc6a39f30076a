#pragma once

#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "web/WebServer.h"

#include <memory>
#include <string>

// --serve: the device, opened as a run opens it, shown and changed by a local web page
// until a signal ends the run. Each request of the page is a run of the program's own
// texts on that device (the same locked device for every run).
class DeviceServer {
public:
    // Opens the device and starts the server at port (0: a free one); false after a
    // message.
    bool Start(const std::string& device, unsigned port, const DeviceOpener& opener);
    // The address with the token, once started.
    std::string Address() const;
    unsigned Port() const;
    const std::string& Token() const;
    // The directory of the page's uploads, downloads and undo files, once started.
    const std::string& WorkDir() const { return fWorkDir; }
    // Serves until a signal comes.
    void ServeUntilSignal();
    // Stops the server and removes its work directory.
    void Stop();
    ~DeviceServer();

private:
    RCPtr<RawDisk> fDisk;
    std::string fWorkDir;
    std::unique_ptr<WebServer> fServer;
};

// The run of --serve: prints the address and serves until a signal; returns the status
// of a run that the signal ended (or 1 when it cannot start).
int ServeDevice(const std::string& device, unsigned port, const DeviceOpener& opener);
