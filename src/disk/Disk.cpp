/*
 * Moves Atari sectors between the caller's buffers and the physical sectors of a raw disk. The
 * table model in fPartitionInfo maps a partition or image slot and a sector number to a physical
 * sector; the density and the packed-QD flag then decide how the bytes lie there.
 * ReadPartitionTable sets the model, which mapping, listing and writing the table all need. Single
 * sectors go through fSectorBuffer and packed runs through fRunBuffer; both are shared by all
 * calls on a Disk, so transfers must not overlap. For a run, the caller first asks for its length
 * and then transfers no more than that.
 */
#include "disk/Disk.h"

#include "common/ErrorObject.h"
#include "partition/ChsPartitionTable.h"
#include "partition/ForeignTable.h"
#include "partition/LbaPartitionTable.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned kLastPhysicalSector = UINT32_MAX;

// The data bytes of a packed physical sector, from the low byte of each 16-bit word.
void Unpack(const unsigned char* physical, unsigned char* data, unsigned length) {
    // physical must hold twice length bytes: for 256 data bytes the last one read is at offset
    // 510.
    for (unsigned i = 0; i < length; i++) {
        data[i] = physical[2 * i];
    }
}

// How an Atari sector lies on the disk: packed into one physical sector, packed into two
// consecutive ones (a packed-QD partition sector), or filling a whole physical sector.
enum class Placement { eNone, ePacked128, ePacked256, ePackedPair, eWhole };

// The size is asked for each sector and not once per density, because it may depend on the sector
// number. Only 512-byte sectors look at packedQD: they take two physical sectors when it is set
// and one when it is not. For an unexpected size the result is eNone, which every user here turns
// into a failure.
Placement PlacementOf(Density density, unsigned sector, bool packedQD) {
    switch (AtariSectorSize(density, sector)) {
    case kSdSectorSize:
        return Placement::ePacked128;
    case kDdSectorSize:
        return Placement::ePacked256;
    case kQdSectorSize:
        return packedQD ? Placement::ePackedPair : Placement::eWhole;
    default:
        return Placement::eNone;
    }
}

// buf must hold the whole Atari sector: 128, 256 or 512 bytes by placement. When the second half
// of a pair cannot be read, the first 256 bytes of buf have already been overwritten.
bool ReadPlaced(Disk& disk, unsigned n, Placement placement, unsigned char* buf) {
    switch (placement) {
    case Placement::ePacked128:
        return disk.ReadPackedSector128(n, buf);
    case Placement::ePacked256:
        return disk.ReadPackedSector256(n, buf);
    case Placement::ePackedPair:
        // The second half must not wrap around to the start of the disk.
        return n != kLastPhysicalSector && disk.ReadPackedSector256(n, buf) &&
               disk.ReadPackedSector256(n + 1, buf + kPackedSectorSize);
    case Placement::eWhole:
        return disk.ReadPhysicalSector(n, buf);
    case Placement::eNone:
        break;
    }
    return false;
}

// Testing n alone covers a pair as well: the table lies at the start of the disk without a gap, so
// when n is past it, n + 1 is too. The packed and physical write methods called below do not make
// this test themselves.
bool WritePlaced(Disk& disk, unsigned n, Placement placement, const unsigned char* buf) {
    // Whatever a table maps there, the table's own sectors are not written over.
    if (disk.HoldsPartitionTable(n)) {
        return false;
    }
    switch (placement) {
    case Placement::ePacked128:
        return disk.WritePackedSector128(n, buf);
    case Placement::ePacked256:
        return disk.WritePackedSector256(n, buf);
    case Placement::ePackedPair:
        // The second half must not wrap around to the start of the disk.
        return n != kLastPhysicalSector && disk.WritePackedSector256(n, buf) &&
               disk.WritePackedSector256(n + 1, buf + kPackedSectorSize);
    case Placement::eWhole:
        return disk.WritePhysicalSector(n, buf);
    case Placement::eNone:
        break;
    }
    return false;
}

