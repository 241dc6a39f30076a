#pragma once

#include <cstdint>
#include <string>

// Takes over the standard output of the process: while it is started, what the program
// prints goes into a temporary file instead of the console, and Take hands it out as
// text. Stop (or the destructor) gives the console its output back and removes the file.
class ConsoleCapture {
public:
    ConsoleCapture() = default;
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // False, with the system's reason, when no temporary file can take the output; the
    // console keeps it then.
    bool Start(std::string& reason);
    // What was printed since the last call (since Start at the first).
    std::string Take();
    void Stop();

private:
    // The platform's part (ConsoleCapturePosix.cpp, ConsoleCaptureWin32.cpp).
    bool Open(std::string& reason);
    // The bytes of the file from fTaken on.
    std::string ReadFrom(uint64_t offset);
    void Close();

    bool fStarted = false;
    int fConsole = -1; // the standard output as it was, duplicated
    int fFile = -1;    // the temporary file, open for writing
    std::string fPath; // its name, where the platform needs one to read it
    uint64_t fTaken = 0;
};
