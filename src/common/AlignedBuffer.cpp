#include "common/AlignedBuffer.h"

#include <mutex>
#include <new>
#include <utility>

namespace {

// The pages of the buffer given up last, kept for the next one: transfers one after the
// other (the images of -B, the partitions of a disk) take the same pages instead of new
// ones from the system, whose first use costs a fault each. One for the process, behind a
// lock (the web server runs commands on threads of its own); it is never freed, the end
// of the process gives it back.
std::mutex gSpareLock;
unsigned char* gSparePages = nullptr;
size_t gSpareSize = 0;

} // namespace

void AlignedBuffer::Reserve(size_t size) {
    if (size <= fSize) {
        return;
    }
    Release();
    const size_t pages = (size + kAlignment - 1) / kAlignment * kAlignment;
    {
        std::lock_guard<std::mutex> hold(gSpareLock);
        if (gSparePages && gSpareSize >= pages) {
            fData = gSparePages;
            fSize = gSpareSize;
            gSparePages = nullptr;
            gSpareSize = 0;
            return;
        }
        // Too small a spare goes back first: a buffer that grows holds one size at a time.
        if (gSparePages) {
            FreePages(gSparePages, gSpareSize);
            gSparePages = nullptr;
            gSpareSize = 0;
        }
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
    {
        // The larger of this and the spare stays.
        std::lock_guard<std::mutex> hold(gSpareLock);
        if (!gSparePages || gSpareSize <= fSize) {
            std::swap(fData, gSparePages);
            std::swap(fSize, gSpareSize);
        }
    }
    if (fData) {
        FreePages(fData, fSize);
    }
    fData = nullptr;
    fSize = 0;
}
