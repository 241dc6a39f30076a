#pragma once

#include "filesystem/FileSystem.h"

// SpartaDOS 1.1, 2.x/3.x and SpartaDOS X (128-, 256- and 512-byte sectors): a volume
// table in sector 1, files and directories reached through chains of sector maps, and
// directories as files of 23-byte records whose first one is the directory's header.
class SpartaFileSystem : public FileSystem {
public:
    static Detection Detect(AtariSectors& sectors, std::unique_ptr<FileSystem>& found);

    std::string Kind() const override;
    std::string Volume() const override { return fVolume; }
    unsigned FreeSectors() const override { return fFree; }
    bool HasDates() const override { return true; }
    bool List(std::vector<FsFile>& files, std::vector<std::string>& problems) override;
    bool Read(const FsFile& file, const DataSink& sink, std::string& problem) override;

private:
    SpartaFileSystem(AtariSectors& sectors, unsigned version, unsigned rootMap,
                     unsigned freeSectors, unsigned bitmapFirst, unsigned bitmapCount,
                     const std::string& volume);

    enum ChainResult { eComplete, eShort, eBroken };
    // Hands the first `length` bytes that the maps from firstMap give to sink. eShort
    // when the maps end before, eBroken when they are damaged, a sector cannot be read
    // or sink returns false; problem says why.
    ChainResult ReadChain(unsigned firstMap, uint32_t length, const DataSink& sink,
                          std::string& problem);
    // The records of a directory, its own header first, as many as the length in that
    // header gives (the entry in the parent may be stale). False with the reason in
    // problem; true with a problem when the maps end before that length.
    bool ReadDirectory(unsigned map, std::vector<unsigned char>& bytes, std::string& problem);
    // Lists a directory and returns its length in bytes (0 when it cannot be read).
    uint32_t ListDirectory(unsigned map, const std::string& prefix, unsigned depth,
                           std::vector<FsFile>& files, std::vector<std::string>& problems);
    // Follows the maps of every file and directory that was listed and damages those
    // whose maps are broken or that share a sector with another file, a directory, the
    // boot sectors or the bitmap, or list one sector twice. The root's damage goes to
    // problems.
    void FindSharedSectors(bool rootRead, std::vector<FsFile>& files,
                           std::vector<std::string>& problems);
    // Sectors that a file of that length takes: its data sectors and their maps.
    uint32_t SectorsFor(uint32_t length) const;

    AtariSectors& fSectors;
    unsigned fVersion;
    unsigned fRootMap;
    unsigned fFree;
    unsigned fBitmapFirst;
    unsigned fBitmapCount;
    std::string fVolume;
    bool fReadFailed = false;
    std::vector<bool> fVisited;           // map sectors of the chain being followed
    std::vector<bool> fDirectories;       // first map sectors of the directories listed
    std::vector<size_t> fReadDirectories; // indices in the listing of the directories read
};
