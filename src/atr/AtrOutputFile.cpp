#include "atr/AtrOutputFile.h"

AtrOutputFile::~AtrOutputFile() {
    Discard();
}

AtrOutputFile::CommitResult AtrOutputFile::Commit() {
    if (!fStream) {
        return eWriteFailed;
    }
    // Buffered data that cannot be written shows up in fflush or fclose.
    bool written = std::fflush(fStream) == 0 && !std::ferror(fStream);
    // The new file must be on the storage before it replaces the old one, or a crash
    // could leave an empty file under the name.
    if (written && !fTemporary.empty() && !SyncToStorage()) {
        written = false;
    }
    if (std::fclose(fStream) != 0) {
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
    return eCommitted;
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
