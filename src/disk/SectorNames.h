#pragma once

#include <string>
#include <vector>

class DurorIver;

// Names what physical sectors belong to, for the reports of what a run changes: the
// partition table, "partition N sectors a-b", "slot N sectors a-b", "slot N image info",
// the Image Manager data in the last slot, or the cylinders (sectors) outside all of
// them. The number of the partition or slot sector follows its mapping on the disk.

// Names the sectors from first on that belong to the same thing, at most up to last, in
// text; returns the last sector named.
unsigned NamePhysicalSectors(DurorIver& disk, unsigned first, unsigned last, std::string& text);

// Prints one line per range of the sectors (ascending, no duplicates): two blanks, the
// sector or range of sectors, and, when a disk is given, a colon and what they belong to.
void PrintSectorRanges(DurorIver* disk, const std::vector<unsigned>& sectors);
