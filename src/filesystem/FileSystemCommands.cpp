/*
 * Lists the files of an Atari disk on the console or into a FileListing, and extracts them to host
 * files. Load detects the file system and fills a Contents, SelectDirectory narrows that to one
 * directory, and the list, describe or extract function then walks the remaining entries. A disk
 * without a file system is no error: Load succeeds with an empty fs, so callers test fs before
 * they use it. The entry points at the end open a partition, image slot or image file as sectors
 * and pass it on.
 */
#include "filesystem/FileSystemCommands.h"

#include "common/Interrupt.h"
#include "filesystem/AtrFileSectors.h"
#include "filesystem/DiskSectors.h"
#include "filesystem/FileSystem.h"
#include "filesystem/VolumeCommands.h"
#include "host/HostPaths.h"
#include "host/NewHostFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

// Why a file that a signal stopped is not extracted.
const char kInterrupted[] = "interrupted";

// What a disk holds, as far as it could be read.
struct Contents {
    std::unique_ptr<FileSystem> fs; // empty when the disk has no file system
    std::vector<FsFile> files;
    std::vector<std::string> problems;
    bool complete = true; // every sector could be read
};

// Changes only a to z, independent of the locale. SelectDirectory passes both sides of its
// comparison through it, so directory names match in any case.
std::string Upper(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return upper;
}

// Keeps the files below the directory, their paths from there; false (after a message)
// when it is not a directory of the listing.
bool SelectDirectory(Contents& contents, const std::vector<std::string>& directory) {
    // Without a file system there is nothing to select from; success here lets the caller reach
    // its own test of fs.
    if (directory.empty() || !contents.fs) {
        return true;
    }
    std::string path;
    for (const std::string& name : directory) {
        // {"games", "Arcade"} becomes "GAMES/ARCADE", the form in which the listing joins its
        // paths.
        path += (path.empty() ? "" : "/") + Upper(name);
    }
    bool found = false;
    std::vector<FsFile> below;
    for (FsFile& file : contents.files) {
        // The slash in the compared prefix keeps "GAMES2/A.COM" out of "GAMES", while
        // "GAMES/ARCADE/PAC.COM" is kept as "ARCADE/PAC.COM". Only the comparison uses upper case;
        // the kept path retains its own letters.
        const std::string upper = Upper(file.path);
        if (file.directory && upper == path) {
            found = true;
        } else if (upper.compare(0, path.size() + 1, path + "/") == 0) {
            file.path = file.path.substr(path.size() + 1);
            below.push_back(file);
        }
    }
    // The flag, not an empty result, decides: an existing directory without files is a valid
    // selection, and a path that names a file is not.
    if (!found) {
        std::printf("there is no directory /%s\n", path.c_str());
        return false;
    }
    // Only the files are narrowed. The problems and the complete flag still speak for the whole
    // volume, so damage outside the directory is reported too.
    contents.files = below;
    return true;
}

// Finds the file system and lists it, printing the title line before the disk is read and
// the file system's line after it when print is set; false when the file system cannot be
// looked for.
bool Load(AtariSectors& sectors, const std::string& title, Contents& contents, bool print) {
    std::unique_ptr<FileSystem>& found = contents.fs;
    if (print) {
        std::printf("\n%s: %u sectors of %u bytes\n", title.c_str(), sectors.SectorCount(),
                    sectors.SectorSize());
    }
    const Detection detection = DetectFileSystem(sectors, found);
    if (detection != Detection::eFound) {
        // A read error is printed even in a silent load, because it makes the load fail; a missing
        // file system is mentioned only when printing.
        if (print || detection == Detection::eReadError) {
            std::puts(DetectionProblem(detection));
        }
        return detection == Detection::eNone;
    }
    if (print) {
        std::printf("file system: %s", found->Kind().c_str());
        if (!found->Volume().empty()) {
            std::printf(", volume %s", found->Volume().c_str());
        }
        std::printf(", %u free sectors\n", found->FreeSectors());
    }
    // An incomplete listing does not fail the load. What could be read is still shown or
    // extracted, and callers carry the complete flag into their own result.
    contents.complete = found->List(contents.files, contents.problems);
    return true;
}

