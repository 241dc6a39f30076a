/*
 * Passes sector calls on to the device below and, once enabled, proves that written data reached
 * the medium. A write goes to the device first, then Keep files its bytes in fKept and its place
 * in fRuns until VerifyPending flushes, compares and empties both. A large run can skip the batch
 * through CheckRun; both paths read back in Compare and get their verdict from Checked.
 * fCheckFailed carries a failed run check over to the next WriteSector, Flush or VerifyWritten,
 * which clears it.
 */
#include "safetynet/VerifyingDisk.h"

#include "safetynet/SectorNamer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Only the first few differences are told one by one; the rest are counted.
constexpr unsigned kReported = 8;

} // namespace

VerifyingDisk::VerifyingDisk(const RCPtr<RawDisk>& device) : fDevice(device) {}

VerifyingDisk::~VerifyingDisk() = default;

bool VerifyingDisk::ReadSector(unsigned sector, void* buffer) {
    return fEnabled ? fDevice->ReadSectorFromMedium(sector, buffer)
                    : fDevice->ReadSector(sector, buffer);
}

bool VerifyingDisk::ReadSectorFromMedium(unsigned sector, void* buffer) {
    return fDevice->ReadSectorFromMedium(sector, buffer);
}

bool VerifyingDisk::WriteSector(unsigned sector, const void* buffer) {
    if (!fEnabled) {
        return fDevice->WriteSector(sector, buffer);
    }
    // Clearing the flag refuses one write only; the write after it goes to the device again.
    if (fCheckFailed) {
        fCheckFailed = false;
        return false;
    }
    // A sector written again is checked first, before the medium holds the new content.
    if (!Fits(sector, 1) && !VerifyPending()) {
        return false;
    }
    if (!fDevice->WriteSector(sector, buffer)) {
        return false;
    }
    // Kept only after the device took the write, so a failed write is never compared.
    Keep(sector, 1, static_cast<const unsigned char*>(buffer));
    return fKept.size() < size_t(eBatchSectors) * eSectorSize || VerifyPending();
}

bool VerifyingDisk::ReadSectors(unsigned first, unsigned count, void* buffer) {
    return fEnabled ? fDevice->ReadSectorsFromMedium(first, count, buffer)
                    : fDevice->ReadSectors(first, count, buffer);
}

bool VerifyingDisk::ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) {
    return fDevice->ReadSectorsFromMedium(first, count, buffer);
}

bool VerifyingDisk::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    if (!fEnabled) {
        return fDevice->WriteSectors(first, count, buffer);
    }
    // The flag stays set here, so further runs are declined too. A run too long for a batch is
    // declined without setting it, so its sectors can still be written one by one.
    if (fCheckFailed || count > eBatchSectors) {
        return false;
    }
    if (!Fits(first, count) && !VerifyPending()) {
        fCheckFailed = true;
        return false;
    }
    // A failure of the device leaves fCheckFailed alone, so a retry sector by sector reaches the
    // device and can find the bad one.
    if (!fDevice->WriteSectors(first, count, buffer)) {
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    // With 2048 sectors to a batch, 1024 are enough. Kept runs must be gone first, because
    // CheckRun does not look at them.
    if (fRuns.empty() && count >= eBatchSectors / 2) {
        // A run that fills most of a batch alone is checked at once, against the caller's
        // bytes: nothing is kept.
        if (!CheckRun(first, count, bytes)) {
            fCheckFailed = true;
            return false;
        }
        return true;
    }
    Keep(first, count, bytes);
    if (fKept.size() >= size_t(eBatchSectors) * eSectorSize && !VerifyPending()) {
        fCheckFailed = true;
        return false;
    }
    return true;
}

unsigned VerifyingDisk::GetNumberOfSectors() {
    return fDevice->GetNumberOfSectors();
}

bool VerifyingDisk::Flush() {
    const bool earlier = !fCheckFailed;
    fCheckFailed = false;
    // VerifyPending flushes the device itself. It stands before "earlier" so that the kept sectors
    // are checked even when an older failure already decides the result.
    return (fRuns.empty() ? fDevice->Flush() : VerifyPending()) && earlier;
}

bool VerifyingDisk::VerifyWritten() {
    const bool earlier = !fCheckFailed;
    fCheckFailed = false;
    return (fRuns.empty() || VerifyPending()) && earlier;
}

