#pragma once

#include "filesystem/FileSystem.h"

#include <string>
#include <vector>

// The files of a disk as -d and --dir list them.
struct FileListing {
    std::string fTitle; // "partition 1", "image slot 3" or the image file's name
    unsigned fSectors = 0;
    unsigned fSectorSize = 0;
    bool fHasFileSystem = false; // false: "no file system found"
    std::string fKind;
    std::string fVolume; // empty where the file system keeps none
    unsigned fFreeSectors = 0;
    bool fHasDates = false;
    std::vector<FsFile> fFiles;
    std::vector<std::string> fProblems; // damage that hides files
    unsigned fFileCount = 0;
    unsigned fDirectoryCount = 0;
};
