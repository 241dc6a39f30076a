#pragma once

#include <cstddef>
#include <new>

// Bytes that start on a boundary of kAlignment, so that a device that moves data past the
// system's cache (O_DIRECT) can take them where they are instead of through a copy. Its
// bytes are not set: pages that are never written take no memory.
class AlignedBuffer {
public:
    static constexpr size_t kAlignment = 4096;

    AlignedBuffer() = default;
    ~AlignedBuffer() { Release(); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // Makes the buffer hold at least size bytes; what it held is not kept when it grows.
    void Reserve(size_t size) {
        if (size > fSize) {
            Release();
            fData = static_cast<unsigned char*>(::operator new(size, std::align_val_t(kAlignment)));
            fSize = size;
        }
    }
    unsigned char* Data() { return fData; }
    size_t Size() const { return fSize; }

private:
    void Release() {
        if (fData) {
            ::operator delete(fData, std::align_val_t(kAlignment));
            fData = nullptr;
            fSize = 0;
        }
    }

    unsigned char* fData = nullptr;
    size_t fSize = 0;
};
