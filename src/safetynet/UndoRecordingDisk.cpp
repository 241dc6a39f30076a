#include "safetynet/UndoRecordingDisk.h"

#include "common/Crc32.h"
#include "safetynet/UndoFile.h"

#include <cstdio>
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
    if (!fUsable || fFinished) {
        return fFinished;
    }
    fUsable = false;
    unsigned char end[kEndSize];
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
    std::printf("%s\n", fUntold.c_str());
    fUntold.clear();
    return false;
}

void UndoRecordingDisk::Break(const char* what) {
    fUntold = std::string(what) + " the undo file " + fName + " failed: " + fFile->Reason();
    fUsable = false;
}

bool UndoRecordingDisk::Append(const unsigned char* bytes, size_t length) {
    if (!fFile->Write(fEnd, bytes, length)) {
        return Failed("writing");
    }
    fEnd += length;
    fRecordsCrc = Crc32(bytes, length, fRecordsCrc);
    return true;
}

bool UndoRecordingDisk::SaveBefore(unsigned sector) {
    if (fSaved.count(sector) != 0) {
        return true;
    }
    // Writes that go on from the last saved sectors get the next ones saved with them.
    const uint64_t wanted = sector == fAheadFrom ? eReadAhead : 1;
    std::vector<unsigned char> records;
    unsigned char record[kSavedSize];
    unsigned char old[eSectorSize];
    uint64_t next = sector;
    for (; next < uint64_t(sector) + wanted && next < fDeviceSectors; next++) {
        if (fSaved.count(unsigned(next)) != 0) {
            break;
        }
        if (!fDevice->ReadSector(unsigned(next), old)) {
            if (next == sector) {
                std::printf("sector %u is not written: its old content cannot be saved in %s\n",
                            sector, fName.c_str());
                return false;
            }
            break;
        }
        EncodeSavedRecord(record, unsigned(next), old);
        records.insert(records.end(), record, record + kSavedSize);
    }
    if (records.empty()) {
        // Past the end of the device: refused as the device would, but also where the
        // device would take it, since the file does not cover it.
        std::printf("writing sector %u failed\n", sector);
        return false;
    }
    if (!Append(records.data(), records.size()) || !fFile->Flush()) {
        return fUsable ? Failed("writing") : false;
    }
    for (uint64_t s = sector; s < next; s++) {
        fSaved.insert(unsigned(s));
        fSavedCount++;
    }
    fAheadFrom = next;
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
        if (!fUntold.empty()) {
            std::printf("%s\n", fUntold.c_str());
            fUntold.clear();
        }
        std::printf("sector %u is not written: the undo file %s cannot take it\n", sector,
                    fName.c_str());
        return false;
    }
    if (!SaveBefore(sector)) {
        return false;
    }
    if (fSaved.count(sector) != 0) {
        unsigned char record[kWrittenSize];
        EncodeWrittenRecord(record, sector, static_cast<const unsigned char*>(buffer));
        if (!Append(record, kWrittenSize)) {
            return false;
        }
    }
    return fDevice->WriteSector(sector, buffer);
}

bool UndoRecordingDisk::ReadSectors(unsigned first, unsigned count, void* buffer) {
    return fDevice->ReadSectors(first, count, buffer);
}

bool UndoRecordingDisk::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    if (!fUsable || uint64_t(first) + count > fDeviceSectors) {
        return false;
    }
    bool unsaved = false;
    for (unsigned i = 0; i < count && !unsaved; i++) {
        unsaved = fSaved.count(first + i) == 0;
    }
    std::vector<unsigned char> records;
    if (unsaved) {
        std::vector<unsigned char> old(size_t(count) * eSectorSize);
        if (!fDevice->ReadSectors(first, count, old.data())) {
            return false;
        }
        unsigned char record[kSavedSize];
        for (unsigned i = 0; i < count; i++) {
            if (fSaved.count(first + i) == 0) {
                EncodeSavedRecord(record, first + i, old.data() + size_t(i) * eSectorSize);
                records.insert(records.end(), record, record + kSavedSize);
            }
        }
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    unsigned char mark[kWrittenSize];
    for (unsigned i = 0; i < count; i++) {
        EncodeWrittenRecord(mark, first + i, bytes + size_t(i) * eSectorSize);
        records.insert(records.end(), mark, mark + kWrittenSize);
    }
    // Once records may be in the file, a failure leaves it for the one-sector path to tell.
    if (!fFile->Write(fEnd, records.data(), records.size()) || (unsaved && !fFile->Flush())) {
        Break("writing");
        return false;
    }
    fEnd += records.size();
    fRecordsCrc = Crc32(records.data(), records.size(), fRecordsCrc);
    for (unsigned i = 0; i < count; i++) {
        if (fSaved.insert(first + i).second) {
            fSavedCount++;
        }
    }
    fAheadFrom = uint64_t(first) + count;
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
