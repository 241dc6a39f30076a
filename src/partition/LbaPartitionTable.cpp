/*
 * Converts the LBA partition table between its stored bytes and an array of entries, and maps
 * partition and image sectors to physical sectors. ParseTableSector has to come first: it
 * recognises the header form, allocates the entries by the header's count of further table sectors
 * and reads partitions 1 to 15. The caller then passes table sectors 1 to
 * GetNumberOfEntrySectors() to ParseEntrySector. Partition numbers start at 1 and entry p is
 * fEntries[p - 1]. Writing follows the same split, with BuildTableSector for sector 0 and
 * BuildEntrySector for the others.
 */
#include "partition/LbaPartitionTable.h"

#include "common/AtariLimits.h"
#include "common/LittleEndian.h"
#include "common/MiscUtils.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Header, data-byte offsets in physical sector 0; both forms share the total and the
// number of further table sectors.
constexpr unsigned kHeaderSize = 16;
constexpr unsigned kTotalSectorsOffset = 0; // 4 bytes
constexpr unsigned kFormOffset = 4;
constexpr unsigned kEntrySectorsOffset = 8;

// Current form: the marker "LBA" with bit 7 set, then the version.
constexpr unsigned char kMarker[3] = {0xCC, 0xC2, 0xC1};
constexpr unsigned kVersionOffset = 7;
constexpr unsigned kPartitionsOffset = 9;
constexpr unsigned kBootOffset = 10;
constexpr unsigned kOptionByteOffset = 11;

// Version-0.9 form: 0x10 at the marker position and no version byte.
constexpr unsigned char kOldFormByte = 0x10;
constexpr unsigned kOldPartitionsOffset = 5;
constexpr unsigned kOldBootOffset = 6;
constexpr unsigned kOldOptionByteOffset = 7;
// Given to a table of the old form, which stores no version. The listing splits it by 16, so 0x09
// prints as V0.9.
constexpr unsigned char kOldFormVersion = 0x09;

// Entries: partitions 1 to 15 in sector 0 from byte 16, partitions 16k to 16k+15 in table
// sector k from byte 0.
constexpr unsigned kMaxEntrySectors = 15;
// One fewer than in the other table sectors, because the header takes the place of one entry: 16 +
// 15 * 16 = 256 bytes.
constexpr unsigned kEntriesInFirstSector = 15;
constexpr unsigned kEntriesPerSector = 16;
constexpr unsigned kEntrySize = 16;
constexpr unsigned kEntryStartOffset = 0;   // 4 bytes
constexpr unsigned kEntryCountOffset = 4;   // 4 bytes, physical sectors
constexpr unsigned kEntryDensityOffset = 8; // density code
constexpr unsigned kEntryFlagsOffset = 9;
constexpr unsigned kEntryDriveOffset = 10;

constexpr unsigned char kFlagActive = 0x01;
constexpr unsigned char kFlagW = 0x02;

constexpr const DensityCodes& kCodes = LbaPartitionTable::kDensityCodes;

// The image slots the model defines inside partition 15.
constexpr unsigned kImagePartition = 15;
constexpr unsigned kImageSectors = kEnhancedDiskSectors;
constexpr unsigned kImageSlotSize = kImageSectors + 1; // the image-info sector comes first

// The density of the code and the sectors of the entry: a packed QD sector takes two
// physical sectors.
void SetDensity(LBAPartitionEntry& entry, unsigned char code) {
    entry.fDensityCode = code;
    entry.fDensity = DecodeDensity(kCodes, code, entry.fPackedQD);
    entry.fNumberOfSectors =
        entry.fPackedQD ? entry.fNumberOfPhysicalSectors / 2 : entry.fNumberOfPhysicalSectors;
}

bool IsOldForm(const unsigned char* data) {
    return data[kFormOffset] == kOldFormByte;
}

bool IsCurrentForm(const unsigned char* data) {
    return std::memcmp(data + kFormOffset, kMarker, sizeof(kMarker)) == 0;
}

} // namespace

// The two tests cannot both hold: they look at the same byte, which is 0x10 in the old form and
// 0xCC in the current one.
bool LbaPartitionTable::IsLayoutOf(const unsigned char data[kPackedSectorSize]) {
    return IsOldForm(data) || IsCurrentForm(data);
}

