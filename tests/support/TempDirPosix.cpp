#include "support/Bytes.h"

#include <cstdlib>
#include <string>
#include <vector>

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vuvtest.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) {
        ADD_FAILURE() << "cannot create a temporary directory";
    }
    fPath = buffer.data();
}
