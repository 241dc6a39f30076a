#pragma once

#include "common/RCPtr.h"
#include "common/RefCounted.h"

#include <fstream>
#include <string>
#include <vector>

// One source of option texts.
class AbstractOpts : public RefCounted {
public:
    ~AbstractOpts() override;
    // The next text, or null when the source is exhausted. The text stays valid until
    // the next call on the same source.
    virtual const char* GetNextOption() = 0;
};

// The program's argument vector, from element 1 on.
class CmdlineOpts : public AbstractOpts {
public:
    CmdlineOpts(int argc, char** argv);
    ~CmdlineOpts() override;
    const char* GetNextOption() override;

private:
    int fArgIndex;
    int fArgc;
    char** fArgv;
};

// A parameter file: one text per non-empty line, a trailing carriage return removed.
class FileOpts : public AbstractOpts {
public:
    enum { eLineBufferSize = 1024 };

    // Throws FileOpenError when the file cannot be opened.
    explicit FileOpts(const char* fileName);
    ~FileOpts() override;
    const char* GetNextOption() override;

private:
    std::ifstream fStream;
    char fLineBuffer[eLineBufferSize];
};

// The whole option stream: the command line, with "@file" texts replaced by the lines of
// that parameter file (nesting to any depth the system allows).
class MyOpts : public RefCounted {
public:
    // Parameter files open at the same time at most, and opened in one run at most. A
    // deeper or further "@" text, and one that names a file being read already, is
    // reported like a file that cannot be opened: a file that names itself (or files
    // that name each other) end with one message each instead of repeating without end.
    enum { eMaxNestedFiles = 500, eMaxParameterFiles = 10000 };

    class OptParserList : public RefCounted {
    public:
        OptParserList(const RCPtr<AbstractOpts>& optParser, const RCPtr<OptParserList>& next);
        ~OptParserList() override;

        RCPtr<AbstractOpts> GetOptParser() const { return fOptParser; }
        RCPtr<OptParserList> GetNext() const { return fNext; }
        // Hands out the entry below and leaves this one without it.
        RCPtr<OptParserList> DetachNext();

    private:
        RCPtr<AbstractOpts> fOptParser;
        RCPtr<OptParserList> fNext;
    };

    MyOpts(int argc, char** argv, bool enableFileOpts);
    ~MyOpts() override;

    // The next text of the stream, or null once it is exhausted (and on every later call).
    const char* GetNextOption();

private:
    RCPtr<OptParserList> fOptParserList;
    bool fEnableFileOpts;
    unsigned fOpenedFiles;               // parameter files opened so far
    std::vector<std::string> fOpenNames; // the files being read, one per entry above the
                                         // command line, outermost first
};
