#include "host/StorageReaderPosix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace {

// Uncached transfers of a file are aligned to this, which covers the sector size of
// every common storage device; a file system that wants more refuses the read, and the
// cache is dropped instead.
constexpr size_t kFileAlign = 4096;

bool ReadAll(int file, unsigned char* buffer, size_t length, uint64_t offset) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(file, buffer + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = 0;
            }
            break;
        }
        done += size_t(n);
    }
    return done == length;
}

#if defined(O_DIRECT) && defined(__linux__)
// The alignment of offsets and memory that uncached transfers of the open file need, as
// the system tells it (statx), or kFileAlign where it does not.
size_t FileDirectAlignment(int file) {
#ifdef STATX_DIOALIGN
    struct statx info;
    if (statx(file, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 &&
        (info.stx_mask & STATX_DIOALIGN) != 0) {
        const size_t align = std::max(info.stx_dio_offset_align, info.stx_dio_mem_align);
        // A power of two that an aligned buffer of the caller covers.
        if (align >= 512 && align <= kFileAlign && (align & (align - 1)) == 0) {
            return align;
        }
    }
#else
    (void)file;
#endif
    return kFileAlign;
}
#endif

} // namespace

StorageReaderPosix::~StorageReaderPosix() {
    if (fDirect >= 0) {
        close(fDirect);
    }
    std::free(fBuffer);
}

bool StorageReaderPosix::OpenDirect() {
    if (fDirectTried) {
        return fDirect >= 0;
    }
    fDirectTried = true;
#if defined(O_DIRECT) && defined(__linux__)
    fAlign = kFileAlign;
    if (fBlockDevice) {
        // A block device takes uncached transfers of its logical blocks.
        int logical = 0;
        if (ioctl(fFile, BLKSSZGET, &logical) != 0 || logical < 512 || logical % 512 != 0) {
            return false;
        }
        fAlign = size_t(logical);
    } else {
        fAlign = FileDirectAlignment(fFile);
    }
    // The path of the descriptor names the very file that is open.
    const std::string self = "/proc/self/fd/" + std::to_string(fFile);
    do {
        fDirect = open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    } while (fDirect < 0 && errno == EINTR);
#endif
    return fDirect >= 0;
}

bool StorageReaderPosix::Read(uint64_t offset, void* buffer, size_t length) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (OpenDirect()) {
        if (ReadDirect(offset, out, length)) {
            return true;
        }
        if (errno != EINVAL) {
            return false;
        }
        // The file system takes no uncached reads of this alignment.
        close(fDirect);
        fDirect = -1;
    }
    return ReadDropped(offset, out, length);
}

bool StorageReaderPosix::ReadDirect(uint64_t offset, unsigned char* buffer, size_t length) {
    if (offset % fAlign == 0 && length % fAlign == 0 &&
        reinterpret_cast<uintptr_t>(buffer) % fAlign == 0) {
        // Whole blocks into a buffer on a block boundary: read where they go.
        return ReadAll(fDirect, buffer, length, offset);
    }
    if (!fBuffer) {
        void* made = nullptr;
        if (posix_memalign(&made, std::max(fAlign, kFileAlign), kChunkBytes + fAlign) != 0) {
            errno = EINVAL; // taken as uncached reads refused: the cache is dropped instead
            return false;
        }
        fBuffer = static_cast<unsigned char*>(made);
    }
    while (length > 0) {
        const uint64_t start = offset - offset % fAlign;
        const size_t skip = size_t(offset - start);
        const size_t take = std::min(length, kChunkBytes - skip);
        const size_t span = (skip + take + fAlign - 1) / fAlign * fAlign;
        ssize_t got;
        do {
            got = pread(fDirect, fBuffer, span, off_t(start));
        } while (got < 0 && errno == EINTR);
        // The end of a file may lie inside the last aligned piece: one read, which takes
        // what there is, since a second one would start at an unaligned offset.
        if (got < 0) {
            return false;
        }
        if (size_t(got) < skip + take) {
            errno = 0;
            return false;
        }
        std::memcpy(buffer, fBuffer + skip, take);
        buffer += take;
        offset += take;
        length -= take;
    }
    return true;
}

bool StorageReaderPosix::ReadDropped(uint64_t offset, unsigned char* buffer, size_t length) {
    posix_fadvise(fFile, 0, 0, POSIX_FADV_DONTNEED);
    return ReadAll(fFile, buffer, length, offset);
}

DirectWriterPosix::~DirectWriterPosix() {
    if (fDirect >= 0) {
        close(fDirect);
    }
    std::free(fBuffer);
}

bool DirectWriterPosix::Open() {
    if (fTried) {
        return fDirect >= 0;
    }
    fTried = true;
#if defined(O_DIRECT) && defined(__linux__)
    int logical = 0;
    if (ioctl(fFile, BLKSSZGET, &logical) != 0 || logical < 512 || logical % 512 != 0) {
        return false;
    }
    fAlign = size_t(logical);
    const std::string self = "/proc/self/fd/" + std::to_string(fFile);
    do {
        fDirect = open(self.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
    } while (fDirect < 0 && errno == EINTR);
#endif
    return fDirect >= 0;
}

DirectWriterPosix::Result DirectWriterPosix::Write(uint64_t offset, const void* buffer,
                                                   size_t length) {
    if (length > kBufferBytes || !Open() || offset % fAlign != 0 || length % fAlign != 0) {
        return eNotTaken;
    }
    // Bytes that start on a block boundary go as they are; others through the buffer.
    const void* from = buffer;
    if (reinterpret_cast<uintptr_t>(buffer) % fAlign != 0) {
        if (!fBuffer) {
            void* made = nullptr;
            if (posix_memalign(&made, std::max(fAlign, kFileAlign), kBufferBytes) != 0) {
                return eNotTaken;
            }
            fBuffer = static_cast<unsigned char*>(made);
        }
        std::memcpy(fBuffer, buffer, length);
        from = fBuffer;
    }
    ssize_t done;
    do {
        done = pwrite(fDirect, from, length, off_t(offset));
    } while (done < 0 && errno == EINTR);
    if (done < 0 && errno == EINVAL) {
        // The device takes no uncached writes after all.
        close(fDirect);
        fDirect = -1;
        return eNotTaken;
    }
    return done == ssize_t(length) ? eWritten : eFailed;
}