// The packed pieces of count Atari sectors from first on, each up to 256 data bytes in one
// physical sector: move (offset in the Atari sectors' bytes back to back, offset of its
// physical sector in the run, number of data bytes) for each in turn.
template <typename Move>
void ForEachPackedPiece(Density density, unsigned first, unsigned count, Move move) {
    // A 128-byte sector followed by a 256-byte one gives the pieces (0, 0, 128) and (128, 512,
    // 256): the data offset grows by what was moved, the physical one by a full sector each time.
    // One packed-QD sector gives (0, 0, 256) and (256, 512, 256).
    size_t data = 0;
    size_t physical = 0;
    for (unsigned k = 0; k < count; k++) {
        const unsigned length = AtariSectorSize(density, first + k);
        for (unsigned done = 0; done < length; done += kPackedSectorSize) {
            const unsigned part = std::min(length - done, kPackedSectorSize);
            move(data, physical, part);
            data += part;
            physical += kPhysicalSectorSize;
        }
    }
}

// The data bytes of count Atari sectors from first on.
size_t DataBytes(Density density, unsigned first, unsigned count) {
    // Added up sector by sector, since a multiplication would be wrong where sizes differ: 128 +
    // 128 + 128 + 256 makes 640. A count of 0 gives 0, the offset of a run's first part.
    size_t bytes = 0;
    for (unsigned k = 0; k < count; k++) {
        bytes += AtariSectorSize(density, first + k);
    }
    return bytes;
}

} // namespace

// Nothing is read here; the table is loaded by a separate call.
Disk::Disk(const RCPtr<RawDisk>& rawDisk) : fRawDisk(rawDisk) {
    std::memset(fSectorBuffer, 0, sizeof(fSectorBuffer));
}

Disk::~Disk() {
    // The model goes first, then the device.
    fPartitionInfo = nullptr;
    fRawDisk = nullptr;
}

// ---------------------------------------------------------------------------------------
// Table

bool Disk::ReadPartitionTable() {
    // False means that a sector could not be read or a table was recognised but not parsed; a disk
    // without a Velzo table throws instead. Foreign tables are looked for in the raw bytes,
    // because unpacking drops every second one.
    unsigned char raw[kPhysicalSectorSize];
    if (!ReadPhysicalSector(0, raw)) {
        return false;
    }
    if (const char* foreign = ForeignTableIn(raw, nullptr)) {
        // Sector 1 tells a GPT from the MBR that protects it.
        unsigned char second[kPhysicalSectorSize];
        // When sector 1 cannot be read, the name found from sector 0 alone stands.
        if (ReadPhysicalSector(1, second)) {
            foreign = ForeignTableIn(raw, second);
        }
        const std::string message = std::string("the disk holds ") + foreign +
                                    ": it is not a Velzo disk\n"
                                    "give --create-partition-table --force to replace it with "
                                    "a Velzo table";
        throw ErrorObject(message.c_str());
    }
    unsigned char table[kPackedSectorSize];
    Unpack(raw, table, kPackedSectorSize);

    // The CHS layout is tried first, so a sector that fits both tests is taken as CHS. In both
    // branches the model is installed before it is parsed and stays in place when parsing fails.
    if (ChsPartitionTable::IsLayoutOf(table)) {
        ChsPartitionTable* chs = new ChsPartitionTable();
        fPartitionInfo = chs;
        return chs->ParseTableSector(table);
    }

    if (LbaPartitionTable::IsLayoutOf(table)) {
        LbaPartitionTable* lba = new LbaPartitionTable();
        fPartitionInfo = lba;
        if (!lba->ParseTableSector(table)) {
            return false;
        }
        // The number of entry sectors is asked for only after the table sector was parsed. They
        // follow it directly, as physical sectors 1 to entrySectors, and are read into the same
        // buffer, whose old contents are no longer needed.
        const unsigned entrySectors = lba->GetNumberOfEntrySectors();
        for (unsigned k = 1; k <= entrySectors; k++) {
            if (!ReadPackedSector256(k, table) || !lba->ParseEntrySector(k, table)) {
                return false;
            }
        }
        return true;
    }

    throw ErrorObject("Unknown partition table format");
}

// The table sector goes out first, then the entry sectors in order. The first failure ends the
// loop, and the sectors before it have then been written.
bool Disk::WritePartitionTable() {
    unsigned char table[kPackedSectorSize];
    if (!fPartitionInfo->BuildTableSector(table) || !WritePackedSector256(0, table)) {
        return false;
    }
    const unsigned entrySectors = fPartitionInfo->GetNumberOfEntrySectors();
    for (unsigned k = 1; k <= entrySectors; k++) {
        if (!fPartitionInfo->BuildEntrySector(k, table) || !WritePackedSector256(k, table)) {
            return false;
        }
    }
    return true;
}

