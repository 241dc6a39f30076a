#include "filesystem/Dos2Writer.h"

std::unique_ptr<VolumeWriter> OpenDos2Writer(WritableSectors& sectors, std::string& problem) {
    (void)sectors;
    problem = "writing DOS 2 volumes is not supported yet";
    return nullptr;
}

bool FormatDos2(WritableSectors& sectors, VolumeKind kind, std::string& problem) {
    (void)sectors;
    (void)kind;
    problem = "formatting DOS 2 volumes is not supported yet";
    return false;
}
