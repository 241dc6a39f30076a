/*
 * Stands in front of a device and puts old contents and write checksums into an undo file before
 * it passes a write on. Start has to succeed before a write is accepted. A write then goes through
 * SaveBefore, which appends saved records for sectors not yet in fSaved, then appends its own
 * write records, then calls MakeDurable, and only then reaches the device. A failure of the file
 * clears fUsable, which refuses later writes, and leaves its text in fUntold for Tell to print.
 * Reads go straight to the device.
 */
#include "safetynet/UndoRecordingDisk.h"

#include "common/Crc32.h"
#include "safetynet/UndoFile.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

using namespace UndoFileLayout;

static_assert(kMaxRunSectors >= RawDisk::eMaxRunSectors,
              "a cut-off run must cover the longest run a device takes in one call");

UndoRecordingDisk::UndoRecordingDisk(const RCPtr<RawDisk>& device, const RCPtr<HostFile>& file,
                                     const std::string& name)
    : fDevice(device), fFile(file), fName(name) {}

UndoRecordingDisk::~UndoRecordingDisk() {
    Finish();
}

bool UndoRecordingDisk::Start() {
    fDeviceSectors = fDevice->GetNumberOfSectors();
    if (fDeviceSectors == 0) {
        std::printf("the undo file %s cannot be made: the size of the device is not known\n",
                    fName.c_str());
        return false;
    }
    unsigned char header[kHeaderSize];
    EncodeUndoHeader(header, fDeviceSectors, kRunNotFinished);
    if (!fFile->Write(0, header, kHeaderSize) || !fFile->Flush()) {
        return Failed("writing");
    }
    fEnd = kHeaderSize;
    fUsable = true;
    return true;
}

bool UndoRecordingDisk::Finish() {
    // A file that was never started or has failed gives false, and a second call after success
    // gives true. fUsable is cleared before the end record is written, so a failed Finish is not
    // tried again by the destructor.
    if (!fUsable || fFinished) {
        return fFinished;
    }
    fUsable = false;
    unsigned char end[kEndSize];
    // Written without Append, since fRecordsCrc must cover just the records before this one.
    EncodeEndRecord(end, fRecordsCrc);
    unsigned char header[kHeaderSize];
    EncodeUndoHeader(header, fDeviceSectors, fSavedCount);
    // The end record first: a file cut off before the header has its count still reads
    // as a finished run.
    if (!fFile->Write(fEnd, end, kEndSize) || !fFile->Flush() ||
        !fFile->Write(0, header, kHeaderSize) || !fFile->Flush()) {
        return Failed("finishing");
    }
    fFinished = true;
    return true;
}

bool UndoRecordingDisk::Failed(const char* what) {
    Break(what);
    return Tell();
}

bool UndoRecordingDisk::Tell() {
    if (!fUntold.empty()) {
        std::printf("%s\n", fUntold.c_str());
        fUntold.clear();
    }
    return false;
}

void UndoRecordingDisk::Break(const char* what) {
    fUntold = std::string(what) + " the undo file " + fName + " failed: " + fFile->Reason();
    fUsable = false;
}

bool UndoRecordingDisk::Append(const unsigned char* bytes, size_t length) {
    if (!fFile->Write(fEnd, bytes, length)) {
        Break("writing");
        return false;
    }
    // The end and the checksum move on together, and only after the write succeeded. Crc32 is
    // given the checksum so far and continues it, so the records need not be read again for the
    // end record.
    fEnd += length;
    fRecordsCrc = Crc32(bytes, length, fRecordsCrc);
    return true;
}

// Flushes only when saved records were appended since the last flush, so a write into sectors that
// were saved ahead and flushed does not flush again.
bool UndoRecordingDisk::MakeDurable() {
    if (!fUnflushed) {
        return true;
    }
    if (!fFile->Flush()) {
        Break("writing");
        return false;
    }
    fUnflushed = false;
    return true;
}

// upper_bound finds the first range that starts after sector, so the one before it is the only
// candidate. Ends are exclusive: in a range 10 -> 20, sector 19 is saved and sector 20 is not.
bool UndoRecordingDisk::IsSaved(unsigned sector) const {
    auto range = fSaved.upper_bound(sector);
    return range != fSaved.begin() && sector < std::prev(range)->second;
}

// Call it only when IsSaved(sector) holds; otherwise there may be no range to step back to.
uint64_t UndoRecordingDisk::SavedEnd(unsigned sector) const {
    return std::prev(fSaved.upper_bound(sector))->second;
}

uint64_t UndoRecordingDisk::NextSaved(unsigned sector) const {
    if (IsSaved(sector)) {
        return sector;
    }
    const auto range = fSaved.upper_bound(sector);
    return range == fSaved.end() ? UINT64_MAX : range->first;
}

// Expects sectors that are not saved yet, or the count would be too high. Ranges that touch are
// joined: with 10 -> 20 and 25 -> 30, marking 5 sectors from 20 leaves the single range 10 -> 30.
// Erasing the range before keeps the iterator to the next one valid, as std::map guarantees.
void UndoRecordingDisk::MarkSaved(unsigned first, unsigned count) {
    unsigned start = first;
    uint64_t end = uint64_t(first) + count;
    auto range = fSaved.upper_bound(first);
    if (range != fSaved.begin() && std::prev(range)->second == first) {
        start = std::prev(range)->first; // goes on from the range before
        fSaved.erase(std::prev(range));
    }
    if (range != fSaved.end() && range->first == end) {
        end = range->second; // and reaches the range after
        fSaved.erase(range);
    }
    fSaved[start] = end;
    fSavedCount += count;
}

