#include "filesystem/SpartaWriter.h"

std::unique_ptr<VolumeWriter> OpenSpartaWriter(WritableSectors& sectors, std::string& problem) {
    (void)sectors;
    problem = "writing SpartaDOS volumes is not supported yet";
    return nullptr;
}

bool FormatSparta(WritableSectors& sectors, std::string& problem) {
    (void)sectors;
    problem = "formatting SpartaDOS volumes is not supported yet";
    return false;
}
