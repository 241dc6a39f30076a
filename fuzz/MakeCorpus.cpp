// Writes the seed corpora of the fuzz targets: vuv_make_corpus <directory>. Every seed
// is built here from the test fixtures' builders; nothing binary is checked in.

#include "FuzzSupport.h"

#include "common/Crc32.h"
#include "common/LittleEndian.h"
#include "filesystem/FsBuilders.h"
#include "safetynet/UndoFile.h"
#include "support/DiskBuilders.h"
#include "support/ImageBuilders.h"
#include "support/VhdBuilders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Set by main before the first seed is written; Seed puts everything below it.
std::string gRoot;

void Seed(const std::string& target, const std::string& name, const Bytes& data) {
    const std::string dir = gRoot + "/" + target;
    // The result is ignored because the directory already exists from the second seed of a target
    // on. If it could not be made, WriteFile aborts. A repeated name overwrites the earlier seed.
    mkdir(dir.c_str(), 0755);
    WriteFile(dir + "/" + name, data);
}

// Joins the parts in order without separators. For LBA tables this puts sector k at offset k *
// 256, where the partition target looks for it.
Bytes Cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// --- ATR headers -------------------------------------------------------------------

void AtrSeeds() {
    Seed("atr_header", "sd720", MakeAtr(eSD, 720));
    Seed("atr_header", "dd3", MakeAtr(eDD, 3));
    Seed("atr_header", "dd5", MakeAtr(eDD, 5));
    Seed("atr_header", "qd4", MakeAtr(eQD, 4));
    Seed("atr_header", "sd-truncated", MakeAtr(eSD, 20, 720));
    Bytes bad = MakeAtr(eSD, 2);
    // The sector size is little-endian: 0 + 4 * 256 = 1024.
    bad[4] = 0;
    bad[5] = 4; // 1024-byte sectors
    Seed("atr_header", "sector1024", bad);
    Bytes huge = MakeAtr(eQD, 1);
    // Raises the high bytes of the size field while the data stays as built, so the header
    // promises far more than the file holds.
    huge[6] = 0xFF;
    huge[7] = 0x7F;
    Seed("atr_header", "declared-huge", huge);
}

// --- partition tables --------------------------------------------------------------

ChsTable SampleChs() {
    // The slots end exactly with the disk: 256 + 3 * 66 = 454. CommandLineSeeds repeats this
    // geometry as 454 * 16 sectors, so both must change together.
    ChsTable t; // 454 cylinders of 16 sectors, 3 image slots of 66 cylinders from 256
    t.partitions = 4;
    t.driveBits = 0x0F;
    t.optionByte = 0x81;
    // The second and third numbers are the first cylinder and the one after the last, so each
    // partition starts where the previous one ends. ChsDisk has the starts 1, 46 and 91 written
    // into its sector numbers.
    t.entries = {{1, 1, 46, 0x00, "SD"},
                 {2, 46, 91, 0x01, "DD"},
                 {3, 91, 101, 0x82, "QD"},
                 {4, 101, 111, 0x02, "PACKED"}};
    return t;
}

LbaTable SampleLba(unsigned entrySectors, bool oldHeader) {
    LbaTable t;
    t.totalSectors = 8192;
    t.entrySectors = entrySectors;
    t.oldHeader = oldHeader;
    t.partitions = 3;
    t.boot = 1;
    // Start and length leave no gaps: 2 + 721 = 723 and 723 + 721 = 1444.
    t.entries = {{2, 721, 0x01, 3, 1}, {723, 721, 0x02, 1, 2}, {1444, 1442, 0x83, 3, 3}};
    if (entrySectors > 0) {
        // Growing to 17 leaves indexes 3 to 15 as default entries, so that index 16 lands beyond
        // the first table sector.
        t.entries.resize(17);
        t.entries[16] = {3000, 200, 0x03, 1, 4}; // partition 17, in the first further sector
    }
    return t;
}

