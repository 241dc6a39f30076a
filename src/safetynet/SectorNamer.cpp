#include "safetynet/SectorNamer.h"

#include <cstdio>

void PrintSectorRanges(SectorNamer* names, const std::vector<unsigned>& sectors) {
    size_t i = 0;
    while (i < sectors.size()) {
        size_t j = i;
        while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1) {
            j++;
        }
        unsigned first = sectors[i];
        const unsigned last = sectors[j];
        for (;;) {
            std::string name;
            const unsigned end = names ? names->NameSectors(first, last, name) : last;
            const std::string range = first == end
                                          ? std::to_string(first)
                                          : std::to_string(first) + "-" + std::to_string(end);
            if (names) {
                std::printf("  %s: %s\n", range.c_str(), name.c_str());
            } else {
                std::printf("  %s\n", range.c_str());
            }
            if (end == last) {
                break;
            }
            first = end + 1;
        }
        i = j + 1;
    }
}