// With fMaxPartitions at 0 every partition number is invalid, so the queries that check it find
// nothing until entries are allocated.
LbaPartitionTable::LbaPartitionTable()
    : fEntries(nullptr), fTotalSectors(0), fImageSpaceFlag(false), fNumberOfImages(0),
      fMaxPartitions(0), fNumberOfPartitions(0), fBootPartition(0), fNumberOfEntrySectors(0),
      fVersion(0) {}

LbaPartitionTable::~LbaPartitionTable() {
    delete[] fEntries;
}

// Discards the old entries first, even when n is then refused, so a failure leaves an empty table
// with no valid partition number. n = 2 gives 15 + 16 * 2 = 47 entries; the largest n, 15, gives
// 255.
bool LbaPartitionTable::AllocateEntries(unsigned n) {
    delete[] fEntries;
    fEntries = nullptr;
    if (n > kMaxEntrySectors) {
        fMaxPartitions = 0;
        fNumberOfEntrySectors = 0;
        return false;
    }
    fNumberOfEntrySectors = n;
    fMaxPartitions = kEntriesInFirstSector + kEntriesPerSector * n;
    // Entries of a table sector that is never read stay empty.
    fEntries = new LBAPartitionEntry[fMaxPartitions]();
    for (unsigned i = 0; i < fMaxPartitions; i++) {
        // Zeroed memory alone would give the density whose enum value is 0, so the invalid one is
        // set explicitly.
        fEntries[i].fDensity = eInvalidDensity;
    }
    return true;
}

// Fills the header fields and partitions 1 to 15; the entries of further table sectors stay empty
// until ParseEntrySector is called for them. An unknown header form or more than 15 further
// sectors returns false and leaves no entries, so an earlier table is lost as well.
bool LbaPartitionTable::ParseTableSector(const unsigned char data[kPackedSectorSize]) {
    assert(data);
    if (IsOldForm(data)) {
        // Has to precede ParseEntrySector below, which refuses to work without entries. The count
        // is at the same offset in both forms.
        if (!AllocateEntries(data[kEntrySectorsOffset])) {
            return false;
        }
        fTotalSectors = GetLE32(data + kTotalSectorsOffset);
        fOptionByte = data[kOldOptionByteOffset];
        fNumberOfPartitions = data[kOldPartitionsOffset];
        fBootPartition = data[kOldBootOffset];
        fVersion = kOldFormVersion;
    } else if (IsCurrentForm(data)) {
        if (!AllocateEntries(data[kEntrySectorsOffset])) {
            return false;
        }
        fTotalSectors = GetLE32(data + kTotalSectorsOffset);
        fOptionByte = data[kOptionByteOffset];
        fNumberOfPartitions = data[kPartitionsOffset];
        fBootPartition = data[kBootOffset];
        fVersion = data[kVersionOffset];
    } else {
        delete[] fEntries;
        fEntries = nullptr;
        fMaxPartitions = 0;
        fNumberOfEntrySectors = 0;
        return false;
    }
    fImageSpaceFlag = false;
    fNumberOfImages = 0;
    return ParseEntrySector(0, data);
}

bool LbaPartitionTable::ParseEntrySector(unsigned k, const unsigned char data[kPackedSectorSize]) {
    assert(data);
    // k equal to fNumberOfEntrySectors is still valid, as sector 0 is not part of that count.
    if (k > fNumberOfEntrySectors || !fEntries) {
        return false;
    }
    // The number of the first partition in this table sector. For k = 2 it is 32, so the loop
    // fills partitions 32 to 47, at indexes 31 to 46.
    const unsigned first = k == 0 ? 1 : kEntriesPerSector * k;
    const unsigned count = k == 0 ? kEntriesInFirstSector : kEntriesPerSector;
    const unsigned char* e = k == 0 ? data + kHeaderSize : data;
    for (unsigned i = 0; i < count; i++, e += kEntrySize) {
        LBAPartitionEntry& entry = fEntries[first + i - 1];
        entry.fActive = (e[kEntryFlagsOffset] & kFlagActive) != 0;
        entry.fFlagW = (e[kEntryFlagsOffset] & kFlagW) != 0;
        entry.fDrive = e[kEntryDriveOffset];
        entry.fStartSector = GetLE32(e + kEntryStartOffset);
        entry.fNumberOfPhysicalSectors = GetLE32(e + kEntryCountOffset);
        // Comes after the physical sector count, which SetDensity halves for packed QD.
        SetDensity(entry, e[kEntryDensityOffset]);
    }
    return true;
}