// The column widths here must agree with the two headings in ListFiles, which chooses between them
// by the same dates flag.
void PrintFile(const FsFile& file, bool dates) {
    // Room enough for the largest 32-bit size, 4294967295, with its ending null.
    char size[16];
    std::snprintf(size, sizeof size, "%u", unsigned(file.size));
    std::printf("%8s %8u %-5s ", file.directory ? "<dir>" : size, unsigned(file.sectors),
                file.flags.empty() ? "-" : file.flags.c_str());
    if (dates) {
        std::printf("%02u-%02u-%02u %02u:%02u:%02u ", file.date[0], file.date[1], file.date[2],
                    file.time[0], file.time[1], file.time[2]);
    }
    std::printf("%s%s", file.path.c_str(), file.directory ? "/" : "");
    if (!file.damage.empty()) {
        std::printf("  (damaged: %s)", file.damage.c_str());
    }
    std::printf("\n");
}

// The directory part of a path, empty at the top.
std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The counterpart of Parent: "GAMES/PAC.COM" gives "PAC.COM", and a path without a slash is
// returned whole.
std::string LastName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates the directory and the missing ones above it; one that exists is used as it is.
// With create false only checks that those that exist are directories.
bool CreateDirectories(const std::string& path, bool create, std::string& reason) {
    // Checks one prefix per round: "out/disk1" gives "out", then "out/disk1", where the search
    // finds no separator and the loop ends. Searching from at + 1 steps over the separator just
    // handled, and over a leading one, so "/out" does not start with an empty part.
    for (size_t at = 0; at != std::string::npos;) {
        at = path.find_first_of("/\\", at + 1);
        const std::string part = path.substr(0, at);
        const HostEntry entry = GetHostEntry(part, true);
        if (entry == HostEntry::eDirectory) {
            continue;
        }
        if (entry == HostEntry::eOther) {
            reason = part + " is not a directory";
            return false;
        }
        std::string why;
        if (create && !CreateHostDirectory(part, why)) {
            reason = "cannot create " + part + ": " + why;
            return false;
        }
    }
    return true;
}

// Writes one file of the file system as directory/path; false with the reason. A dry run
// reads the file whole and adds the host path to dryRunFiles instead.
bool ExtractFile(FileSystem& fs, const FsFile& file, const std::string& directory,
                 std::vector<std::string>* dryRunFiles, bool text, std::string& reason) {
    const std::string parent = Parent(file.path);
    const std::string hostDirectory = parent.empty() ? directory : directory + "/" + parent;
    const std::string name = LastName(file.path);
    const std::string path = hostDirectory + "/" + name;
    // A dry run writes nothing, so two entries with the same host path would not meet on the host;
    // the search in dryRunFiles finds the second one. In a real run the first file is already
    // there.
    if (GetHostEntry(path, false) != HostEntry::eMissing ||
        (dryRunFiles &&
         std::find(dryRunFiles->begin(), dryRunFiles->end(), path) != dryRunFiles->end())) {
        reason = NewHostFile::kNameTaken;
        return false;
    }
    // A signal stops the file at the next piece of data; it is not extracted.
    bool stopped = false;
    const auto stop = [&stopped, &reason]() {
        stopped = InterruptSignal() != 0;
        if (stopped) {
            reason = kInterrupted;
        }
        return stopped;
    };
    if (dryRunFiles) {
        const DataSink discard = [&](const unsigned char*, size_t) { return !stop(); };
        if (!fs.Read(file, discard, reason)) {
            // Read received the same reason string and may have replaced the text that stop put
            // there. ExtractFiles compares against that exact text, so it is set again.
            if (stopped) {
                reason = kInterrupted;
            }
            return false;
        }
        dryRunFiles->push_back(path);
        return true;
    }
    NewHostFile writer(NewHostFile::eKeepExisting, nullptr);
    if (!writer.Create(path)) {
        reason = writer.Reason();
        return false;
    }
    bool writeFailed = false;
    // The sink gets read-only data, so text is converted in a copy. The vector lives outside the
    // sink to reuse its memory from piece to piece.
    std::vector<unsigned char> converted;
    const DataSink sink = [&](const unsigned char* data, size_t length) {
        if (stop()) {
            return false;
        }
        if (text) {
            converted.assign(data, data + length);
            AtariTextToHost(converted.data(), length);
            data = converted.data();
        }
        writeFailed = !writer.Write(data, length);
        return !writeFailed;
    };
    if (!fs.Read(file, sink, reason)) {
        // Read fails for three causes: the sink could not write, a signal stopped it, or the
        // volume itself is damaged. Only in the last case is the reason left by Read the right
        // one.
        if (writeFailed) {
            reason = writer.Reason();
        } else if (stopped) {
            reason = kInterrupted;
        }
        return false; // the writer removes the temporary file
    }
    // Reading everything is not enough: the file counts as extracted only once the commit
    // succeeds.
    if (writer.Commit() != NewHostFile::eCommitted) {
        reason = writer.Reason();
        return false;
    }
    return true;
}

} // namespace

