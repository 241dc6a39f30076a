/*
 * Translates between the page and the program's command line. ChangeOptions reads the JSON of a
 * change, branches on its "op" and appends option texts in order, with the small checkers deciding
 * which strings may go in. UploadName and ShownName derive a stored and a displayed name from the
 * same given name, and ShowNames puts displayed names back into results. Texts are appended as the
 * checks proceed, so after a false return the options may hold a partial list and must not be run.
 */
#include "web/WebRequests.h"

#include <cctype>

namespace {

// Digits only, so signs and spaces fail. The limit of five keeps the value at 99999 or less;
// whether such a partition or slot exists is not checked here.
bool IsNumber(const std::string& text) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The member name of change as a string; false when it is not one.
bool StringMember(const nlohmann::json& change, const char* name, std::string& value) {
    // On false, value keeps what it had, so callers that ignore the result start from an empty
    // string.
    const auto it = change.find(name);
    if (it == change.end() || !it->is_string()) {
        return false;
    }
    value = it->get<std::string>();
    return true;
}

// The target's texts, then --cd dir when the change names a directory.
bool VolumeTexts(const nlohmann::json& change, std::vector<std::string>& options,
                 std::string& reason) {
    std::string target;
    // TargetTexts would accept "next", but that stands for a slot yet to be filled, not a volume
    // whose files can be changed, so it is refused first.
    if (!StringMember(change, "target", target) || target == "next" ||
        !TargetTexts(target, options)) {
        reason = "the change names no partition or image slot";
        return false;
    }
    std::string dir;
    // A missing, empty or non-string directory adds no --cd.
    if (StringMember(change, "dir", dir) && !dir.empty()) {
        if (!SafeText(dir)) {
            reason = "illegal directory " + dir;
            return false;
        }
        options.push_back("--cd");
        options.push_back(dir);
    }
    return true;
}

} // namespace

bool TargetTexts(const std::string& target, std::vector<std::string>& texts) {
    if (target == "next") {
        texts.push_back("-I");
        return true;
    }
    // The size check comes first so that a lone "p" fails. "p3" becomes "-p", "3". Nothing is
    // appended before this test, so a refusal leaves texts as it was.
    if (target.size() < 2 || (target[0] != 'p' && target[0] != 'i') ||
        !IsNumber(target.substr(1))) {
        return false;
    }
    texts.push_back(target[0] == 'p' ? "-p" : "-i");
    texts.push_back(target.substr(1));
    return true;
}

bool SafeText(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '@') {
        return false;
    }
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters, and UTF-8 names would be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string UploadName(const std::string& name) {
    // Both separators count on every system: "C:\disks\a.atr" gives "a.atr".
    const size_t slash = name.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string kept;
    for (const char c : last) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
            ((c == '.' || c == '-') && !kept.empty())) {
            kept += c;
        }
    }
    // Cut before the extension: it tells the image format and makes the Atari name's.
    constexpr size_t kMaxLength = 64;
    constexpr size_t kMaxExtension = 16;
    if (kept.size() > kMaxLength) {
        // The extension counts with its dot. A name of 70 characters ending in ".atr" keeps its
        // first 60 and then ".atr", 64 in all; an extension longer than 16 is treated as none and
        // cut with the rest.
        const size_t dot = kept.rfind('.');
        const std::string extension =
            dot == std::string::npos || kept.size() - dot > kMaxExtension ? "" : kept.substr(dot);
        kept = kept.substr(0, kMaxLength - extension.size()) + extension;
    }
    // Windows opens the device of such a name in any directory, whatever its extension.
    std::string stem = kept.substr(0, kept.find('.'));
    // Only the copy is put in upper case for the comparison; kept retains its own case. The stem
    // ends at the first dot, so "nul.tar.gz" is caught as NUL and becomes "nul-.tar.gz".
    for (char& c : stem) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    const bool numbered = stem.size() == 4 &&
                          (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                          std::isdigit(static_cast<unsigned char>(stem[3]));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || numbered) {
        kept.insert(stem.size(), "-");
    }
    return kept;
}

std::string ShownName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    std::string shown;
    for (const char c : slash == std::string::npos ? name : name.substr(slash + 1)) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
            shown += c;
        }
    }
    return shown.substr(0, 255);
}

