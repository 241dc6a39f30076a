/*
 * Holds the platform-independent half of HostFileWriter. Create opens a hidden-style temporary
 * name beside the target, Write gathers data in fBuffer, and Commit flushes, closes and renames. A
 * failed Commit and the destructor both end in Discard, which removes whatever was not committed.
 */
#include "host/HostOutput.h"

#include <cstdio>

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr unsigned kTemporaryAttempts = 100;

unsigned gTemporaryCounter = 0;

} // namespace

HostFileWriter::~HostFileWriter() {
    Discard();
}

bool HostFileWriter::Create(const std::string& directory, const std::string& name,
                            std::string& reason) {
    Discard();
    fFinal = directory + "/" + name;
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; attempt++) {
        char suffix[32];
        // The counter moves on with each attempt: for a.txt the first name is .a.txt.vuv-tmp-0,
        // the next try ends in 1.
        std::snprintf(suffix, sizeof suffix, ".vuv-tmp-%u", gTemporaryCounter++);
        const std::string temporary = directory + "/." + name + suffix;
        if (GetHostEntry(temporary, false) != HostEntry::eMissing) {
            continue;
        }
        if (!OpenNew(temporary, reason)) {
            if (GetHostEntry(temporary, false) != HostEntry::eMissing) {
                continue; // taken meanwhile
            }
            return false;
        }
        fTemporary = temporary;
        fBuffer.clear();
        fBuffer.reserve(kBufferBytes);
        return true;
    }
    reason = "no free temporary name";
    return false;
}

bool HostFileWriter::Write(const unsigned char* data, size_t length, std::string& reason) {
    // With 60000 bytes held, 10000 more would pass 65536, so the 60000 go out first. A single
    // piece above the limit is still buffered whole.
    if (fBuffer.size() + length > kBufferBytes && !Flush(reason)) {
        return false;
    }
    fBuffer.insert(fBuffer.end(), data, data + length);
    return true;
}

bool HostFileWriter::Flush(std::string& reason) {
    if (!fBuffer.empty() && !WriteRaw(fBuffer.data(), fBuffer.size(), reason)) {
        return false;
    }
    fBuffer.clear();
    return true;
}

bool HostFileWriter::Commit(std::string& reason) {
    if (fTemporary.empty()) {
        reason = "no file";
        return false;
    }
    const bool written = Flush(reason);
    // The file is closed even after a failed flush; the separate string keeps the flush's reason
    // from being overwritten.
    std::string closeReason;
    const bool closed = Close(closeReason);
    if (written && !closed) {
        reason = closeReason;
    }
    if (!written || !closed || !RenameNoReplace(fTemporary, fFinal, reason)) {
        Discard();
        return false;
    }
    fTemporary.clear();
    return true;
}

void HostFileWriter::Discard() {
    std::string ignored;
    // Closed before removal, because Windows does not delete a file that is open without sharing.
    Close(ignored);
    if (!fTemporary.empty()) {
        std::remove(fTemporary.c_str());
        fTemporary.clear();
    }
    fBuffer.clear();
}