// Writes the current form whichever form was read: a 0.9 table gets the marker and its version
// 0x09 goes into byte 7. Header bytes without a field here become 0. Without entries the result is
// false, but the header part of data has been overwritten by then.
bool LbaPartitionTable::BuildTableSector(unsigned char data[kPackedSectorSize]) {
    assert(data);
    std::memset(data, 0, kHeaderSize);
    PutLE32(data + kTotalSectorsOffset, fTotalSectors);
    std::memcpy(data + kFormOffset, kMarker, sizeof(kMarker));
    data[kVersionOffset] = fVersion;
    data[kEntrySectorsOffset] = static_cast<unsigned char>(fNumberOfEntrySectors);
    data[kPartitionsOffset] = static_cast<unsigned char>(fNumberOfPartitions);
    data[kBootOffset] = static_cast<unsigned char>(fBootPartition);
    data[kOptionByteOffset] = fOptionByte;
    return BuildEntrySector(0, data);
}

bool LbaPartitionTable::BuildEntrySector(unsigned k, unsigned char data[kPackedSectorSize]) {
    assert(data);
    if (k > fNumberOfEntrySectors || !fEntries) {
        return false;
    }
    const unsigned first = k == 0 ? 1 : kEntriesPerSector * k;
    const unsigned count = k == 0 ? kEntriesInFirstSector : kEntriesPerSector;
    unsigned char* e = k == 0 ? data + kHeaderSize : data;
    // Clears the whole entry area first, so entry bytes 11 to 15, which have no field, are written
    // as 0. Flag bits other than the two known ones are not kept either.
    std::memset(e, 0, kEntrySize * count);
    for (unsigned i = 0; i < count; i++, e += kEntrySize) {
        const LBAPartitionEntry& entry = fEntries[first + i - 1];
        PutLE32(e + kEntryStartOffset, entry.fStartSector);
        PutLE32(e + kEntryCountOffset, entry.fNumberOfPhysicalSectors);
        // An undefined code goes back as it was read: 0x07 decodes to eInvalidDensity and is
        // written as 0x07 again. A defined one is encoded from the density, so 0x83 becomes packed
        // QD and then 0x83.
        e[kEntryDensityOffset] = entry.fDensity == eInvalidDensity
                                     ? entry.fDensityCode
                                     : EncodeDensity(kCodes, entry.fDensity, entry.fPackedQD);
        e[kEntryFlagsOffset] = static_cast<unsigned char>((entry.fActive ? kFlagActive : 0) |
                                                          (entry.fFlagW ? kFlagW : 0));
        e[kEntryDriveOffset] = static_cast<unsigned char>(entry.fDrive);
    }
    return true;
}

// Replaces every field of one entry in memory; nothing reaches a table sector until it is built.
// The entries have to exist, through AllocateEntries or a parse, or p is refused. The header's
// partition count is not adjusted; SetNumberOfPartitions does that. code is the stored density
// code, of which the low 8 bits are used.
bool LbaPartitionTable::SetPartition(unsigned p, bool active, bool flagW, unsigned drive,
                                     unsigned start, unsigned physicalSectors, unsigned code) {
    if (!IsValidPartitionNumber(p)) {
        return false;
    }
    LBAPartitionEntry& entry = fEntries[p - 1];
    entry.fActive = active;
    entry.fFlagW = flagW;
    entry.fDrive = drive;
    entry.fStartSector = start;
    entry.fNumberOfPhysicalSectors = physicalSectors;
    SetDensity(entry, static_cast<unsigned char>(code));
    return true;
}

// Lists every entry, active or not. fChs keeps its default of false, which makes
// PrintPartitionListing choose the LBA layout.
PartitionListing LbaPartitionTable::Describe() {
    PartitionListing t;
    t.fVersion = fVersion;
    t.fTotalSectors = fTotalSectors;
    t.fPartitions = fNumberOfPartitions;
    t.fMaxPartitions = fMaxPartitions;
    t.fBootPartition = fBootPartition;
    t.fOptionByte = fOptionByte;
    for (unsigned p = 1; p <= fMaxPartitions; p++) {
        const LBAPartitionEntry& entry = fEntries[p - 1];
        PartitionListingEntry e;
        e.fNumber = p;
        e.fActive = entry.fActive;
        e.fWritable = entry.fFlagW;
        e.fDrive = entry.fDrive;
        e.fHasDrive = IsAtariDrive(entry.fDrive);
        e.fStart = entry.fStartSector;
        // The full stored size, one more than GetNumberOfPartitionSectors reports for an active
        // partition that is not empty.
        e.fSectors = entry.fNumberOfSectors;
        e.fDensity = entry.fDensity;
        e.fPackedQD = entry.fPackedQD;
        t.fEntries.push_back(e);
    }
    return t;
}