// The table sector is number 0, hence the comparison with <=: with one entry sector, 0 and 1
// belong to the table and 2 is the first that does not.
bool Disk::HoldsPartitionTable(unsigned physical) {
    return physical <= fPartitionInfo->GetNumberOfEntrySectors();
}

// ---------------------------------------------------------------------------------------
// Questions answered by the model

void Disk::PrintPartitionTable() {
    // The answers in this section come from the model in memory, whether or not its table has been
    // written to the disk.
    fPartitionInfo->PrintPartitionTable();
}

PartitionListing Disk::DescribePartitionTable() {
    return fPartitionInfo->Describe();
}

bool Disk::IsCHS() {
    return fPartitionInfo->IsCHS();
}

unsigned Disk::GetMaxPartitions() {
    return fPartitionInfo->GetMaxPartitions();
}

bool Disk::IsValidPartitionNumber(unsigned partition) {
    return fPartitionInfo->IsValidPartitionNumber(partition);
}

bool Disk::IsPartitionActive(unsigned partition) {
    return fPartitionInfo->IsPartitionActive(partition);
}

unsigned Disk::GetNumberOfPartitionSectors(unsigned partition) {
    return fPartitionInfo->GetNumberOfPartitionSectors(partition);
}

Density Disk::GetPartitionDensity(unsigned partition) {
    return fPartitionInfo->GetPartitionDensity(partition);
}

bool Disk::IsPartitionPackedQD(unsigned partition) {
    return fPartitionInfo->IsPartitionPackedQD(partition);
}

bool Disk::IsValidPartitionSectorNumber(unsigned partition, unsigned sector) {
    // The partition number must have been checked before the sector number; MapPartitionSector
    // does it in that order.
    assert(IsValidPartitionNumber(partition));
    return fPartitionInfo->IsValidPartitionSectorNumber(partition, sector);
}

bool Disk::ImageSpaceEnabled() {
    return fPartitionInfo->ImageSpaceEnabled();
}

unsigned Disk::GetNumberOfImages() {
    return fPartitionInfo->GetNumberOfImages();
}

bool Disk::IsValidImageNumber(unsigned image) {
    // Slots count from 1. Whether the table has an image space at all is a separate question,
    // which the mapping methods ask first.
    return image != 0 && image <= GetNumberOfImages();
}

unsigned Disk::GetNumberOfImageSectors() {
    return fPartitionInfo->GetNumberOfImageSectors();
}

bool Disk::IsValidImageSectorNumber(unsigned sector) {
    return fPartitionInfo->IsValidImageSectorNumber(sector);
}

// ---------------------------------------------------------------------------------------
// Mapping

bool Disk::MapPartitionSector(unsigned partition, unsigned sector, unsigned& physical) {
    // The order matters: the sector test asserts a valid partition number, so the number is
    // checked first. physical is set only when the result is true.
    if (!IsValidPartitionNumber(partition) || !IsPartitionActive(partition) ||
        !IsValidPartitionSectorNumber(partition, sector)) {
        return false;
    }
    physical = fPartitionInfo->GetPartitionPhysicalSector(partition, sector);
    return true;
}

bool Disk::MapImageSector(unsigned image, unsigned sector, unsigned& physical) {
    if (!ImageSpaceEnabled() || !IsValidImageNumber(image) || !IsValidImageSectorNumber(sector)) {
        return false;
    }
    physical = fPartitionInfo->GetImagePhysicalSector(image, sector);
    return true;
}

// The info sector belongs to the slot as a whole, so there is no sector number to check.
bool Disk::MapImageInfoSector(unsigned image, unsigned& physical) {
    if (!ImageSpaceEnabled() || !IsValidImageNumber(image)) {
        return false;
    }
    physical = fPartitionInfo->GetImageInfoSector(image);
    return true;
}

bool Disk::VerifyWritten() {
    return fRawDisk->VerifyWritten();
}

