#pragma once

#include <string>

// The host name of an Atari directory entry: the 8 name and 3 extension bytes without
// their blank padding, joined as NAME.EXT (NAME alone without an extension). Bit 7
// (inverse video) is cleared; control bytes, DEL, '.', '/', '\' and the characters
// that some hosts refuse in names (: * ? " < > |) become '_', and an empty name becomes
// "_". So a name never holds a separator and is never "." or "..".
std::string AtariName(const unsigned char name[8], const unsigned char extension[3]);

// The 8 name and 3 extension bytes as they are stored.
std::string AtariNameBytes(const unsigned char name[8], const unsigned char extension[3]);

// Printable text of a volume name: bit 7 cleared, control bytes and DEL as '_', no
// trailing blanks.
std::string AtariText(const unsigned char* text, unsigned length);
