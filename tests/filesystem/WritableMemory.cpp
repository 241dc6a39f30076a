/*
 * Backs the volume writer tests with an in-memory disk whose writes can be made to fail after a
 * set number, and turns a volume's state into plain strings. CheckFaults and ReadAll return
 * failures as text, so a test can compare whole results.
 */
#include "filesystem/WritableMemory.h"

#include <cstring>

bool WritableMemory::WriteSector(unsigned sector, const unsigned char* buf) {
    // Checked ahead of the cut, so a stray sector number is counted even once writes fail, and
    // uses up no allowed write.
    if (sector == 0 || sector > fDisk.SectorCount()) {
        fOutside++;
        return false;
    }
    if (fWritesLeft == 0) {
        return false;
    }
    // A negative count is never decremented, so it stays unlimited.
    if (fWritesLeft > 0) {
        fWritesLeft--;
    }
    fWrites++;
    // With 256-byte sectors, sector 3 takes 128 bytes from buf and sector 4 takes 256.
    const unsigned length = fDisk.SectorSize() == 256 && sector <= 3 ? 128 : fDisk.SectorSize();
    std::memcpy(fDisk.Sector(sector), buf, length);
    return true;
}

Bytes WritableMemory::Contents() const {
    MemorySectors copy = fDisk;
    Bytes bytes;
    for (unsigned s = 1; s <= copy.SectorCount(); s++) {
        // Boot sectors add their full size too, so sector 4 of a 256-byte disk starts at offset
        // 768.
        bytes.insert(bytes.end(), copy.Sector(s), copy.Sector(s) + copy.SectorSize());
    }
    return bytes;
}

std::string CheckFaults(WritableSectors& sectors, bool leftoversToo) {
    std::string problem;
    std::unique_ptr<VolumeWriter> writer = OpenVolumeWriter(sectors, problem);
    if (!writer) {
        return "not writable: " + problem;
    }
    CheckReport report;
    // Faults gathered before a failed read are still listed below.
    std::string text = writer->Check(report) ? "" : "read failed\n";
    for (const VolumeFault& fault : report.faults) {
        if (leftoversToo || fault.kind == VolumeFault::eDamage) {
            text +=
                (fault.kind == VolumeFault::eDamage ? "fault: " : "leftover: ") + fault.text + "\n";
        }
    }
    return text;
}

std::map<std::string, std::string> ReadAll(AtariSectors& sectors) {
    std::map<std::string, std::string> files;
    std::unique_ptr<FileSystem> fs;
    if (DetectFileSystem(sectors, fs) != Detection::eFound) {
        // Tells an unrecognised volume from an empty one, which gives an empty map.
        files["(none)"] = "";
        return files;
    }
    std::vector<FsFile> list;
    std::vector<std::string> problems;
    fs->List(list, problems);
    for (const std::string& p : problems) {
        files["(problem)"] += p + "\n";
    }
    for (const FsFile& file : list) {
        if (file.directory) {
            files[file.path] = "<dir>";
            continue;
        }
        if (!file.damage.empty()) {
            files[file.path] = "damaged: " + file.damage;
            continue;
        }
        std::string bytes;
        std::string problem;
        if (!fs->Read(
                file,
                [&](const unsigned char* data, size_t length) {
                    bytes.append(reinterpret_cast<const char*>(data), length);
                    return true;
                },
                problem)) {
            // Drops the bytes received before the failure.
            bytes = "damaged: " + problem;
        }
        files[file.path] = bytes;
    }
    return files;
}