unsigned Disk::GetNumberOfDeviceSectors() {
    // Asks the device on each call, unlike DeviceSectors, which keeps the first answer.
    return fRawDisk->GetNumberOfSectors();
}

// Checks the far end of a write of count sectors. Sectors count from 1, so sector count is the
// last one, and last becomes the highest physical sector needed. A target that cannot be mapped
// returns true with last at 0 and deviceSectors unset: this method judges only the size of the
// device, and the write itself refuses such a target.
bool Disk::WriteFitsDevice(bool toPartition, unsigned number, unsigned count, uint64_t& last,
                           unsigned& deviceSectors) {
    unsigned physical = 0;
    last = 0;
    if (toPartition) {
        if (!MapPartitionSector(number, count, physical)) {
            return true;
        }
        // A packed-QD sector ends one physical sector later. Mapped to 1442 it needs 1443 as well,
        // so the device must have at least 1444 sectors.
        last = uint64_t(physical) + (IsPartitionPackedQD(number) ? 1 : 0);
    } else {
        unsigned info = 0;
        if (!MapImageSector(number, count, physical) || !MapImageInfoSector(number, info)) {
            return true;
        }
        // An image write needs its info sector too, which may lie beyond the data.
        last = std::max(physical, info);
    }
    deviceSectors = GetNumberOfDeviceSectors();
    return last < deviceSectors;
}

bool Disk::SectorToCylinder(unsigned physical, unsigned& cylinder) {
    if (!IsCHS()) {
        return false;
    }
    const unsigned perCylinder = fPartitionInfo->GetSectorsPerCylinder();
    // A table with no sectors per cylinder has no cylinders to convert to.
    if (perCylinder == 0) {
        return false;
    }
    // Rounds down to the cylinder that contains the sector: with 1008 sectors per cylinder, 1007
    // gives 0 and 2016 gives 2.
    cylinder = physical / perCylinder;
    return true;
}

bool Disk::CylinderToSector(unsigned cylinder, unsigned& physical) {
    if (!IsCHS()) {
        return false;
    }
    const unsigned perCylinder = fPartitionInfo->GetSectorsPerCylinder();
    // A cylinder whose first sector lies beyond 32-bit sector numbers cannot be reached.
    const uint64_t first = uint64_t(cylinder) * perCylinder;
    // The product is formed in 64 bits for this test. 65536 cylinders of 65536 sectors make
    // 4294967296, which would wrap to sector 0 in 32 bits.
    if (first > UINT32_MAX) {
        return false;
    }
    physical = static_cast<unsigned>(first);
    return true;
}

// ---------------------------------------------------------------------------------------
// Physical-sector transfers

bool Disk::ReadPhysicalSector(unsigned n, unsigned char buf[kPhysicalSectorSize]) {
    assert(buf);
    return fRawDisk->ReadSector(n, buf);
}

// Writes wherever it is told, the table's own sectors included; callers that must spare them test
// HoldsPartitionTable first.
bool Disk::WritePhysicalSector(unsigned n, const unsigned char buf[kPhysicalSectorSize]) {
    assert(buf);
    return fRawDisk->WriteSector(n, buf);
}

bool Disk::ReadPackedSector128(unsigned n, unsigned char buf[kSdSectorSize]) {
    return ReadPacked(n, buf, kSdSectorSize);
}

bool Disk::ReadPackedSector256(unsigned n, unsigned char buf[kPackedSectorSize]) {
    return ReadPacked(n, buf, kPackedSectorSize);
}

bool Disk::WritePackedSector128(unsigned n, const unsigned char buf[kSdSectorSize]) {
    return WritePacked(n, buf, kSdSectorSize);
}

bool Disk::WritePackedSector256(unsigned n, const unsigned char buf[kPackedSectorSize]) {
    return WritePacked(n, buf, kPackedSectorSize);
}

// Packing: the data bytes lie in the low (even) bytes of the 16-bit words of the sector;
// the high bytes, and the words after the data, are written as zeros.
bool Disk::ReadPacked(unsigned n, unsigned char* buf, unsigned length) {
    assert(buf && length <= kPackedSectorSize);
    // The sector is read into the shared buffer first, so buf stays as it was when the read fails.
    if (!fRawDisk->ReadSector(n, fSectorBuffer)) {
        return false;
    }
    Unpack(fSectorBuffer, buf, length);
    return true;
}

