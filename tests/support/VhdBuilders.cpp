/*
 * Builds fixed and dynamic VHD images in memory, and checks and unpacks such images. The builders
 * place fields by the VhdLayout constants, while CheckVhdStructure and VhdDiskBytes mostly use
 * literal offsets, so a wrong field constant does not cancel itself out. A dynamic image starts
 * with MakeDynamicVhd and grows by AppendVhdBlock, which keeps the footer last. The block table
 * lies outside the checksummed structures, so adding a block needs no new seal, but changing a
 * footer or header field calls for SealVhd.
 */
#include "support/VhdBuilders.h"

#include "common/BigEndian.h"
#include "device/VhdLayout.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace VhdLayout;

namespace {

constexpr uint64_t kHeaderAt = 512;
// The footer copy takes bytes 0 to 511 and the header the next 1024, so the table starts at 512 +
// 1024 = 1536.
constexpr uint64_t kTableAt = 1536;

// Finds cylinders, heads and sectors per track by trying 17, 31 and then 63 sectors until the
// cylinders fit. For 10 MiB the total is 20480 sectors: 20480 / 17 = 1204, the heads become 4, and
// 1204 / 4 gives 301 cylinders. The product is 20468, so the geometry can describe slightly less
// than the disk.
void PutGeometry(unsigned char* footer, uint64_t size) {
    // The cap keeps the cylinder count within its 16-bit field: at the limit it comes out as
    // exactly 65535.
    uint64_t total = std::min<uint64_t>(size / 512, 65535ull * 16 * 255);
    unsigned spt;
    unsigned heads;
    uint64_t cth;
    if (total >= 65535ull * 16 * 63) {
        spt = 255;
        heads = 16;
        cth = total / spt;
    } else {
        spt = 17;
        cth = total / spt;
        heads = static_cast<unsigned>(std::max<uint64_t>((cth + 1023) / 1024, 4));
        if (cth >= heads * 1024ull || heads > 16) {
            spt = 31;
            heads = 16;
            cth = total / spt;
        }
        // Tested again after the step to 31 sectors: a total of 507904 gives 16384 tracks there,
        // which is no longer below 16 * 1024, so 63 is used.
        if (cth >= heads * 1024ull) {
            spt = 63;
            heads = 16;
            cth = total / spt;
        }
    }
    PutBE16(footer + kCylindersOffset, static_cast<uint32_t>(cth / heads));
    footer[kHeadsOffset] = static_cast<unsigned char>(heads);
    footer[kSectorsPerTrackOffset] = static_cast<unsigned char>(spt);
}

// Call it after the other fields are in place; a field changed later leaves the stored checksum
// stale.
void Seal(unsigned char* data, unsigned size, unsigned checksumOffset) {
    PutBE32(data + checksumOffset, Checksum(data, size, checksumOffset));
}

uint64_t FooterAt(const Bytes& vhd) {
    return vhd.size() - kFooterSize;
}

// The entry is the sector number where the block's bitmap starts, or 0xFFFFFFFF when the block has
// no storage.
uint32_t Entry(const Bytes& vhd, uint64_t table, uint32_t block) {
    return GetBE32(&vhd[table + uint64_t(block) * kTableEntrySize]);
}

} // namespace

Bytes MakeVhdFooter(uint64_t size, uint32_t diskType, uint64_t dataOffset) {
    Bytes footer(kFooterSize, 0);
    unsigned char* f = footer.data();
    std::memcpy(f + kFooterCookieOffset, kFooterCookie, kCookieSize);
    PutBE32(f + kFeaturesOffset, kFeaturesReserved);
    PutBE32(f + kFormatVersionOffset, kVersion);
    PutBE64(f + kDataOffsetOffset, dataOffset);
    PutBE32(f + kTimeStampOffset, 0x32bcca46);
    std::memcpy(f + kCreatorApplicationOffset, "test", 4);
    PutBE32(f + kCreatorVersionOffset, 0x00010000);
    std::memcpy(f + kCreatorHostOffset, "Wi2k", 4);
    PutBE64(f + kOriginalSizeOffset, size);
    PutBE64(f + kCurrentSizeOffset, size);
    PutGeometry(f, size);
    PutBE32(f + kDiskTypeOffset, diskType);
    // A fixed id makes the same arguments give the same footer bytes.
    for (unsigned i = 0; i < 16; i++) {
        f[kUniqueIdOffset + i] = static_cast<unsigned char>(0xA0 + i);
    }
    Seal(f, kFooterSize, kFooterChecksumOffset);
    return footer;
}

Bytes MakeFixedVhd(const Bytes& disk) {
    Bytes vhd = disk;
    const Bytes footer = MakeVhdFooter(disk.size(), kDiskTypeFixed, kNoDataOffset);
    vhd.insert(vhd.end(), footer.begin(), footer.end());
    return vhd;
}