unsigned LbaPartitionTable::GetMaxPartitions() {
    return fMaxPartitions;
}

bool LbaPartitionTable::IsValidPartitionNumber(unsigned partition) {
    return partition != 0 && partition <= fMaxPartitions;
}

// Checks the number before indexing, so the queries built on it return 0, false or eInvalidDensity
// for a bad number and for an inactive partition alike.
bool LbaPartitionTable::IsPartitionActive(unsigned partition) {
    return IsValidPartitionNumber(partition) && fEntries[partition - 1].fActive;
}

unsigned LbaPartitionTable::GetNumberOfPartitionSectors(unsigned partition) {
    if (!IsPartitionActive(partition)) {
        return 0;
    }
    // Sector numbers start at 1 and sector 1 lies after the partition's first place, which is not
    // counted: a stored size of 721 gives 720 usable sectors. The test for 0 keeps an empty entry
    // from wrapping around.
    const unsigned stored = fEntries[partition - 1].fNumberOfSectors;
    return stored == 0 ? 0 : stored - 1;
}

Density LbaPartitionTable::GetPartitionDensity(unsigned partition) {
    return IsPartitionActive(partition) ? fEntries[partition - 1].fDensity : eInvalidDensity;
}

bool LbaPartitionTable::IsPartitionPackedQD(unsigned partition) {
    return IsPartitionActive(partition) && fEntries[partition - 1].fPackedQD;
}

// The partition number has to be valid already; it is only asserted. Whether the partition is
// active is not looked at.
bool LbaPartitionTable::IsValidPartitionSectorNumber(unsigned partition, unsigned sector) {
    assert(IsValidPartitionNumber(partition));
    const LBAPartitionEntry& entry = fEntries[partition - 1];
    if (sector == 0 || sector >= entry.fNumberOfSectors) {
        return false;
    }
    // A sector whose physical sectors lie beyond the 32-bit sector numbers would wrap
    // around to the start of the disk.
    const uint64_t last = uint64_t(entry.fStartSector) +
                          (entry.fPackedQD ? 2 * uint64_t(sector) + 1 : uint64_t(sector));
    // With start 0xFFFFFFF0, plain sector 15 ends at 0xFFFFFFFF and is valid, while 16 is refused.
    // For packed QD, sector 7 still fits (2 * 7 + 1 = 15) and 8 does not.
    return last <= UINT32_MAX;
}

// Checks nothing, so call IsValidPartitionSectorNumber first. With start 100, sector 3 is physical
// sector 103, or for packed QD 106, the first of the pair 106 and 107.
unsigned LbaPartitionTable::GetPartitionPhysicalSector(unsigned partition, unsigned sector) {
    const LBAPartitionEntry& entry = fEntries[partition - 1];
    return entry.fPackedQD ? entry.fStartSector + 2 * sector : entry.fStartSector + sector;
}

// IsPartitionActive also makes sure that entry 15 exists before its start sector is read.
bool LbaPartitionTable::ImageSpaceEnabled() {
    return fImageSpaceFlag && IsPartitionActive(kImagePartition) &&
           fEntries[kImagePartition - 1].fStartSector != 0 && fNumberOfImages != 0;
}

unsigned LbaPartitionTable::GetNumberOfImages() {
    return ImageSpaceEnabled() ? fNumberOfImages : 0;
}

unsigned LbaPartitionTable::GetNumberOfImageSectors() {
    return ImageSpaceEnabled() ? kImageSectors : 0;
}

// Checks only the range within one image, not whether the image space is enabled.
bool LbaPartitionTable::IsValidImageSectorNumber(unsigned sector) {
    return sector >= 1 && sector <= kImageSectors;
}

// Sector numbers start at 1, so adding one to the slot's info sector lands just behind it.
unsigned LbaPartitionTable::GetImagePhysicalSector(unsigned image, unsigned sector) {
    return GetImageInfoSector(image) + sector;
}

unsigned LbaPartitionTable::GetImageInfoSector(unsigned image) {
    // Only reached with the image space enabled, which needs partition 15.
    assert(fMaxPartitions >= kImagePartition);
    // Images count from 1: image 1 has its info sector at the partition's start, image 2 one slot
    // of kImageSlotSize sectors further on.
    return fEntries[kImagePartition - 1].fStartSector + (image - 1) * kImageSlotSize;
}
