#pragma once

#include <cstddef>
#include <cstdint>

// Reads an open image file or block device as its storage holds it, past the system's
// cache: through a second descriptor opened with O_DIRECT where the system and the file
// system allow that, straight into the caller's buffer where it and the range lie on
// block boundaries (a block device's logical blocks; in a file what the system gives for
// it, or 4 KiB), else through one
// aligned buffer that is reused for every read and made when first needed; otherwise the
// cached pages of the whole file are dropped before a plain read (after a flush they are
// clean, and a page cache can hold a file in pieces larger than the range asked for, so
// dropping only the range is not enough). Meant for reads after the data were flushed.
class StorageReaderPosix {
public:
    // The descriptor stays open, and owned by the caller, while this is used.
    StorageReaderPosix(int file, bool blockDevice) : fFile(file), fBlockDevice(blockDevice) {}
    ~StorageReaderPosix();
    StorageReaderPosix(const StorageReaderPosix&) = delete;
    StorageReaderPosix& operator=(const StorageReaderPosix&) = delete;

    // False with the reason in errno (0 for a read past the end) when the bytes cannot
    // all be read.
    bool Read(uint64_t offset, void* buffer, size_t length);

    // Bytes of the buffer that one uncached read through it moves at most.
    static constexpr size_t kChunkBytes = size_t(256) << 10;

private:
    bool OpenDirect();
    bool ReadDirect(uint64_t offset, unsigned char* buffer, size_t length);
    bool ReadDropped(uint64_t offset, unsigned char* buffer, size_t length);

    int fFile;
    bool fBlockDevice;
    int fDirect = -1;          // the second descriptor, once opened
    bool fDirectTried = false; // opened or found impossible
    size_t fAlign = 0;         // the unit of its transfers
    unsigned char* fBuffer = nullptr;
};

// Writes runs to an open block device past the system's cache: through a second
// descriptor opened with O_DIRECT, from where the run is when it starts on a block
// boundary, else from one aligned buffer that is reused for every run (made when first
// needed), so that a run goes to the device in one call instead of filling the page cache
// first. A run
// not aligned to the device's logical blocks, or longer than the buffer, and a device or
// system that refuses such writes are left to the caller's plain write.
class DirectWriterPosix {
public:
    enum Result { eWritten, eNotTaken, eFailed };

    explicit DirectWriterPosix(int file) : fFile(file) {}
    ~DirectWriterPosix();
    DirectWriterPosix(const DirectWriterPosix&) = delete;
    DirectWriterPosix& operator=(const DirectWriterPosix&) = delete;

    // eFailed with the reason in errno.
    Result Write(uint64_t offset, const void* buffer, size_t length);

    static constexpr size_t kBufferBytes = size_t(1) << 20;

private:
    bool Open();

    int fFile;
    int fDirect = -1;
    bool fTried = false;
    size_t fAlign = 0;
    unsigned char* fBuffer = nullptr;
};
