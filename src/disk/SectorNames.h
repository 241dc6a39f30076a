#pragma once

#include <string>
#include <vector>

class Disk;

// Names what physical sectors belong to, for the reports of what a run changes: the
// partition table, "partition N sectors a-b", "slot N sectors a-b", "slot N image info",
// the Image Manager data in the last slot, or the cylinders (sectors) outside all of
// them. The number of the partition or slot sector follows its mapping on the disk.

// Names the sectors from first on that belong to the same thing, at most up to last, in
// text; returns the last sector named.
unsigned NamePhysicalSectors(Disk& disk, unsigned first, unsigned last, std::string& text);
