// Undo files: the parser, and writing back what a file says onto a device of its size,
// with and without -f.
//
// Input: the bytes of an undo file.

#include "FuzzSupport.h"

#include "common/RCPtr.h"
#include "safetynet/UndoFile.h"
#include "safetynet/UndoRestore.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = (SilenceStdout(), true);
    (void)silenced;
    UndoContents contents;
    std::string problem;
    if (!ParseUndoFile(data, size, contents, problem)) {
        if (problem.empty()) {
            std::abort();
        }
        return 0;
    }
    for (const auto& entry : contents.fSectors) {
        if (entry.first >= contents.fDeviceSectors) {
            std::abort();
        }
    }
    for (bool force : {false, true}) {
        RCPtr<SparseRawDisk> device(new SparseRawDisk(contents.fDeviceSectors));
        RestoreFromUndoFile(*device, contents, "fuzz.undo", force, nullptr);
        // Only sectors the file names are ever written.
        for (const auto& written : device->Contents()) {
            if (contents.fSectors.count(written.first) == 0) {
                std::abort();
            }
        }
    }
    return 0;
}
