#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a host path names. With followLinks false a symbolic link is eOther, whatever it
// points to.
enum class HostEntry { eMissing, eDirectory, eOther };
HostEntry GetHostEntry(const std::string& path, bool followLinks);

// Creates the directory (one level). False with the reason, also when the path exists.
bool CreateHostDirectory(const std::string& path, std::string& reason);

// Names that the host gives a meaning of their own whatever the directory (devices such
// as CON or NUL on Windows); none elsewhere.
bool IsReservedHostName(const std::string& name);

// A new host file, written under a temporary name in its directory and given its name
// only when complete; an existing file is never replaced. An uncommitted file is
// removed when the object goes.
class HostFileWriter {
public:
    HostFileWriter() = default;
    ~HostFileWriter();
    HostFileWriter(const HostFileWriter&) = delete;
    HostFileWriter& operator=(const HostFileWriter&) = delete;

    // Creates the temporary file for directory/name. False with the reason.
    bool Create(const std::string& directory, const std::string& name, std::string& reason);
    bool Write(const unsigned char* data, size_t length, std::string& reason);
    // Writes what is buffered, closes the file and gives it its name unless a file of
    // that name exists meanwhile. False with the reason; the temporary file is gone then.
    bool Commit(std::string& reason);
    void Discard();

private:
    bool Flush(std::string& reason);
    // Platform parts: open a new file exclusively, write, close, remove, and rename
    // without replacing.
    bool OpenNew(const std::string& path, std::string& reason);
    bool WriteRaw(const unsigned char* data, size_t length, std::string& reason);
    bool Close(std::string& reason);
    bool RenameNoReplace(const std::string& from, const std::string& to, std::string& reason);

    intptr_t fHandle = -1;
    std::string fTemporary;
    std::string fFinal;
    std::vector<unsigned char> fBuffer;
};