void ShowNames(nlohmann::json& document, const std::map<std::string, std::string>& shown) {
    if (document.is_string()) {
        const std::string& text = document.get_ref<const std::string&>();
        std::string result;
        for (size_t at = 0; at < text.size();) {
            const std::pair<const std::string, std::string>* found = nullptr;
            for (const auto& entry : shown) {
                // An empty key would match everywhere without moving at forward, and the loop
                // would never end. The size comparison picks the longer of two matches: with keys
                // "w/1" and "w/10", the text "w/10" takes the second.
                if (!entry.first.empty() &&
                    text.compare(at, entry.first.size(), entry.first) == 0 &&
                    (!found || entry.first.size() > found->first.size())) {
                    found = &entry;
                }
            }
            if (found) {
                // The scan goes on after the path in the original text, so an inserted name is not
                // itself searched for paths.
                result += found->second;
                at += found->first.size();
            } else {
                result += text[at++];
            }
        }
        // text refers to the string inside document, so the new value is assigned only once the
        // scan is over.
        document = result;
    } else if (document.is_structured()) {
        // For an object this visits the values; its keys stay as they are. Numbers, booleans and
        // null are left alone.
        for (auto& element : document) {
            ShowNames(element, shown);
        }
    }
}

bool ChangeOptions(const nlohmann::json& change,
                   const std::function<std::vector<std::string>(const std::string&)>& uploads,
                   std::vector<std::string>& options, std::string& reason) {
    options.clear();
    std::string op;
    if (!change.is_object() || !StringMember(change, "op", op)) {
        reason = "the change names no operation";
        return false;
    }
    std::vector<std::string> files;
    if (op == "write" || op == "add") {
        std::string id;
        if (StringMember(change, "upload", id)) {
            files = uploads(id);
        }
        // A write takes exactly one file, an add one or more. An upload id that is missing or
        // unknown leaves files empty and ends here too.
        if (files.empty() || (op == "write" && files.size() != 1)) {
            reason = "the change names no uploaded file";
            return false;
        }
    }
    if (op == "write") {
        std::string target;
        if (!StringMember(change, "target", target)) {
            reason = "the change names no partition or image slot";
            return false;
        }
        // An empty target is no problem here: target[0] is then the null character, and
        // TargetTexts refuses it below. For a partition the three catalogue members are ignored.
        const bool slot = target == "next" || target[0] == 'i';
        // Entered into the catalogue (-I; the next free slot is the catalogue's anyway),
        // with a category (the console refuses one out of 1 to 20) and the BASIC flag.
        const auto catalogue = change.find("catalogue");
        // Only the JSON boolean true counts, not 1 or "true".
        if (slot && catalogue != change.end() && *catalogue == true) {
            options.push_back("-I");
        }
        const auto category = change.find("category");
        // A negative number, a fraction or a string is passed over like 0, as if no category was
        // given.
        if (slot && category != change.end() && category->is_number_unsigned() &&
            category->get<uint64_t>() > 0) {
            options.push_back("-Ic");
            options.push_back(std::to_string(category->get<uint64_t>()));
        }
        const auto basic = change.find("basic");
        if (slot && basic != change.end() && *basic == true) {
            options.push_back("-Ib");
        }
        if (!TargetTexts(target, options)) {
            reason = "the change names no partition or image slot";
            return false;
        }
        // Target "i5" with "catalogue" true and "category" 3 ends up as -I -Ic 3 -i 5 -w and the
        // file.
        options.push_back("-w");
        options.push_back(files[0]);
        return true;
    }
    if (op == "add") {
        if (!VolumeTexts(change, options, reason)) {
            return false;
        }
        options.push_back("--add");
        options.insert(options.end(), files.begin(), files.end());
        return true;
    }
    if (op == "delete") {
        if (!VolumeTexts(change, options, reason)) {
            return false;
        }
        const auto names = change.find("names");
        if (names == change.end() || !names->is_array() || names->empty()) {
            reason = "the change names no files";
            return false;
        }
        options.push_back("--delete");
        for (const auto& name : *names) {
            // One bad name refuses the whole change, not just that file.
            if (!name.is_string() || !SafeText(name.get<std::string>())) {
                reason = "illegal file name";
                return false;
            }
            options.push_back(name.get<std::string>());
        }
        return true;
    }
    if (op == "clear") {
        std::string slots;
        StringMember(change, "slots", slots);
        const size_t dash = slots.find('-');
        // The split is at the first dash: "5" and "5-9" pass, while "5-", "-9" and "1-2-3" fail
        // because a part is not a number. Missing slots leave an empty string, which IsNumber
        // refuses.
        if (dash == std::string::npos
                ? !IsNumber(slots)
                : !IsNumber(slots.substr(0, dash)) || !IsNumber(slots.substr(dash + 1))) {
            reason = "illegal image slots " + slots;
            return false;
        }
        options.push_back("-e");
        options.push_back(slots);
        return true;
    }
    if (op == "sort") {
        std::string order;
        StringMember(change, "order", order);
        // The length is tested as well because find would also accept an empty string or a run
        // such as "nN". Order "c" gives the single text "-Isc".
        if (order.size() != 1 || std::string("nNcCs").find(order) == std::string::npos) {
            reason = "illegal sort order " + order;
            return false;
        }
        options.push_back("-Is" + order);
        return true;
    }
    reason = "unknown operation " + op;
    return false;
}
