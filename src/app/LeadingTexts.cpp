#include "app/LeadingTexts.h"

#include <cstring>
#include <iterator>

const LeadingText kLeadingTexts[] = {
    {"--json", 0, LeadingPlace::eBeforeAll, false},
    {"--quiet", 0, LeadingPlace::eBeforeAll, false},
    {"--help", 0, LeadingPlace::eFirst, false},
    {"-h", 0, LeadingPlace::eFirst, false},
    {"--version", 0, LeadingPlace::eFirst, false},
    {"--list", 0, LeadingPlace::eFirst, false},
    {"--dir", 0, LeadingPlace::eFirst, false},
    {"--extract", 2, LeadingPlace::eFirst, false},
    {"--dry-run", 0, LeadingPlace::eBeforeDevice, false},
    {"--undo-file", 1, LeadingPlace::eBeforeDevice, false},
    {"-V", 0, LeadingPlace::eBeforeDevice, true},
    {"--create-partition-table", 0, LeadingPlace::eLastBeforeDevice, false},
    {"--undo", 1, LeadingPlace::eLastBeforeDevice, false},
    {"--port", 1, LeadingPlace::eBeforeDevice, false},
    {"--serve", 0, LeadingPlace::eLastBeforeDevice, false},
    {"--create-atr", 3, LeadingPlace::eInPlaceOfDevice, false},
};

const size_t kNumberOfLeadingTexts = std::size(kLeadingTexts);

const LeadingText* FindLeadingText(const char* text) {
    for (const LeadingText& leading : kLeadingTexts) {
        if (std::strcmp(leading.fName, text) == 0) {
            return &leading;
        }
    }
    return nullptr;
}

std::string WhereItBelongs(const LeadingText& text, const LeadingText* closing) {
    const std::string name = text.fName;
    if (text.fPlace == LeadingPlace::eFirst) {
        return name + " must come first on the command line";
    }
    if (!closing) {
        return name + " must come before the device";
    }
    const std::string other = closing->fName;
    if (text.fPlace == LeadingPlace::eBeforeAll ||
        (text.fPlace == LeadingPlace::eBeforeDevice &&
         (closing->fPlace == LeadingPlace::eLastBeforeDevice ||
          closing->fPlace == LeadingPlace::eInPlaceOfDevice))) {
        return name + " must come before " + other;
    }
    if (&text == closing) {
        return name + " can be given once only";
    }
    return name + " does not go with " + other;
}

namespace {

bool IsParameterFile(const std::string& text) {
    return !text.empty() && text[0] == '@';
}

// Whether text may stand where it is, after the leading texts before it; closing is the
// one that ended them, if any.
bool InPlace(const LeadingText& text, const LeadingText* closing, bool onlyBeforeAll) {
    if (text.fPlace == LeadingPlace::eFirst) {
        return onlyBeforeAll;
    }
    return closing == nullptr;
}

} // namespace

std::string FindLeadingTextOutOfPlace(const std::vector<std::string>& texts) {
    const LeadingText* closing = nullptr;
    bool onlyBeforeAll = true; // every leading text so far stands before all others
    size_t index = 0;
    // The leading texts; a parameter file among them is read as it comes.
    for (; index < texts.size(); index++) {
        if (IsParameterFile(texts[index])) {
            continue;
        }
        const LeadingText* text = FindLeadingText(texts[index].c_str());
        if (!text) {
            break; // the device, or the first option
        }
        if (!InPlace(*text, closing, onlyBeforeAll)) {
            return WhereItBelongs(*text, closing);
        }
        index += text->fArguments;
        if (text->fPlace != LeadingPlace::eBeforeAll) {
            onlyBeforeAll = false;
        }
        if (text->fPlace == LeadingPlace::eFirst ||
            text->fPlace == LeadingPlace::eLastBeforeDevice ||
            text->fPlace == LeadingPlace::eInPlaceOfDevice) {
            closing = text;
        }
        if (text->fPlace == LeadingPlace::eFirst ||
            text->fPlace == LeadingPlace::eInPlaceOfDevice) {
            index++;
            break; // the rest are its own texts, or the options of the device it names
        }
    }
    // The device (or the texts of a first text), the options and the files.
    for (; index < texts.size(); index++) {
        const LeadingText* text = FindLeadingText(texts[index].c_str());
        if (text && !text->fAlsoAnOption) {
            return WhereItBelongs(*text, closing);
        }
    }
    return std::string();
}
