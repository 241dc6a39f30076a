#include "app/Options.h"

#include "common/ErrorObject.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

AbstractOpts::~AbstractOpts() = default;

CmdlineOpts::CmdlineOpts(int argc, char** argv) : fArgIndex(1), fArgc(argc), fArgv(argv) {
    assert(fArgv);
}

CmdlineOpts::~CmdlineOpts() = default;

const char* CmdlineOpts::GetNextOption() {
    if (!fArgv || fArgIndex >= fArgc) {
        return nullptr;
    }
    return fArgv[fArgIndex++];
}

// Read as text: on Windows a CR LF line end arrives as LF and Ctrl-Z ends the file.
FileOpts::FileOpts(const char* fileName) : fStream(fileName, std::ios::in) {
    fLineBuffer[0] = 0;
    if (!fStream.good()) {
        throw FileOpenError(fileName);
    }
}

FileOpts::~FileOpts() {
    fStream.close();
}

const char* FileOpts::GetNextOption() {
    for (;;) {
        // A read error, the end of the file or an over-long line ends the file.
        if (!fStream.good()) {
            return nullptr;
        }
        fStream.getline(fLineBuffer, eLineBufferSize);
        if (fStream.gcount() == 0) {
            // Nothing was read: the end of the file, or a failed read.
            return nullptr;
        }
        size_t length = std::strlen(fLineBuffer);
        if (length > 0 && fLineBuffer[length - 1] == '\r') {
            fLineBuffer[--length] = 0;
        }
        if (length > 0) {
            return fLineBuffer;
        }
    }
}

MyOpts::OptParserList::OptParserList(const RCPtr<AbstractOpts>& optParser,
                                     const RCPtr<OptParserList>& next)
    : fOptParser(optParser), fNext(next) {
    assert(fOptParser);
}

MyOpts::OptParserList::~OptParserList() = default;

RCPtr<MyOpts::OptParserList> MyOpts::OptParserList::DetachNext() {
    RCPtr<OptParserList> next = fNext;
    fNext = nullptr;
    return next;
}

MyOpts::MyOpts(int argc, char** argv, bool enableFileOpts)
    : fEnableFileOpts(enableFileOpts), fOpenedFiles(0) {
    fOptParserList = new OptParserList(RCPtr<AbstractOpts>(new CmdlineOpts(argc, argv)), nullptr);
}

MyOpts::~MyOpts() {
    // Entry by entry from the top, so a deep stack of parameter files is not torn down
    // by recursion.
    while (fOptParserList) {
        RCPtr<OptParserList> next = fOptParserList->DetachNext();
        fOptParserList = next;
    }
}

namespace {

// Whether name is one of the files being read (under any of its names).
bool IsBeingRead(const std::vector<std::string>& openNames, const char* name) {
    for (const std::string& open : openNames) {
        std::error_code error;
        if (std::filesystem::equivalent(open, name, error)) {
            return true;
        }
    }
    return false;
}

} // namespace

const char* MyOpts::GetNextOption() {
    while (fOptParserList) {
        RCPtr<AbstractOpts> source = fOptParserList->GetOptParser();
        const char* text = source->GetNextOption();
        if (!text) {
            RCPtr<OptParserList> next = fOptParserList->GetNext();
            if (next) {
                fOpenNames.pop_back(); // a parameter file is finished
            }
            fOptParserList = next;
            continue;
        }
        if (fEnableFileOpts && text[0] == '@') {
            const char* fileName = text + 1;
            try {
                if (fOpenNames.size() >= eMaxNestedFiles || fOpenedFiles >= eMaxParameterFiles ||
                    IsBeingRead(fOpenNames, fileName)) {
                    throw FileOpenError(fileName);
                }
                RCPtr<AbstractOpts> file(new FileOpts(fileName));
                fOptParserList = new OptParserList(file, fOptParserList);
                fOpenedFiles++;
                fOpenNames.push_back(fileName);
            } catch (ErrorObject& error) {
                std::printf("%s\n", error.GetErrorMessage());
            }
            continue;
        }
        return text;
    }
    return nullptr;
}
