#pragma once

#include <string>
#include <vector>

// Tells what physical sectors of the device belong to, for the reports of the safety
// layers (what a dry run would change, what an undo file takes back, which sector a
// verification found different). The disk object implements it; the layers know only this.
class SectorNamer {
public:
    // Whether the names mean anything yet (the partition table was read).
    virtual bool CanNameSectors() const = 0;
    // Names the sectors from first on that belong to the same thing, at most up to last, in
    // text; returns the last sector named.
    virtual unsigned NameSectors(unsigned first, unsigned last, std::string& text) = 0;

protected:
    ~SectorNamer() = default;
};

// A run of sectors that belong to the same thing; fWhat is empty without names.
struct NamedSectorRange {
    unsigned fFirst;
    unsigned fLast;
    std::string fWhat;
};

// The sectors (ascending, no duplicates) as runs of consecutive sectors, each split where
// what the sectors belong to changes, when names are given.
std::vector<NamedSectorRange> NameSectorRanges(SectorNamer* names,
                                               const std::vector<unsigned>& sectors);

// Prints one line per range: two blanks, the sector or range of sectors, and, when names
// are given, a colon and what they belong to.
void PrintSectorRanges(const std::vector<NamedSectorRange>& ranges, bool named);
void PrintSectorRanges(SectorNamer* names, const std::vector<unsigned>& sectors);
