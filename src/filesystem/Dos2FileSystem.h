#pragma once

#include "filesystem/FileSystem.h"

// The DOS 2 family: Atari DOS 2.0S (128-byte sectors), 2.0D (256-byte sectors), DOS 2.5
// (enhanced density, a second VTOC at sector 1024) and MyDOS 4.5 (any size, VTOC of
// several sectors, 16-bit links per file, subdirectories). A VTOC at sector 360, a
// directory of 64 entries in sectors 361-368, and files as chains of data sectors whose
// last three bytes hold the file number, the link and the byte count.
class Dos2FileSystem : public FileSystem {
public:
    enum Variant { eDos20, eDos25, eMyDos };

    // Recognises the family on the sectors (after SpartaDOS has been ruled out).
    static Detection Detect(AtariSectors& sectors, std::unique_ptr<FileSystem>& found);

    Variant GetVariant() const { return fVariant; }
    std::string Kind() const override;
    unsigned FreeSectors() const override { return fFree; }
    bool HasDates() const override { return false; }
    bool List(std::vector<FsFile>& files, std::vector<std::string>& problems) override;
    bool Read(const FsFile& file, const DataSink& sink, std::string& problem) override;

private:
    Dos2FileSystem(AtariSectors& sectors, Variant variant, unsigned freeSectors);

    void ListDirectory(unsigned first, const std::string& prefix, unsigned depth,
                       std::vector<FsFile>& files, std::vector<std::string>& problems);
    // Follows the chain of a file; hands the data to sink when there is one. False with
    // the reason in problem when the chain is broken.
    bool Walk(const FsFile& file, const DataSink* sink, uint32_t& size, uint32_t& sectors,
              std::string& problem);

    AtariSectors& fSectors;
    Variant fVariant;
    unsigned fFree;
    bool fReadFailed = false;
    std::vector<bool> fVisited;     // sectors of the chain being followed
    std::vector<bool> fDirectories; // first sectors of the directories listed
};
