#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Hexdump of the 16-byte rows around the first difference of two byte strings.
std::string HexdumpDifference(const Bytes& expected, const Bytes& actual);

// EXPECT_TRUE(BytesEqual(expected, actual)) prints both hexdumps on a mismatch.
::testing::AssertionResult BytesEqual(const Bytes& expected, const Bytes& actual);

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& data);
bool FileExists(const std::string& path);
// A sparse file of the given size; false when the file system cannot hold it.
bool MakeSparseFile(const std::string& path, uint64_t bytes);

// A fresh empty directory, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return fPath; }
    std::string File(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};
