#include "filesystem/VolumeCommands.h"

#include "common/Interrupt.h"
#include "filesystem/FileSystem.h"
#include "host/FileHandle.h"
#include "host/RegularFile.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace {

constexpr unsigned char kAtariEol = 0x9B;
// No Atari volume holds more.
constexpr uint64_t kMaxHostFile = uint64_t(kMaxFileSystemSectors) * kMaxAtariSectorSize;

// Sectors whose writes are kept in memory, in order, over the sectors of a volume: a
// command runs on them first, and reaches the volume only when all of it succeeded.
class PlannedSectors : public WritableSectors {
public:
    explicit PlannedSectors(WritableSectors& base) : fBase(base) {}

    unsigned SectorSize() const override { return fBase.SectorSize(); }
    unsigned SectorCount() const override { return fBase.SectorCount(); }
    bool ReadSector(unsigned sector, unsigned char* buf) override {
        const auto kept = fLatest.find(sector);
        if (kept == fLatest.end()) {
            return fBase.ReadSector(sector, buf);
        }
        const unsigned char* bytes = Logged(kept->second);
        std::copy(bytes, bytes + SectorSize(), buf);
        return true;
    }
    bool WriteSector(unsigned sector, const unsigned char* buf) override {
        if (sector == 0 || sector > SectorCount()) {
            return false;
        }
        const size_t index = fLog.size();
        if (index % kWritesPerBlock == 0) {
            fBlocks.emplace_back(new unsigned char[size_t(kWritesPerBlock) * SectorSize()]);
        }
        fLog.push_back(sector);
        std::copy(buf, buf + SectorSize(), Logged(index));
        fLatest[sector] = index;
        return true;
    }

    size_t Writes() const { return fLog.size(); }
    // How many sectors the kept writes from..to-1 change.
    unsigned SectorsOf(size_t from, size_t to) const {
        std::set<unsigned> sectors;
        for (size_t i = from; i < to; i++) {
            sectors.insert(fLog[i]);
        }
        return unsigned(sectors.size());
    }
    enum Replayed { eWritten, eFailed, eInterrupted };
    // Writes the kept writes from..to-1 to the volume in their order. A signal before one
    // of them stops them: the sectors written so far get their earlier bytes back, the
    // last one first, so that the volume is as it was before the first of them
    // (eInterrupted). A cut while they are put back leaves what a cut of the writes at an
    // earlier sector leaves. eFailed after a failed read or write (the device says why).
    Replayed Replay(size_t from, size_t to) {
        std::vector<std::pair<unsigned, std::vector<unsigned char>>> earlier;
        std::set<unsigned> kept;
        for (size_t i = from; i < to; i++) {
            if (InterruptSignal() != 0) {
                return PutBack(earlier) ? eInterrupted : eFailed;
            }
            const unsigned sector = fLog[i];
            if (kept.insert(sector).second) {
                earlier.emplace_back(sector, std::vector<unsigned char>(SectorSize()));
                if (!fBase.ReadSector(sector, earlier.back().second.data())) {
                    return eFailed;
                }
            }
            if (!fBase.WriteSector(sector, Logged(i))) {
                return eFailed;
            }
        }
        return eWritten;
    }

private:
    bool PutBack(const std::vector<std::pair<unsigned, std::vector<unsigned char>>>& earlier) {
        for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
            if (!fBase.WriteSector(it->first, it->second.data())) {
                return false;
            }
        }
        return true;
    }

    // The bytes of write i, in blocks of kWritesPerBlock writes: a write costs its sector's
    // bytes and the number of its sector, and the store never copies itself to grow.
    static constexpr size_t kWritesPerBlock = 256;
    unsigned char* Logged(size_t i) const {
        return fBlocks[i / kWritesPerBlock].get() + (i % kWritesPerBlock) * SectorSize();
    }

    WritableSectors& fBase;
    std::vector<unsigned> fLog;                            // the sector of each write, in order
    std::vector<std::unique_ptr<unsigned char[]>> fBlocks; // their bytes
    std::map<unsigned, size_t> fLatest;                    // sector -> its last write
};

// One step of a command: the start of its line ("adding a as A") and what it does on the
// writer; false with the reason.
struct Step {
    std::string line;
    std::function<bool(VolumeWriter& writer, std::string& problem)> run;
    std::string name;    // the Atari file, with its directory
    std::string host;    // the host file it reads, or empty
    std::string newName; // a rename: the new name, with its directory
    // When not empty, what the line says instead of "OK" when the step writes nothing
    // (then no change is recorded).
    std::string unchanged;
};

