#pragma once

#include "filesystem/AtariSectors.h"

#include <memory>
#include <string>
#include <vector>

// Sectors that can also be written: a partition or an image slot of the disk (through the
// Disk object), or an ATR or XFD file opened as the device (through the RawDisk stack).
// Every write goes down the device layers, so a dry run, -V, the undo file and the lock
// apply to it without a line of their own.
class WritableSectors : public AtariSectors {
public:
    // Writes sector `sector` (1..SectorCount()) from buf, SectorSize() bytes; of the boot
    // sectors 1-3 of a 256-byte disk only the first 128 bytes are written. False when the
    // write failed (the device has said why).
    virtual bool WriteSector(unsigned sector, const unsigned char* buf) = 0;
    // Writes what is held back and, under -V, checks that the medium holds every sector
    // written so far; false after a message naming what differs. A command says "OK" only
    // after this.
    virtual bool SettleWrites() { return true; }
};

// A file or directory name as a directory entry stores it: 8 name and 3 extension bytes,
// upper case, padded with blanks.
struct AtariFileName {
    unsigned char name[8];
    unsigned char extension[3];

    // NAME.EXT, or NAME without an extension.
    std::string Text() const;
    bool operator==(const AtariFileName& other) const;
    bool operator!=(const AtariFileName& other) const { return !(*this == other); }
};

// The characters a DOS takes in names, besides A-Z (and 0-9 after the first character).
struct NameRules {
    bool underscore = false;   // '_' anywhere
    bool leadingDigit = false; // a digit as the first character
};

// The name a host file gets on the volume: its last path component, upper case; the
// extension is what follows the last '.'; characters the DOS does not take are dropped;
// the name is cut to 8 characters and the extension to 3. False, with the reason, when
// nothing usable is left or the name would not start with a character the DOS takes
// first. The name is never changed to avoid a clash: a clash is the caller's to refuse.
bool MakeAtariName(const std::string& hostPath, const NameRules& rules, AtariFileName& name,
                   std::string& reason);
// A name given on the command line for a file on the volume (or a new name): matched as
// the DOS matches it, so upper and lower case are the same; NAME or NAME.EXT with at most
// 8 + 3 characters the DOS takes. False, with the reason, for anything else.
bool ParseAtariName(const std::string& text, const NameRules& rules, AtariFileName& name,
                    std::string& reason);

// A directory inside the volume: its names from the root down; empty for the root.
using VolumePath = std::vector<AtariFileName>;
// "/" for the root, else "/GAMES/NEW".
std::string VolumePathText(const VolumePath& path);

// One thing the check found wrong.
struct VolumeFault {
    enum Kind {
        // What a cut-off write leaves behind: sectors marked in use that no file or
        // directory holds, or a free count (or a copy of the bitmap) that lags behind the
        // bitmap. Writing may go on: the sectors are merely lost to use, and every write
        // computes the counts again from the bitmap.
        eLeftover,
        // Anything else: a write could destroy data or the DOS could misread the volume.
        eDamage
    };
    Kind kind = eDamage;
    std::string text; // one line without the newline, e.g. "sector 412 is used twice: A, B"
};

struct CheckReport {
    std::vector<VolumeFault> faults;

    bool Clean() const { return faults.empty(); }
    // Nothing but leftovers: the writers accept the volume.
    bool Writable() const;
};

// What a new file is made of.
struct NewFile {
    AtariFileName name;
    std::vector<unsigned char> data;
    // A file of that name is replaced (otherwise the clash is refused).
    bool replace = false;
    // When it is added, for the file systems that keep dates: day, month, year (two
    // digits); hour, minute, second.
    unsigned char date[3] = {0, 0, 0};
    unsigned char time[3] = {0, 0, 0};
};

// A file system on writable sectors, changed as its own DOS changes it: allocation maps,
// free counts, file numbers, sector counts, sector maps, directory lengths and sequence
// numbers as the DOS keeps them.
//
// Every operation first checks the volume (as Check does) and refuses one with damage
// other than leftovers, then checks everything the operation needs (the directory,
// the names, room in sectors and directory entries, the DOS's limits) before its first
// write. A refusal returns false with the reason in problem and has written nothing. The
// writes come in an order that leaves, when cut off after any sector, a volume whose only
// faults are leftovers: allocation marked first, then the data, then the directory
// entry that makes it visible; deletion the other way round. A failed write returns false
// with problem set (the device has printed why).
//
// Leftovers: see VolumeFault::eLeftover.
class VolumeWriter {
public:
    virtual ~VolumeWriter() = default;

    // As FileSystem::Kind(), e.g. "MyDOS 4.5".
    virtual std::string Kind() const = 0;
    virtual NameRules Rules() const = 0;
    // The free sectors as the DOS counts them, after the last operation.
    virtual unsigned FreeSectors() = 0;
    // The date and time that the file systems which keep them give new directories (the
    // dates of new files come with each NewFile): day, month, year (two digits); hour,
    // minute, second. Until it is set they get zeros, the DOS's "no date".
    virtual void SetClock(const unsigned char date[3], const unsigned char time[3]) {
        (void)date;
        (void)time;
    }

    // Reads the whole volume and reports every inconsistency; changes nothing. False when
    // a sector could not be read (the report is then incomplete).
    virtual bool Check(CheckReport& report) = 0;

    // Adds the file to the directory.
    virtual bool Add(const VolumePath& directory, const NewFile& file, std::string& problem) = 0;
    // Deletes a file, or a directory that holds nothing. A locked file is refused.
    virtual bool Delete(const VolumePath& directory, const AtariFileName& name,
                        std::string& problem) = 0;
    // Creates an empty directory (refused where the DOS has no directories).
    virtual bool MakeDirectory(const VolumePath& directory, const AtariFileName& name,
                               std::string& problem) = 0;
    // Renames a file or directory; the new name must not exist in the directory. A locked
    // file is refused. The name the entry has already (locked or not) writes nothing.
    virtual bool Rename(const VolumePath& directory, const AtariFileName& from,
                        const AtariFileName& to, std::string& problem) = 0;
    // Sets or clears the DOS's lock (DOS 2 family) or protect bit (SpartaDOS) of a file.
    virtual bool SetLocked(const VolumePath& directory, const AtariFileName& name, bool locked,
                           std::string& problem) = 0;
};

// Opens the file system on the sectors for writing. Null, with the reason in problem,
// when the sectors hold none or one that cannot be written.
std::unique_ptr<VolumeWriter> OpenVolumeWriter(WritableSectors& sectors, std::string& problem);

// The file systems that can be formatted.
enum class VolumeKind {
    eDos2,  // Atari DOS 2.0S on 128-byte sectors, 2.0D on 256-byte sectors: 720 sectors
    eDos25, // Atari DOS 2.5 enhanced density: 1040 sectors of 128 bytes
    eMyDos, // MyDOS 4.5: 720 to 65535 sectors of 128 or 256 bytes
    eSparta // SpartaDOS: up to 65535 sectors of 128, 256 or 512 bytes
};

// "dos2", "dos25", "mydos", "sparta"; false for another text.
bool ParseVolumeKind(const std::string& text, VolumeKind& kind);

// Writes a new, empty file system of that kind over the sectors: a data disk whose boot
// sectors hold the fields the DOS reads and a short boot code that says the disk is not
// bootable. False, with the reason, when the size or the sector size does not suit the
// kind (then nothing was written) or a write failed.
bool FormatVolume(WritableSectors& sectors, VolumeKind kind, std::string& problem);