bool UndoRecordingDisk::SaveSectors(unsigned first, unsigned count, bool report, unsigned& saved) {
    saved = 0;
    if (fOld.empty()) {
        fOld.resize(size_t(eSaveRunSectors) * eSectorSize);
    }
    while (saved < count) {
        const unsigned at = first + saved;
        const unsigned length = std::min(count - saved, unsigned(eSaveRunSectors));
        unsigned read = fDevice->ReadSectors(at, length, fOld.data()) ? length : 0;
        // One sector at a time where the device takes no run, or names the one that fails.
        while (report && read < length &&
               fDevice->ReadSector(at + read, &fOld[size_t(read) * eSectorSize])) {
            read++;
        }
        // Sectors read before a failure are still appended and marked, so a retry does not save
        // them twice, and saved tells the caller how far it got.
        if (read > 0) {
            fRecords.resize(size_t(read) * kSavedSize);
            for (unsigned k = 0; k < read; k++) {
                EncodeSavedRecord(&fRecords[size_t(k) * kSavedSize], at + k,
                                  &fOld[size_t(k) * eSectorSize]);
            }
            if (!Append(fRecords.data(), fRecords.size())) {
                return false;
            }
            // Marked only once the records are appended, since a marked sector is not saved again.
            MarkSaved(at, read);
            fUnflushed = true;
            saved += read;
        }
        if (read < length) {
            return false;
        }
    }
    return true;
}

bool UndoRecordingDisk::SaveBefore(unsigned first, unsigned count, bool report) {
    const uint64_t end = uint64_t(first) + count;
    if (end > fDeviceSectors) {
        // Past the end of the device: refused as the device would, but also where the
        // device would take it, since the file does not cover it.
        if (report) {
            std::printf("writing sector %u failed\n", first);
        }
        return false;
    }
    // Writes that go on from the last saved sectors get the next ones saved with them.
    uint64_t aheadEnd = end;
    // The second write in a row starts the saving ahead. On a large device with nothing saved,
    // writing 100 sets fAheadFrom to 101; writing 101 then saves 101 to 16484 and sets it to
    // 16485. The next batch comes with the write of 16484, whose end reaches that value.
    if (fAheadFrom != UINT64_MAX && first <= fAheadFrom && fAheadFrom <= end) {
        aheadEnd = std::min(std::max(end, fAheadFrom + eReadAhead), uint64_t(fDeviceSectors));
    }
    uint64_t at = first;
    while (at < aheadEnd) {
        if (IsSaved(unsigned(at))) {
            if (at >= end) {
                break; // the sectors ahead end where saved ones begin
            }
            at = SavedEnd(unsigned(at));
            continue;
        }
        const bool written = at < end; // else ahead of the write
        // A gap stops at the end of the write even when more is to be saved ahead, because the old
        // content of written sectors is required and that of the sectors ahead is optional.
        const uint64_t gapEnd = std::min(NextSaved(unsigned(at)), written ? end : aheadEnd);
        unsigned saved = 0;
        if (!SaveSectors(unsigned(at), unsigned(gapEnd - at), report && written, saved)) {
            if (!fUsable) {
                return false;
            }
            if (written) {
                if (report) {
                    std::printf("sector %u is not written: its old content cannot be saved in "
                                "%s\n",
                                unsigned(at + saved), fName.c_str());
                }
                return false;
            }
            at += saved; // a sector ahead that cannot be read ends the sectors ahead
            break;
        }
        at = gapEnd;
    }
    // at may have jumped past the write over sectors saved earlier; the next batch then starts
    // behind those.
    fAheadFrom = std::max(at, end);
    return true;
}

bool UndoRecordingDisk::ReadSector(unsigned sector, void* buffer) {
    return fDevice->ReadSector(sector, buffer);
}

bool UndoRecordingDisk::ReadSectorFromMedium(unsigned sector, void* buffer) {
    return fDevice->ReadSectorFromMedium(sector, buffer);
}

bool UndoRecordingDisk::WriteSector(unsigned sector, const void* buffer) {
    if (!fUsable) {
        Tell();
        std::printf("sector %u is not written: the undo file %s cannot take it\n", sector,
                    fName.c_str());
        return false;
    }
    if (!SaveBefore(sector, 1, true)) {
        return Tell();
    }
    unsigned char record[kWrittenSize];
    // Recorded before the device is written, so the checksum is in the file whether or not that
    // write succeeds. A sector that kept its old content is simply skipped when restoring.
    EncodeWrittenRecord(record, sector, static_cast<const unsigned char*>(buffer));
    if (!Append(record, kWrittenSize) || !MakeDurable()) {
        return Tell();
    }
    return fDevice->WriteSector(sector, buffer);
}

bool UndoRecordingDisk::ReadSectors(unsigned first, unsigned count, void* buffer) {
    return fDevice->ReadSectors(first, count, buffer);
}

bool UndoRecordingDisk::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    // Once records may be in the file, a failure of the file is left for the one-sector
    // path to tell.
    if (!fUsable || !SaveBefore(first, count, false)) {
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    // SaveBefore builds its saved records in the same buffer, so the write records can be put
    // there only after it returns.
    fRecords.resize(size_t(count) * kWrittenSize);
    for (unsigned k = 0; k < count; k++) {
        EncodeWrittenRecord(&fRecords[size_t(k) * kWrittenSize], first + k,
                            bytes + size_t(k) * eSectorSize);
    }
    if (!Append(fRecords.data(), fRecords.size()) || !MakeDurable()) {
        return false;
    }
    return fDevice->WriteSectors(first, count, buffer);
}

bool UndoRecordingDisk::ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) {
    return fDevice->ReadSectorsFromMedium(first, count, buffer);
}

unsigned UndoRecordingDisk::GetNumberOfSectors() {
    return fDevice->GetNumberOfSectors();
}

bool UndoRecordingDisk::Flush() {
    return fDevice->Flush();
}
