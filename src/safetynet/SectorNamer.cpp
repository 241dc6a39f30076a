/*
 * Groups an ascending sector list into runs of consecutive numbers, lets the namer cut each run
 * into named pieces, and prints one line per piece. Without a namer a run stays whole and its name
 * is empty.
 */
#include "safetynet/SectorNamer.h"

#include <cstdio>

std::vector<NamedSectorRange> NameSectorRanges(SectorNamer* names,
                                               const std::vector<unsigned>& sectors) {
    std::vector<NamedSectorRange> ranges;
    size_t i = 0;
    while (i < sectors.size()) {
        size_t j = i;
        while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1) {
            j++;
        }
        unsigned first = sectors[i];
        const unsigned last = sectors[j];
        // NameSectors may stop short of last, so the rest of the run is asked for again from end +
        // 1. The loop ends only when the returned sector equals last: a run 5-9 named up to 7
        // first gives 5-7 and then 8-9.
        for (;;) {
            std::string name;
            const unsigned end = names ? names->NameSectors(first, last, name) : last;
            ranges.push_back({first, end, name});
            if (end == last) {
                break;
            }
            first = end + 1;
        }
        i = j + 1;
    }
    return ranges;
}

void PrintSectorRanges(const std::vector<NamedSectorRange>& ranges, bool named) {
    for (const NamedSectorRange& r : ranges) {
        const std::string range = r.fFirst == r.fLast
                                      ? std::to_string(r.fFirst)
                                      : std::to_string(r.fFirst) + "-" + std::to_string(r.fLast);
        if (named) {
            std::printf("  %s: %s\n", range.c_str(), r.fWhat.c_str());
        } else {
            std::printf("  %s\n", range.c_str());
        }
    }
}

void PrintSectorRanges(SectorNamer* names, const std::vector<unsigned>& sectors) {
    PrintSectorRanges(NameSectorRanges(names, sectors), names != nullptr);
}
