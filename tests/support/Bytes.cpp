/*
 * Compares byte strings for the tests and reads and writes whole files. A failed comparison
 * carries a dump in which both sides cover the same offsets, so their rows can be matched up.
 */
#include "support/Bytes.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

void DumpRows(std::ostringstream& out, const char* title, const Bytes& data, size_t from,
              size_t to) {
    out << title << " (" << data.size() << " bytes):\n";
    for (size_t row = from; row < to && row < data.size(); row += 16) {
        char line[128];
        int used = std::snprintf(line, sizeof line, "%08zx:", row);
        for (size_t i = row; i < row + 16 && i < data.size(); i++) {
            // A row stays well inside the buffer: sixteen bytes take 48 characters after the
            // offset and its colon.
            used += std::snprintf(line + used, sizeof line - used, " %02x", data[i]);
        }
        out << line << "\n";
    }
}

} // namespace

std::string HexdumpDifference(const Bytes& expected, const Bytes& actual) {
    size_t first = 0;
    // When one string is a prefix of the other, this stops at the shorter length, which is then
    // the reported offset.
    while (first < expected.size() && first < actual.size() && expected[first] == actual[first]) {
        first++;
    }
    // Shows two rows before the differing one: offset 100 lies in row 96, so the window runs from
    // 64 to 160. Below 32 the subtraction would wrap around, hence the 0.
    const size_t from = first >= 32 ? (first / 16) * 16 - 32 : 0;
    const size_t to = from + 96;
    std::ostringstream out;
    out << "first difference at offset " << first << "\n";
    DumpRows(out, "expected", expected, from, to);
    DumpRows(out, "actual", actual, from, to);
    return out.str();
}

::testing::AssertionResult BytesEqual(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << HexdumpDifference(expected, actual);
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // With the error_code a failed removal is reported there, not thrown out of the destructor.
    std::filesystem::remove_all(fPath, ignored);
}
