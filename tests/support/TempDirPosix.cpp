/*
 * Creates uniquely named temporary directories and files of a given length for tests on POSIX
 * hosts.
 */
#include "support/Bytes.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vuvtest.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable copy that ends
    // in a zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) {
        ADD_FAILURE() << "cannot create a temporary directory";
    }
    fPath = buffer.data();
}

bool MakeSparseFile(const std::string& path, uint64_t bytes) {
    const int file = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (file < 0) {
        return false;
    }
    // Sets the length without writing data; the unwritten range reads as zeros.
    const bool done = ftruncate(file, off_t(bytes)) == 0;
    close(file);
    return done;
}
