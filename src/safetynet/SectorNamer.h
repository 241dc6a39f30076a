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

// Prints one line per range of the sectors (ascending, no duplicates): two blanks, the
// sector or range of sectors, and, when names are given, a colon and what they belong to.
void PrintSectorRanges(SectorNamer* names, const std::vector<unsigned>& sectors);
