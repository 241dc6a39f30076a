#pragma once

#include <string>
#include <thread>
#include <vector>

// In a child process: changes to the directory cwd (empty: stays) and becomes the built
// program with the arguments; exits with 127 when it cannot.
[[noreturn]] void ExecCli(const std::vector<std::string>& args, const std::string& cwd);

// Opening a pipe for reading waits for a writer. Should a command wait, this opens the
// pipe's other end for a moment after two seconds, so that the test fails instead of
// hanging.
class PipeWriterOnce {
public:
    explicit PipeWriterOnce(const std::string& path);
    ~PipeWriterOnce() { fThread.join(); }
    PipeWriterOnce(const PipeWriterOnce&) = delete;
    PipeWriterOnce& operator=(const PipeWriterOnce&) = delete;

private:
    std::thread fThread;
};
