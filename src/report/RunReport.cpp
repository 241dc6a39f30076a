/*
 * Collects the output of a run in two JSON values: the document, and the result that is open at
 * the moment. BeginText opens a result and EndText moves it into the document; in between,
 * payloads and printed lines go to the result, otherwise to the document itself. A null fResult is
 * the only sign that none is open. Finish closes what is left and sets the error and exit status,
 * so it belongs before Text.
 */
#include "report/RunReport.h"

#include <utility>

using json = Json;

namespace {

// There is no default case, so compilers can warn when a kind is added; the last return also
// catches values outside the enumeration.
const char* KindName(RawDisk::Kind kind) {
    switch (kind) {
    case RawDisk::eBlockDevice:
        return "block device";
    case RawDisk::eVhdImage:
        return "VHD";
    case RawDisk::eAtariImage:
        return "Atari image";
    case RawDisk::eImageFile:
        break;
    }
    return "raw image";
}

// The lines of text, without their line ends and without empty lines.
void AppendLines(json& lines, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        // Steps over the line end. After a last line without one, start is past the size and the
        // loop ends: "a\r\n\nb" gives "a" and "b".
        start = end + 1;
    }
}

std::string Joined(const json& lines) {
    std::string text;
    for (const json& line : lines) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line.get<std::string>();
    }
    return text;
}

} // namespace

RunReport::RunReport() {
    fDocument["schema"] = kSchemaVersion;
    fDocument["program"] = "vuverorov";
    fDocument["version"] = VUV_VERSION;
    fDocument["device"] = nullptr;
    fDocument["results"] = json::array();
    fDocument["messages"] = json::array();
}

void RunReport::SetDevice(const std::string& path, RawDisk::Kind kind, unsigned sectors) {
    fDocument["device"] = {{"path", path}, {"kind", KindName(kind)}, {"sectors", sectors}};
}

void RunReport::BeginText(const std::string& text) {
    // A result still open is closed as successful, so a failure must be reported with
    // EndText(false) before the next text begins.
    if (!fResult.is_null()) {
        EndText(true);
    }
    fResult = {{"texts", json::array({text})},
               {"kind", "setting"},
               {"ok", true},
               {"messages", json::array()}};
}

void RunReport::AddArgument(const std::string& argument) {
    if (!fResult.is_null()) {
        fResult["texts"].push_back(argument);
    }
}

void RunReport::Add(const Payload& payload) {
    json& target = fResult.is_null() ? fDocument : fResult;
    // The contains test comes first because operator[] would insert a null member. Two arrays of
    // one kind are joined, so 1 change and then 2 give 3; anything else replaces the earlier data.
    if (target.is_object() && target.contains(payload.fKind) && target[payload.fKind].is_array() &&
        payload.fData.is_array()) {
        for (const json& item : payload.fData) {
            target[payload.fKind].push_back(item);
        }
    } else {
        target[payload.fKind] = payload.fData;
    }
    if (!fResult.is_null()) {
        fResult["kind"] = payload.fKind;
    }
}

void RunReport::AddOutput(const std::string& text) {
    AppendLines(fResult.is_null() ? fDocument["messages"] : fResult["messages"], text);
}

void RunReport::EndText(bool ok) {
    if (fResult.is_null()) {
        return;
    }
    fResult["ok"] = ok;
    if (!ok) {
        fResult["error"] = Joined(fResult["messages"]);
    }
    fDocument["results"].push_back(std::move(fResult));
    fResult = nullptr;
}

void RunReport::Finish(int status) {
    EndText(true);
    if (status != 0) {
        fDocument["error"] = ErrorText();
    }
    fDocument["exit_status"] = status;
}

std::string RunReport::ErrorText() const {
    // The text of the failed result, or what the run printed outside one.
    const json& results = fDocument["results"];
    // Searches from the end, so the latest failure gives the text. Its error member exists because
    // EndText sets it with every false ok.
    for (auto result = results.rbegin(); result != results.rend(); ++result) {
        if (!(*result)["ok"].get<bool>()) {
            return (*result)["error"].get<std::string>();
        }
    }
    return Joined(fDocument["messages"]);
}

// An indent of -1 keeps the document on one line, and the false leaves non-ASCII characters
// unescaped.
std::string RunReport::Text() const {
    // Bytes that are not UTF-8 (a host file name) become U+FFFD instead of failing.
    return fDocument.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
