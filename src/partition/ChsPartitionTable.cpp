/*
 * Translates between one 256-byte table sector, which describes a disk by cylinders, heads and
 * sectors, and the fields held in memory, then answers sector arithmetic from those fields.
 * ParseTableSector has to fill the geometry before the other methods give useful answers, and
 * BuildTableSector turns the same fields back into a sector. Partitions, image slots and the
 * sectors inside them are numbered from 1, while the physical sector numbers returned count from
 * 0. The methods that compute a physical sector check nothing, so callers validate the numbers
 * first.
 */
#include "partition/ChsPartitionTable.h"

#include "common/LittleEndian.h"
#include "common/MiscUtils.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

// Header, data-byte offsets in physical sector 0.
constexpr unsigned kCylindersMinusOneOffset = 0; // 2 bytes
constexpr unsigned kHeadsMinusOneOffset = 2;
constexpr unsigned kSectorsPerTrackOffset = 3;
constexpr unsigned kNumberOfPartitionsOffset = 4;
constexpr unsigned kDriveBitsOffset = 5;
constexpr unsigned kImageSpaceStartOffset = 6; // first image cylinder / 256
constexpr unsigned kCylindersPerImageOffset = 7;
constexpr unsigned kOptionByteOffset = 14; // byte 6 of entry 1, unused by the entry

constexpr unsigned kImageSpaceStartUnit = 256;

// Partition entries: entry p (1..15) at 8p.
constexpr unsigned kEntrySize = 8;
constexpr unsigned kEntryDriveOffset = 0;
constexpr unsigned kEntryStartCylinderOffset = 1; // 2 bytes
constexpr unsigned kEntryEndCylinderOffset = 3;   // 2 bytes, first cylinder after the partition
constexpr unsigned kEntryDensityOffset = 5;

// Partition names: the name of partition p at 128 + 8(p - 1).
constexpr unsigned kNamesOffset = 128;
constexpr unsigned kNameSize = 8;

// Density codes: SD, DD, QD, packed QD; SD for a density without a code.
constexpr DensityCodes kCodes = {0x00, 0x01, 0x82, 0x02, 0x00};

// Partitions count from 1 because the eight header bytes take the place of an entry 0. Entry 15
// starts at byte 120 and ends at 127, directly before the names.
unsigned char* EntryAt(unsigned char* data, unsigned partition) {
    return data + kEntrySize * partition;
}

const unsigned char* EntryAt(const unsigned char* data, unsigned partition) {
    return data + kEntrySize * partition;
}

unsigned NameOffset(unsigned partition) {
    return kNamesOffset + kNameSize * (partition - 1);
}

// Expects bit 7 to be cleared already when the character itself matters: any byte from 0x80 up is
// refused, as are control codes, 0x7B and 0x7D to 0x7F.
bool IsNameCharacter(unsigned char c) {
    return (c >= 0x20 && c <= 0x7A) || c == 0x7C;
}

} // namespace

// The partition count is the sole byte examined; a count of 0 passes.
bool ChsPartitionTable::IsLayoutOf(const unsigned char data[kPackedSectorSize]) {
    return data[kNumberOfPartitionsOffset] <= eMaxPartitions;
}

ChsPartitionTable::ChsPartitionTable()
    : fCylinders(0), fHeads(0), fSectorsPerTrack(0), fSectorsPerCylinder(0), fNumberOfPartitions(0),
      fPartitions(), fImageSpaceStart(0), fCylindersPerImage(0) {}

