/*
 * Maps anonymous pages for AlignedBuffer, turning MAP_FAILED into the null that Reserve tests for.
 */
#include "common/AlignedBuffer.h"

#include <sys/mman.h>

void* AllocatePages(size_t size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void FreePages(void* pages, size_t size) {
    munmap(pages, size);
}