bool VerifyingDisk::Fits(unsigned first, unsigned count) const {
    if (fKept.size() + size_t(count) * eSectorSize > size_t(eBatchSectors) * eSectorSize) {
        return false;
    }
    // In 64 bits, so that a run near the top of the sector range cannot wrap to a small end.
    const uint64_t end = uint64_t(first) + count;
    auto after = fRuns.lower_bound(first);
    if (after != fRuns.end() && after->first < end) {
        return false;
    }
    if (after == fRuns.begin()) {
        return true;
    }
    const auto before = std::prev(after);
    // Runs do not overlap, so only the nearest one below can reach in. With sectors 10 to 14 kept,
    // a write at 14 is refused (15 > 14) and one at 15 fits.
    return uint64_t(before->first) + before->second.fCount <= first;
}

void VerifyingDisk::Keep(unsigned first, unsigned count, const unsigned char* bytes) {
    const auto last = fRuns.find(fLastFirst);
    // A run grows only if both its sectors and its bytes continue, because Compare reads a run
    // from one offset. After 100 to 102, a write of 103 makes a run of four.
    if (last != fRuns.end() && uint64_t(last->first) + last->second.fCount == first &&
        last->second.fOffset + size_t(last->second.fCount) * eSectorSize == fKept.size()) {
        last->second.fCount += count; // goes on from the run written last
    } else {
        // The offset is the size before the bytes are appended, so the insert has to come after
        // this.
        fRuns[first] = Kept{count, fKept.size()};
        fLastFirst = first;
    }
    fKept.insert(fKept.end(), bytes, bytes + size_t(count) * eSectorSize);
}

bool VerifyingDisk::VerifyPending() {
    const bool flushed = fDevice->Flush();
    unsigned differing = 0;
    for (const auto& run : fRuns) {
        Compare(run.first, run.second.fCount, &fKept[run.second.fOffset], differing);
    }
    // Emptied after a failure too, so a difference is told once and does not fail later checks.
    fRuns.clear();
    fKept.clear();
    return Checked(flushed, differing);
}

bool VerifyingDisk::CheckRun(unsigned first, unsigned count, const unsigned char* bytes) {
    const bool flushed = fDevice->Flush();
    unsigned differing = 0;
    Compare(first, count, bytes, differing);
    return Checked(flushed, differing);
}

bool VerifyingDisk::Checked(bool flushed, unsigned differing) {
    // With 11 differences, Report has printed 8 and this line counts the other 3.
    if (differing > kReported) {
        std::printf("verifying failed for %u more sectors\n", differing - kReported);
    }
    return flushed && differing == 0;
}

void VerifyingDisk::Compare(unsigned first, unsigned count, const unsigned char* kept,
                            unsigned& differing) {
    // Aligned: a device that reads past the system's cache reads into it directly.
    fMedium.Reserve(size_t(eReadBackSectors) * eSectorSize);
    for (unsigned done = 0; done < count;) {
        // A run of 1200 sectors is read back as 512, 512 and 176.
        const unsigned length = std::min(count - done, unsigned(eReadBackSectors));
        const unsigned at = first + done;
        const unsigned char* expected = kept + size_t(done) * eSectorSize;
        if (fDevice->ReadSectorsFromMedium(at, length, fMedium.Data())) {
            if (std::memcmp(fMedium.Data(), expected, size_t(length) * eSectorSize) != 0) {
                for (unsigned k = 0; k < length; k++) {
                    if (std::memcmp(fMedium.Data() + size_t(k) * eSectorSize,
                                    expected + size_t(k) * eSectorSize, eSectorSize) != 0) {
                        Report(at + k, true, differing);
                    }
                }
            }
        } else {
            // One at a time, so that the device names the sector it cannot read.
            for (unsigned k = 0; k < length; k++) {
                const bool read = fDevice->ReadSectorFromMedium(at + k, fMedium.Data());
                if (!read || std::memcmp(fMedium.Data(), expected + size_t(k) * eSectorSize,
                                         eSectorSize) != 0) {
                    Report(at + k, read, differing);
                }
            }
        }
        done += length;
    }
}

void VerifyingDisk::Report(unsigned sector, bool read, unsigned& differing) {
    // Counted before the limit is tested, so differing holds the full total for Checked even when
    // nothing is printed.
    if (++differing > kReported) {
        return;
    }
    std::string what;
    if (fNames && fNames->CanNameSectors()) {
        fNames->NameSectors(sector, sector, what);
        what = " (" + what + ")";
    }
    std::printf("verifying sector %u%s failed: %s\n", sector, what.c_str(),
                read ? "the disk holds other data than was written" : "it cannot be read");
}
