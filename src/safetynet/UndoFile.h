#pragma once

#include "safetynet/UndoFileLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What an undo file tells about the run that made it.
struct UndoContents {
    struct Saved {
        std::array<unsigned char, 512> fOld; // the content before the run wrote it
        // CRC-32 of each content the run wrote there, in order; empty when the run only
        // saved the sector (it saves ahead of sequential writes).
        std::vector<uint32_t> fWrittenCrcs;
    };

    uint32_t fDeviceSectors = 0;
    bool fFinished = false; // the run ended; otherwise it was cut off
    // The file holds no byte: its run was stopped before the header was written, and so
    // before its first write to the device.
    bool fEmpty = false;
    std::map<unsigned, Saved> fSectors;
    // The sectors of the last write records, consecutive sectors written up to the last
    // one (at most kMaxRunSectors, the longest run the device takes in one call). In a run
    // that was cut off, the device may have taken only part of that write, or none of it.
    bool fAnyWrite = false;
    unsigned fLastRunFirst = 0;
    unsigned fLastWritten = 0;
};

// Reads the bytes of an undo file. The end of a run that was cut off, a record that was
// not completely written, is left out; a file of no bytes is the file of a run that wrote
// nothing (fEmpty). False, with the reason in problem, for bytes that are no undo file or
// a damaged one.
bool ParseUndoFile(const unsigned char* data, size_t size, UndoContents& contents,
                   std::string& problem);

// The bytes of the header and of each kind of record.
void EncodeUndoHeader(unsigned char out[UndoFileLayout::kHeaderSize], uint32_t deviceSectors,
                      uint32_t savedCount);
void EncodeSavedRecord(unsigned char out[UndoFileLayout::kSavedSize], unsigned sector,
                       const unsigned char old[512]);
void EncodeWrittenRecord(unsigned char out[UndoFileLayout::kWrittenSize], unsigned sector,
                         const unsigned char written[512]);
void EncodeEndRecord(unsigned char out[UndoFileLayout::kEndSize], uint32_t recordsCrc);
