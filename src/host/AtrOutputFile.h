#pragma once

#include <cstdio>
#include <string>
#include <vector>

// An ATR file being created. A regular file, new or existing, is written under a
// temporary name in its directory and moved to its name only by Commit, so an earlier
// file of that name stays intact until the new one is complete; the new file gets the
// earlier one's owner, group and permissions. An existing file that the user could not
// open for writing is refused. Where no temporary file can take the earlier one's place
// (the directory is not writable, the owner cannot be given), the file is written in
// place, as fopen would. Anything else that exists under the name (a directory, a
// device, a pipe) is opened directly, which for a directory fails. In a dry run nothing
// is created: the data goes to the system's null device and Commit adds the name to the
// list.
class AtrOutputFile {
public:
    enum CommitResult { eCommitted, eWriteFailed, eReplaceFailed };

    explicit AtrOutputFile(std::vector<std::string>* dryRunFiles) : fDryRunFiles(dryRunFiles) {}
    // Discards a file that was not committed.
    ~AtrOutputFile();
    AtrOutputFile(const AtrOutputFile&) = delete;
    AtrOutputFile& operator=(const AtrOutputFile&) = delete;

    // False when the file cannot be created; nothing is left behind then.
    bool Create(const char* path);
    // The system's words for what made Create or Commit fail.
    const std::string& Reason() const { return fReason; }
    FILE* Stream() const { return fStream; }
    // Flushes and closes the stream and moves the file to its name. On failure the
    // temporary file is removed and an earlier file of the name is left as it was.
    CommitResult Commit();
    // Closes the stream and removes the temporary file.
    void Discard();

private:
    bool CreateTemporary(int mode);
    // Dry run: whether the file could be created, and the null device as its stream.
    bool CreateNothing();
    bool CreateInPlace(); // the target itself, truncated
    void SetReasonFromErrno();
    void UseLargeBuffer(); // for the stream just opened, before anything is written
    bool SyncToStorage();  // of the temporary file, before it takes the name
    bool MoveToTarget();
    void RemoveTemporary();

    std::vector<char> fBuffer; // of fStream; outlives it
    FILE* fStream = nullptr;
    std::string fTarget;
    std::string fTemporary;  // empty when the target is written directly
    bool fReplacing = false; // the temporary file takes the place of an existing file
    std::vector<std::string>* fDryRunFiles;
    std::string fReason;
};
