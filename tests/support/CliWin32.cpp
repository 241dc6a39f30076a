#include "support/Cli.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// Under Wine the build hands us host paths ("/work/..."); they name a file only through
// the drive that Wine maps the host root to. On Windows itself nothing is changed.
std::string NativePath(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return path;
    }
    using ToDos = WCHAR*(CDECL*)(const char*);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto toDos = kernel ? reinterpret_cast<ToDos>(reinterpret_cast<void (*)()>(
                                    GetProcAddress(kernel, "wine_get_dos_file_name")))
                              : nullptr;
    if (!toDos) {
        return path;
    }
    WCHAR* wide = toDos(path.c_str());
    if (!wide) {
        return path;
    }
    std::string result;
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
        result.resize(size_t(size));
        WideCharToMultiByte(CP_ACP, 0, wide, -1, &result[0], size, nullptr, nullptr);
        result.resize(size_t(size - 1));
    }
    HeapFree(GetProcessHeap(), 0, wide);
    return result.empty() ? path : result;
}

// Whether an argument that starts with a slash is a path of the host: one below a host
// directory other than the root. Paths inside an Atari volume ("/", "/DOCS") are not.
bool IsHostPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == 0 || slash == std::string::npos) {
        return false;
    }
    const DWORD parent = GetFileAttributesA(NativePath(path.substr(0, slash)).c_str());
    return parent != INVALID_FILE_ATTRIBUTES && (parent & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A host path as an argument (a file name, or "@" and a parameter file).
std::string NativeArgument(const std::string& arg) {
    if (arg.size() > 1 && arg[0] == '@' && arg[1] == '/') {
        return "@" + NativePath(arg.substr(1));
    }
    return IsHostPath(arg) ? NativePath(arg) : arg;
}

// Quotes one argument so that the C runtime of the child splits it back unchanged.
void AppendQuoted(std::string& line, const std::string& arg) {
    if (!line.empty()) {
        line += ' ';
    }
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

// The child's stdout is in text mode: every "\n" it printed arrives as "\r\n".
std::string FromTextMode(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        result += text[i];
    }
    return result;
}

struct PipeReader {
    HANDLE pipe;
    std::string data;
};

// Reads until the child has closed its end. Only a broken pipe ends the read: Wine under
// load has been seen to fail a read of a pipe whose writer is still running, and a read
// that stopped there lost all the rest of the child's output.
void ReadAll(PipeReader& reader) {
    char buffer[65536];
    int failures = 0;
    for (;;) {
        DWORD done = 0;
        if (ReadFile(reader.pipe, buffer, sizeof buffer, &done, nullptr)) {
            reader.data.append(buffer, done);
            continue;
        }
        if (GetLastError() == ERROR_BROKEN_PIPE || ++failures > 1000) {
            return;
        }
        Sleep(1);
    }
}

DWORD WINAPI ReaderThread(LPVOID param) {
    ReadAll(*static_cast<PipeReader*>(param));
    return 0;
}

bool MakePipe(HANDLE& readEnd, HANDLE& writeEnd) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return false;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

} // namespace

CliResult RunCli(const std::vector<std::string>& args, const std::string& cwd) {
    CliResult result;
    const std::string program = NativePath(VUV_BINARY);
    std::string line;
    AppendQuoted(line, program);
    for (const std::string& a : args) {
        AppendQuoted(line, NativeArgument(a));
    }
    const std::string directory = NativePath(cwd);

    HANDLE outRead, outWrite, errRead, errWrite;
    if (!MakePipe(outRead, outWrite)) {
        return result;
    }
    if (!MakePipe(errRead, errWrite)) {
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return result;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    std::string commandLine = line;
    const BOOL started =
        CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                       directory.empty() ? nullptr : directory.c_str(), &startup, &process);
    // Only the child may hold the write ends, so that the reads end when it does.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    if (!started) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        return result;
    }

    // Both pipes are read until closed, so that neither can fill up and block the child.
    PipeReader out = {outRead, {}};
    PipeReader err = {errRead, {}};
    HANDLE thread = CreateThread(nullptr, 0, ReaderThread, &err, 0, nullptr);
    ReadAll(out);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    } else {
        ReadAll(err);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    result.output = FromTextMode(out.data);
    result.errors = FromTextMode(err.data);
    // A crash ends the process with an exception code (0xC0000005 and the like), not
    // with an exit status of its own.
    result.status = code >= 0xC0000000u ? -1 : static_cast<int>(code);
    return result;
}