// Parses the --cd directory with the writer's rules.
bool ParseDirectory(const VolumeWriter& writer, const VolumeSettings& settings, VolumePath& path,
                    std::string& problem) {
    path.clear();
    for (const std::string& name : settings.directory) {
        AtariFileName parsed;
        if (!ParseAtariName(name, writer.Rules(), parsed, problem)) {
            return false;
        }
        path.push_back(parsed);
    }
    return true;
}

// The prefix of the lines of a file in the --cd directory: "" at the root, else "GAMES/".
std::string DirectoryPrefix(const VolumePath& path) {
    std::string prefix;
    for (const AtariFileName& name : path) {
        prefix += name.Text() + "/";
    }
    return prefix;
}

// The local time of the run: day, month, year (two digits); hour, minute, second.
void Now(unsigned char date[3], unsigned char time[3]) {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    if (!local) {
        return;
    }
    date[0] = static_cast<unsigned char>(local->tm_mday);
    date[1] = static_cast<unsigned char>(local->tm_mon + 1);
    date[2] = static_cast<unsigned char>(local->tm_year % 100);
    time[0] = static_cast<unsigned char>(local->tm_hour);
    time[1] = static_cast<unsigned char>(local->tm_min);
    time[2] = static_cast<unsigned char>(local->tm_sec);
}

// Runs the steps on the volume's sectors kept in memory; when every one of them
// succeeded, writes them to the volume, printing each step's line with "OK" once its
// sectors are written. makeSteps builds the steps once the writer is open (it may
// refuse, with the line to print). command names the option in the refusal.
// With changes, each step written (or whose write failed) is recorded as one change of
// action; a command refused before its first write records none.
bool RunChecked(const Volume& volume, const VolumeSettings& settings, const char* command,
                const std::function<bool(VolumeWriter&, const VolumePath&, std::vector<Step>&,
                                         std::string& line, std::string& problem)>& makeSteps,
                ChangeLog* changes, const char* action) {
    PlannedSectors planned(volume.sectors);
    std::string problem;
    std::unique_ptr<VolumeWriter> writer = OpenVolumeWriter(planned, problem);
    if (!writer) {
        std::printf("%s: %s\n", volume.title.c_str(), problem.c_str());
        return false;
    }
    unsigned char date[3] = {0, 0, 0};
    unsigned char time[3] = {0, 0, 0};
    Now(date, time);
    writer->SetClock(date, time); // for new directories
    VolumePath directory;
    if (!ParseDirectory(*writer, settings, directory, problem)) {
        std::printf("--cd: %s\n", problem.c_str());
        return false;
    }
    std::vector<Step> steps;
    std::string line;
    if (!makeSteps(*writer, directory, steps, line, problem)) {
        std::printf("%s: %s\n", line.c_str(), problem.c_str());
        return false;
    }
    std::vector<size_t> ends;
    for (size_t i = 0; i < steps.size(); i++) {
        if (!steps[i].run(*writer, problem)) {
            std::printf("%s: %s\n", steps[i].line.c_str(), problem.c_str());
            if (steps.size() > 1) {
                std::printf("nothing of this %s was written\n", command);
            }
            return false;
        }
        ends.push_back(planned.Writes());
    }
    size_t from = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        // A signal begins no further step.
        if (InterruptSignal() != 0) {
            std::printf("%s: interrupted, not written\n", steps[i].line.c_str());
            return false;
        }
        if (ends[i] == from && !steps[i].unchanged.empty()) {
            std::printf("%s: %s\n", steps[i].line.c_str(), steps[i].unchanged.c_str());
            continue;
        }
        std::printf("%s: ", steps[i].line.c_str());
        std::fflush(stdout);
        ChangeRecord* record =
            RecordChange(changes, action, steps[i].host, volume.title, steps[i].host);
        if (record) {
            record->fName = steps[i].name;
            record->fNewName = steps[i].newName;
            record->fHasSectors = true;
            record->fSectors = planned.SectorsOf(from, ends[i]);
        }
        // A signal in the middle of the step's writes takes them back: the file is not
        // added (deleted, renamed, ...), and the volume is as the earlier steps left it.
        const PlannedSectors::Replayed replayed = planned.Replay(from, ends[i]);
        if (replayed == PlannedSectors::eFailed || !volume.sectors.SettleWrites()) {
            std::puts("ERROR");
            return false;
        }
        if (replayed == PlannedSectors::eInterrupted) {
            std::puts("interrupted, not written");
            return false;
        }
        if (record) {
            record->fOk = true;
        }
        std::puts("OK");
        from = ends[i];
    }
    return true;
}

// The host file whole; false with the reason.
bool ReadHostFile(const std::string& path, std::vector<unsigned char>& data, std::string& reason) {
    FileHandle file(OpenRegularFile(path.c_str(), reason));
    if (!file) {
        return false;
    }
    data.clear();
    unsigned char buf[16384];
    for (;;) {
        const size_t got = std::fread(buf, 1, sizeof buf, file.get());
        data.insert(data.end(), buf, buf + got);
        if (data.size() > kMaxHostFile) {
            reason = "too large for an Atari volume";
            return false;
        }
        if (got < sizeof buf) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        reason = "reading failed";
        return false;
    }
    return true;
}

