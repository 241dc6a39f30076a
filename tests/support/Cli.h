#pragma once

#include <string>
#include <vector>

struct CliResult {
    std::string output; // everything the program printed on standard output
    std::string errors; // standard error (assertion reports and the like)
    int status = -1;    // exit status, or -1 when the program did not exit normally
};

// Runs the built program with the arguments in the directory cwd (empty: the current
// one) and waits for it.
CliResult RunCli(const std::vector<std::string>& args, const std::string& cwd = "");

// The two banner lines the program prints first.
std::string Banner();
// The usage text, beginning with its empty line.
std::string UsageText();
