/*
 * Implements HostFile on a Windows handle. OpenHostFile and InspectHostFile go through OpenPlain,
 * which accepts plain files only, while CreateHostFile makes a new one; the resulting
 * HostFileWin32 owns the handle. The share mode given at opening does the work of a lock. Failures
 * are kept as GetLastError codes in fError until Reason words them. ReadFromStorage is not
 * overridden, so it reads as Read does.
 */
#include "host/HostFile.h"

#include "common/ErrorObject.h"
#include "host/PlainFileWin32.h"
#include "host/SystemErrorWin32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Transfers are split so that each length fits the DWORD of the system calls.
constexpr size_t kMaxTransfer = 1u << 30;

class HostFileWin32 : public HostFile {
public:
    HostFileWin32(HANDLE handle, bool readOnly, std::string readOnlyReason)
        : fHandle(handle), fReadOnly(readOnly), fReadOnlyReason(std::move(readOnlyReason)),
          fError(0) {}
    ~HostFileWin32() override { CloseHandle(fHandle); }

    // Returns true only when all of length was read; after a failure the buffer may already hold
    // the first part.
    bool Read(uint64_t offset, void* buffer, size_t length) override {
        unsigned char* at = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            // A request of 3 GiB becomes pieces of at most 1 GiB, since a size_t length may not
            // fit the DWORD that ReadFile takes.
            const DWORD want = static_cast<DWORD>(length < kMaxTransfer ? length : kMaxTransfer);
            DWORD done = 0;
            OVERLAPPED position = At(offset);
            if (!ReadFile(fHandle, at, want, &done, &position)) {
                fError = GetLastError();
                return false;
            }
            if (done == 0) {
                fError = 0; // the end of the file
                return false;
            }
            at += done;
            offset += done;
            length -= done;
        }
        return true;
    }

    bool Write(uint64_t offset, const void* buffer, size_t length) override {
        // Refused before the system is asked; ReadOnlyReason tells why the file was opened this
        // way.
        if (fReadOnly) {
            fError = ERROR_ACCESS_DENIED;
            return false;
        }
        const unsigned char* at = static_cast<const unsigned char*>(buffer);
        while (length > 0) {
            const DWORD want = static_cast<DWORD>(length < kMaxTransfer ? length : kMaxTransfer);
            DWORD done = 0;
            OVERLAPPED position = At(offset);
            if (!WriteFile(fHandle, at, want, &done, &position)) {
                fError = GetLastError();
                return false;
            }
            if (done == 0) {
                // The call succeeded without taking a byte, so there is no system error to fetch;
                // without this return the loop would not advance.
                fError = ERROR_DISK_FULL;
                return false;
            }
            at += done;
            offset += done;
            length -= done;
        }
        return true;
    }

    bool GetSize(uint64_t& size) override {
        LARGE_INTEGER value;
        if (!GetFileSizeEx(fHandle, &value) || value.QuadPart < 0) {
            fError = GetLastError();
            return false;
        }
        size = uint64_t(value.QuadPart);
        return true;
    }

    bool Flush() override {
        if (!FlushFileBuffers(fHandle)) {
            fError = GetLastError();
            return false;
        }
        return true;
    }

    bool IsReadOnly() const override { return fReadOnly; }
    std::string ReadOnlyReason() const override { return fReadOnlyReason; }

    std::string Reason() const override {
        // Zero is no failure of the system but what Read stores when a call succeeds without
        // delivering a byte.
        if (fError == 0) {
            return "the file ends before the data";
        }
        return SystemErrorText(fError);
    }

private:
    // Splits a 64-bit offset into the two halves that OVERLAPPED holds: 0x123456789 gives Offset
    // 0x23456789 and OffsetHigh 1. The handles are opened without FILE_FLAG_OVERLAPPED, so the
    // calls still wait for completion.
    static OVERLAPPED At(uint64_t offset) {
        OVERLAPPED position = {};
        position.Offset = static_cast<DWORD>(offset);
        position.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return position;
    }

    HANDLE fHandle;
    bool fReadOnly;
    std::string fReadOnlyReason;
    DWORD fError;
};

// A handle to the plain file at path, or INVALID_HANDLE_VALUE with the reason in
// GetLastError().
HANDLE OpenPlain(const char* path, DWORD access, DWORD share) {
    // Judged by the name first, so that such a path is not even opened; the handle is checked
    // below for what the name does not show.
    if (IsDevicePath(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    if (!IsPlainFileHandle(handle)) {
        CloseHandle(handle);
        // Set after CloseHandle, which may change the last error. OpenHostFile does not fall back
        // to reading on this code, so the refusal stands.
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

} // namespace

HostFile* InspectHostFile(const char* path) {
    // Sharing writes as well lets this succeed on a file that OpenHostFile holds for writing: that
    // handle allows other readers, and this one tolerates its writer.
    HANDLE handle = OpenPlain(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    return handle == INVALID_HANDLE_VALUE ? nullptr : new HostFileWin32(handle, true, "");
}

HostFile* OpenHostFile(const char* path, bool readOnly) {
    // Others may read the file while it is open here, but nobody else may write it.
    std::string readOnlyReason;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!readOnly) {
        handle = OpenPlain(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
        // Only a refusal of write access leads to the second attempt. A sharing violation does
        // not, so a file in use is reported as such and not quietly opened for reading.
        if (handle == INVALID_HANDLE_VALUE &&
            (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT)) {
            // Listings and backups need no more than reading; the first write is refused
            // with the reason.
            readOnlyReason = SystemErrorText(GetLastError());
            readOnly = true;
        }
    }
    if (readOnly) {
        // Not sharing writes makes this fail while a writer has the file open, and keeps writers
        // out afterwards; several readers can hold the file together.
        handle = OpenPlain(path, GENERIC_READ, FILE_SHARE_READ);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        std::printf("%s\n", HeldFileReason(int(GetLastError())).c_str());
        throw FileOpenError(path);
    }
    return new HostFileWin32(handle, readOnly, readOnlyReason);
}

std::string HeldFileReason(int error) {
    const DWORD code = DWORD(error);
    // Either code means that another handle stands in the way, so the hint is added to the
    // system's text.
    return SystemErrorText(code) + (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                                        ? " (the image file is in use by another program)"
                                        : "");
}

namespace {

// A new file fails for the same few reasons as a backup that cannot be created; they are
// told in the C runtime's words, as for the backup, so that both read alike.
std::string CreateErrorText(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::strerror(ENOENT);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::strerror(EEXIST);
    case ERROR_ACCESS_DENIED:
        return std::strerror(EACCES);
    default:
        return SystemErrorText(error);
    }
}

} // namespace

HostFile* CreateHostFile(const char* path, std::string& reason) {
    // CREATE_NEW fails when the name exists, and CreateErrorText turns that code into the text for
    // EEXIST.
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = CreateErrorText(GetLastError());
        return nullptr;
    }
    return new HostFileWin32(handle, false, "");
}
