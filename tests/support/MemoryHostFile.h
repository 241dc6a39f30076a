#pragma once

#include "host/HostFile.h"

#include <cstring>
#include <string>
#include <vector>

// A host file in memory for tests. It can be told to fail its n-th write or flush
// (counted from 1); a failed write changes nothing, as if the run had been cut off
// just before it.
class MemoryHostFile : public HostFile {
public:
    explicit MemoryHostFile(std::vector<unsigned char> data, bool readOnly = false)
        : fData(std::move(data)), fReadOnly(readOnly) {}

    bool Read(uint64_t offset, void* buffer, size_t length) override {
        if (offset > fData.size() || fData.size() - offset < length) {
            fReason = "the file ends before the data";
            return false;
        }
        std::memcpy(buffer, fData.data() + offset, length);
        return true;
    }
    bool Write(uint64_t offset, const void* buffer, size_t length) override {
        ++fWrites;
        if (fReadOnly || fWrites == fFailWrite) {
            fReason = "write refused";
            return false;
        }
        if (fData.size() < offset + length) {
            fData.resize(offset + length, 0);
        }
        std::memcpy(fData.data() + offset, buffer, length);
        return true;
    }
    bool GetSize(uint64_t& size) override {
        size = fData.size();
        return true;
    }
    bool Flush() override {
        ++fFlushes;
        if (fFlushes == fFailFlush) {
            fReason = "flush refused";
            return false;
        }
        return true;
    }
    bool IsReadOnly() const override { return fReadOnly; }
    std::string Reason() const override { return fReason; }

    std::vector<unsigned char> fData;
    bool fReadOnly;
    unsigned fWrites = 0;
    unsigned fFlushes = 0;
    unsigned fFailWrite = 0; // 0: none
    unsigned fFailFlush = 0;
    std::string fReason;
};