Bytes MakeDynamicVhd(uint64_t size, uint32_t blockSize) {
    // Rounds up so that a partial last block gets an entry: 5 MiB in 2 MiB blocks needs 3. Their
    // 12 table bytes are then padded to one whole sector.
    const uint32_t entries = static_cast<uint32_t>((size + blockSize - 1) / blockSize);
    const uint64_t tableBytes = (uint64_t(entries) * 4 + 511) / 512 * 512;
    Bytes vhd(kTableAt + tableBytes, 0);
    const Bytes footer = MakeVhdFooter(size, kDiskTypeDynamic, kHeaderAt);
    std::copy(footer.begin(), footer.end(), vhd.begin());
    unsigned char* h = &vhd[kHeaderAt];
    std::memcpy(h + kHeaderCookieOffset, kHeaderCookie, kCookieSize);
    PutBE64(h + kHeaderDataOffsetOffset, kNoDataOffset);
    PutBE64(h + kTableOffsetOffset, kTableAt);
    PutBE32(h + kHeaderVersionOffset, kVersion);
    PutBE32(h + kMaxTableEntriesOffset, entries);
    PutBE32(h + kBlockSizeOffset, blockSize);
    Seal(h, kHeaderSize, kHeaderChecksumOffset);
    // All bits set marks each block as absent. This comes before the footer is appended because
    // the fill runs to the end of the image.
    std::fill(vhd.begin() + kTableAt, vhd.end(), 0xFF);
    vhd.insert(vhd.end(), footer.begin(), footer.end());
    return vhd;
}

// Takes the footer off, puts the block where it stood and appends the footer again. The block
// number must lie inside the table, which is not checked here.
void AppendVhdBlock(Bytes& vhd, uint32_t block, unsigned char bitmapPattern) {
    const uint64_t table = GetBE64(&vhd[kHeaderAt + kTableOffsetOffset]);
    const uint32_t blockSize = GetBE32(&vhd[kHeaderAt + kBlockSizeOffset]);
    const uint32_t spb = blockSize / 512;
    // One bit per sector, padded to whole sectors: a 2 MiB block has 4096 sectors and so a bitmap
    // of exactly 512 bytes.
    const uint32_t bitmapBytes = (spb / 8 + 511) / 512 * 512;
    const Bytes footer(vhd.end() - kFooterSize, vhd.end());
    vhd.resize(FooterAt(vhd));
    // Relies on the footer being gone already, so that the size is where the bitmap will start.
    // With a one-sector table the first block gets 2048 / 512 = 4.
    PutBE32(&vhd[table + uint64_t(block) * 4], static_cast<uint32_t>(vhd.size() / 512));
    Bytes bitmap(bitmapBytes, bitmapPattern);
    vhd.insert(vhd.end(), bitmap.begin(), bitmap.end());
    for (uint32_t i = 0; i < spb; i++) {
        const bool written = bitmap[BitmapByte(i)] & BitmapMask(i);
        // The fill value is cut to one byte, so sector 255 of block 0 holds zeros although its bit
        // may be set.
        vhd.insert(vhd.end(), 512, written ? static_cast<unsigned char>(block + i + 1) : 0);
    }
    vhd.insert(vhd.end(), footer.begin(), footer.end());
}

void SealVhd(Bytes& vhd, bool sameCopy) {
    unsigned char* footer = &vhd[FooterAt(vhd)];
    Seal(footer, kFooterSize, kFooterChecksumOffset);
    // The size limit makes sure that the header, which ends at byte 1536, and the footer are
    // separate parts of the image.
    if (GetBE32(footer + kDiskTypeOffset) != kDiskTypeFixed && vhd.size() >= 2048) {
        if (sameCopy) {
            std::copy(footer, footer + kFooterSize, vhd.begin());
        }
        // When the copy is not overwritten it is sealed with its own contents, so a test can have
        // two differing footers that both carry a matching checksum.
        Seal(&vhd[0], kFooterSize, kFooterChecksumOffset);
        Seal(&vhd[kHeaderAt], kHeaderSize, kHeaderChecksumOffset);
    }
}