void PartitionSeeds() {
    Seed("partition_table", "chs", MakeChsTable(SampleChs()));
    ChsTable big;
    // 1024 * 16 * 63 = 1032192 sectors, which fits the 1 << 22 sectors of the partition target's
    // device. Image slots of two cylinders from cylinder 2 give (1024 - 2) / 2 = 511 of them.
    big.cylinders = 1024;
    big.heads = 16;
    big.sectorsPerTrack = 63;
    big.imageStart = 2;
    big.cylindersPerImage = 2;
    big.driveBits = 0xFF;
    big.entries = {{1, 1, 101, 0x01, "GAMES"}, {9, 101, 102, 0x00, "\x7b\xc1x"}};
    Seed("partition_table", "chs-large", MakeChsTable(big));
    Seed("partition_table", "lba", Cat(MakeLbaTable(SampleLba(0, false))));
    Seed("partition_table", "lba-2", Cat(MakeLbaTable(SampleLba(2, false))));
    Seed("partition_table", "lba-old", Cat(MakeLbaTable(SampleLba(1, true))));
}

// --- Image Manager -----------------------------------------------------------------

// Table sectors of entries whose slot values are order[i], categories i % 20.
std::vector<Bytes> TableSectors(const std::vector<unsigned>& order) {
    std::vector<ImEntry> entries;
    for (size_t i = 0; i < order.size(); i++) {
        // The flag byte runs through six combinations: entry 5 gets 2 * 0x20 | 0x10 = 0x50 and
        // category 5, entry 6 starts again at 0 with category 6.
        entries.push_back({order[i],
                           static_cast<unsigned char>((i % 3) * 0x20 | (i % 2 ? 0x10 : 0)),
                           static_cast<unsigned char>(i % 20)});
    }
    return MakeImTable(entries);
}

// The first length data bytes of an image-info sector.
Bytes InfoData(const std::string& name, unsigned char marker, size_t length) {
    Bytes d = MakeImageInfo(name, marker);
    // Cuts the sector to length, or pads it with zeros if it is shorter.
    d.resize(length);
    return d;
}

// FNV-1a with 32-bit wraparound: xor first, then multiply. The running hash is a parameter, and
// callers start it at 2166136261.
uint32_t Fnv(uint32_t hash, const Bytes& bytes) {
    for (unsigned char b : bytes) {
        hash = (hash ^ b) * 16777619u;
    }
    return hash;
}

// The header and journal of a store of the catalogue of entries in order `order` over the
// one given by config and table: the fuzz target puts the journal where the header says.
Bytes JournalSection(const Bytes& config, const std::vector<Bytes>& table,
                     const std::vector<unsigned>& order) {
    Bytes header(128, 0);
    header[8] = 1; // a copy of the new catalogue
    PutLE32(&header[12], 2);
    PutLE32(&header[28], unsigned(table.size()));
    // The journal begins with the new configuration, brought to 128 bytes. Four-byte hashes of the
    // old configuration and of each old table sector follow, then the new table sectors.
    Bytes journal = MakeImConfig(unsigned(order.size()));
    journal.resize(128);
    unsigned char le[4];
    // The hashes must cover exactly the bytes ImageManagerSeed stores as the current catalogue,
    // which is why it passes its own config and table instead of having them built again here.
    PutLE32(le, Fnv(2166136261u, config));
    journal.insert(journal.end(), le, le + 4);
    for (const Bytes& sector : table) {
        PutLE32(le, Fnv(2166136261u, sector));
        journal.insert(journal.end(), le, le + 4);
    }
    for (const Bytes& sector : TableSectors(order)) {
        journal.insert(journal.end(), sector.begin(), sector.end());
    }
    // The journal has a fixed size: shorter content is padded with zeros, longer content is cut.
    journal.resize(512);
    // The section is 1 + 128 + 1 + 512 = 642 bytes long. Its first byte is non-zero, unlike the
    // single 0 that stands for no journal.
    Bytes section = {3};
    section.insert(section.end(), header.begin(), header.end());
    section.push_back(1);
    section.insert(section.end(), journal.begin(), journal.end());
    return section;
}

// The seed is a geometry byte, the configuration, a two-byte count of table sectors, those
// sectors, the journal section and 32 bytes per name. The entries argument reaches only the
// configuration and order only the table, so callers keep them in step: 2 goes with {1, 0}.
Bytes ImageManagerSeed(unsigned geometry, unsigned entries, const std::vector<unsigned>& order,
                       const std::vector<std::string>& names,
                       const std::vector<unsigned>& journalOrder = {}) {
    Bytes seed = {static_cast<unsigned char>(geometry)};
    const Bytes config = MakeImConfig(entries);
    seed.insert(seed.end(), config.begin(), config.end());
    const std::vector<Bytes> table = TableSectors(order);
    unsigned char count[2];
    PutLE16(count, unsigned(table.size()));
    seed.insert(seed.end(), count, count + 2);
    for (const Bytes& s : table) {
        seed.insert(seed.end(), s.begin(), s.end());
    }
    if (journalOrder.empty()) {
        seed.push_back(0); // no journal
    } else {
        const Bytes journal = JournalSection(config, table, journalOrder);
        seed.insert(seed.end(), journal.begin(), journal.end());
    }
    const unsigned char markers[] = {0xB3, 0xA4, 0xAD};
    for (size_t i = 0; i < names.size(); i++) {
        // The markers rotate with the index, so three names in a row show all of them.
        const Bytes info = InfoData(names[i], markers[i % 3], 32);
        seed.insert(seed.end(), info.begin(), info.end());
    }
    return seed;
}

