/*
 * Presents a host file, or bytes in memory, as numbered 512-byte sectors. Single-sector calls trim
 * their length to the bytes the file holds and print why they fail; run calls accept only whole
 * sectors inside the file and fail silently, leaving the caller to retry singly. Successful writes
 * set a flag that the next flush clears, so a flush with nothing new to store costs nothing. The
 * size is fixed at construction, and the sector bounds come from it.
 */
#include "device/RawDiskFile.h"

#include "common/ErrorObject.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr unsigned kSectorSize = RawDisk::eSectorSize;

} // namespace

RawDiskFile::~RawDiskFile() {
    // Runs while fFile is still held, since members are released after this body. It does nothing
    // when no write is pending.
    Flush();
}

size_t RawDiskFile::BytesIn(unsigned sector) const {
    const uint64_t offset = uint64_t(sector) * kSectorSize;
    if (offset >= fSize) {
        return 0;
    }
    // With a 1000-byte file, sector 0 has 512 bytes, sector 1 has 488 and sector 2 has none.
    return fSize - offset < kSectorSize ? size_t(fSize - offset) : kSectorSize;
}

bool RawDiskFile::Read(unsigned sector, void* buffer, bool fromStorage) {
    const size_t bytes = BytesIn(sector);
    const uint64_t offset = uint64_t(sector) * kSectorSize;
    // Clearing the whole buffer first supplies the zeros after a short last sector; the read then
    // overwrites only the bytes the file has.
    std::memset(buffer, 0, kSectorSize);
    const bool read = bytes > 0 && (fromStorage ? fFile->ReadFromStorage(offset, buffer, bytes)
                                                : fFile->Read(offset, buffer, bytes));
    if (!read) {
        // A sector past the end never reached the host file, so there is no reason to ask it for.
        if (bytes > 0) {
            std::printf("%s\n", fFile->Reason().c_str());
        }
        std::printf("reading sector %u failed\n", sector);
    }
    return read;
}

bool RawDiskFile::ReadSector(unsigned sector, void* buffer) {
    return Read(sector, buffer, false);
}

bool RawDiskFile::ReadSectorFromMedium(unsigned sector, void* buffer) {
    return Read(sector, buffer, true);
}

bool RawDiskFile::WriteSector(unsigned sector, const void* buffer) {
    const size_t bytes = BytesIn(sector);
    if (fFile->IsReadOnly()) {
        if (!fFile->ReadOnlyReason().empty()) {
            std::printf("%s\n", fFile->ReadOnlyReason().c_str());
        }
    } else if (bytes > 0 && fFile->Write(uint64_t(sector) * kSectorSize, buffer, bytes)) {
        fUnflushed = true;
        return true;
    } else if (bytes > 0) {
        std::printf("%s\n", fFile->Reason().c_str());
    }
    std::printf("writing sector %u failed\n", sector);
    return false;
}

bool RawDiskFile::RunInside(unsigned first, unsigned count) const {
    // The sum is made in 64 bits, so a run near sector 0xFFFFFFFF cannot wrap round and seem to
    // lie inside the file.
    return count > 0 && count <= unsigned(eMaxRunSectors) &&
           (uint64_t(first) + count) * kSectorSize <= fSize;
}

bool RawDiskFile::ReadSectors(unsigned first, unsigned count, void* buffer) {
    return RunInside(first, count) &&
           fFile->Read(uint64_t(first) * kSectorSize, buffer, size_t(count) * kSectorSize);
}

bool RawDiskFile::ReadSectorsFromMedium(unsigned first, unsigned count, void* buffer) {
    return RunInside(first, count) && fFile->ReadFromStorage(uint64_t(first) * kSectorSize, buffer,
                                                             size_t(count) * kSectorSize);
}

bool RawDiskFile::WriteSectors(unsigned first, unsigned count, const void* buffer) {
    if (!RunInside(first, count) || fFile->IsReadOnly() ||
        !fFile->Write(uint64_t(first) * kSectorSize, buffer, size_t(count) * kSectorSize)) {
        return false;
    }
    fUnflushed = true;
    return true;
}

unsigned RawDiskFile::GetNumberOfSectors() {
    // Rounds up so that a short last sector counts: 1000 bytes give 2 sectors. Larger counts than
    // 32 bits hold are clamped.
    const uint64_t sectors = (fSize + kSectorSize - 1) / kSectorSize;
    return sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : unsigned(sectors);
}

bool FlushDeviceFile(HostFile& file, bool& unflushed) {
    if (!unflushed) {
        return true;
    }
    // Cleared before the attempt, so a failed flush is not repeated by a later call or by the
    // destructor.
    unflushed = false;
    if (!file.Flush()) {
        std::printf("flushing device failed: %s\n", file.Reason().c_str());
        return false;
    }
    return true;
}

bool RawDiskFile::Flush() {
    return FlushDeviceFile(*fFile, fUnflushed);
}

RawDiskFile* OpenRawDiskFile(const char* path, RawDisk::Access access) {
    // Held by an RCPtr from the start, so the throw below releases the file.
    RCPtr<HostFile> file(OpenHostFile(path, access == RawDisk::eReadOnly));
    uint64_t size = 0;
    if (!file->GetSize(size)) {
        std::printf("%s\n", file->Reason().c_str());
        throw FileOpenError(path);
    }
    // The new object has a reference count of 0; the first RCPtr that takes it becomes its owner.
    return new RawDiskFile(file, size);
}

namespace {

// Bytes in memory as a host file; it never fails.
class MemoryFile : public HostFile {
public:
    explicit MemoryFile(std::vector<unsigned char> bytes) : fBytes(std::move(bytes)) {}

    bool Read(uint64_t offset, void* buffer, size_t length) override {
        // The offset is compared first, which keeps the unsigned subtraction from wrapping.
        if (offset > fBytes.size() || fBytes.size() - offset < length) {
            return false;
        }
        std::memcpy(buffer, fBytes.data() + offset, length);
        return true;
    }
    bool Write(uint64_t offset, const void* buffer, size_t length) override {
        if (offset > fBytes.size() || fBytes.size() - offset < length) {
            return false;
        }
        std::memcpy(fBytes.data() + offset, buffer, length);
        return true;
    }
    bool GetSize(uint64_t& size) override {
        size = fBytes.size();
        return true;
    }
    bool Flush() override { return true; }
    bool IsReadOnly() const override { return false; }
    std::string Reason() const override { return "outside the file"; }

private:
    std::vector<unsigned char> fBytes;
};

} // namespace

RawDiskFile* NewMemoryRawDiskFile(std::vector<unsigned char> bytes) {
    // Taken before the move below, which hands the vector's contents to the MemoryFile.
    const uint64_t size = bytes.size();
    return new RawDiskFile(RCPtr<HostFile>(new MemoryFile(std::move(bytes))), size);
}
