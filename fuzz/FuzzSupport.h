#pragma once

// Helpers shared by the fuzz targets: a sparse in-memory device, a private working
// directory and a quiet standard output.

#include "device/RawDisk.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A device of any size whose sectors live in a map; unwritten sectors read as zeros and
// zero sectors are not stored, so huge geometries cost nothing until they are used.
class SparseRawDisk : public RawDisk {
public:
    explicit SparseRawDisk(unsigned sectors) : fSectors(sectors) {}

    bool ReadSector(unsigned sector, void* buffer) override;
    bool WriteSector(unsigned sector, const void* buffer) override;
    unsigned GetNumberOfSectors() override { return fSectors; }

    void Put(unsigned sector, const unsigned char* data, size_t length, bool packed);
    // The stored sector or null when it reads as zeros.
    const unsigned char* Find(unsigned sector) const;
    const std::map<unsigned, std::vector<unsigned char>>& Contents() const { return fData; }
    unsigned Writes() const { return fWrites; }

private:
    unsigned fWrites = 0;
    unsigned fSectors;
    std::map<unsigned, std::vector<unsigned char>> fData;
};

// The disk encoding used by the corpus and the whole-run target:
//   bytes 0-3  sector count, little-endian
//   records    sector number (4 bytes, little-endian), kind (1 byte), data:
//              even kind: 256 data bytes stored packed (data byte i at sector byte 2i),
//              odd kind:  512 raw bytes.
// A record cut short is padded with zeros.
SparseRawDisk* DecodeDisk(const uint8_t* data, size_t size);
std::vector<uint8_t> EncodeDisk(unsigned sectors,
                                const std::map<unsigned, std::vector<uint8_t>>& sectorData);

// Redirects standard output to /dev/null unless VUV_FUZZ_VERBOSE is set.
void SilenceStdout();
// Creates a fresh directory under the system temp directory, changes into it and
// returns its path.
std::string EnterScratchDirectory(const char* tag);
// Removes every entry of the current directory whose name is not in keep.
void CleanCurrentDirectory(const std::vector<std::string>& keep);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
