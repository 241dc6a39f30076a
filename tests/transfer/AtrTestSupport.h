#pragma once

// Disks, expected sector contents and progress texts for the ATR transfer tests.

#include "common/RCPtr.h"
#include "disk/Disk.h"
#include "support/Bytes.h"
#include "support/DiskBuilders.h"
#include "support/MemoryRawDisk.h"

#include <functional>
#include <string>

namespace atrtest {

// What the tests fill unused disk sectors with, so that zero fill and the cleared odd
// bytes of packed sectors show.
constexpr unsigned char kGarbage = 0xEE;

struct TestDisk {
    RCPtr<MemoryRawDisk> raw;
    RCPtr<Disk> disk;
};

// A disk of the given size filled with kGarbage, the table sectors at its start and the
// table read; the device counters start at 0.
TestDisk MakeDisk(unsigned sectors, const std::vector<Bytes>& tableSectors);

// The image-space geometry of ImageTable(): 16 sectors per cylinder, slots of 66
// cylinders from cylinder 256, 3 slots of 1055 sectors.
constexpr unsigned kSectorsPerCylinder = 16;
constexpr unsigned kImageStartCylinder = 256;
constexpr unsigned kCylindersPerImage = 66;
constexpr unsigned kSlotSectors = kCylindersPerImage * kSectorsPerCylinder - 1;
ChsTable ImageTable(unsigned slots = 3);
inline unsigned ImageSectorPhysical(unsigned slot, unsigned sector) {
    return ChsImageSector(ImageTable(), slot, sector);
}
inline unsigned ImageInfoPhysical(unsigned slot) {
    return ChsInfoSector(ImageTable(), slot);
}

// Where a partition's Atari sectors lie: sector s starts at first + (s - 1) * step.
struct PartitionPlace {
    unsigned first;
    unsigned step; // 2 for packed QD
};

// A disk whose partition 2 is the target: `sectors` Atari sectors of the density (a
// multiple of 16) on a CHS or an LBA table. Partition 1 is a small active SD partition,
// partition 3 an inactive one. `place` tells where partition 2's sectors lie.
TestDisk PartitionDisk(bool lba, Density density, bool packedQD, unsigned sectors,
                       PartitionPlace& place);
// The density codes of the two layouts.
unsigned ChsCode(Density density, bool packedQD);
unsigned LbaCode(Density density, bool packedQD);

// The physical sectors that hold one Atari sector of that content (one, or two for
// packed QD).
std::vector<Bytes> StoredSectors(Density density, bool packedQD, const Bytes& data);

// Whether the disk holds the data at physical sector `at` (and the next for packed QD).
::testing::AssertionResult HoldsSector(MemoryRawDisk& raw, unsigned at, Density density,
                                       bool packedQD, const Bytes& data);

// The bytes of an ATR file of `sectors` sectors whose first `dataSectors` sectors hold
// the MakeAtr pattern and whose others are zero.
Bytes PaddedAtr(Density density, unsigned sectors, unsigned dataSectors);
Bytes ZeroSector(Density density, unsigned sector);

// A full percentage display: every step from 0 to 100 percent, each erasing the last.
std::string FullProgress(unsigned stepPercent);

// Runs f with standard output captured and returns what it printed.
std::string Captured(const std::function<void()>& f);

// Changes the current directory for the life of the object.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& path);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::string fPrevious;
};

// Names in a directory, sorted.
std::vector<std::string> DirectoryEntries(const std::string& path);
// Open file descriptors of this process (0 where the system does not tell).
unsigned OpenFileCount();

} // namespace atrtest
