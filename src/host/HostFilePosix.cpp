/*
 * Implements HostFile on a POSIX descriptor. The opening functions get a descriptor, check that it
 * is a regular file or create a new one, and hand it to a HostFilePosix, which closes it when
 * destroyed. Transfers carry their own offset and do not use a shared file position. A failed
 * operation leaves its errno in fError, which Reason puts into words.
 */
#include "host/HostFile.h"

#include "common/ErrorObject.h"
#include "host/StorageReaderPosix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

// Offsets are cast to off_t for pread and pwrite; with 32 bits, offset 4294967296 would become 0.
static_assert(sizeof(off_t) >= 8, "file offsets need 64 bits");

namespace {

class HostFilePosix : public HostFile {
public:
    HostFilePosix(int file, bool readOnly, std::string readOnlyReason)
        : fFile(file), fReadOnly(readOnly), fReadOnlyReason(std::move(readOnlyReason)), fError(0) {}
    ~HostFilePosix() override { close(fFile); }

    // All or nothing for the caller: short reads are continued until length is reached. Reading
    // 4096 bytes at offset 1000 of a 3000-byte file gets 2000 bytes, then 0, and returns false
    // with fError 0, although the buffer is partly filled.
    bool Read(uint64_t offset, void* buffer, size_t length) override {
        unsigned char* at = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            const ssize_t done = pread(fFile, at, length, static_cast<off_t>(offset));
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                fError = done < 0 ? errno : 0;
                return false;
            }
            at += done;
            offset += uint64_t(done);
            length -= size_t(done);
        }
        return true;
    }

    bool ReadFromStorage(uint64_t offset, void* buffer, size_t length) override {
        if (!fStorage) {
            fStorage.reset(new StorageReaderPosix(fFile, false));
        }
        if (!fStorage->Read(offset, buffer, length)) {
            fError = errno;
            return false;
        }
        return true;
    }

    bool Write(uint64_t offset, const void* buffer, size_t length) override {
        // Refused here with an error of its own, so the system is not asked.
        if (fReadOnly) {
            fError = EBADF;
            return false;
        }
        const unsigned char* at = static_cast<const unsigned char*>(buffer);
        while (length > 0) {
            const ssize_t done = pwrite(fFile, at, length, static_cast<off_t>(offset));
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                // A write that accepts nothing sets no errno, so a full disk is reported in its
                // place.
                fError = done < 0 ? errno : ENOSPC;
                return false;
            }
            at += done;
            offset += uint64_t(done);
            length -= size_t(done);
        }
        return true;
    }

    bool GetSize(uint64_t& size) override {
        struct stat info;
        if (fstat(fFile, &info) != 0) {
            fError = errno;
            return false;
        }
        size = static_cast<uint64_t>(info.st_size);
        return true;
    }

    bool Flush() override {
        int result;
        do {
            result = fsync(fFile);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            fError = errno;
            return false;
        }
        return true;
    }

    bool IsReadOnly() const override { return fReadOnly; }
    std::string ReadOnlyReason() const override { return fReadOnlyReason; }

    std::string Reason() const override {
        // Zero is the mark Read leaves when the file ended early. The text means something only
        // after a failed operation, as success does not reset fError.
        return fError ? std::strerror(fError) : "the file ends before the data";
    }

private:
    int fFile;
    bool fReadOnly;
    std::string fReadOnlyReason;
    int fError;
    std::unique_ptr<StorageReaderPosix> fStorage; // made when first needed
};

int OpenRegular(const char* path, int access) {
    int file;
    do {
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one; both matter because the type is checked only
        // afterwards.
        file = open(path, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (file < 0 && errno == EINTR);
    if (file < 0) {
        return -1;
    }
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(file);
        // Set after close, which may change errno itself. OpenHostFile does not retry on EINVAL,
        // so a path of the wrong type is refused at once.
        errno = EINVAL;
        return -1;
    }
    return file;
}

} // namespace

HostFile* InspectHostFile(const char* path) {
    // Looking before opening spares a device the open itself; OpenRegular repeats the check on the
    // file it really got.
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    const int file = OpenRegular(path, O_RDONLY);
    return file < 0 ? nullptr : new HostFilePosix(file, true, "");
}

HostFile* OpenHostFile(const char* path, bool readOnly) {
    std::string readOnlyReason;
    int file = readOnly ? -1 : OpenRegular(path, O_RDWR);
    if (!readOnly && file < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // Listings and backups need no more than reading; the first write is refused
        // with the reason.
        readOnlyReason = std::strerror(errno);
        readOnly = true;
    }
    if (readOnly) {
        file = OpenRegular(path, O_RDONLY);
    }
    if (file < 0) {
        std::printf("%s\n", std::strerror(errno));
        throw FileOpenError(path);
    }
    int locked;
    do {
        // Readers share the lock and a writer holds it alone. LOCK_NB makes a held file fail at
        // once with EWOULDBLOCK, which HeldFileReason explains.
        locked = flock(file, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Kept because close may overwrite errno.
        const int error = errno;
        close(file);
        std::printf("%s\n", HeldFileReason(error).c_str());
        throw FileOpenError(path);
    }
    return new HostFilePosix(file, readOnly, readOnlyReason);
}

std::string HeldFileReason(int error) {
    return std::string(std::strerror(error)) +
           (error == EWOULDBLOCK ? " (the image file is in use by another program)" : "");
}

HostFile* CreateHostFile(const char* path, std::string& reason) {
    int file;
    do {
        // O_EXCL makes an existing name fail with EEXIST, even a link that points nowhere.
        file = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (file < 0 && errno == EINTR);
    if (file < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    return new HostFilePosix(file, false, "");
}
