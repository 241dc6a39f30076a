#pragma once

#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "host/HostFile.h"

#include <cstdint>
#include <set>
#include <string>

// A device that keeps an undo file of what it writes (the format is in UndoFileLayout.h
// and the README). Before a sector is written for the first time its old content is
// saved, and the file is flushed to storage before the device write; every write also
// leaves the checksum of what it wrote. While writes go from sector to sector, the old
// content of the next sectors is saved ahead of them, so that the file is flushed once
// per eReadAhead sectors rather than once per sector.
class UndoRecordingDisk : public RawDisk {
public:
    enum { eReadAhead = 64 };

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
    bool SaveBefore(unsigned sector);
    bool Append(const unsigned char* bytes, size_t length);
    bool Failed(const char* what);
    // The file cannot be trusted any more; the reason is told by the next one-sector write.
    void Break(const char* what);

    RCPtr<RawDisk> fDevice;
    RCPtr<HostFile> fFile;
    std::string fName;
    unsigned fDeviceSectors = 0;
    uint64_t fEnd = 0;        // where the next record goes
    uint32_t fRecordsCrc = 0; // of all records so far
    uint32_t fSavedCount = 0;
    std::set<unsigned> fSaved;
    uint64_t fAheadFrom = UINT64_MAX; // the sector after the last run of saved sectors
    bool fUsable = false;             // started and neither failed nor finished
    bool fFinished = false;
    std::string fUntold; // a failure of the file not reported yet
};
