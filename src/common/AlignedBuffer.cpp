#include "common/AlignedBuffer.h"

#include <new>

namespace {

// The pages of the buffer given up last on this thread, kept for the next one: transfers
// one after the other (the images of -B, the partitions of a disk) take the same pages
// instead of new ones from the system, whose first use costs a fault each.
struct SparePages {
    void* pages = nullptr;
    size_t size = 0;
    ~SparePages() {
        if (pages) {
            FreePages(pages, size);
        }
    }
};

thread_local SparePages tSpare;

} // namespace

void AlignedBuffer::Reserve(size_t size) {
    if (size <= fSize) {
        return;
    }
    Release();
    const size_t pages = (size + kAlignment - 1) / kAlignment * kAlignment;
    if (tSpare.pages) {
        // Too small a spare goes back first: a buffer that grows holds one size at a time.
        if (tSpare.size >= pages) {
            fData = static_cast<unsigned char*>(tSpare.pages);
            fSize = tSpare.size;
            tSpare.pages = nullptr;
            tSpare.size = 0;
            return;
        }
        FreePages(tSpare.pages, tSpare.size);
        tSpare.pages = nullptr;
        tSpare.size = 0;
    }
    fData = static_cast<unsigned char*>(AllocatePages(pages));
    if (!fData) {
        throw std::bad_alloc();
    }
    fSize = pages;
}

void AlignedBuffer::Release() {
    if (!fData) {
        return;
    }
    // The larger of this and the spare stays.
    if (tSpare.pages && tSpare.size > fSize) {
        FreePages(fData, fSize);
    } else {
        if (tSpare.pages) {
            FreePages(tSpare.pages, tSpare.size);
        }
        tSpare.pages = fData;
        tSpare.size = fSize;
    }
    fData = nullptr;
    fSize = 0;
}
