/*
 * Backs AlignedBuffer with pages from VirtualAlloc.
 */
#include "common/AlignedBuffer.h"

#include <windows.h>

void* AllocatePages(size_t size) {
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreePages(void* pages, size_t size) {
    (void)size;
    // MEM_RELEASE demands size 0 and frees the whole reservation.
    VirtualFree(pages, 0, MEM_RELEASE);
}
