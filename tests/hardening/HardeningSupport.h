#pragma once

// Support for the hardening tests: a device that fails its Nth access, in-process runs
// of the program over it, and the disks and files the command matrix works on.

#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "support/Bytes.h"
#include "support/DiskBuilders.h"

#include <map>
#include <string>
#include <vector>

// One sector access of a run, in order.
struct DiskAccess {
    bool write;
    unsigned sector;
    Bytes data; // what a write stored
};

// An in-memory device that logs every access and fails the one numbered fFailAt
// (counted from 1; 0 fails none) with the message a real device prints, and Flush when
// fFailFlush is set and something was written. It can also raise a signal in one access.
class FaultyDisk : public RawDisk {
public:
    explicit FaultyDisk(const Bytes& image) : fData(image) {}

    bool ReadSector(unsigned sector, void* buffer) override;
    bool WriteSector(unsigned sector, const void* buffer) override;
    unsigned GetNumberOfSectors() override { return unsigned(fData.size() / eSectorSize); }
    bool Flush() override;

    Bytes fData;
    unsigned fFailAt = 0;
    bool fFailFlush = false;
    // Raises this signal in the access numbered fSignalAt (0: none), before doing it.
    unsigned fSignalAt = 0;
    int fSignal = 0;
    std::vector<DiskAccess> fLog;
    unsigned fFlushes = 0;

private:
    bool Fails(bool write, unsigned sector);
};

struct MatrixRunResult {
    std::string output;
    int status = -1;
};

// Runs the program in this process with the arguments in the directory cwd; whatever
// device the arguments name, the run gets disk.
MatrixRunResult RunWithDisk(const RCPtr<FaultyDisk>& disk, const std::vector<std::string>& args,
                            const std::string& cwd);

// The files of a directory (names and contents), without subdirectories.
using DirectoryState = std::map<std::string, Bytes>;
DirectoryState ReadDirectory(const std::string& dir);
// Makes the directory hold exactly these files.
void SetDirectory(const std::string& dir, const DirectoryState& files);
// Expects every file of the directory to be as it was before a run or as the complete
// run left it: nothing broken, nothing else (no temporary file).
void ExpectAsBeforeOrComplete(const std::string& dir, const DirectoryState& before,
                              const DirectoryState& after);

enum MatrixDiskKind { eChsDisk, eLbaDisk, eBlankDisk };
// MatrixChsDisk, MatrixLbaDisk, or 4096 zero sectors.
Bytes MatrixDisk(MatrixDiskKind kind);

// The disk of the matrix: CHS, 586 cylinders of 16 sectors; partition 1 (D1:, SD, 720
// sectors), 2 (D2:, DD, 720 sectors), 3 (D3:, plain QD, 160 sectors); 5 image slots of
// 66 cylinders from cylinder 256: slot 1 "GAME" (SD), slot 2 "DEMO" (DD), slot 5 the
// Image Manager data with entries for slots 1 and 2.
ChsTable MatrixChsTable();
Bytes MatrixChsDisk();
// An LBA disk of 4096 sectors: partition 1 packed QD (D1:, 720 sectors) from sector 2,
// partition 2 SD (D2:, 720 sectors) from 1444.
Bytes MatrixLbaDisk();
// The files the commands read: sd.atr (SD, 90 sectors), dd.atr (DD, 720), qd.atr (QD,
// 10), video.bin and audio.bin (two frames of the default movie layout).
DirectoryState MatrixInputFiles();
