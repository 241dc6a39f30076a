#include "host/AtrOutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

AtrOutputFile::~AtrOutputFile() {
    Discard();
}

AtrOutputFile::CommitResult AtrOutputFile::Commit() {
    if (!fStream) {
        return eWriteFailed;
    }
    // Buffered data that cannot be written shows up in fflush or fclose.
    bool written = std::fflush(fStream) == 0 && !std::ferror(fStream);
    if (!written) {
        SetReasonFromErrno();
    }
    // The new file must be on the storage before it replaces an old one, or a crash
    // could leave an empty file under the name. A file that replaces nothing has
    // nothing to protect, and syncing it would cost more than the copy itself.
    if (written && !fTemporary.empty() && fReplacing && !SyncToStorage()) {
        written = false;
    }
    if (std::fclose(fStream) != 0 && written) {
        SetReasonFromErrno();
        written = false;
    }
    fStream = nullptr;
    if (!written) {
        RemoveTemporary();
        return eWriteFailed;
    }
    if (!fTemporary.empty() && !MoveToTarget()) {
        RemoveTemporary();
        return eReplaceFailed;
    }
    fTemporary.clear();
    if (fDryRunFiles &&
        std::find(fDryRunFiles->begin(), fDryRunFiles->end(), fTarget) == fDryRunFiles->end()) {
        fDryRunFiles->push_back(fTarget);
    }
    return eCommitted;
}

bool AtrOutputFile::CreateInPlace() {
    fStream = std::fopen(fTarget.c_str(), "wb");
    if (!fStream) {
        SetReasonFromErrno();
        return false;
    }
    UseLargeBuffer();
    return true;
}

void AtrOutputFile::SetReasonFromErrno() {
    fReason = std::strerror(errno);
}

void AtrOutputFile::UseLargeBuffer() {
    // A backup writes many megabytes; in writes of the default 4 KiB the file system's
    // cost per write call adds up to a quarter of the whole backup.
    constexpr size_t kBufferSize = 64 * 1024;
    fBuffer.resize(kBufferSize);
    std::setvbuf(fStream, fBuffer.data(), _IOFBF, fBuffer.size());
}

void AtrOutputFile::Discard() {
    if (fStream) {
        std::fclose(fStream);
        fStream = nullptr;
    }
    RemoveTemporary();
}

void AtrOutputFile::RemoveTemporary() {
    if (!fTemporary.empty()) {
        std::remove(fTemporary.c_str());
        fTemporary.clear();
    }
}