// Decoding cannot fail, so the result is always true. The geometry is read first because the entry
// loop multiplies by fSectorsPerCylinder.
bool ChsPartitionTable::ParseTableSector(const unsigned char data[kPackedSectorSize]) {
    assert(data);
    fCylinders = GetLE16(data + kCylindersMinusOneOffset) + 1;
    fHeads = data[kHeadsMinusOneOffset] + 1u;
    fSectorsPerTrack = data[kSectorsPerTrackOffset];
    fSectorsPerCylinder = fHeads * fSectorsPerTrack;
    fNumberOfPartitions = data[kNumberOfPartitionsOffset];

    fDriveBits = data[kDriveBitsOffset];
    fOptionByte = data[kOptionByteOffset];
    fImageSpaceStart = data[kImageSpaceStartOffset] * kImageSpaceStartUnit;
    fCylindersPerImage = data[kCylindersPerImageOffset];

    // Every entry is decoded, even past fNumberOfPartitions, so BuildTableSector can write them
    // all back.
    for (unsigned p = 1; p <= eMaxPartitions; p++) {
        CHSPartitionEntry& entry = fPartitions[p - 1];
        const unsigned char* e = EntryAt(data, p);
        entry.fDrive = e[kEntryDriveOffset];
        entry.fStartCylinder = GetLE16(e + kEntryStartCylinderOffset);
        entry.fEndCylinder = GetLE16(e + kEntryEndCylinderOffset);

        // An end below the start leaves the entry without sectors.
        const unsigned cylinders = entry.fEndCylinder > entry.fStartCylinder
                                       ? entry.fEndCylinder - entry.fStartCylinder
                                       : 0;
        // With 4 heads and 17 sectors per track, a cylinder has 68 sectors; cylinders 10 to 20
        // (end excluded) give 680 physical sectors, or 340 sectors if packed QD.
        entry.fNumberOfPhysicalSectors = cylinders * fSectorsPerCylinder;
        entry.fDensityCode = e[kEntryDensityOffset];
        entry.fDensity = DecodeDensity(kCodes, entry.fDensityCode, entry.fPackedQD);
        // A packed QD sector takes two physical sectors.
        entry.fNumberOfSectors =
            entry.fPackedQD ? entry.fNumberOfPhysicalSectors / 2 : entry.fNumberOfPhysicalSectors;
        // The cap limits the sector numbers accepted later; fNumberOfPhysicalSectors keeps the
        // full extent.
        if (entry.fNumberOfSectors > kMaxAtariSectors) {
            entry.fNumberOfSectors = kMaxAtariSectors;
        }

        // Activity follows the drive bit alone, not the partition count in the header.
        entry.fActive = IsDriveBitSet(entry.fDrive);

        const unsigned char* name = data + NameOffset(p);
        // The untouched bytes are kept beside the cleaned name so that Describe can tell whether
        // cleaning changed anything.
        std::memcpy(entry.fRawName, name, kNameSize);
        unsigned length = 0;
        for (unsigned i = 0; i < kNameSize; i++) {
            // Bit 7 is stripped before the test, so 0xC1 becomes 'A'. Refused characters are
            // dropped and the rest close up, so the name may be shorter than its field.
            const unsigned char c = name[i] & 0x7F;
            if (IsNameCharacter(c)) {
                entry.fName[length++] = static_cast<char>(c);
            }
        }
        // Only trailing blanks go; a name of nothing but blanks becomes empty.
        while (length > 0 && entry.fName[length - 1] == ' ') {
            length--;
        }
        entry.fName[length] = 0;
    }
    return true;
}

// Cylinders and heads must be at least 1 here, since they are stored minus one: 65536 cylinders
// are written as 65535.
bool ChsPartitionTable::BuildTableSector(unsigned char data[kPackedSectorSize]) {
    assert(data);
    std::memset(data, 0, kPackedSectorSize);
    PutLE16(data + kCylindersMinusOneOffset, fCylinders - 1);
    data[kHeadsMinusOneOffset] = static_cast<unsigned char>(fHeads - 1);
    data[kSectorsPerTrackOffset] = static_cast<unsigned char>(fSectorsPerTrack);
    data[kNumberOfPartitionsOffset] = static_cast<unsigned char>(fNumberOfPartitions);
    data[kDriveBitsOffset] = fDriveBits;
    // One byte holds the start in units of 256 cylinders, so only multiples survive: 1280 is
    // stored as 5.
    data[kImageSpaceStartOffset] =
        static_cast<unsigned char>(fImageSpaceStart / kImageSpaceStartUnit);
    data[kCylindersPerImageOffset] = static_cast<unsigned char>(fCylindersPerImage);
    // Byte 14 is offset 6 of entry 1; the loop below writes offsets 0 to 5 of an entry and leaves
    // it intact.
    data[kOptionByteOffset] = fOptionByte;

    for (unsigned p = 1; p <= eMaxPartitions; p++) {
        const CHSPartitionEntry& entry = fPartitions[p - 1];
        unsigned char* e = EntryAt(data, p);
        e[kEntryDriveOffset] = static_cast<unsigned char>(entry.fDrive);
        PutLE16(e + kEntryStartCylinderOffset, entry.fStartCylinder);
        PutLE16(e + kEntryEndCylinderOffset, entry.fEndCylinder);
        // An undefined code stays as it was: 0x00 would make the partition an SD one.
        e[kEntryDensityOffset] = entry.fDensity == eInvalidDensity
                                     ? entry.fDensityCode
                                     : EncodeDensity(kCodes, entry.fDensity, entry.fPackedQD);

        unsigned char* name = data + NameOffset(p);
        // The cleaned name is written, not fRawName; a name shorter than eight characters is
        // padded with the zeros from the memset.
        for (unsigned i = 0; i < kNameSize && entry.fName[i]; i++) {
            name[i] = static_cast<unsigned char>(entry.fName[i]);
        }
    }
    return true;
}

