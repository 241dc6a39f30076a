#pragma once

#include "filesystem/FsBuilders.h"
#include "transfer/AtrTestSupport.h"

// A card (CHS table with 3 image slots) whose partition 1, of 720 sectors on cylinders 1-46
// in the density of the disk's sector size (SD, DD or QD), holds the disk; the slots are
// left to the caller.
atrtest::TestDisk CardWithPartition(MemorySectors& disk);
