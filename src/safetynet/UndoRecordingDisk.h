#pragma once

#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "host/HostFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A device that keeps an undo file of what it writes (the format is in UndoFileLayout.h
// and the README). Before a sector is written for the first time its old content is
// saved, and the file is flushed to storage before the device write; every write also
// leaves the checksum of what it wrote. While writes go on from the sectors saved last,
// the old content of the next eReadAhead sectors is saved ahead of them in runs, so that
// the file is flushed once per batch rather than once per write. The saved sectors are
// kept as ranges, so memory does not grow with the sectors written.
class UndoRecordingDisk : public RawDisk {
public:
    enum { eReadAhead = 16384 }; // 8 MiB
    // The old content is read and appended in runs of this many sectors (128 KiB): as
    // fast as longer runs, and the buffers for them stay small.
    enum { eSaveRunSectors = 256 };

    // file is new and empty; name is how messages call it.
    UndoRecordingDisk(const RCPtr<RawDisk>& device, const RCPtr<HostFile>& file,
                      const std::string& name);
    // Finishes the file if that has not been done.
    ~UndoRecordingDisk() override;

    // Writes the header; false (after a message) when it cannot be written.
    bool Start();
    // Ends the file with its end record and the count in the header, flushed to storage;
    // false (after a message) when that fails. Later writes are refused.
    bool Finish();

    bool ReadSector(unsigned sector, void* buffer) override;
    bool ReadSectorFromMedium(unsigned sector, void* buffer) override;
    // Refused, with a message, when the old content cannot be saved.
    bool WriteSector(unsigned sector, const void* buffer) override;
    // A run is saved and recorded as a whole, then written in one call; quietly declined
    // when any of that fails (the one-sector path then says why).
    bool ReadSectors(unsigned first, unsigned count, void* buffer) override;
    bool WriteSectors(unsigned first, unsigned count, const void* buffer) override;
    bool ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) override;
    unsigned GetNumberOfSectors() override;
    bool Flush() override;
    bool VerifyWritten() override { return fDevice->VerifyWritten(); }

private:
    // Saves the old content of the sectors from first on (count of them) that are not
    // saved yet, and of the next ones ahead where the writes go on from the last saved
    // sectors; the records are appended, not flushed. With report, a sector to be written
    // whose old content cannot be read is refused with a message; without, false says
    // nothing.
    bool SaveBefore(unsigned first, unsigned count, bool report);
    // Reads and appends the records of the count sectors from first on; false when they
    // cannot all be read (after the device's message where report), or the file failed.
    bool SaveSectors(unsigned first, unsigned count, bool report, unsigned& saved);
    // Makes the appended saved records durable before a device write.
    bool MakeDurable();
    bool IsSaved(unsigned sector) const;
    // The first saved sector from sector on, or UINT64_MAX.
    uint64_t NextSaved(unsigned sector) const;
    // The end of the saved range that holds sector.
    uint64_t SavedEnd(unsigned sector) const;
    void MarkSaved(unsigned first, unsigned count);
    bool Append(const unsigned char* bytes, size_t length);
    bool Failed(const char* what);
    // Prints the failure of the file not reported yet; false.
    bool Tell();
    // The file cannot be trusted any more; the reason is told by the next one-sector write.
    void Break(const char* what);

    RCPtr<RawDisk> fDevice;
    RCPtr<HostFile> fFile;
    std::string fName;
    unsigned fDeviceSectors = 0;
    uint64_t fEnd = 0;        // where the next record goes
    uint32_t fRecordsCrc = 0; // of all records so far
    uint32_t fSavedCount = 0;
    std::map<unsigned, uint64_t> fSaved; // ranges of saved sectors: first -> end, apart
    uint64_t fAheadFrom = UINT64_MAX;    // the sector after the last run of saved sectors
    bool fUnflushed = false;             // saved records not flushed yet
    std::vector<unsigned char> fOld;     // old content of one run of sectors
    std::vector<unsigned char> fRecords; // records on their way to the file
    bool fUsable = false;                // started and neither failed nor finished
    bool fFinished = false;
    std::string fUntold; // a failure of the file not reported yet
};
