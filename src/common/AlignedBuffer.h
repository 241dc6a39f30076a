#pragma once

#include <cstddef>

// Bytes that start on a page boundary, so that a device that moves data past the system's
// cache (O_DIRECT) can take them where they are instead of through a copy. The pages come
// from the system, not the heap (where freed blocks of this size stay in memory and the
// heap grows around them); the pages of the last buffer that went are kept for the next
// one, the others go back to the system. Its bytes are not set, and pages
// that are never written take no memory.
class AlignedBuffer {
public:
    static constexpr size_t kAlignment = 4096;

    AlignedBuffer() = default;
    ~AlignedBuffer() { Release(); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // Makes the buffer hold at least size bytes; what it held is not kept when it grows.
    // Throws std::bad_alloc when the system has no memory for it.
    void Reserve(size_t size);
    unsigned char* Data() { return fData; }
    const unsigned char* Data() const { return fData; }
    size_t Size() const { return fSize; }

private:
    void Release();

    unsigned char* fData = nullptr;
    size_t fSize = 0;
};

// The platform's pages for the buffer: zero-filled on first use, whole pages; null when
// there is no memory.
void* AllocatePages(size_t size);
void FreePages(void* pages, size_t size);
