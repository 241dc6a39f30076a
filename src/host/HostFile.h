#pragma once

#include "common/RefCounted.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A plain file of the host, read and written at byte offsets. Operations print nothing:
// they return false and leave the system's reason in Reason() for the caller, which
// knows what the bytes were for.
class HostFile : public RefCounted {
public:
    virtual bool Read(uint64_t offset, void* buffer, size_t length) = 0;
    // Reads what the file's storage holds, past the system's cache where the system allows
    // that (after Flush); otherwise as Read.
    virtual bool ReadFromStorage(uint64_t offset, void* buffer, size_t length) {
        return Read(offset, buffer, length);
    }
    // Writing past the end makes the file longer.
    virtual bool Write(uint64_t offset, const void* buffer, size_t length) = 0;
    virtual bool GetSize(uint64_t& size) = 0;
    // Makes sure every byte written so far has reached the file's storage.
    virtual bool Flush() = 0;
    // Opened for reading only: as asked, or because the system refused more.
    virtual bool IsReadOnly() const = 0;
    // Why the system refused writing, in words; empty when reading only was asked for.
    virtual std::string ReadOnlyReason() const { return std::string(); }
    // Why the last operation failed, in words.
    virtual std::string Reason() const = 0;
};

// Opens a plain file to look at its contents: for reading only and without taking a
// lock. Null, without a message, when the path names something else (a device, a
// directory) or cannot be opened.
HostFile* InspectHostFile(const char* path);

// Opens a plain file to work on: for reading and writing (or for reading only when the
// system allows nothing more), held exclusively while it is open; or, with readOnly, for
// reading only, while nobody writes it. Prints the reason and throws FileOpenError when
// the file cannot be opened.
HostFile* OpenHostFile(const char* path, bool readOnly);

// The system's reason why an image file could not be opened or locked, with the system's
// error code (errno, or GetLastError on Windows); when another run holds the file, it
// says so. The disk-image devices give their refusals in the same words.
std::string HeldFileReason(int error);

// Creates a new plain file for reading and writing; nothing of that name may exist. Null,
// with the reason, when it cannot be created (NewHostFile::CreateNamed is the way the
// program creates one).
HostFile* CreateHostFile(const char* path, std::string& reason);