void ImageManagerSeeds() {
    Seed("image_manager", "empty", ImageManagerSeed(0, 0, {}, {}));
    Seed("image_manager", "three",
         ImageManagerSeed(0, 2, {1, 0}, {"Zork", "alpha", "Velzo Image Manager Config"}));
    std::vector<unsigned> order;
    std::vector<std::string> names;
    for (unsigned i = 0; i < 39; i++) {
        // Slots run backwards from 38 to 0, while the names go from A_game0 through Z_game25 and
        // A_game26 to M_game38.
        order.push_back(38 - i);
        names.push_back(std::string(1, char('A' + i % 26)) + "_game" + std::to_string(i));
    }
    Seed("image_manager", "forty", ImageManagerSeed(1, 39, order, names));
    std::vector<unsigned> sorted;
    for (unsigned i = 0; i < 39; i++) {
        sorted.push_back(i);
    }
    // The current catalogue is in reverse order and the journal holds the ascending one, so old
    // and new tables differ.
    Seed("image_manager", "forty-journal", ImageManagerSeed(1, 39, order, names, sorted));
    // The vector still holds the 39 reversed slots from above.
    order.clear();
    for (unsigned i = 0; i < 65; i++) {
        order.push_back(i);
    }
    // 65 catalogue entries are listed, but only three names follow.
    Seed("image_manager", "sixty-five", ImageManagerSeed(2, 65, order, {"a", "B", "c"}));
}

// --- the requests of the web page ------------------------------------------------------

void WebRequestSeeds() {
    // Copies the characters without a terminating NUL, which would otherwise become part of the
    // request.
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // Upload "1" is the only id the web target resolves to a file, so these requests get past the
    // lookup.
    Seed("web_requests", "write",
         text(R"({"op":"write","target":"next","upload":"1","category":3,"basic":true})"));
    Seed("web_requests", "add", text(R"({"op":"add","target":"p1","dir":"GAMES","upload":"1"})"));
    Seed("web_requests", "delete", text(R"({"op":"delete","target":"i5","names":["A.COM","B"]})"));
    Seed("web_requests", "clear", text(R"({"op":"clear","slots":"3-12"})"));
    Seed("web_requests", "sort", text(R"({"op":"sort","order":"C"})"));
    // Not JSON, so the target skips the change and goes on to the upload name checks, with
    // directory parts and a leading "-@" to deal with.
    Seed("web_requests", "name", text("../../etc/-@game.atr"));
}

// --- parameter files ---------------------------------------------------------------

void OptionSeeds() {
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    Seed("options", "plain", text("-l\n-p\n1\nfile.atr\n"));
    // Mixes both line endings with empty lines, a leading blank and an option sharing a line with
    // its value.
    Seed("options", "crlf", text("-l\r\n\r\n\n -l\n-p 1\n"));
    // The target writes "other" itself, and that file names "@params" again, so this seed is a
    // cycle over two files. It also has a missing file, a bare "@" and a last line without a line
    // feed.
    Seed("options", "nested", text("-L\n@other\n@missing\n@\nlast"));
    // The file names itself; the stream must still end and deliver the "b" of the command line.
    Seed("options", "self", text("x\n@params\n"));
    // Seven characters over the 1023 the target accepts in one text.
    Seed("options", "long", text(std::string(1030, 'a') + "\nnever\n"));
}

// --- whole runs --------------------------------------------------------------------

using SectorMap = std::map<unsigned, std::vector<uint8_t>>;

void PutPacked(SectorMap& map, unsigned sector, const Bytes& data) {
    map[sector] = PackSector(data);
}

