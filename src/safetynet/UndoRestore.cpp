/*
 * Loads an undo file into memory and writes the old contents in it back to a device. ReadUndoFile
 * supplies the parsed contents; RestoreFromUndoFile then compares the sectors the run wrote with
 * the recorded checksums and starts writing only when that pass is complete. So without force, a
 * single changed sector stops the restore while the device is still untouched.
 */
#include "safetynet/UndoRestore.h"

#include "common/Crc32.h"
#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "host/HostFile.h"
#include "safetynet/SectorNamer.h"
#include "safetynet/UndoFile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

bool ReadUndoFile(const char* path, UndoContents& contents) {
    RCPtr<HostFile> file(InspectHostFile(path));
    uint64_t size = 0;
    if (!file || !file->GetSize(size)) {
        std::printf("cannot open %s\n", path);
        return false;
    }
    // The size has 64 bits; where size_t is narrower, the cast below would cut it off.
    if (size > SIZE_MAX) {
        std::printf("%s cannot be used: it is too large\n", path);
        return false;
    }
    std::vector<unsigned char> bytes(size_t(size), 0);
    // A file of no bytes skips the read and still goes to the parser, which sets fEmpty and
    // succeeds.
    if (!bytes.empty() && !file->Read(0, bytes.data(), bytes.size())) {
        std::printf("reading %s failed: %s\n", path, file->Reason().c_str());
        return false;
    }
    std::string problem;
    if (!ParseUndoFile(bytes.data(), bytes.size(), contents, problem)) {
        std::printf("%s cannot be used: %s\n", path, problem.c_str());
        return false;
    }
    return true;
}

bool RestoreFromUndoFile(RawDisk& device, const UndoContents& contents, const char* fileName,
                         bool force, SectorNamer* names) {
    if (contents.fEmpty) {
        std::printf("nothing to undo: %s is empty, the run it belongs to wrote nothing\n",
                    fileName);
        return true;
    }
    const unsigned deviceSectors = device.GetNumberOfSectors();
    if (deviceSectors != contents.fDeviceSectors) {
        std::printf("%s was made for a device of %u sectors, this one has %u\n", fileName,
                    contents.fDeviceSectors, deviceSectors);
        return false;
    }
    if (!contents.fFinished) {
        std::printf("%s is from a run that was cut off\n", fileName);
    }
    // The map is ordered by sector, so both lists come out ascending and without duplicates, as
    // PrintSectorRanges needs them. With force, a changed sector is in both.
    std::vector<unsigned> restore;
    std::vector<unsigned> changed;
    std::array<unsigned char, RawDisk::eSectorSize> current;
    for (const auto& entry : contents.fSectors) {
        const unsigned sector = entry.first;
        const UndoContents::Saved& saved = entry.second;
        if (saved.fWrittenCrcs.empty()) {
            continue; // saved ahead, never written
        }
        if (!device.ReadSector(sector, current.data())) {
            return false;
        }
        if (current == saved.fOld) {
            continue; // holds its old content already
        }
        const uint32_t crc = Crc32(current.data(), current.size());
        // Matches any content the run wrote there, not just the last: after writes A and then B, a
        // sector holding either one counts as left by the run.
        const bool asLeft = std::find(saved.fWrittenCrcs.begin(), saved.fWrittenCrcs.end(), crc) !=
                            saved.fWrittenCrcs.end();
        // The write a run was cut off in may have left anything in its sector.
        const bool interrupted = !contents.fFinished && sector >= contents.fLastRunFirst &&
                                 sector <= contents.fLastWritten;
        if (!asLeft && !interrupted) {
            changed.push_back(sector);
            if (!force) {
                continue;
            }
        }
        restore.push_back(sector);
    }
    if (!changed.empty()) {
        std::printf("sectors changed since the run that made %s:\n", fileName);
        PrintSectorRanges(names, changed);
        if (!force) {
            std::puts("nothing was written; -f writes the saved sectors back all the same");
            return false;
        }
    }
    if (restore.empty()) {
        std::puts("nothing to undo: the sectors the run wrote hold their old content");
        return true;
    }
    std::printf("writing back %u sector%s saved in %s: ", unsigned(restore.size()),
                restore.size() == 1 ? "" : "s", fileName);
    // The line has no newline yet, so it is flushed to show before the writes begin.
    std::fflush(stdout);
    for (unsigned sector : restore) {
        // Stops at the first failure and leaves the sectors before it restored. Another attempt
        // passes over those, since they hold their old content by then.
        if (!device.WriteSector(sector, contents.fSectors.at(sector).fOld.data())) {
            std::puts("ERROR");
            return false;
        }
    }
    if (!device.VerifyWritten()) {
        std::puts("ERROR");
        return false;
    }
    std::puts("OK");
    return true;
}
