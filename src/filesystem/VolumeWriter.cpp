/*
 * Holds what the volume writers share: turning text into padded directory names and back, judging
 * a check report, and choosing the code that writes or formats a file system. Host paths go
 * through the lenient MakeAtariName and typed names through the strict ParseAtariName; both test
 * characters with Takes and store the result with Fill. OpenVolumeWriter picks the writer by the
 * class of the detected file system, whereas FormatVolume goes by the requested kind alone.
 */
#include "filesystem/VolumeWriter.h"

#include "filesystem/Dos2FileSystem.h"
#include "filesystem/Dos2Writer.h"
#include "filesystem/FileSystem.h"
#include "filesystem/SpartaFileSystem.h"
#include "filesystem/SpartaWriter.h"

#include <cstring>

namespace {

constexpr unsigned kNameLength = sizeof(AtariFileName::name);
constexpr unsigned kExtensionLength = sizeof(AtariFileName::extension);

// Changes ASCII letters only, whatever the locale; other bytes pass through and are left for Takes
// to judge.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool IsLetter(char c) {
    return c >= 'A' && c <= 'Z';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the DOS takes the (upper-case) character in a name; first for the first one.
bool Takes(const NameRules& rules, char c, bool first) {
    if (IsLetter(c) || (c == '_' && rules.underscore)) {
        return true;
    }
    return IsDigit(c) && (!first || rules.leadingDigit);
}

// What the rules take, for the message that refuses a name: "letters and digits, not a
// digit first".
std::string RuleText(const NameRules& rules) {
    return std::string(rules.underscore ? "letters, digits and _" : "letters and digits") +
           (rules.leadingDigit ? "" : ", not a digit first");
}

// Copies without a length check, so callers must have limited base to 8 and extension to 3
// characters. The blanks go in first, so they remain behind a shorter name; no terminating zero is
// stored.
void Fill(AtariFileName& name, const std::string& base, const std::string& extension) {
    std::memset(name.name, ' ', kNameLength);
    std::memset(name.extension, ' ', kExtensionLength);
    std::memcpy(name.name, base.data(), base.size());
    std::memcpy(name.extension, extension.data(), extension.size());
}

std::string Trimmed(const unsigned char* bytes, unsigned length) {
    while (length > 0 && bytes[length - 1] == ' ') {
        length--;
    }
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

} // namespace

std::string AtariFileName::Text() const {
    const std::string ext = Trimmed(extension, kExtensionLength);
    return Trimmed(name, kNameLength) + (ext.empty() ? "" : "." + ext);
}

// Compares the padding as well, which works because Fill pads and both makers of names convert to
// upper case.
bool AtariFileName::operator==(const AtariFileName& other) const {
    return std::memcmp(name, other.name, kNameLength) == 0 &&
           std::memcmp(extension, other.extension, kExtensionLength) == 0;
}

// Filters first and cuts afterwards, so dropped characters do not use up the length.
// "dir/my-game.v2.atr" becomes MYGAMEV2.ATR: the last dot separates the extension, and the hyphen
// and the earlier dot vanish. The name is written only on success.
bool MakeAtariName(const std::string& hostPath, const NameRules& rules, AtariFileName& name,
                   std::string& reason) {
    const size_t slash = hostPath.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    const size_t dot = last.rfind('.');
    std::string base;
    std::string extension;
    for (size_t i = 0; i < last.size(); i++) {
        const char c = Upper(last[i]);
        std::string& part = dot != std::string::npos && i > dot ? extension : base;
        // Tested as a later character, so a leading digit is kept here and refused below instead
        // of being silently dropped.
        if (i != dot && Takes(rules, c, false)) {
            part += c;
        }
    }
    base = base.substr(0, kNameLength);
    extension = extension.substr(0, kExtensionLength);
    // Also reached for ".atr", where everything belongs to the extension, and for a path that ends
    // in a slash.
    if (base.empty()) {
        reason = "no Atari name can be made of " + last;
        return false;
    }
    // Looks at what is left after filtering: "-1up" gives 1UP, refused unless the rules take a
    // leading digit.
    if (!Takes(rules, base[0], true)) {
        reason = "an Atari name cannot start with " + base.substr(0, 1) + ": rename " + last;
        return false;
    }
    Fill(name, base, extension);
    return true;
}

bool ParseAtariName(const std::string& text, const NameRules& rules, AtariFileName& name,
                    std::string& reason) {
    // The first dot splits here, so in "A.B.C" the second one lands in the extension and Takes
    // refuses it. "NAME." passes as NAME.
    const size_t dot = text.find('.');
    std::string base = text.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    bool ok = !base.empty() && base.size() <= kNameLength && extension.size() <= kExtensionLength;
    for (std::string* part : {&base, &extension}) {
        for (size_t i = 0; i < part->size(); i++) {
            (*part)[i] = Upper((*part)[i]);
            // Only the base has a restricted first character; an extension may start with a digit.
            ok = ok && Takes(rules, (*part)[i], part == &base && i == 0);
        }
    }
    if (!ok) {
        reason =
            "\"" + text + "\" is not an Atari file name (NAME.EXT, 8 + 3 " + RuleText(rules) + ")";
        return false;
    }
    Fill(name, base, extension);
    return true;
}

std::string VolumePathText(const VolumePath& path) {
    if (path.empty()) {
        return "/";
    }
    std::string text;
    for (const AtariFileName& name : path) {
        text += "/" + name.Text();
    }
    return text;
}

// A single fault of another kind is enough to refuse; an empty report is writable.
bool CheckReport::Writable() const {
    for (const VolumeFault& fault : faults) {
        if (fault.kind != VolumeFault::eLeftover) {
            return false;
        }
    }
    return true;
}

// The detected file system is destroyed on return, so a writer must not keep a reference to it.
std::unique_ptr<VolumeWriter> OpenVolumeWriter(WritableSectors& sectors, std::string& problem) {
    std::unique_ptr<FileSystem> fs;
    const Detection detection = DetectFileSystem(sectors, fs);
    if (detection != Detection::eFound) {
        problem = DetectionProblem(detection);
        return nullptr;
    }
    if (dynamic_cast<SpartaFileSystem*>(fs.get())) {
        return OpenSpartaWriter(sectors, problem);
    }
    if (const auto* dos2 = dynamic_cast<Dos2FileSystem*>(fs.get())) {
        return OpenDos2Writer(sectors, *dos2, problem);
    }
    problem = "cannot write a " + fs->Kind() + " volume";
    return nullptr;
}

// The match is exact, so "DOS2" is not found; kind is left alone then.
bool ParseVolumeKind(const std::string& text, VolumeKind& kind) {
    static const struct {
        const char* text;
        VolumeKind kind;
    } kKinds[] = {{"dos2", VolumeKind::eDos2},
                  {"dos25", VolumeKind::eDos25},
                  {"mydos", VolumeKind::eMyDos},
                  {"sparta", VolumeKind::eSparta}};
    for (const auto& entry : kKinds) {
        if (text == entry.text) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

bool FormatVolume(WritableSectors& sectors, VolumeKind kind, std::string& problem) {
    if (kind == VolumeKind::eSparta) {
        return FormatSparta(sectors, problem);
    }
    // The three remaining kinds share one formatter, which tells them apart by kind.
    return FormatDos2(sectors, kind, problem);
}
