#pragma once

#include "common/RCPtr.h"
#include "host/HostFile.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// A host file that the run creates: a backup, an extracted file, an undo file. Every
// failure leaves the system's words for it in Reason(); the caller says what the file was
// for. In a dry run (dryRunFiles given) nothing is created: creating fails where the real
// run would fail (a directory of the name, a file that cannot be written, a directory
// that cannot be written to), the data goes to the system's null device, and the name
// is added to the list once the file is complete.
class NewHostFile {
public:
    // The reason when the name of a file that is not replaced is taken.
    static constexpr const char* kNameTaken = "a file of that name exists";

    // What becomes of a file that has the name already.
    enum Existing {
        // Never replaced (extracted files, undo files): the new file is given the name
        // only while the name is free.
        eKeepExisting,
        // Replaced once the new file is complete (backups). The new file gets the earlier
        // one's owner, group and permissions; an existing file that the user could not
        // open for writing is refused. A link is followed to the file it names.
        eReplaceExisting,
    };
    enum CommitResult { eCommitted, eWriteFailed, eReplaceFailed };

    NewHostFile(Existing existing, std::vector<std::string>* dryRunFiles);
    // Discards a file that was not committed.
    ~NewHostFile();
    NewHostFile(const NewHostFile&) = delete;
    NewHostFile& operator=(const NewHostFile&) = delete;

    // A file written from its start to its end: under a temporary name in its directory,
    // given its name by Commit, so that nothing of the name is touched before the file is
    // complete. With eReplaceExisting, where no temporary file can take an earlier file's
    // place (the directory is not writable, the owner cannot be given), the file is
    // written in place, as fopen would; anything else that exists under the name (a
    // directory, a device, a pipe) is opened directly, which for a directory fails.
    // False when the file cannot be created; nothing is left behind then.
    bool Create(const std::string& path);
    // The file's stream, buffered with kStreamBufferSize bytes.
    FILE* Stream() const { return fStream; }
    // Appends to the stream; false with the reason.
    bool Write(const void* data, size_t length);
    // Flushes and closes the stream and gives the file its name. On failure the temporary
    // file is removed and an earlier file of the name is left as it was: eWriteFailed
    // when the data did not reach the file, eReplaceFailed when it could not be named.
    CommitResult Commit();
    // Closes the stream and removes the temporary file.
    void Discard();

    // A file written at offsets while the run goes on (the undo file), created under its
    // name at once with eKeepExisting, so that a run that is cut off leaves it where the
    // user looks for it. False with the reason; in a dry run file stays null.
    bool CreateNamed(const std::string& path, RCPtr<HostFile>& file);

    // The system's words for what made the last operation fail.
    const std::string& Reason() const { return fReason; }

private:
    // Platform parts.
    bool CreateReplacing();
    bool CreateKeeping();
    bool CreateTemporary(int mode);
    bool CreateNothing();
    bool SyncToStorage(); // of the temporary file, before it takes the place of another
    bool MoveToTarget();
    // Where the system has files without a name (Linux), a file that keeps an existing one
    // is made without one and linked to its name by Commit while it is still open: no
    // temporary name is made, given and taken back for each file. NameUnnamed gives the
    // name, false with the reason as MoveToTarget.
    bool NameUnnamed();
    // The words for the failure of the stream operation just made.
    std::string StreamFailure() const;

    bool CreateInPlace();  // the target itself, truncated
    void UseLargeBuffer(); // for the stream just opened, before anything is written
    void RemoveTemporary();

    Existing fExisting;
    std::vector<std::string>* fDryRunFiles;
    std::vector<char> fBuffer; // of fStream; outlives it
    FILE* fStream = nullptr;
    std::string fTarget;
    std::string fTemporary;  // empty when the target is written directly
    bool fReplacing = false; // the temporary file takes the place of an existing file
    bool fUnnamed = false;   // the stream's file has no name yet (see NameUnnamed)
    std::string fReason;
};
