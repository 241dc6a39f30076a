/*
 * Converts the blank-padded name bytes of directory entries and volumes to host strings. AtariName
 * and AtariText both drop trailing blanks and mask bit 7, but only AtariName also replaces
 * characters that matter in host paths. AtariNameBytes keeps all 11 bytes, padding included.
 */
#include "filesystem/AtariName.h"

#include <cstring>

namespace {

constexpr unsigned kNameLength = 8;
constexpr unsigned kExtensionLength = 3;
constexpr unsigned char kCharacterBits = 0x7F; // bit 7 is inverse video
constexpr unsigned char kDelete = 0x7F;

char NameCharacter(unsigned char byte) {
    const unsigned char c = byte & kCharacterBits;
    if (c < 0x20 || c == kDelete || std::strchr("./\\:*?\"<>|", c)) {
        return '_';
    }
    return char(c);
}

// The bytes up to the last one that is not blank once bit 7 is cleared.
std::string Trimmed(const unsigned char* bytes, unsigned length) {
    // An inverse blank, 0xA0, counts as padding too. Blanks inside the name stay.
    while (length > 0 && (bytes[length - 1] & kCharacterBits) == ' ') {
        length--;
    }
    std::string text;
    for (unsigned i = 0; i < length; i++) {
        text += NameCharacter(bytes[i]);
    }
    return text;
}

} // namespace

std::string AtariName(const unsigned char name[8], const unsigned char extension[3]) {
    std::string result = Trimmed(name, kNameLength);
    const std::string ext = Trimmed(extension, kExtensionLength);
    // A blank name with the extension TXT becomes ".TXT"; the "_" below is used only when both
    // parts are blank.
    if (!ext.empty()) {
        result += '.';
        result += ext;
    }
    return result.empty() ? "_" : result;
}

std::string AtariText(const unsigned char* text, unsigned length) {
    while (length > 0 && (text[length - 1] & kCharacterBits) == ' ') {
        length--;
    }
    std::string result;
    for (unsigned i = 0; i < length; i++) {
        const unsigned char c = text[i] & kCharacterBits;
        // The mask keeps c at 0x7F or less, so the cast cannot give a negative char.
        result += c < 0x20 || c == kDelete ? '_' : char(c);
    }
    return result;
}

std::string AtariNameBytes(const unsigned char name[8], const unsigned char extension[3]) {
    std::string bytes(reinterpret_cast<const char*>(name), kNameLength);
    bytes.append(reinterpret_cast<const char*>(extension), kExtensionLength);
    return bytes;
}