bool Disk::WritePacked(unsigned n, const unsigned char* buf, unsigned length) {
    assert(buf && length <= kPackedSectorSize);
    // The shared buffer still holds the bytes of the last sector that went through it; without
    // clearing they would end up in the high bytes and behind short data.
    std::memset(fSectorBuffer, 0, kPhysicalSectorSize);
    for (unsigned i = 0; i < length; i++) {
        fSectorBuffer[2 * i] = buf[i];
    }
    return fRawDisk->WriteSector(n, fSectorBuffer);
}

// ---------------------------------------------------------------------------------------
// Atari-sector transfers

bool Disk::ReadPartitionSector(unsigned partition, unsigned sector, Density density,
                               unsigned char* buf) {
    assert(buf);
    unsigned n;
    if (!MapPartitionSector(partition, sector, n)) {
        return false;
    }
    // The density is the caller's choice, while packing is a property of the partition in the
    // table. buf must have room for the sector size that density gives.
    const bool packed = fPartitionInfo->IsPartitionPackedQD(partition);
    return ReadPlaced(*this, n, PlacementOf(density, sector, packed), buf);
}

bool Disk::WritePartitionSector(unsigned partition, unsigned sector, Density density,
                                const unsigned char* buf) {
    assert(buf);
    unsigned n;
    if (!MapPartitionSector(partition, sector, n)) {
        return false;
    }
    const bool packed = fPartitionInfo->IsPartitionPackedQD(partition);
    return WritePlaced(*this, n, PlacementOf(density, sector, packed), buf);
}

bool Disk::ReadImageSector(unsigned image, unsigned sector, Density density, unsigned char* buf) {
    assert(buf);
    unsigned n;
    if (!MapImageSector(image, sector, n)) {
        return false;
    }
    // Image slots have no packed-QD form, so a 512-byte sector always fills one whole physical
    // sector here. MapRun follows the same rule.
    return ReadPlaced(*this, n, PlacementOf(density, sector, false), buf);
}

bool Disk::WriteImageSector(unsigned image, unsigned sector, Density density,
                            const unsigned char* buf) {
    assert(buf);
    unsigned n;
    if (!MapImageSector(image, sector, n)) {
        return false;
    }
    return WritePlaced(*this, n, PlacementOf(density, sector, false), buf);
}

// ---------------------------------------------------------------------------------------
// Runs of Atari sectors

unsigned Disk::DeviceSectors() {
    // RunLength needs the size for each run, so the device is asked once and the answer kept. With
    // a size of 0 no run is ever found.
    if (!fDeviceSizeKnown) {
        fDeviceSectors = fRawDisk->GetNumberOfSectors();
        fDeviceSizeKnown = true;
    }
    return fDeviceSectors;
}

// Fills in where a run starts, how many physical sectors each Atari sector takes, and whether the
// bytes need unpacking. Only the first sector is looked at. Sectors of 128 and 256 bytes get the
// same description, so one run may hold both; their lengths are worked out again when the data is
// moved.
bool Disk::MapRun(bool partition, unsigned number, unsigned first, Density density, Run& run) {
    const bool mapped = partition ? MapPartitionSector(number, first, run.fFirst)
                                  : MapImageSector(number, first, run.fFirst);
    if (!mapped) {
        return false;
    }
    const bool packedQD = partition && fPartitionInfo->IsPartitionPackedQD(number);
    switch (PlacementOf(density, first, packedQD)) {
    case Placement::ePacked128:
    case Placement::ePacked256:
        run.fStep = 1;
        run.fWhole = false;
        return true;
    case Placement::eWhole:
        run.fStep = 1;
        run.fWhole = true;
        return true;
    case Placement::ePackedPair:
        run.fStep = 2;
        run.fWhole = false;
        return true;
    case Placement::eNone:
        break;
    }
    return false;
}