SectorMap ChsDisk(bool withImageManager) {
    SectorMap map;
    PutPacked(map, 0, MakeChsTable(SampleChs()));
    // Partition sectors: a few recognisable ones at the start of partitions 1 and 2.
    for (unsigned s = 0; s < 4; s++) {
        // Partition 1 starts at cylinder 1, sector 16, and partition 2 at 46 * 16 = 736. Every
        // sector gets its own fill byte, so a mix-up is visible in the data.
        PutPacked(map, 16 + s, Bytes(128, static_cast<unsigned char>(0x10 + s)));
        PutPacked(map, 46 * 16 + s, Bytes(256, static_cast<unsigned char>(0x20 + s)));
    }
    // Goes into the map without packing: its odd bytes are non-zero, so EncodeDisk has to use a
    // raw record. The sector is 91 * 16 = 1456.
    map[91 * 16] = Bytes(512, 0x33); // plain QD sector 1 of partition 3
    auto imageSector = [](unsigned slot, unsigned s) {
        return ChsImageSector(SampleChs(), slot, s);
    };
    auto infoSector = [](unsigned slot) { return ChsInfoSector(SampleChs(), slot); };
    PutPacked(map, infoSector(1), InfoData("GAME", 0xB3, 256));
    PutPacked(map, infoSector(2), InfoData("Demo disk", 0xA4, 256));
    PutPacked(map, imageSector(1, 1), Bytes(128, 0x44));
    if (withImageManager) {
        // Slot 3 holds the Image Manager's own data: the configuration in image sector 1 and the
        // table in sector 4. The two entries match the two images described in slots 1 and 2.
        PutPacked(map, infoSector(3), InfoData("Velzo Image Manager Config", 0xA4, 256));
        PutPacked(map, imageSector(3, 1), MakeImConfig(2));
        PutPacked(map, imageSector(3, 4), TableSectors({1, 0})[0]);
    }
    return map;
}

SectorMap LbaDisk() {
    SectorMap map;
    const std::vector<Bytes> table = MakeLbaTable(SampleLba(1, false));
    for (size_t k = 0; k < table.size(); k++) {
        PutPacked(map, unsigned(k), table[k]);
    }
    // Sector 3 is the second sector of partition 1, which starts at 2 behind table sectors 0 and
    // 1.
    PutPacked(map, 3, Bytes(128, 0x55));
    return map;
}

void CommandLineSeeds() {
    // Has to follow the target: a smaller number would leave its last command lines without seeds.
    constexpr unsigned kCommandLines = 20; // the number of command lines of the target
    // The disks are encoded once, since only the leading byte differs between command lines.
    const Bytes chs = EncodeDisk(454 * 16, ChsDisk(true));
    const Bytes chsPlain = EncodeDisk(454 * 16, ChsDisk(false));
    const Bytes lba = EncodeDisk(8192, LbaDisk());
    const Bytes empty = EncodeDisk(4096, {});
    for (unsigned i = 0; i < kCommandLines; i++) {
        const std::string n = std::to_string(i);
        const std::pair<const char*, const Bytes*> disks[] = {
            {"chs", &chs}, {"chs-plain", &chsPlain}, {"lba", &lba}, {"empty", &empty}};
        for (const auto& d : disks) {
            // The first byte selects the command line and the encoded disk follows. Twenty lines
            // with four disks each give 80 seeds, from "0-chs" to "19-empty".
            Bytes seed = {static_cast<unsigned char>(i)};
            seed.insert(seed.end(), d.second->begin(), d.second->end());
            Seed("command_line", n + "-" + d.first, seed);
        }
    }
}

} // namespace

// --- VHD images ---------------------------------------------------------------------

void VhdSeeds() {
    Seed("vhd", "fixed", MakeFixedVhd(Bytes(16 * 512, 0x5A)));
    Seed("vhd", "dynamic-empty", MakeDynamicVhd(10u << 20));
    // Seven whole blocks and a quarter of one, so the last block is only partly used by the disk.
    Bytes blocks = MakeDynamicVhd(7 * 4096 + 1024, 4096);
    // Block 3 is appended before block 0, so the order in the file differs from the order on the
    // disk.
    AppendVhdBlock(blocks, 3);
    AppendVhdBlock(blocks, 0, 0xA5);
    Seed("vhd", "dynamic-blocks", blocks);
    Bytes large = MakeDynamicVhd(64 * 16384, 16384);
    // Block 63 is the last of 64, at the very end of the block table.
    AppendVhdBlock(large, 63, 0x0F);
    Seed("vhd", "dynamic-last-block", large);
    Bytes differencing = MakeDynamicVhd(8 * 4096, 4096);
    // The footer is the last 512 bytes. Its disk type is a big-endian number at offset 60, so byte
    // 63 is the low byte, and 4 means differencing.
    differencing[differencing.size() - 512 + 63] = 4;
    // The footer carries a checksum, so sealing comes after the edit.
    SealVhd(differencing);
    Seed("vhd", "differencing", differencing);
    Bytes saved = MakeDynamicVhd(8 * 4096, 4096);
    // Offset 84 of the footer is the saved-state flag.
    saved[saved.size() - 512 + 84] = 1;
    SealVhd(saved);
    Seed("vhd", "saved-state", saved);
}

