/*
 * Follows the linked sector maps of a file and collects the map sectors and the data sectors they
 * list, in file order. WalkSpartaChain fills the chain; MapOf and OffsetOf then lead from an index
 * in data back to the map entry it came from.
 */
#include "filesystem/SpartaChain.h"

#include "common/LittleEndian.h"
#include "filesystem/SpartaLayout.h"

#include <cstdio>
#include <unordered_set>

// With 62 entries a map, index 70 belongs to maps[1], and OffsetOf puts it at entry 8, 16 bytes
// after eMapEntries.
unsigned SpartaChain::MapOf(size_t index, unsigned sectorSize) const {
    return maps[index / MapEntries(sectorSize)];
}

unsigned SpartaChain::OffsetOf(size_t index, unsigned sectorSize) const {
    return unsigned(eMapEntries + 2 * (index % MapEntries(sectorSize)));
}

// Counts up to the last entry that is not 0; zeros before it stay counted, so indexes still match
// positions.
size_t SpartaChain::Used() const {
    size_t used = data.size();
    while (used > 0 && data[used - 1] == 0) {
        used--;
    }
    return used;
}

bool WalkSpartaChain(AtariSectors& sectors, unsigned firstMap, SpartaChain& chain,
                     std::string& problem) {
    const unsigned count = sectors.SectorCount();
    const unsigned size = sectors.SectorSize();
    const unsigned perMap = MapEntries(size);
    chain = SpartaChain();
    std::unordered_set<unsigned> seen;
    unsigned char map[kMaxAtariSectorSize];
    char text[96];
    // The test on maps lets a firstMap of 0 into the loop, where it is reported as out of range
    // instead of passing as an empty chain.
    for (unsigned next = firstMap; next != 0 || chain.maps.empty();
         next = GetLE16(map + eMapNext)) {
        if (next < 2 || next > count) {
            std::snprintf(text, sizeof text, "sector map %u is out of range", next);
            problem = text;
            return false;
        }
        // Each map may appear once, which also ensures that the walk ends.
        if (!seen.insert(next).second) {
            std::snprintf(text, sizeof text, "the sector maps loop back to sector %u", next);
            problem = text;
            return false;
        }
        if (!sectors.ReadSector(next, map)) {
            // Set only here, so a caller can tell an unreadable sector from a damaged chain. After
            // any failure the chain keeps what was collected so far.
            chain.readFailed = true;
            std::snprintf(text, sizeof text, "sector %u cannot be read", next);
            problem = text;
            return false;
        }
        chain.maps.push_back(next);
        for (unsigned e = 0; e < perMap; e++) {
            const unsigned s = GetLE16(map + eMapEntries + 2 * e);
            if (s > count) {
                std::snprintf(text, sizeof text, "map sector %u lists sector %u, out of range",
                              next, s);
                problem = text;
                return false;
            }
            chain.data.push_back(s);
        }
    }
    return true;
}
