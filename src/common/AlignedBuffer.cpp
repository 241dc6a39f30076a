#include "common/AlignedBuffer.h"

#include <new>

void AlignedBuffer::Reserve(size_t size) {
    if (size <= fSize) {
        return;
    }
    Release();
    const size_t pages = (size + kAlignment - 1) / kAlignment * kAlignment;
    fData = static_cast<unsigned char*>(AllocatePages(pages));
    if (!fData) {
        throw std::bad_alloc();
    }
    fSize = pages;
}

void AlignedBuffer::Release() {
    if (fData) {
        FreePages(fData, fSize);
        fData = nullptr;
        fSize = 0;
    }
}