// Counts how many of the wanted sectors, from first on, lie one after the other on the device and
// may be moved in one go. The result can be smaller than count, and is 0 when the first sector
// already fails a test.
unsigned Disk::RunLength(bool partition, unsigned number, unsigned first, unsigned count,
                         Density density) {
    Run run;
    if (!MapRun(partition, number, first, density, run)) {
        return 0;
    }
    const uint64_t deviceSectors = DeviceSectors();
    // eMaxRunSectors limits physical sectors, so a run of packed pairs reaches it with half as
    // many Atari sectors.
    unsigned length = 0;
    // Each sector is mapped on its own: the run ends where the mapping stops being linear.
    while (length < count && (length + 1) * run.fStep <= RawDisk::eMaxRunSectors) {
        const unsigned sector = first + length;
        // Kept in 64 bits, so that a run near the top of the 32-bit range does not wrap around and
        // match a low sector.
        const uint64_t expected = run.fFirst + uint64_t(length) * run.fStep;
        unsigned physical;
        const bool mapped = partition ? MapPartitionSector(number, sector, physical)
                                      : MapImageSector(number, sector, physical);
        // The last test takes the whole Atari sector into account: a pair at 1442 on a device of
        // 1443 sectors gives 1444 > 1443 and is left out.
        if (!mapped || physical != expected || HoldsPartitionTable(physical) ||
            expected + run.fStep > deviceSectors) {
            break;
        }
        length++;
    }
    return length;
}

bool Disk::StartRun(bool partition, unsigned number, unsigned first, unsigned count,
                    Density density, Run& run) {
    // The caller must have taken count from RunLength for the same target, start and density. The
    // assert checks this in debug builds; otherwise only the first sector is mapped again.
    assert(count <= RunLength(partition, number, first, count, density));
    (void)count;
    return MapRun(partition, number, first, density, run);
}

bool Disk::ReadRun(bool partition, unsigned number, unsigned first, unsigned count, Density density,
                   unsigned char* buf) {
    assert(buf && count > 0);
    Run run;
    if (!StartRun(partition, number, first, count, density, run)) {
        return false;
    }
    if (run.fWhole) {
        // Whole sectors go straight into the caller's buffer.
        return fRawDisk->ReadSectors(run.fFirst, count, buf);
    }
    // In parts, each read into the buffer and unpacked into the caller's.
    const unsigned partSectors = PackedPartSectors(run);
    // The buffer only grows here and is not cleared, since a successful read fills all that is
    // unpacked from it.
    if (fRunBuffer.size() <
        size_t(std::min(count, partSectors)) * run.fStep * kPhysicalSectorSize) {
        fRunBuffer.resize(size_t(std::min(count, partSectors)) * run.fStep * kPhysicalSectorSize);
    }
    for (unsigned done = 0; done < count;) {
        const unsigned part = std::min(count - done, partSectors);
        // Atari sectors are turned into physical ones by the step: with pairs, a part that starts
        // after 10 sectors begins 20 physical sectors into the run.
        if (!fRawDisk->ReadSectors(run.fFirst + done * run.fStep, part * run.fStep,
                                   fRunBuffer.data())) {
            return false;
        }
        // Plain pointers: a byte stored through a vector's operator[] could be its own data
        // pointer, as far as the compiler knows, which keeps the loop from being vectorised.
        const unsigned char* sectors = fRunBuffer.data();
        // The caller's buffer holds the sectors back to back without padding, so a part starts at
        // the sum of the sizes before it.
        unsigned char* out = buf + DataBytes(density, first, done);
        ForEachPackedPiece(density, first + done, part,
                           [=](size_t data, size_t physical, unsigned bytes) {
                               unsigned char* to = out + data;
                               const unsigned char* from = sectors + physical;
                               for (unsigned i = 0; i < bytes; i++) {
                                   to[i] = from[2 * i];
                               }
                           });
        done += part;
    }
    return true;
}