bool ListFiles(AtariSectors& sectors, const std::string& title,
               const std::vector<std::string>& directory) {
    Contents contents;
    if (!Load(sectors, title, contents, true) || !SelectDirectory(contents, directory)) {
        return false;
    }
    if (!contents.fs) {
        return true;
    }
    const bool dates = contents.fs->HasDates();
    std::printf(dates ? "    size  sectors flags date     time     path\n"
                      : "    size  sectors flags path\n");
    unsigned fileCount = 0;
    unsigned directoryCount = 0;
    for (const FsFile& file : contents.files) {
        PrintFile(file, dates);
        (file.directory ? directoryCount : fileCount)++;
    }
    // Warnings leave the result alone here, unlike in ExtractFiles, where each one makes the run
    // fail.
    for (const std::string& problem : contents.problems) {
        std::printf("warning: %s\n", problem.c_str());
    }
    std::printf("%u files, %u directories\n", fileCount, directoryCount);
    return contents.complete;
}

bool DescribeFiles(AtariSectors& sectors, const std::string& title, FileListing& listing,
                   const std::vector<std::string>& directory) {
    Contents contents;
    // Filled in before the load, so that the caller has the title and the disk's size even when
    // this returns false or no file system is found.
    listing.fTitle = title;
    listing.fSectors = sectors.SectorCount();
    listing.fSectorSize = sectors.SectorSize();
    if (!Load(sectors, title, contents, false) || !SelectDirectory(contents, directory)) {
        return false;
    }
    if (!contents.fs) {
        return true;
    }
    listing.fHasFileSystem = true;
    listing.fKind = contents.fs->Kind();
    listing.fVolume = contents.fs->Volume();
    listing.fFreeSectors = contents.fs->FreeSectors();
    listing.fHasDates = contents.fs->HasDates();
    // Counts on top of what the listing already holds, so it expects a fresh one. It must run
    // before the files are moved out below.
    for (const FsFile& file : contents.files) {
        (file.directory ? listing.fDirectoryCount : listing.fFileCount)++;
    }
    listing.fFiles = std::move(contents.files);
    listing.fProblems = std::move(contents.problems);
    return contents.complete;
}

