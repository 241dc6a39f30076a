#pragma once

#include "common/AlignedBuffer.h"
#include "common/RCPtr.h"
#include "device/RawDisk.h"

#include <cstddef>
#include <map>
#include <vector>

class SectorNamer;

// A device that, once enabled, checks every write: the written sectors are kept, and
// after the device below has flushed them (at the latest every eBatchSectors sectors, at
// each VerifyWritten and at each Flush) they are read back past the system's cache, in
// runs, and compared. A run of half a batch or more written while nothing is kept is
// checked right after its write, against the caller's bytes, without a copy. A difference is
// reported with what the sector belongs to and fails the write, check or flush that found
// it. While enabled, reads come from the medium too, so a second read of a backup shows
// what the disk really holds.
class VerifyingDisk : public RawDisk {
public:
    enum { eBatchSectors = 2048 };
    // Sectors read back from the medium in one call.
    enum { eReadBackSectors = 512 };

    explicit VerifyingDisk(const RCPtr<RawDisk>& device);
    ~VerifyingDisk() override;

    void Enable() { fEnabled = true; }
    bool IsEnabled() const { return fEnabled; }
    // The disk whose partition table names the sectors in messages; it must outlive the
    // writes (null: sectors are named by number only).
    void SetNames(SectorNamer* names) { fNames = names; }

    bool ReadSector(unsigned sector, void* buffer) override;
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override;
    bool WriteSector(unsigned sector, const void* buffer) override;
    // Once enabled, runs are read from the medium, and written runs are kept for the
    // check like single sectors. A check that a run write makes and that finds a
    // difference declines the run (after the message), and the next one-sector write
    // fails without a word, so that the caller's own message follows.
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override;
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override;
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override;
    unsigned GetNumberOfSectors() override;
    bool Flush() override;
    bool VerifyWritten() override;

private:
    struct Kept {
        unsigned fCount;
        size_t fOffset; // of its first byte in fKept
    };

    // Whether the sectors can join the kept ones: none of them is kept already, and the
    // batch has room for them.
    bool Fits(unsigned first, unsigned count) const;
    void Keep(unsigned first, unsigned count, const unsigned char* bytes);
    // Flushes the device and compares the kept sectors with what it holds.
    bool VerifyPending();
    // Flushes the device and compares the count sectors from first on with bytes.
    bool CheckRun(unsigned first, unsigned count, const unsigned char* bytes);
    // The end of a check: the differences not told one by one are counted; whether the
    // flush and the check found nothing.
    bool Checked(bool flushed, unsigned differing);
    // Compares count kept sectors from first on with the medium; differing counts the
    // differences so far.
    void Compare(unsigned first, unsigned count, const unsigned char* kept, unsigned& differing);
    void Report(unsigned sector, bool read, unsigned& differing);

    RCPtr<RawDisk> fDevice;
    bool fEnabled = false;
    SectorNamer* fNames = nullptr;
    std::map<unsigned, Kept> fRuns;   // by first sector; no two overlap
    std::vector<unsigned char> fKept; // the bytes of the kept runs, in the order written
    unsigned fLastFirst = 0;          // the run that was kept last, which a write may extend
    AlignedBuffer fMedium;            // what the medium holds, one run of it at a time
    bool fCheckFailed = false;        // a run write's check failed; the next write is refused
};