// A name on the command line, with a path before it that starts in the --cd directory (or
// at the root after a leading '/'; ".." goes up): the directory it names and the name.
bool ParseTarget(const VolumeWriter& writer, const VolumePath& current, const std::string& text,
                 VolumePath& directory, AtariFileName& name, std::string& problem) {
    directory = !text.empty() && text[0] == '/' ? VolumePath() : current;
    const size_t slash = text.rfind('/');
    const std::string leaf = slash == std::string::npos ? text : text.substr(slash + 1);
    for (size_t at = 0; slash != std::string::npos && at < slash;) {
        const size_t end = text.find('/', at);
        const std::string part = text.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!directory.empty()) {
                directory.pop_back();
            }
            continue;
        }
        AtariFileName parsed;
        if (!ParseAtariName(part, writer.Rules(), parsed, problem)) {
            return false;
        }
        directory.push_back(parsed);
    }
    return ParseAtariName(leaf, writer.Rules(), name, problem);
}

using NamedAction =
    std::function<bool(VolumeWriter&, const VolumePath&, const AtariFileName&, std::string&)>;

// The steps of a command that acts on one named entry each.
bool RunNamed(const Volume& volume, const VolumeSettings& settings, const char* command,
              const std::vector<std::string>& names, const char* verb, const NamedAction& act,
              ChangeLog* changes, const char* action) {
    return RunChecked(
        volume, settings, command,
        [&](VolumeWriter& writer, const VolumePath& current, std::vector<Step>& steps,
            std::string& line, std::string& problem) {
            for (const std::string& text : names) {
                VolumePath directory;
                AtariFileName name;
                if (!ParseTarget(writer, current, text, directory, name, problem)) {
                    line = std::string(verb) + " " + text;
                    return false;
                }
                const std::string path = DirectoryPrefix(directory) + name.Text();
                steps.push_back({std::string(verb) + " " + path,
                                 [act, directory, name](VolumeWriter& w, std::string& why) {
                                     return act(w, directory, name, why);
                                 },
                                 path, "", "", ""});
            }
            return true;
        },
        changes, action);
}

} // namespace

bool ChangeVolumeDirectory(VolumeSettings& settings, const std::string& path) {
    if (path.empty()) {
        std::puts("--cd: the path is empty");
        return false;
    }
    std::vector<std::string> directory =
        path[0] == '/' ? std::vector<std::string>() : settings.directory;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const std::string name =
            path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (!directory.empty()) {
                directory.pop_back();
            }
            continue;
        }
        directory.push_back(name);
    }
    settings.directory = directory;
    return true;
}

std::vector<unsigned char> HostTextToAtari(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> text;
    text.reserve(data.size());
    for (size_t i = 0; i < data.size(); i++) {
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
            continue; // the LF that follows makes the end of line
        }
        text.push_back(data[i] == '\n' ? kAtariEol : data[i]);
    }
    return text;
}

void AtariTextToHost(unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        if (data[i] == kAtariEol) {
            data[i] = '\n';
        }
    }
}

bool AddHostFiles(const Volume& volume, const VolumeSettings& settings,
                  const std::vector<std::string>& hostFiles, ChangeLog* changes) {
    return RunChecked(
        volume, settings, "--add",
        [&](VolumeWriter& writer, const VolumePath& directory, std::vector<Step>& steps,
            std::string& line, std::string& problem) {
            std::vector<AtariFileName> names;
            for (const std::string& host : hostFiles) {
                NewFile file;
                line = "adding " + host;
                if (!MakeAtariName(host, writer.Rules(), file.name, problem)) {
                    return false;
                }
                line += " as " + DirectoryPrefix(directory) + file.name.Text();
                for (const AtariFileName& earlier : names) {
                    if (earlier == file.name) {
                        problem = "an earlier file of this --add has that name";
                        return false;
                    }
                }
                names.push_back(file.name);
                if (!ReadHostFile(host, file.data, problem)) {
                    return false;
                }
                if (settings.text) {
                    file.data = HostTextToAtari(file.data);
                }
                file.replace = settings.replace;
                Now(file.date, file.time);
                steps.push_back({line,
                                 [file, directory](VolumeWriter& w, std::string& why) {
                                     return w.Add(directory, file, why);
                                 },
                                 DirectoryPrefix(directory) + file.name.Text(), host, "", ""});
            }
            return true;
        },
        changes, "add");
}

