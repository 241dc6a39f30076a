#pragma once

#include "filesystem/AtariSectors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One file or directory of an Atari file system, as a listing shows it.
struct FsFile {
    std::string path; // host-safe names (see AtariName.h) joined by '/'
    bool directory = false;
    uint32_t size = 0;    // bytes; 0 for a directory
    uint32_t sectors = 0; // sectors the file or directory occupies
    std::string flags;    // letters of FileSystem::FlagLetters(), empty when none
    bool hasDate = false;
    unsigned char date[3] = {0, 0, 0}; // day, month, year (two digits), as stored
    unsigned char time[3] = {0, 0, 0}; // hour, minute, second
    std::string damage;  // why the file cannot be read, when the listing found out already
    std::string rawName; // the 8 name and 3 extension bytes of its entry, as stored

    // Where the reader finds the contents.
    unsigned first = 0;     // first data sector (DOS 2 family) or first sector map (SpartaDOS)
    unsigned number = 0;    // file number the data sectors carry (DOS 2 family)
    bool longLinks = false; // 16-bit sector links without file numbers (MyDOS)
};

// Receives a file's bytes in order; false stops the reading.
using DataSink = std::function<bool(const unsigned char* data, size_t length)>;

// A recognised file system on a disk. Every reader bounds its work by the disk size:
// chains and directory trees that loop, links out of range and sizes that the sectors
// cannot hold end the file or directory concerned with a problem, never a hang or an
// unbounded allocation.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // What the disk holds, e.g. "Atari DOS 2.0S" or "SpartaDOS X".
    virtual std::string Kind() const = 0;
    // The volume name, empty where the file system keeps none.
    virtual std::string Volume() const { return std::string(); }
    virtual unsigned FreeSectors() const = 0;
    // Whether files carry dates and times.
    virtual bool HasDates() const = 0;

    // Every file and directory, depth first in directory order (a directory's contents
    // follow its entry). Damage that hides files (an unreadable or looping directory)
    // is added to problems. False when a sector could not be read.
    virtual bool List(std::vector<FsFile>& files, std::vector<std::string>& problems) = 0;
    // Hands the bytes of a file of List() to sink. False, with the reason in problem,
    // when its chain is broken or one of its sectors cannot be read.
    virtual bool Read(const FsFile& file, const DataSink& sink, std::string& problem) = 0;
};

enum class Detection { eFound, eNone, eReadError };

// Recognises the file system on the sectors: SpartaDOS first (its signature is
// specific and its sector 360 is ordinary data), then the DOS 2 family (DOS 2.0S/2.0D,
// DOS 2.5, MyDOS), otherwise none. eReadError after a sector could not be read.
Detection DetectFileSystem(AtariSectors& sectors, std::unique_ptr<FileSystem>& found);
// What a detection that found nothing says: "no file system found", or that the disk
// cannot be read; null for eFound.
const char* DetectionProblem(Detection detection);
