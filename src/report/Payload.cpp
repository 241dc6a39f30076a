/*
 * Turns the finished listings of the commands into JSON data, each paired with the kind it is
 * filed under. Every Describe overload reads only its argument and builds a new value, so calls
 * may come in any order. Members appear in the order of the assignments, so moving a line here
 * changes the output. A fact that does not apply is left out, except that a missing drive or file
 * system is written as null. The helpers at the top give names, dates and raw bytes the same form
 * in every listing that uses them.
 */
#include "report/Payload.h"

#include "partition/PartitionTable.h"

#include <cstdio>
#include <string>

using json = Json;

namespace {

// A name as the text shows it, and its bytes as stored where they are not the printable
// characters shown.
void PutName(json& object, const std::string& name, const std::string& raw, bool altered) {
    // The readable name is set in any case; the hex form joins it only when the caller says that
    // the two differ, so its presence tells a reader that the shown name is not exact.
    object["name"] = name;
    if (altered) {
        object["name_hex"] = HexBytes(raw);
    }
}

// Accepts 0x20 (space) to 0x7E (~), so control characters, 0x7F and bytes with the high bit set
// fail. An empty string passes.
bool IsPrintableAscii(const std::string& bytes) {
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) {
            return false;
        }
    }
    return true;
}

// Takes the object by value and returns the extended copy, so a caller must use the result. The
// name lands after the members set so far.
json ImageName(const ImageInfo& info, json object) {
    PutName(object, info.fName,
            std::string(reinterpret_cast<const char*>(info.fRawName), info.fRawNameLength),
            info.fNameAltered);
    return object;
}

// Writes three numbers with at least two digits each: 5, 3, 24 with '-' give "05-03-24". Even
// three values of 255 need only 12 bytes with the terminator, so the text fits the buffer.
std::string TwoDigits(const unsigned char values[3], char separator) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u%c%02u%c%02u", values[0], separator, values[1], separator,
                  values[2]);
    return text;
}

} // namespace

std::string HexBytes(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0x9B would be negative and index outside the
        // digits. As unsigned it gives 9 and 11, hence "9b".
        const unsigned char u = static_cast<unsigned char>(c);
        hex += kDigits[u >> 4];
        hex += kDigits[u & 0x0F];
    }
    return hex;
}

Payload Describe(const PartitionListing& t) {
    json table;
    json entries = json::array();
    // The layout decides which members exist, here and again for each entry below: cylinders for
    // CHS, absolute sectors for LBA. The two tests must agree, or an entry would not match its
    // table.
    if (t.fChs) {
        table["layout"] = "CHS";
        table["cylinders"] = t.fCylinders;
        table["heads"] = t.fHeads;
        table["sectors_per_track"] = t.fSectorsPerTrack;
        table["sectors_per_cylinder"] = t.fHeads * t.fSectorsPerTrack;
        // The enabled member is there even when the image space is off; its numbers follow only
        // when it is on.
        json space = {{"enabled", t.fImageSpace}};
        if (t.fImageSpace) {
            space["first_cylinder"] = t.fImageSpaceStart;
            space["cylinders_per_slot"] = t.fCylindersPerSlot;
            space["slots"] = t.fSlots;
        }
        table["image_space"] = space;
        table["drive_bits"] = t.fDriveBits;
    } else {
        table["layout"] = "LBA";
        // The high four bits are the major and the low four the minor version, both in decimal:
        // 0x12 gives "1.2" and 0x1A gives "1.10".
        table["version"] =
            std::to_string(t.fVersion / 16u) + "." + std::to_string(t.fVersion % 16u);
        table["total_sectors"] = t.fTotalSectors;
        table["boot"] = t.fBootPartition;
    }
    table["partitions"] = t.fPartitions;
    table["max_partitions"] = t.fMaxPartitions;
    table["option_byte"] = t.fOptionByte;
    for (const PartitionListingEntry& e : t.fEntries) {
        json entry = {{"number", e.fNumber}, {"active", e.fActive}};
        // Both branches must have the JSON type for the conditional to compile. Null keeps the
        // member in place for an entry without a drive.
        entry["drive"] = e.fHasDrive ? json(e.fDrive) : json(nullptr);
        if (t.fChs) {
            entry["start_cylinder"] = e.fStart;
            entry["end_cylinder"] = e.fEnd;
        } else {
            entry["writable"] = e.fWritable;
            entry["start_sector"] = e.fStart;
        }
        entry["sectors"] = e.fSectors;
        entry["density"] = PartitionTable::GetDensityName(e.fDensity, e.fPackedQD);
        entry["packed"] = e.fPackedQD;
        // Names are written for the CHS layout only; an LBA entry has no name member at all.
        if (t.fChs) {
            PutName(entry, e.fName, e.fRawName, e.fNameAltered);
        }
        entries.push_back(entry);
    }
    table["entries"] = entries;
    return {"partition_table", table};
}

Payload Describe(const ImageSlotListing& listing) {
    json entries = json::array();
    for (const ImageSlotEntry& e : listing.fEntries) {
        json entry = {{"slot", e.fSlot}, {"readable", e.fReadable}};
        // A slot that could not be read still gets an entry, with only its number and readable set
        // to false, so the list shows the gap.
        if (e.fReadable) {
            entry["density"] = ImageDensityName(e.fInfo.fDensity);
            entry = ImageName(e.fInfo, entry);
            entry["catalogue"] = e.fCatalogue;
        }
        entries.push_back(entry);
    }
    return {"image_slots",
            {{"enabled", listing.fEnabled}, {"slots", listing.fSlots}, {"entries", entries}}};
}