bool ExtractFiles(AtariSectors& sectors, const std::string& title, const char* directory,
                  std::vector<std::string>* dryRunFiles,
                  const std::vector<std::string>& volumeDirectory, bool text, ChangeLog* changes) {
    Contents contents;
    if (!Load(sectors, title, contents, true) || !SelectDirectory(contents, volumeDirectory)) {
        return false;
    }
    if (!contents.fs) {
        return true;
    }
    bool ok = contents.complete;
    std::printf("extracting into %s\n", directory);
    std::string reason;
    // A dry run creates nothing but still fails when a part of the path exists and is not a
    // directory.
    if (!CreateDirectories(directory, !dryRunFiles, reason)) {
        std::printf("%s\n", reason.c_str());
        return false;
    }
    // Holds volume paths. It works because a directory's entry comes before its contents: if GAMES
    // fails, GAMES/ARCADE is refused for its parent and added as well, and so the whole subtree is
    // skipped.
    std::set<std::string> missing; // directories that could not be created
    unsigned extracted = 0;
    unsigned failed = 0;
    for (const FsFile& file : contents.files) {
        // A signal stops the extraction before the next file, or in the file it came in.
        if (InterruptSignal() != 0) {
            std::puts(kInterrupted);
            break;
        }
        const std::string parent = Parent(file.path);
        reason.clear();
        const std::string hostPath = std::string(directory) + "/" + file.path;
        // Recorded before the outcome is known, so files that fail are in the log too; fOk is set
        // only after success. Directories are not recorded.
        ChangeRecord* record =
            file.directory ? nullptr
                           : RecordChange(changes, "extract", file.path, hostPath, hostPath);
        if (missing.count(parent)) {
            // Checking the last name is enough, as each directory above it was checked when its
            // own entry came up.
            reason = "its directory was not created";
        } else if (IsReservedHostName(LastName(file.path))) {
            reason = "the name is reserved on this system";
        } else if (!file.damage.empty()) {
            reason = file.damage;
        } else if (file.directory) {
            // An existing directory is used as it is, and only another kind of entry blocks it. In
            // a dry run a missing one passes without being created.
            const HostEntry entry = GetHostEntry(hostPath, false);
            if (entry == HostEntry::eOther) {
                reason = NewHostFile::kNameTaken;
            } else if (entry == HostEntry::eMissing && !dryRunFiles &&
                       !CreateHostDirectory(hostPath, reason)) {
                reason = "cannot create the directory: " + reason;
            }
        } else if (ExtractFile(*contents.fs, file, directory, dryRunFiles, text, reason)) {
            std::printf("%s\n", file.path.c_str());
            extracted++;
            if (record) {
                record->fOk = true;
            }
            continue;
        }
        // An empty reason means success for a directory, so this must come before the fallback
        // text below, which is for a file that failed without a reason.
        if (file.directory && reason.empty()) {
            continue; // a directory made or found
        }
        if (reason.empty()) {
            reason = "unknown error";
        }
        std::printf("%s%s: %s, not extracted\n", file.path.c_str(), file.directory ? "/" : "",
                    reason.c_str());
        // Only files enter the failed count; a directory that fails shows in the result and
        // through the files below it.
        if (file.directory) {
            missing.insert(file.path);
        } else {
            failed++;
        }
        ok = false;
        // Compares the text, which ExtractFile guarantees after a signal. The interrupted file has
        // already been reported and counted as failed.
        if (reason == kInterrupted) {
            break;
        }
    }
    // Tested again because the loop can end by a signal in the last file too. Entries not reached
    // are in neither count.
    if (InterruptSignal() != 0) {
        std::printf("%u files extracted, %u not extracted\n", extracted, failed);
        return false;
    }
    // These problems hide files from the listing, so the extraction is incomplete even when every
    // listed file was written.
    for (const std::string& problem : contents.problems) {
        std::printf("warning: %s\n", problem.c_str());
        ok = false;
    }
    std::printf("%u files extracted, %u not extracted\n", extracted, failed);
    return ok;
}

bool ListDiskFiles(Disk& disk, bool partition, unsigned number) {
    DiskSectors sectors;
    // The number counts partitions or image slots depending on the flag; each arm is negated, so
    // the condition is true when opening failed.
    if (partition ? !sectors.OpenPartition(disk, number) : !sectors.OpenImageSlot(disk, number)) {
        return false;
    }
    return ListFiles(sectors, (partition ? "partition " : "image slot ") + std::to_string(number));
}

bool ExtractDiskFiles(Disk& disk, bool partition, unsigned number, const char* directory,
                      std::vector<std::string>* dryRunFiles) {
    DiskSectors sectors;
    if (partition ? !sectors.OpenPartition(disk, number) : !sectors.OpenImageSlot(disk, number)) {
        return false;
    }
    return ExtractFiles(sectors,
                        (partition ? "partition " : "image slot ") + std::to_string(number),
                        directory, dryRunFiles);
}

bool ListImageFileFiles(const char* path, FileListing* listing) {
    AtrFileSectors sectors;
    if (!sectors.Open(path)) {
        return false;
    }
    // With a listing the result goes there and only failures are printed; with null the files are
    // printed.
    return listing ? DescribeFiles(sectors, path, *listing) : ListFiles(sectors, path);
}

bool ExtractImageFileFiles(const char* path, const char* directory, ChangeLog* changes) {
    AtrFileSectors sectors;
    if (!sectors.Open(path)) {
        return false;
    }
    // Always a real run over the whole volume with the bytes unchanged: no dry run list, no
    // directory selection and no text conversion.
    return ExtractFiles(sectors, path, directory, nullptr, {}, false, changes);
}
