#pragma once

// The local web page of --serve: an HTTP server on 127.0.0.1 that shows the served device
// and changes it. It reads and writes nothing itself: every listing, download and change
// is a run of the program's own texts on the served device (RunTexts), with --json where
// the page reads the result. Every request must carry the token of the address, name the
// server's own address as its Host and come from no other site, or it is refused (403)
// before its body is read.

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a run printed, and its exit status.
struct ServedRun {
    int status = 1;
    std::string output;
};

// Runs the program on the served device: the leading texts, the device, then the options.
// Called for one run at a time.
using RunTexts = std::function<ServedRun(const std::vector<std::string>& leading,
                                         const std::vector<std::string>& options)>;

struct ServeSettings {
    unsigned port = 0;   // 0: a free port
    std::string token;   // the secret of the address; MakeToken when empty
    std::string workDir; // where uploads, downloads and undo files are kept while serving
    // The physical sectors written to the served device so far, for the progress of a
    // change (none when not given).
    std::function<unsigned long long()> writtenSectors;
};

class WebServer {
public:
    WebServer(const ServeSettings& settings, RunTexts run);
    // Stops the server and removes what it kept in the work directory.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on 127.0.0.1 at the port of the settings (a free one for 0) and serves in
    // threads of its own; false with the reason when the port cannot be had or the web
    // server is not part of this build.
    bool Start(std::string& reason);
    unsigned Port() const;
    // The address to open: http://127.0.0.1:PORT/?t=TOKEN
    std::string Address() const;
    const std::string& Token() const;
    // Serves until stop returns true, which is asked a few times a second.
    void ServeUntil(const std::function<bool()>& stop);
    // Ends the serving; requests under way end first.
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> fImpl;
};

// A random token of 32 hex digits.
std::string MakeToken();

// Whether a request with these values may be served: the token matches, the Host is the
// server's address (127.0.0.1:PORT or localhost:PORT) and the Origin, when there is one,
// is the same address. The reason of a refusal otherwise.
bool RequestAllowed(const std::string& token, const std::string& host, const std::string& origin,
                    const std::string& expectedToken, unsigned port, std::string& reason);