namespace {

// Shared by the catalogue and the plain category list, so both give categories in the same form.
json Categories(const CatalogueListing& listing) {
    json categories = json::array();
    for (const CatalogueCategory& c : listing.fCategories) {
        // As categories is an array, the two braced pairs are pushed as one object.
        categories.push_back({{"number", c.fNumber}, {"name", c.fName}});
    }
    return categories;
}

} // namespace

Payload Describe(const CatalogueListing& listing) {
    json entries = json::array();
    for (const CatalogueEntry& e : listing.fEntries) {
        // Every element is a pair that starts with a string, which makes the library build an
        // object rather than an array. The density letter is wrapped in a string because a bare
        // char would be stored as a number.
        json entry = {{"position", e.fPosition},
                      {"slot", e.fSlot},
                      {"category", e.fCategory},
                      {"category_name", e.fCategoryName},
                      {"basic", e.fBasic},
                      {"x", e.fX},
                      {"density_code", e.fDensityCode},
                      {"density", std::string(1, e.fDensityLetter)}};
        entries.push_back(ImageName(e.fInfo, entry));
    }
    return {"catalogue", {{"categories", Categories(listing)}, {"entries", entries}}};
}

// Has its own name because it takes the same type as the catalogue's Describe. Its data is a bare
// array, where the catalogue nests the same categories in an object.
Payload DescribeCategories(const CatalogueListing& listing) {
    return {"categories", Categories(listing)};
}

Payload Describe(const FileListing& listing) {
    json files = {{"title", listing.fTitle},
                  {"sectors", listing.fSectors},
                  {"sector_size", listing.fSectorSize}};
    // Null stands for a disk without a known file system. The early return also leaves out
    // entries, problems and both counts, so a reader must test this member first.
    if (!listing.fHasFileSystem) {
        files["file_system"] = nullptr;
        return {"files", files};
    }
    json fs = {{"kind", listing.fKind},
               {"free_sectors", listing.fFreeSectors},
               {"dates", listing.fHasDates}};
    if (!listing.fVolume.empty()) {
        fs["volume"] = listing.fVolume;
    }
    files["file_system"] = fs;
    json entries = json::array();
    for (const FsFile& file : listing.fFiles) {
        json entry = {{"path", file.path},
                      {"directory", file.directory},
                      {"size", file.size},
                      {"sectors", file.sectors},
                      {"flags", file.flags}};
        // The stored bytes themselves are tested here, as a file carries no flag for an altered
        // name.
        if (!IsPrintableAscii(file.rawName)) {
            entry["name_hex"] = HexBytes(file.rawName);
        }
        // One flag covers both date and time, so they appear together or not at all.
        if (file.hasDate) {
            entry["date"] = TwoDigits(file.date, '-');
            entry["time"] = TwoDigits(file.time, ':');
        }
        if (!file.damage.empty()) {
            entry["damage"] = file.damage;
        }
        entries.push_back(entry);
    }
    files["entries"] = entries;
    files["problems"] = listing.fProblems;
    files["file_count"] = listing.fFileCount;
    files["directory_count"] = listing.fDirectoryCount;
    return {"files", files};
}

Payload Describe(const std::vector<DriveEntry>& drives) {
    json entries = json::array();
    for (const DriveEntry& d : drives) {
        json entry = {{"path", d.fPath}, {"geometry", d.fHasGeometry}};
        // Without geometry the counts hold only their initial zeros, which would look like real
        // values.
        if (d.fHasGeometry) {
            entry["cylinders"] = d.fCylinders;
            entry["heads"] = d.fHeads;
            entry["sectors_per_track"] = d.fSectorsPerTrack;
            entry["megabytes"] = d.fMegabytes;
        }
        entries.push_back(entry);
    }
    return {"drives", entries};
}

Payload Describe(const DryRunSummary& summary) {
    json sectors = json::array();
    for (const NamedSectorRange& range : summary.fSectors) {
        json entry = {{"first", range.fFirst}, {"last", range.fLast}};
        // The flag belongs to the whole summary, so either each range has a description or none
        // has.
        if (summary.fNamed) {
            entry["what"] = range.fWhat;
        }
        sectors.push_back(entry);
    }
    return {"dry_run", {{"sectors", sectors}, {"files", summary.fFiles}}};
}

// An empty text means that the field does not apply to the action, and its member is left out.
// Action, target and ok are always present.
Payload Describe(const ChangeLog& changes) {
    json entries = json::array();
    for (const ChangeRecord& c : changes) {
        json entry = {{"action", c.fAction}};
        if (!c.fSource.empty()) {
            entry["source"] = c.fSource;
        }
        entry["target"] = c.fTarget;
        if (!c.fName.empty()) {
            entry["name"] = c.fName;
        }
        if (!c.fNewName.empty()) {
            entry["new_name"] = c.fNewName;
        }
        if (!c.fFile.empty()) {
            entry["file"] = c.fFile;
        }
        // A flag decides rather than the number, so that a count of 0 can still be reported.
        if (c.fHasSectors) {
            entry["sectors"] = c.fSectors;
        }
        entry["ok"] = c.fOk;
        entries.push_back(entry);
    }
    return {"changes", entries};
}
