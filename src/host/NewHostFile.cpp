#include "host/NewHostFile.h"

#include "host/FileHandle.h"

#include <algorithm>
#include <cassert>

NewHostFile::NewHostFile(Existing existing, std::vector<std::string>* dryRunFiles)
    : fExisting(existing), fDryRunFiles(dryRunFiles) {}

NewHostFile::~NewHostFile() {
    Discard();
}

bool NewHostFile::Create(const std::string& path) {
    Discard();
    fTarget = path;
    fReplacing = false;
    fReason.clear();
    if (fDryRunFiles) {
        return CreateNothing();
    }
    return fExisting == eReplaceExisting ? CreateReplacing() : CreateKeeping();
}

bool NewHostFile::Write(const void* data, size_t length) {
    if (std::fwrite(data, 1, length, fStream) < length) {
        fReason = StreamFailure();
        return false;
    }
    return true;
}

NewHostFile::CommitResult NewHostFile::Commit() {
    if (!fStream) {
        return eWriteFailed;
    }
    // Buffered data that cannot be written shows up in fflush or fclose.
    bool written = std::fflush(fStream) == 0 && !std::ferror(fStream);
    if (!written) {
        fReason = StreamFailure();
    }
    // The new file must be on the storage before it replaces an old one, or a crash
    // could leave an empty file under the name. A file that replaces nothing has
    // nothing to protect, and syncing it would cost more than the copy itself.
    if (written && !fTemporary.empty() && fReplacing && !SyncToStorage()) {
        written = false;
    }
    // A file without a name gets it while it is open, and is gone once closed without.
    const bool unnamed = fUnnamed;
    fUnnamed = false;
    if (written && unnamed && !NameUnnamed()) {
        std::fclose(fStream);
        fStream = nullptr;
        return eReplaceFailed;
    }
    if (std::fclose(fStream) != 0 && written) {
        fReason = StreamFailure();
        written = false;
        if (unnamed) {
            std::remove(fTarget.c_str()); // named a moment ago, by this run
        }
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

void NewHostFile::Discard() {
    fUnnamed = false;
    if (fStream) {
        std::fclose(fStream);
        fStream = nullptr;
    }
    RemoveTemporary();
}

bool NewHostFile::CreateNamed(const std::string& path, RCPtr<HostFile>& file) {
    assert(fExisting == eKeepExisting);
    Discard();
    fTarget = path;
    fReplacing = false;
    fReason.clear();
    file = nullptr;
    if (fDryRunFiles) {
        if (!CreateNothing()) {
            return false;
        }
        Discard();
        fDryRunFiles->push_back(fTarget);
        return true;
    }
    HostFile* created = CreateHostFile(fTarget.c_str(), fReason);
    file = created;
    return created != nullptr;
}

bool NewHostFile::CreateInPlace() {
    fReason.clear();
    fStream = std::fopen(fTarget.c_str(), "wb");
    if (!fStream) {
        fReason = StreamFailure();
        return false;
    }
    UseLargeBuffer();
    return true;
}

void NewHostFile::UseLargeBuffer() {
    // A backup writes many megabytes; in writes of the default 4 KiB the file system's
    // cost per write call adds up to a quarter of the whole backup.
    fBuffer.resize(kStreamBufferSize);
    std::setvbuf(fStream, fBuffer.data(), _IOFBF, fBuffer.size());
}

void NewHostFile::RemoveTemporary() {
    if (!fTemporary.empty()) {
        std::remove(fTemporary.c_str());
        fTemporary.clear();
    }
}