// --- file systems ------------------------------------------------------------------

// A disk in the encoding of the file-system target (see FuzzFileSystem.cpp): only the
// sectors that are not all zeros.
Bytes EncodeAtariDisk(MemorySectors& disk) {
    const unsigned size = disk.SectorSize();
    Bytes out = {static_cast<unsigned char>(size == 128 ? 0 : size == 256 ? 1 : 2), 0, 0};
    // The count has two bytes, and 65535 is written as 0. A disk of 720 sectors of 128 bytes
    // starts with 00 D0 02.
    PutLE16(&out[1], disk.SectorCount() == 65535 ? 0 : disk.SectorCount());
    // Atari sectors count from 1. Each stored one costs its size plus two bytes for the number.
    for (unsigned s = 1; s <= disk.SectorCount(); s++) {
        const unsigned char* data = disk.Sector(s);
        bool zero = true;
        for (unsigned i = 0; i < size && zero; i++) {
            zero = data[i] == 0;
        }
        if (!zero) {
            unsigned char number[2];
            PutLE16(number, s);
            out.insert(out.end(), number, number + 2);
            out.insert(out.end(), data, data + size);
        }
    }
    return out;
}

void FileSystemSeeds() {
    {
        Dos2Builder b(Dos2Builder::eDos2, 128, 720);
        b.AddFile("README.TXT", Pattern(300, 1));
        b.AddFile("EMPTY.DAT", Bytes());
        // Status 0x62 is 0x42, a DOS 2 file in use, with the lock bit 0x20 added.
        b.AddFile("LOCKED.COM", Pattern(600, 2), Dos2Builder::kRoot, 0x62);
        Seed("file_system", "dos20s", EncodeAtariDisk(b.Disk()));
    }
    {
        Dos2Builder b(Dos2Builder::eDos25, 128, 1040);
        b.AddFile("LOW.BIN", Pattern(100));
        // 1500 bytes at 125 per sector need 12 sectors, so a file starting at 715 runs past sector
        // 719. DOS 2.5 marks such files with status 0x03.
        b.SetNextSector(715);
        b.AddFile("HIGH.BIN", Pattern(1500, 3), Dos2Builder::kRoot, 0x03);
        Seed("file_system", "dos25", EncodeAtariDisk(b.Disk()));
    }
    {
        // 2000 sectors are more than the 10-bit links of DOS 2 can reach.
        Dos2Builder b(Dos2Builder::eMyDos, 256, 2000);
        // The returned handle is the parent for INNER.BIN and DEEP, so SUB has to be created
        // first.
        const unsigned sub = b.AddDirectory("SUB");
        b.AddFile("INNER.BIN", Pattern(700, 4), sub, 0x46);
        b.AddDirectory("DEEP", sub);
        b.AddFile("TOP.TXT", Pattern(20, 5), Dos2Builder::kRoot, 0x46);
        Seed("file_system", "mydos", EncodeAtariDisk(b.Disk()));
    }
    const unsigned sizes[] = {128, 256, 512};
    for (unsigned size : sizes) {
        // Sectors of 512 bytes belong to file system version 0x21, the smaller sizes to 0x20.
        SpartaBuilder b(size, 720, size == 512 ? 0x21 : 0x20);
        b.AddFile("AUTORUN.SYS", Pattern(900, 6));
        const unsigned sub = b.AddDirectory("GAMES");
        // Long enough for a second sector map with 128-byte sectors: one map lists 62 sectors or
        // 7936 bytes, and 9000 bytes need 71 sectors.
        b.AddFile("PACMAN.XEX", Pattern(9000, 7), sub);
        // Status 0x0B is 0x08 in use, 0x02 hidden and 0x01 locked.
        b.AddFile("HIDDEN.DAT", Pattern(10, 8), SpartaBuilder::kRoot, 0x0B);
        Seed("file_system", "sparta" + std::to_string(size), EncodeAtariDisk(b.Disk()));
    }
}