PartitionListing ChsPartitionTable::Describe() {
    PartitionListing t;
    t.fChs = true;
    t.fCylinders = fCylinders;
    t.fHeads = fHeads;
    t.fSectorsPerTrack = fSectorsPerTrack;
    t.fImageSpace = ImageSpaceEnabled();
    t.fImageSpaceStart = fImageSpaceStart;
    t.fCylindersPerSlot = fCylindersPerImage;
    t.fSlots = GetNumberOfImages();
    t.fDriveBits = fDriveBits;
    t.fPartitions = fNumberOfPartitions;
    t.fMaxPartitions = eMaxPartitions;
    t.fOptionByte = fOptionByte;
    // Inactive entries are listed too, each marked by fActive.
    for (unsigned p = 1; p <= eMaxPartitions; p++) {
        const CHSPartitionEntry& entry = fPartitions[p - 1];
        PartitionListingEntry e;
        e.fNumber = p;
        e.fActive = entry.fActive;
        e.fDrive = entry.fDrive;
        e.fHasDrive = IsAtariDrive(entry.fDrive, kLastDriveBitDrive);
        e.fStart = entry.fStartCylinder;
        e.fEnd = entry.fEndCylinder;
        e.fSectors = entry.fNumberOfSectors;
        e.fDensity = entry.fDensity;
        e.fPackedQD = entry.fPackedQD;
        e.fName = entry.fName;
        // The bytes up to the padding (blanks or zeros); the name shows each of them as it
        // is unless bit 7 is set or the byte is dropped.
        unsigned length = kNameSize;
        // A blank with bit 7 set (0xA0) does not count as padding; it stays and marks the name as
        // altered.
        while (length > 0 &&
               (entry.fRawName[length - 1] == ' ' || entry.fRawName[length - 1] == 0)) {
            length--;
        }
        e.fRawName.assign(reinterpret_cast<const char*>(entry.fRawName), length);
        for (unsigned i = 0; i < length; i++) {
            const unsigned char c = entry.fRawName[i];
            e.fNameAltered = e.fNameAltered || (c & 0x80) != 0 || !IsNameCharacter(c);
        }
        t.fEntries.push_back(e);
    }
    return t;
}

unsigned ChsPartitionTable::GetMaxPartitions() {
    return eMaxPartitions;
}

bool ChsPartitionTable::IsValidPartitionNumber(unsigned partition) {
    return partition >= 1 && partition <= eMaxPartitions;
}

bool ChsPartitionTable::IsPartitionActive(unsigned partition) {
    // The range check must come first, as partition 0 would index before the array.
    return IsValidPartitionNumber(partition) && fPartitions[partition - 1].fActive;
}

unsigned ChsPartitionTable::GetNumberOfPartitionSectors(unsigned partition) {
    return IsPartitionActive(partition) ? fPartitions[partition - 1].fNumberOfSectors : 0;
}

Density ChsPartitionTable::GetPartitionDensity(unsigned partition) {
    return IsPartitionActive(partition) ? fPartitions[partition - 1].fDensity : eInvalidDensity;
}

bool ChsPartitionTable::IsPartitionPackedQD(unsigned partition) {
    return IsPartitionActive(partition) && fPartitions[partition - 1].fPackedQD;
}

// Unlike the getters above, this does not ask whether the partition is active; the partition
// number must already be valid.
bool ChsPartitionTable::IsValidPartitionSectorNumber(unsigned partition, unsigned sector) {
    assert(IsValidPartitionNumber(partition));
    return sector != 0 && sector <= fPartitions[partition - 1].fNumberOfSectors;
}

// With 68 sectors per cylinder and a start at cylinder 10, sector 3 maps to 682, or to 684 if
// packed QD, where it covers 684 and 685.
unsigned ChsPartitionTable::GetPartitionPhysicalSector(unsigned partition, unsigned sector) {
    const CHSPartitionEntry& entry = fPartitions[partition - 1];
    const unsigned first = entry.fStartCylinder * fSectorsPerCylinder;
    return entry.fPackedQD ? first + 2 * (sector - 1) : first + (sector - 1);
}

bool ChsPartitionTable::ImageSpaceEnabled() {
    // Without sectors per cylinder a slot would have no image-info sector.
    return fImageSpaceStart != 0 && fImageSpaceStart < fCylinders && fCylindersPerImage != 0 &&
           fSectorsPerCylinder != 0;
}

unsigned ChsPartitionTable::GetNumberOfImages() {
    // Checking ImageSpaceEnabled first keeps the divisor from being 0. Cylinders left over after
    // the last full slot are not counted: 744 cylinders at 100 per slot make 7 slots.
    return ImageSpaceEnabled() ? (fCylinders - fImageSpaceStart) / fCylindersPerImage : 0;
}

unsigned ChsPartitionTable::GetNumberOfImageSectors() {
    // One sector less than the slot's size, because its last sector holds the image info.
    return ImageSpaceEnabled() ? fCylindersPerImage * fSectorsPerCylinder - 1 : 0;
}

bool ChsPartitionTable::IsValidImageSectorNumber(unsigned sector) {
    return sector != 0 && sector < fCylindersPerImage * fSectorsPerCylinder;
}

unsigned ChsPartitionTable::GetImagePhysicalSector(unsigned image, unsigned sector) {
    // With a start at cylinder 256, 2 cylinders per slot and 68 sectors per cylinder, slot 2
    // begins at 258 * 68 = 17544.
    return (fImageSpaceStart + (image - 1) * fCylindersPerImage) * fSectorsPerCylinder + sector - 1;
}

unsigned ChsPartitionTable::GetImageInfoSector(unsigned image) {
    // The last sector of the slot: in the same example slot 2 gives 260 * 68 - 1 = 17679, right
    // after its 135 data sectors.
    return (fImageSpaceStart + image * fCylindersPerImage) * fSectorsPerCylinder - 1;
}
