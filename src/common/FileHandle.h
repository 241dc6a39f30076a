#pragma once

#include <cstdio>
#include <memory>

// A C stream that is closed when its owner lets go of it: on every return path, and in
// the function it was handed over to by value.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// fopen, owned; empty when the file cannot be opened.
inline FileHandle OpenFile(const char* path, const char* mode) {
    return FileHandle(std::fopen(path, mode));
}