// --- DCM archives ------------------------------------------------------------------

void DcmSeeds() {
    const Bytes sector = Pattern(128, 9);
    Bytes full = Pattern(256, 10);
    // The full sector comes first because later kinds only change or repeat the previous one.
    // Record 0x43 alternates literal bytes and runs, each led by its end offset: A0 up to 1, B0
    // repeated up to 4, C0 C1 up to 6, then E0 up to 128. Record 0x44 replaces the tail from
    // offset 120, so it brings exactly 8 bytes.
    Seed("dcm", "sd-every-kind",
         DcmBuilder(0x00)
             .Pass(1)
             .Record(0x47, sector)
             .Record(0x41, {2, 1, 2, 3})
             .Record(0x42, {5, 6, 7, 8, 9})
             .Record(0x43, {1, 0xA0, 4, 0xB0, 6, 0xC0, 0xC1, 128, 0xE0}, 10)
             .Record(0x44, {120, 1, 2, 3, 4, 5, 6, 7, 8})
             .Record(0x46, {}, 0)
             .Build());
    // With 256-byte sectors an end offset of 256 does not fit a byte and is written as 0: two
    // literal bytes, then 5A to the end. In the 0x44 record, offset 0 means that the whole sector
    // is replaced.
    Seed("dcm", "dd-boot-and-wrap",
         DcmBuilder(0x20)
             .Pass(1)
             .Record(0x47, full)
             .Record(0x43, {2, 1, 2, 0, 0x5A}, 700)
             .Record(0x44, {0})
             .Raw(full)
             .Build());
    Seed("dcm", "ed-two-passes",
         DcmBuilder(0x40).Pass(1).Record(0x47, sector).Pass(1040).Record(0x46).Build());
    Seed("dcm", "multi-file",
         DcmBuilder(0x00, 0xF9).Pass(3).Record(0x47, sector).Pass(4).Record(0x46).Build());
    Seed("dcm", "incomplete", DcmBuilder(0x00).Pass(1).Record(0x47, sector).Build(false));
}

// --- Undo files ----------------------------------------------------------------------

void UndoSeeds() {
    using namespace UndoFileLayout;
    Bytes file(kHeaderSize);
    EncodeUndoHeader(file.data(), 64, kRunNotFinished);
    // Kept apart from the header, since both seeds share the records and the checksum covers them
    // alone.
    Bytes records;
    // Every sector gets its saved record before its written one. Old and new contents differ by
    // 100: sector 9 goes from bytes of 9 to bytes of 109.
    for (unsigned sector : {3u, 4u, 9u}) {
        Bytes old(512, static_cast<unsigned char>(sector));
        Bytes record(kSavedSize);
        EncodeSavedRecord(record.data(), sector, old.data());
        records.insert(records.end(), record.begin(), record.end());
        Bytes written(512, static_cast<unsigned char>(sector + 100));
        Bytes mark(kWrittenSize);
        EncodeWrittenRecord(mark.data(), sector, written.data());
        records.insert(records.end(), mark.begin(), mark.end());
    }
    Bytes cutOff = file;
    // Drops the last 5 bytes, so the file stops short of its final written record's end and has no
    // end record.
    cutOff.insert(cutOff.end(), records.begin(), records.end() - 5);
    Seed("undo_file", "cut-off", cutOff);
    Bytes finished(kHeaderSize);
    EncodeUndoHeader(finished.data(), 64, 3);
    finished.insert(finished.end(), records.begin(), records.end());
    Bytes end(kEndSize);
    // Computed over all records in file order, so it must come after the last of them is added.
    EncodeEndRecord(end.data(), Crc32(records.data(), records.size()));
    finished.insert(finished.end(), end.begin(), end.end());
    Seed("undo_file", "finished", finished);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 1;
    }
    gRoot = argv[1];
    // Makes one level only: the parent has to exist, and an existing directory is fine.
    mkdir(gRoot.c_str(), 0755);
    AtrSeeds();
    PartitionSeeds();
    ImageManagerSeeds();
    OptionSeeds();
    WebRequestSeeds();
    CommandLineSeeds();
    VhdSeeds();
    UndoSeeds();
    FileSystemSeeds();
    DcmSeeds();
    return 0;
}
