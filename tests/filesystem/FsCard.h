#pragma once

#include "filesystem/FsBuilders.h"
#include "transfer/AtrTestSupport.h"

// A card (CHS table with 3 image slots) whose partition 1, SD of 720 sectors on cylinders
// 1-46, holds the disk; the slots are left to the caller.
atrtest::TestDisk CardWithPartition(MemorySectors& disk);
