#include "filesystem/FileSystem.h"

#include "filesystem/Dos2FileSystem.h"
#include "filesystem/SpartaFileSystem.h"

Detection DetectFileSystem(AtariSectors& sectors, std::unique_ptr<FileSystem>& found) {
    found.reset();
    // The order matters: a SpartaDOS disk's sector 360 is file data that can look like
    // a DOS 2 VTOC, while no DOS 2 disk carries the SpartaDOS volume table in sector 1.
    const Detection sparta = SpartaFileSystem::Detect(sectors, found);
    if (sparta != Detection::eNone) {
        return sparta;
    }
    return Dos2FileSystem::Detect(sectors, found);
}

const char* DetectionProblem(Detection detection) {
    switch (detection) {
    case Detection::eFound:
        break;
    case Detection::eNone:
        return "no file system found";
    case Detection::eReadError:
        return "cannot read the disk to find its file system";
    }
    return nullptr;
}