bool DeleteVolumeFiles(const Volume& volume, const VolumeSettings& settings,
                       const std::vector<std::string>& names, ChangeLog* changes) {
    return RunNamed(
        volume, settings, "--delete", names, "deleting",
        [](VolumeWriter& w, const VolumePath& in, const AtariFileName& name, std::string& why) {
            return w.Delete(in, name, why);
        },
        changes, "delete");
}

bool MakeVolumeDirectory(const Volume& volume, const VolumeSettings& settings,
                         const std::string& name, ChangeLog* changes) {
    return RunNamed(
        volume, settings, "--mkdir", {name}, "creating directory",
        [](VolumeWriter& w, const VolumePath& in, const AtariFileName& n, std::string& why) {
            return w.MakeDirectory(in, n, why);
        },
        changes, "make directory");
}

bool RenameVolumeFile(const Volume& volume, const VolumeSettings& settings, const std::string& from,
                      const std::string& to, ChangeLog* changes) {
    return RunChecked(
        volume, settings, "--rename",
        [&](VolumeWriter& writer, const VolumePath& directory, std::vector<Step>& steps,
            std::string& line, std::string& problem) {
            VolumePath in;
            AtariFileName oldName;
            AtariFileName newName;
            line = "renaming " + from;
            if (!ParseTarget(writer, directory, from, in, oldName, problem) ||
                !ParseAtariName(to, writer.Rules(), newName, problem)) {
                return false;
            }
            const std::string path = DirectoryPrefix(in) + oldName.Text();
            steps.push_back({"renaming " + path + " as " + newName.Text(),
                             [in, oldName, newName](VolumeWriter& w, std::string& why) {
                                 return w.Rename(in, oldName, newName, why);
                             },
                             path, "", DirectoryPrefix(in) + newName.Text(),
                             oldName == newName ? oldName.Text() + " has that name already" : ""});
            return true;
        },
        changes, "rename");
}

bool LockVolumeFiles(const Volume& volume, const VolumeSettings& settings,
                     const std::vector<std::string>& names, bool lock, ChangeLog* changes) {
    return RunNamed(
        volume, settings, lock ? "--lock" : "--unlock", names, lock ? "locking" : "unlocking",
        [lock](VolumeWriter& w, const VolumePath& in, const AtariFileName& name, std::string& why) {
            return w.SetLocked(in, name, lock, why);
        },
        changes, lock ? "lock" : "unlock");
}

bool FormatVolumeCommand(const Volume& volume, VolumeKind kind, bool force) {
    std::unique_ptr<FileSystem> existing;
    switch (DetectFileSystem(volume.sectors, existing)) {
    case Detection::eReadError:
        std::printf("%s: %s\n", volume.title.c_str(), DetectionProblem(Detection::eReadError));
        return false;
    case Detection::eFound:
        if (!force) {
            std::printf("%s holds a file system (%s): give --force after --format to replace "
                        "it\n",
                        volume.title.c_str(), existing->Kind().c_str());
            return false;
        }
        break;
    case Detection::eNone:
        break;
    }
    std::string problem;
    if (!FormatVolume(volume.sectors, kind, problem)) {
        std::printf("formatting %s: %s\n", volume.title.c_str(), problem.c_str());
        return false;
    }
    if (!volume.sectors.SettleWrites()) {
        std::printf("formatting %s: ERROR\n", volume.title.c_str());
        return false;
    }
    std::unique_ptr<FileSystem> made;
    if (DetectFileSystem(volume.sectors, made) != Detection::eFound) {
        std::printf("formatting %s: the new file system is not found\n", volume.title.c_str());
        return false;
    }
    std::printf("formatting %s as %s, %u free sectors: OK\n", volume.title.c_str(),
                made->Kind().c_str(), made->FreeSectors());
    return true;
}

bool CheckVolume(const Volume& volume) {
    std::printf("\n%s: %u sectors of %u bytes\n", volume.title.c_str(),
                volume.sectors.SectorCount(), volume.sectors.SectorSize());
    std::string problem;
    std::unique_ptr<VolumeWriter> writer = OpenVolumeWriter(volume.sectors, problem);
    if (!writer) {
        std::printf("%s\n", problem.c_str());
        return false;
    }
    CheckReport report;
    const bool read = writer->Check(report);
    std::printf("file system: %s, %u free sectors\n", writer->Kind().c_str(),
                writer->FreeSectors());
    for (const VolumeFault& fault : report.faults) {
        std::printf("%s: %s\n", fault.kind == VolumeFault::eLeftover ? "leftover" : "fault",
                    fault.text.c_str());
    }
    if (report.faults.empty()) {
        std::puts("no faults found");
    } else {
        const unsigned faults = unsigned(report.faults.size());
        std::printf("%u fault%s found\n", faults, faults == 1 ? "" : "s");
    }
    return read && report.faults.empty();
}
