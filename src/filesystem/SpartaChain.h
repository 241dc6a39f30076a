#pragma once

#include "filesystem/AtariSectors.h"

#include <string>
#include <vector>

// The sector maps of one SpartaDOS file or directory, as they are on the disk.
struct SpartaChain {
    std::vector<unsigned> maps; // map sectors in chain order
    std::vector<unsigned> data; // every entry of every map in order; 0 is a hole or unused
    bool readFailed = false;    // a map could not be read (the device has said why)
    // Where map entry `index` of data is: its map sector and the offset in it.
    unsigned MapOf(size_t index, unsigned sectorSize) const;
    unsigned OffsetOf(size_t index, unsigned sectorSize) const;
    // Data sectors up to the last one listed.
    size_t Used() const;
};

// Follows the maps from firstMap until one whose next link is 0, bounded by the disk.
// False with the reason in problem when a map is out of range, the chain loops back, a
// map lists a sector past the disk or a map cannot be read (readFailed then).
bool WalkSpartaChain(AtariSectors& sectors, unsigned firstMap, SpartaChain& chain,
                     std::string& problem);
