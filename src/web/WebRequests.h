#pragma once

// What the requests of the page turn into: the texts of a run of the program. Every text
// that comes from a request is checked before it becomes part of a run: a text that
// starts with '-' or '@' would be read as an option or a parameter file, and is refused.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The texts that select a target: "p3" (partition 3: -p 3), "i5" (image slot 5: -i 5) or
// "next" (the slot after the catalogue's last entry: -I). False for anything else.
bool TargetTexts(const std::string& target, std::vector<std::string>& texts);

// Whether text may stand in a run as a name or a directory (not empty, no '-' or '@'
// first, no control characters).
bool SafeText(const std::string& text);

// The name an uploaded file is kept under: the last part of the name the page gave, with
// characters other than letters, digits, '.', '_' and '-' left out and no '.' or '-'
// first, cut to 64 characters before its extension; a name that Windows keeps for a
// device (CON, NUL, COM1, ...) gets a '-' after it, which no Atari name takes. Empty
// when nothing is left.
std::string UploadName(const std::string& name);

// The name the page shows for an uploaded file: the last part of the name it gave (the
// file's own name), without control characters; empty when nothing is left.
std::string ShownName(const std::string& name);

// The texts of a run name the files it was given by their paths in the work directory;
// the page shows them by the names the user knows: in every string of document, each
// path of shown (a key) is replaced by its value, the longest path first where two
// start at the same place.
void ShowNames(nlohmann::json& document, const std::map<std::string, std::string>& shown);

// The options of a change the page asks for (the leading texts are the caller's: a dry
// run for the preview, -V and the undo file for the change). change is the request's
// JSON object: "op" is "write" (an image file onto "target": "upload"; for a slot,
// "catalogue": true enters it into the catalogue, "category" and "basic" give its
// category and BASIC flag there), "add" (the files of "upload" into "dir" of "target"),
// "delete" ("names" in "dir" of "target"), "clear" (the image slots "slots", "N" or
// "N-M") or "sort" (the catalogue by "order": n, N, c, C or s). uploads gives the files
// of an upload, empty for one that does not exist. False with the reason.
bool ChangeOptions(const nlohmann::json& change,
                   const std::function<std::vector<std::string>(const std::string&)>& uploads,
                   std::vector<std::string>& options, std::string& reason);
