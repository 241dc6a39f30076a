// The option stream over a mutated parameter file: the command line "a @params b" with
// the fuzz input as the file "params", which may name itself or other files.

#include "FuzzSupport.h"

#include "app/Options.h"
#include "common/RCPtr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Every "@" text costs at least one line of some file, so a stream made from an input
// of n bytes cannot sensibly deliver more than this many texts.
constexpr size_t kTextsPerByte = 4096;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = (SilenceStdout(), EnterScratchDirectory("options"));
    (void)dir;
    WriteFile("params", std::vector<uint8_t>(data, data + size));
    // A second file for inputs that name "@other".
    WriteFile("other", std::vector<uint8_t>{'-', 'l', '\n', '@', 'p', 'a', 'r', 'a', 'm', 's'});

    char a[] = "a";
    char at[] = "@params";
    char b[] = "b";
    char prog[] = "vuverorov";
    char* argv[] = {prog, a, at, b, nullptr};
    RCPtr<MyOpts> opts(new MyOpts(4, argv, true));

    const size_t limit = (size + 16) * kTextsPerByte;
    size_t texts = 0;
    const char* last = nullptr;
    while (const char* text = opts->GetNextOption()) {
        // The texts of a parameter file are lines: no line feed inside, at most 1023
        // characters (a line may start with a NUL byte and read as an empty text).
        const size_t length = std::strlen(text);
        if (length > 1023 || std::memchr(text, '\n', length)) {
            std::abort();
        }
        last = text;
        if (++texts > limit) {
            std::abort(); // the stream does not end in reasonable time
        }
    }
    // The command line goes on after the parameter file, whatever it held.
    if (!last || std::strcmp(last, "b") != 0) {
        std::abort();
    }
    if (opts->GetNextOption() != nullptr) {
        std::abort();
    }
    return 0;
}
