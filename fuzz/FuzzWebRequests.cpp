// The requests of the web page: the JSON of a change turned into the options of a run, the
// name of an upload (as kept and as shown) and the request checks. Whatever a request
// holds, no text of it may reach a run as an option or a parameter file that the page did
// not mean.

#include "web/WebRequests.h"
#include "web/WebServer.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The options a change may produce itself; every other text comes from the request and
// must be safe.
bool IsOwnOption(const std::string& text) {
    static const char* const kOptions[] = {"-p",   "-i",   "-I",   "-w",    "-Ic",
                                           "-Ib",  "--cd", "-e",   "--add", "--delete",
                                           "-Isn", "-IsN", "-Isc", "-IsC",  "-Iss"};
    for (const char* option : kOptions) {
        if (text == option) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json change = nlohmann::json::parse(text, nullptr, false);
    if (!change.is_discarded()) {
        std::vector<std::string> options;
        std::string reason;
        const auto uploads = [](const std::string& id) {
            return id == "1" ? std::vector<std::string>{"/uploads/1/game.atr"}
                             : std::vector<std::string>();
        };
        if (ChangeOptions(change, uploads, options, reason)) {
            for (const std::string& option : options) {
                if (!IsOwnOption(option) && !SafeText(option)) {
                    std::abort();
                }
            }
        } else if (reason.empty()) {
            std::abort();
        }
    }
    const std::string name = UploadName(text);
    if (!name.empty() && !SafeText(name)) {
        std::abort();
    }
    // The name shown for an upload holds no control character and no directory.
    for (const char c : ShownName(text)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '/' || c == '\\') {
            std::abort();
        }
    }
    std::vector<std::string> target;
    TargetTexts(text, target);
    const size_t half = size / 2;
    std::string why;
    if (RequestAllowed(text.substr(0, half), text.substr(half), "", "", 1, why)) {
        std::abort(); // no request passes without the token
    }
    return 0;
}
