/*
 * Maps numbered Atari sectors onto the 512-byte pieces of an image file and moves them through the
 * device. Open settles where the data starts and how long the sectors are; Offset and SectorAt
 * convert between sector numbers and file positions. Both reading and writing start in ReadPieces,
 * which prefers the pieces held for writing, then those read ahead, then the device. WriteSector
 * only changes pieces in memory; WriteHeld sends them out, and SettleWrites must be called to
 * learn whether everything arrived.
 */
#include "filesystem/ImageVolume.h"

#include "common/ErrorObject.h"
#include "host/HostFile.h"
#include "imageformat/XfdImage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned kPiece = RawDisk::eSectorSize;

// The suffix must be given in lower case, since only the path's characters are lowered. A path
// that is nothing but the suffix does not match.
bool HasExtension(const std::string& path, const std::string& suffix) {
    if (path.size() <= suffix.size()) {
        return false;
    }
    for (size_t i = 0; i < suffix.size(); i++) {
        const char c = path[path.size() - suffix.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool ImageVolume::IsImageFile(const char* path) {
    RCPtr<HostFile> probe(InspectHostFile(path));
    if (!probe) {
        return false;
    }
    unsigned char header[kAtrHeaderBytes];
    uint64_t size = 0;
    if (probe->GetSize(size) && size >= kAtrHeaderBytes && probe->Read(0, header, sizeof header) &&
        HasAtrMagic(header)) {
        return true;
    }
    return HasExtension(path, ".xfd");
}

bool ImageVolume::IsDcmFile(const char* path) {
    return HasExtension(path, ".dcm");
}

// An ATR file is known by its magic, and anything else must have a size that fits an XFD geometry.
// The data starts after the header in the first case and at byte 0 in the second.
bool ImageVolume::Open(const RCPtr<RawDisk>& device, uint64_t fileSize, std::string& reason) {
    fDevice = device;
    unsigned char first[kPiece];
    if (fileSize >= kAtrHeaderBytes && fDevice->ReadSector(0, first) && HasAtrMagic(first)) {
        try {
            ParseAtrHeader(first, fileSize, fSectorCount, fDensity, fLayout, false);
        } catch (const ErrorObject& error) {
            reason = error.GetErrorMessage();
            return false;
        }
        fDataStart = kAtrHeaderBytes;
    } else {
        XfdGeometry geometry;
        if (!XfdGeometryOfSize(fileSize, geometry)) {
            reason = "not an ATR or XFD image";
            return false;
        }
        fDensity = geometry.density;
        fLayout = geometry.layout;
        fSectorCount = geometry.sectors;
        fDataStart = 0;
    }
    fWholePieces = unsigned(std::min<uint64_t>(fileSize / kPiece, UINT32_MAX));
    // The size of the first sector after the short ones at the start of a DD disk, which is the
    // full size; ReadSector pads the short ones to it.
    fSectorSize = AtariSectorSize(fDensity, kShortDdSectors + 1);
    if (fSectorCount > kMaxFileSystemSectors) {
        fSectorCount = kMaxFileSystemSectors;
    }
    return true;
}

// Sectors count from 1, so 0 must not be passed. In a standard DD image the first three sectors
// take 128 bytes each: in an ATR file sector 4 starts at 16 + 3 * 128 = 400 and sector 5 at 656.
uint64_t ImageVolume::Offset(unsigned sector) const {
    uint64_t offset = fDataStart;
    if (fDensity == eDD && fLayout == eStandardSectors && sector > kShortDdSectors) {
        return offset + kShortDdSectors * kSdSectorSize +
               uint64_t(sector - 1 - kShortDdSectors) * kDdSectorSize;
    }
    return offset + uint64_t(sector - 1) * FileSectorSize(fDensity, fLayout, sector);
}

unsigned ImageVolume::SectorAt(uint64_t offset) const {
    if (fSectorCount == 0 ||
        offset >= Offset(fSectorCount) + AtariSectorSize(fDensity, fSectorCount)) {
        return 0;
    }
    // The last sector that starts at or before offset.
    unsigned low = 1;
    unsigned high = fSectorCount;
    while (low < high) {
        // Rounded up, so that low = middle moves forward even when only two sectors are left;
        // rounded down, the loop would never end.
        const unsigned middle = low + (high - low + 1) / 2;
        if (Offset(middle) <= offset) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// In an SD ATR file, device sector 0 covers bytes 0 to 511. The search starts at byte 16, after
// the header, and gives sector 1; byte 511 lies in sector 4, which starts at 400. The text is "the
// ATR header and Atari sectors 1-4". A range that runs past the data ends at the last sector.
unsigned ImageVolume::NameSectors(unsigned first, unsigned last, std::string& text) {
    const uint64_t begin = uint64_t(first) * kPiece;
    const uint64_t end = (uint64_t(last) + 1) * kPiece - 1;
    const bool header = begin < fDataStart;
    const unsigned from = SectorAt(header ? fDataStart : begin);
    if (from == 0) {
        text = "past the last Atari sector";
        return last;
    }
    const unsigned lastSector = SectorAt(end);
    const unsigned to = lastSector == 0 ? fSectorCount : lastSector;
    text = header ? "the ATR header and " : "";
    text += from == to ? "Atari sector " + std::to_string(from)
                       : "Atari sectors " + std::to_string(from) + "-" + std::to_string(to);
    return last;
}

bool ImageVolume::ReadPieces(unsigned sector, unsigned& first, unsigned& pieces, unsigned& at,
                             unsigned& length) {
    if (sector == 0 || sector > fSectorCount) {
        return false;
    }
    length = AtariSectorSize(fDensity, sector);
    const uint64_t offset = Offset(sector);
    first = unsigned(offset / kPiece);
    at = unsigned(offset % kPiece);
    // The 16-byte ATR header shifts the sectors against the pieces: a DD sector at byte 400 ends
    // at 656 and so needs pieces 0 and 1.
    pieces = at + length > kPiece ? 2 : 1;
    for (unsigned i = 0; i < pieces; i++) {
        unsigned char* piece = fPieces + i * kPiece;
        const unsigned index = first + i;
        // Held pieces come first because they are newer than what the device or the read-ahead
        // has.
        if (index >= fHeldFirst && index < fHeldFirst + fHeldCount) {
            std::memcpy(piece, &fHeld[size_t(index - fHeldFirst) * kPiece], kPiece);
        } else if (!ReadPiece(index, piece)) {
            return false;
        }
    }
    return true;
}

bool ImageVolume::ReadPiece(unsigned index, unsigned char* piece) {
    if (fAheadCount != 0 && index >= fAheadFirst && index - fAheadFirst < fAheadCount) {
        std::memcpy(piece, &fAhead[size_t(index - fAheadFirst) * kPiece], kPiece);
        return true;
    }
    // Reading pieces 0, 1, 2, 3 in order fetches 0 alone, then 1-2, then 3-6. A jump elsewhere
    // starts again with one piece.
    const bool follows = fAheadCount != 0 && index == fAheadFirst + fAheadCount;
    const unsigned longest = index < fWholePieces ? fWholePieces - index : 0;
    const unsigned run =
        std::min({follows ? 2 * fAheadCount : 1u, unsigned(eMaxAheadPieces), longest});
    // The buffer is about to be overwritten, so its old range must not count any more, even if the
    // read fails.
    fAheadCount = 0;
    if (fAhead.size() < size_t(std::max(run, 1u)) * kPiece) {
        fAhead.resize(size_t(std::max(run, 1u)) * kPiece);
    }
    if (run > 1 && fDevice->ReadSectors(index, run, fAhead.data())) {
        fAheadCount = run;
    } else if (fDevice->ReadSector(index, fAhead.data())) {
        // A run that the device declines is read one piece at a time, which names the
        // piece that fails.
        fAheadCount = 1;
    } else {
        return false;
    }
    fAheadFirst = index;
    std::memcpy(piece, fAhead.data(), kPiece);
    return true;
}

// The count is cleared first, so a run that fails is not tried again by a later call or the
// destructor.
bool ImageVolume::WriteHeld() {
    const unsigned first = fHeldFirst;
    const unsigned count = fHeldCount;
    fHeldCount = 0;
    if (count == 0) {
        return true;
    }
    // The pieces read ahead take what is written over them.
    const uint64_t aheadEnd = uint64_t(fAheadFirst) + fAheadCount;
    const uint64_t from = std::max<uint64_t>(first, fAheadFirst);
    const uint64_t to = std::min<uint64_t>(uint64_t(first) + count, aheadEnd);
    if (from < to) {
        std::memcpy(&fAhead[size_t(from - fAheadFirst) * kPiece],
                    &fHeld[size_t(from - first) * kPiece], size_t(to - from) * kPiece);
    }
    if (fDevice->WriteSectors(first, count, fHeld.data())) {
        return true;
    }
    for (unsigned i = 0; i < count; i++) {
        if (!fDevice->WriteSector(first + i, &fHeld[size_t(i) * kPiece])) {
            fAheadCount = 0; // what the device holds now is not known
            return false;
        }
    }
    return true;
}

bool ImageVolume::SettleWrites() {
    // Dropped so that later reads come from the device. The check runs only when the held pieces
    // were written.
    fAheadCount = 0;
    return WriteHeld() && fDevice->VerifyWritten();
}

ImageVolume::~ImageVolume() {
    // A failure here goes unreported, so a caller that needs the result calls SettleWrites before.
    WriteHeld();
}

bool ImageVolume::ReadSector(unsigned sector, unsigned char* buf) {
    unsigned first, pieces, at, length;
    if (!ReadPieces(sector, first, pieces, at, length)) {
        return false;
    }
    std::memset(buf, 0, fSectorSize);
    std::memcpy(buf, fPieces + at, length);
    return true;
}

// Changes only the sector's own bytes in its pieces, which are read first so that the neighbours
// sharing them are kept. Of a short sector, only the first length bytes of buf are used.
bool ImageVolume::WriteSector(unsigned sector, const unsigned char* buf) {
    unsigned first, pieces, at, length;
    if (!ReadPieces(sector, first, pieces, at, length)) {
        return false;
    }
    std::memcpy(fPieces + at, buf, length);
    // The held pieces go first unless this sector's pieces continue them.
    const bool continues = fHeldCount != 0 && first >= fHeldFirst &&
                           first <= fHeldFirst + fHeldCount &&
                           first + pieces <= fHeldFirst + unsigned(eMaxHeldPieces);
    if (!continues && !WriteHeld()) {
        return false;
    }
    if (fHeldCount == 0) {
        fHeldFirst = first;
        fHeld.reserve(size_t(eMaxHeldPieces) * kPiece);
    }
    for (unsigned i = 0; i < pieces; i++) {
        const unsigned held = first + i - fHeldFirst;
        if (fHeld.size() < size_t(held + 1) * kPiece) {
            fHeld.resize(size_t(held + 1) * kPiece);
        }
        std::memcpy(&fHeld[size_t(held) * kPiece], fPieces + i * kPiece, kPiece);
        // A piece already in the run is replaced in place; only one just past its end makes the
        // run longer.
        if (held == fHeldCount) {
            fHeldCount++;
        }
    }
    return true;
}
