#pragma once

#include <string>
#include <vector>

// In a child process: changes to the directory cwd (empty: stays) and becomes the built
// program with the arguments; exits with 127 when it cannot.
[[noreturn]] void ExecCli(const std::vector<std::string>& args, const std::string& cwd);
