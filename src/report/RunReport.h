#pragma once

#include "device/RawDisk.h"
#include "report/Payload.h"

#include <nlohmann/json.hpp>
#include <string>

// The JSON document of a --json run, built as the run goes: the program, the device, one
// result per text with what it listed or changed and the lines it printed, and the exit
// status. Its layout is docs/vuverorov-output.schema.json (kSchemaVersion).
class RunReport {
public:
    static constexpr int kSchemaVersion = 1;

    RunReport();

    void SetDevice(const std::string& path, RawDisk::Kind kind, unsigned sectors);
    // A new result for the text (an option or a file name); the arguments it takes are
    // added to it.
    void BeginText(const std::string& text);
    void AddArgument(const std::string& argument);
    // What a result listed or changed; changes add to those it has.
    void Add(const Payload& payload);
    // Text the program printed: the lines go to the current result, or to the document's
    // own messages outside a result.
    void AddOutput(const std::string& text);
    void EndText(bool ok);
    // The exit status, and the error text of a failed run.
    void Finish(int status);
    // The document as one line of JSON text, ending in a line break.
    std::string Text() const;

private:
    std::string ErrorText() const;

    Json fDocument;
    Json fResult; // the current result, null outside one
};