// Returns the first problem found. The order matters: the footer is verified before its header
// offset is followed, and the header before its table and block size are used.
std::string CheckVhdStructure(const Bytes& vhd) {
    if (vhd.size() < 512 || vhd.size() % 512 != 0) {
        return "file size " + std::to_string(vhd.size()) + " is not whole sectors";
    }
    const unsigned char* footer = &vhd[FooterAt(vhd)];
    if (std::memcmp(footer, "conectix", 8) != 0) {
        return "no footer at the end";
    }
    if (GetBE32(footer + 64) != Checksum(footer, 512, 64)) {
        return "footer checksum";
    }
    const uint32_t type = GetBE32(footer + 60);
    const uint64_t size = GetBE64(footer + 48);
    if (type == 2) {
        return size + 512 == vhd.size() ? "" : "fixed size does not match the file";
    }
    if (type != 3) {
        return "disk type " + std::to_string(type);
    }
    if (!std::equal(footer, footer + 512, vhd.begin())) {
        return "footer copy differs";
    }
    const uint64_t headerAt = GetBE64(footer + 16);
    if (headerAt + 1024 > FooterAt(vhd)) {
        return "header outside the file";
    }
    const unsigned char* header = &vhd[headerAt];
    if (std::memcmp(header, "cxsparse", 8) != 0 ||
        GetBE32(header + 36) != Checksum(header, 1024, 36)) {
        return "dynamic header cookie or checksum";
    }
    const uint64_t table = GetBE64(header + 16);
    const uint32_t entries = GetBE32(header + 28);
    const uint32_t blockSize = GetBE32(header + 32);
    const uint64_t spb = blockSize / 512;
    const uint64_t bitmapBytes = (spb / 8 + 511) / 512 * 512;
    // The entries must also cover the whole disk: 2 entries of 2 MiB are too few for 5 MiB.
    if (table + uint64_t(entries) * 4 > FooterAt(vhd) || uint64_t(entries) * spb * 512 < size) {
        return "table outside the file or too small";
    }
    // Half-open byte ranges of the structures in use; the blocks found below join them for the
    // overlap check.
    std::vector<std::pair<uint64_t, uint64_t>> used = {
        {0, 512}, {headerAt, headerAt + 1024}, {table, table + uint64_t(entries) * 4}};
    for (uint32_t b = 0; b < entries; b++) {
        const uint32_t e = Entry(vhd, table, b);
        if (e == 0xFFFFFFFF) {
            continue;
        }
        const uint64_t start = uint64_t(e) * 512;
        if (start + bitmapBytes + blockSize > FooterAt(vhd)) {
            return "block " + std::to_string(b) + " outside the file";
        }
        used.push_back({start, start + bitmapBytes + blockSize});
        for (uint64_t i = 0; i < spb; i++) {
            // The highest bit comes first: sector 0 is 0x80 in byte 0 and sector 9 is 0x40 in byte
            // 1. A set bit allows any contents.
            if (vhd[start + i / 8] & (0x80 >> (i % 8))) {
                continue;
            }
            const auto sector = vhd.begin() + static_cast<long>(start + bitmapBytes + i * 512);
            if (std::any_of(sector, sector + 512, [](unsigned char c) { return c != 0; })) {
                return "block " + std::to_string(b) + " sector " + std::to_string(i) +
                       " has a clear bit but data";
            }
        }
    }
    // Once sorted by start, comparing neighbours is enough to find an overlap. Ranges that merely
    // touch are accepted.
    std::sort(used.begin(), used.end());
    for (size_t i = 1; i < used.size(); i++) {
        if (used[i].first < used[i - 1].second) {
            return "structures overlap at " + std::to_string(used[i].first);
        }
    }
    return "";
}

// Follows the offsets without checking them, so the image should have passed CheckVhdStructure
// first.
Bytes VhdDiskBytes(const Bytes& vhd) {
    const unsigned char* footer = &vhd[FooterAt(vhd)];
    const uint64_t size = GetBE64(footer + 48);
    if (GetBE32(footer + 60) == 2) {
        return Bytes(vhd.begin(), vhd.begin() + static_cast<long>(size));
    }
    const unsigned char* header = &vhd[GetBE64(footer + 16)];
    const uint64_t table = GetBE64(header + 16);
    const uint64_t blockSize = GetBE32(header + 32);
    const uint64_t bitmapBytes = (blockSize / 512 / 8 + 511) / 512 * 512;
    Bytes disk(static_cast<size_t>(size), 0);
    // Absent blocks keep the zeros the disk was filled with. The bitmap is skipped without being
    // read, because in a sound image the sectors it leaves clear hold zeros anyway.
    for (uint64_t at = 0; at < size; at += blockSize) {
        const uint32_t e = Entry(vhd, table, static_cast<uint32_t>(at / blockSize));
        if (e != 0xFFFFFFFF) {
            // The last block may reach past the disk: for 5 MiB in 2 MiB blocks, only 1 MiB of the
            // third is copied.
            const uint64_t length = std::min(blockSize, size - at);
            const auto from = vhd.begin() + static_cast<long>(uint64_t(e) * 512 + bitmapBytes);
            std::copy(from, from + static_cast<long>(length), disk.begin() + static_cast<long>(at));
        }
    }
    return disk;
}
