#pragma once

// The texts that stand before the device (or in its place, or alone), where each one
// belongs, and the look through the command line that refuses one given out of place
// before the first text is handled.

#include <cstddef>
#include <string>
#include <vector>

// Where a leading text stands on the command line.
enum class LeadingPlace {
    // Before every other text, also before the texts that stand first.
    eBeforeAll,
    // First on the command line (after eBeforeAll texts only); the texts after it are its
    // own.
    eFirst,
    // Before the device, in any order with the others of this place.
    eBeforeDevice,
    // The last leading text before the device; it chooses what kind of run it is.
    eLastBeforeDevice,
    // The last leading text, in the place of the device: it names the file it makes the
    // device, and the texts after it are options.
    eInPlaceOfDevice,
};

struct LeadingText {
    const char* fName;
    unsigned fArguments; // the texts after it that are its own
    LeadingPlace fPlace;
    bool fAlsoAnOption; // also an option after the device (-V)
};

// Every leading text of the program: one line each.
extern const LeadingText kLeadingTexts[];
extern const size_t kNumberOfLeadingTexts;

// The leading text called text, or null.
const LeadingText* FindLeadingText(const char* text);

// The line that says where text belongs, given after the device or (when closing is not
// null) after the leading text closing, the one that ends the leading texts.
std::string WhereItBelongs(const LeadingText& text, const LeadingText* closing);

// Looks through the texts of the command line (argv[1] on) for a leading text out of
// place. Returns an empty string when every one is in its place, otherwise the line that
// says where the first one out of place belongs. Parameter files ("@file") are not read:
// their texts are read as they come.
std::string FindLeadingTextOutOfPlace(const std::vector<std::string>& texts);
