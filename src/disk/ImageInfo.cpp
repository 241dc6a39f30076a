#include "disk/ImageInfo.h"

#include <cstdio>

void PrintImageInfo(const ImageInfo& info, unsigned slot) {
    if (info.fName[0] == 0 || info.fDensity == eInvalidDensity) {
        return;
    }
    const char* densityName;
    switch (info.fDensity) {
    case eSD:
        densityName = "SD";
        break;
    case eED:
        densityName = "ED";
        break;
    case eQD:
        densityName = "QD";
        break;
    default:
        densityName = "DD";
        break;
    }
    // The name field holds at most 29 characters, even when its NUL is missing.
    std::printf("%5d: %s %.29s", slot, densityName, info.fName);
}