// Does not test for the table's own sectors: RunLength ends a run before them, and count must not
// exceed its answer.
bool Disk::WriteRun(bool partition, unsigned number, unsigned first, unsigned count,
                    Density density, const unsigned char* buf) {
    assert(buf && count > 0);
    Run run;
    if (!StartRun(partition, number, first, count, density, run)) {
        return false;
    }
    if (run.fWhole) {
        // Whole sectors have a step of 1, so count is also the number of physical sectors.
        return fRawDisk->WriteSectors(run.fFirst, count, buf);
    }
    // In parts, each packed into the buffer and written.
    const unsigned partSectors = PackedPartSectors(run);
    for (unsigned done = 0; done < count;) {
        const unsigned part = std::min(count - done, partSectors);
        // Every part starts from zeros, as in WritePacked. A plain resize would keep bytes of the
        // part before in the high bytes and behind 128-byte sectors.
        fRunBuffer.assign(size_t(part) * run.fStep * kPhysicalSectorSize, 0);
        unsigned char* sectors = fRunBuffer.data();
        const unsigned char* in = buf + DataBytes(density, first, done);
        ForEachPackedPiece(density, first + done, part,
                           [=](size_t data, size_t physical, unsigned bytes) {
                               const unsigned char* from = in + data;
                               unsigned char* to = sectors + physical;
                               for (unsigned i = 0; i < bytes; i++) {
                                   to[2 * i] = from[i];
                               }
                           });
        // A failure ends the run at once; the parts before it have already been written.
        if (!fRawDisk->WriteSectors(run.fFirst + done * run.fStep, part * run.fStep, sectors)) {
            return false;
        }
        done += part;
    }
    return true;
}

// Gives the largest count that ReadPartitionSectors and WritePartitionSectors accept for the same
// start and density. ImageRunLength does this for the image methods.
unsigned Disk::PartitionRunLength(unsigned partition, unsigned first, unsigned count,
                                  Density density) {
    return RunLength(true, partition, first, count, density);
}

unsigned Disk::ImageRunLength(unsigned image, unsigned first, unsigned count, Density density) {
    return RunLength(false, image, first, count, density);
}

bool Disk::ReadPartitionSectors(unsigned partition, unsigned first, unsigned count, Density density,
                                unsigned char* buf) {
    return ReadRun(true, partition, first, count, density, buf);
}

bool Disk::WritePartitionSectors(unsigned partition, unsigned first, unsigned count,
                                 Density density, const unsigned char* buf) {
    return WriteRun(true, partition, first, count, density, buf);
}

bool Disk::ReadImageSectors(unsigned image, unsigned first, unsigned count, Density density,
                            unsigned char* buf) {
    return ReadRun(false, image, first, count, density, buf);
}

bool Disk::WriteImageSectors(unsigned image, unsigned first, unsigned count, Density density,
                             const unsigned char* buf) {
    return WriteRun(false, image, first, count, density, buf);
}

// ---------------------------------------------------------------------------------------
// Image info

bool Disk::GetImageInfo(unsigned image, ImageInfo& info) {
    // info is filled only when the slot could be mapped and its sector read.
    unsigned n;
    unsigned char data[kPackedSectorSize];
    if (!MapImageInfoSector(image, n) || !ReadPackedSector256(n, data)) {
        return false;
    }

    DecodeImageInfo(data, info);
    return true;
}

bool Disk::GetImageInfoQuietly(unsigned image, ImageInfo& info) {
    unsigned n;
    // ReadSectors is used for a single sector because the Windows device prints no message when it
    // fails, while ReadSector does. The sector is therefore unpacked here and not by
    // ReadPackedSector256.
    if (!MapImageInfoSector(image, n) || !fRawDisk->ReadSectors(n, 1, fSectorBuffer)) {
        return false;
    }
    unsigned char data[kPackedSectorSize];
    for (unsigned i = 0; i < kPackedSectorSize; i++) {
        data[i] = fSectorBuffer[2 * i];
    }
    DecodeImageInfo(data, info);
    return true;
}

bool Disk::SetImageInfo(unsigned image, const ImageInfo& info) {
    unsigned n;
    // The packed write below does not protect the table, so this test has to come first.
    if (!MapImageInfoSector(image, n) || HoldsPartitionTable(n)) {
        return false;
    }

    unsigned char data[kPackedSectorSize];
    // When the info cannot be encoded, nothing is written and the slot keeps its old info.
    return EncodeImageInfo(info, data) && WritePackedSector256(n, data);
}

bool Disk::ClearImageInfo(unsigned image) {
    unsigned n;
    if (!MapImageInfoSector(image, n) || HoldsPartitionTable(n)) {
        return false;
    }
    // The whole physical sector is zeroed, high bytes included, so nothing of the old info
    // remains.
    std::memset(fSectorBuffer, 0, kPhysicalSectorSize);
    return WritePhysicalSector(n, fSectorBuffer);
}
