#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <utility>

// A C stream that is closed when its owner lets go of it: on every return path, and in
// the function it was handed over to by value. A buffer given with GiveStreamBuffer is
// freed right after the stream is closed (a stream given away with release keeps it).
struct FileCloser {
    FileCloser() = default;
    FileCloser(FileCloser&& other) noexcept : fBuffer(other.fBuffer) { other.fBuffer = nullptr; }
    FileCloser& operator=(FileCloser&& other) noexcept {
        std::swap(fBuffer, other.fBuffer);
        return *this;
    }
    void operator()(FILE* file) {
        std::fclose(file);
        delete[] fBuffer;
        fBuffer = nullptr;
    }

    char* fBuffer = nullptr;
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// fopen, owned; empty when the file cannot be opened.
inline FileHandle OpenFile(const char* path, const char* mode) {
    return FileHandle(std::fopen(path, mode));
}

// The size of the buffer that input files read sector by sector or block by block get.
constexpr size_t kStreamBufferSize = 64 * 1024;

// Gives the stream a buffer of its own (the C library ignores a size without a buffer),
// owned by the handle. Before the first read or write; without one the stream keeps the
// library's.
inline void GiveStreamBuffer(FileHandle& file, size_t size = kStreamBufferSize) {
    if (!file || file.get_deleter().fBuffer) {
        return;
    }
    char* buffer = new char[size];
    if (std::setvbuf(file.get(), buffer, _IOFBF, size) != 0) {
        delete[] buffer;
        return;
    }
    file.get_deleter().fBuffer = buffer;
}
