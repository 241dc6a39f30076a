/*
 * Checks the sequence of texts that MyOpts hands out when command-line arguments may name
 * parameter files with a leading "@". Each table row holds arguments, files, the expected texts
 * and the expected console output. The parameterized test writes the row's files into a fresh
 * directory, builds an argv from the arguments, drains the stream and compares both results. A
 * separate test constructs FileOpts directly, to see the exception raised for a file that cannot
 * be opened.
 */
#include "app/Options.h"
#include "common/ErrorObject.h"

#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// "{D}" in arguments, file contents and the expected output stands for the test's
// directory, so that parameter files can name each other.
struct OptionStreamCase {
    // Becomes the last part of the GoogleTest name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    std::vector<std::string> args; // without the program name
    // Pairs of file name and content; "{D}" is replaced in the content only, not in the name.
    std::vector<std::pair<std::string, std::string>> files;
    // When false, a text starting with "@" is expected back unchanged, even if the file it names
    // exists.
    bool enableFileOpts;
    std::vector<std::string> expected;
    std::string output;
};

// Copied text is not scanned again, so a directory name containing "{D}" cannot cause repeated
// replacement. Near the end of the text compare sees fewer than three characters and simply does
// not match.
std::string Expand(const std::string& text, const std::string& dir) {
    std::string result;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "{D}") == 0) {
            result += dir;
            i += 3;
        } else {
            result += text[i++];
        }
    }
    return result;
}

// A parameter file is read as text. On Windows CR LF is read as LF, so CR CR LF ends a line
// with one CR (then dropped), and Ctrl-Z ends the file; elsewhere every byte is kept.
const std::string kTextModeFile = "c\r\r\nd\n\032e\n";
#ifdef _WIN32
const std::vector<std::string> kTextModeLines = {"c", "d"};
#else
// Only the CR directly before the LF is dropped: "c\r\r\n" leaves "c\r".
const std::vector<std::string> kTextModeLines = {"c\r", "d", "\032e"};
#endif

// These two lie on either side of the length limit: 1023 characters arrive whole, while of 1024
// the final "z" is lost along with the rest of that file.
const std::string kLine1023(1023, 'x');
const std::string kLine1024 = std::string(1023, 'y') + "z";

std::vector<OptionStreamCase> Cases() {
    return {
        {"NoArguments", {}, {}, true, {}, ""},
        {"PlainArguments", {"-p", "", "x.atr"}, {}, true, {"-p", "", "x.atr"}, ""},
        {"FileLinesTakeThePlaceOfTheReference",
         {"a", "@{D}/f", "b"},
         {{"f", "c\nd\n"}},
         true,
         {"a", "c", "d", "b"},
         ""},
        {"CarriageReturnsBeforeLineFeedsAreDropped",
         {"@{D}/f"},
         {{"f", "c\r\nd\r\n"}},
         true,
         {"c", "d"},
         ""},
        {"EmptyAndCarriageReturnOnlyLinesAreSkipped",
         {"@{D}/f"},
         {{"f", "\n\r\n\nc\n\r\n\nd"}},
         true,
         {"c", "d"},
         ""},
        {"FilesAreReadAsText", {"@{D}/f"}, {{"f", kTextModeFile}}, true, kTextModeLines, ""},
        {"BlanksAreKeptAndNothingIsSplit",
         {"@{D}/f"},
         {{"f", " -l\n-p 3\n\t-w \n"}},
         true,
         {" -l", "-p 3", "\t-w "},
         ""},
        {"LineOf1023CharactersIsWholeAndReadingGoesOn",
         {"@{D}/f", "after"},
         {{"f", kLine1023 + "\nnext\n"}},
         true,
         {kLine1023, "next", "after"},
         ""},
        {"LineOf1024CharactersIsCutAndEndsTheFile",
         {"@{D}/f", "after"},
         {{"f", kLine1024 + "\nnext\n"}},
         true,
         {std::string(1023, 'y'), "after"},
         ""},
        {"AtAloneTriesAnEmptyName", {"@", "b"}, {}, true, {"b"}, "error opening \n"},
        {"MissingFileIsReportedAndSkipped",
         {"a", "@{D}/missing", "b"},
         {},
         true,
         {"a", "b"},
         "error opening {D}/missing\n"},
        {"ReferencesDisabled", {"@{D}/f", "@"}, {{"f", "c\n"}}, false, {"@{D}/f", "@"}, ""},
        {"FilesNestAndComeBackToTheirParent",
         {"a", "@{D}/f", "b"},
         {{"f", "c\n@{D}/g\nd\n"}, {"g", "e\n@{D}/h\n"}, {"h", "i"}},
         true,
         {"a", "c", "e", "i", "d", "b"},
         ""},
        {"MissingFileNamedInsideAFile",
         {"@{D}/f", "b"},
         {{"f", "@{D}/nope\nc\n"}},
         true,
         {"c", "b"},
         "error opening {D}/nope\n"},
        {"EmptyFileDeliversNothing", {"a", "@{D}/f", "b"}, {{"f", ""}}, true, {"a", "b"}, ""},
        // Each level opens the file anew; the nesting ends like a file that cannot be
        // opened, reported once, and the command line goes on.
        {"FileThatNamesItselfEndsWithOneMessage",
         {"@{D}/f", "b"},
         {{"f", "@{D}/f\n"}},
         true,
         {"b"},
         "error opening {D}/f\n"},
    };
}

class OptionStream : public ::testing::TestWithParam<OptionStreamCase> {};

TEST_P(OptionStream, DeliversTheTextsInOrder) {
    const OptionStreamCase& c = GetParam();
    TempDir dir;
    for (const auto& file : c.files) {
        const std::string content = Expand(file.second, dir.Path());
        WriteFileBytes(dir.File(file.first), Bytes(content.begin(), content.end()));
    }
    // Fills argv[0], the program name's place; no row expects it among the delivered texts.
    std::vector<std::string> args{"vuverorov"};
    for (const std::string& a : c.args) {
        args.push_back(Expand(a, dir.Path()));
    }
    // The pointers refer into the strings of args, so args must be complete before this loop; a
    // later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& a : args) {
        // For an empty argument this is the address of the terminating null, so "" is passed as a
        // valid empty string.
        argv.push_back(&a[0]);
    }
    // Ends the array as main's argv ends; the count passed below is args.size(), which leaves this
    // entry out.
    argv.push_back(nullptr);

    std::vector<std::string> delivered;
    // Capturing starts before the reader is constructed, so messages printed by its constructor
    // count too.
    testing::internal::CaptureStdout();
    {
        RCPtr<MyOpts> opts(new MyOpts(int(args.size()), argv.data(), c.enableFileOpts));
        // Only a null pointer ends the loop; an empty text is delivered like any other.
        while (const char* text = opts->GetNextOption()) {
            delivered.push_back(text);
            // Stops a runaway stream, for example a file that keeps naming itself, at the 100th
            // text.
            ASSERT_LT(delivered.size(), 100u) << "the stream does not end";
        }
        // Once exhausted, the stream stays exhausted.
        EXPECT_EQ(opts->GetNextOption(), nullptr);
        EXPECT_EQ(opts->GetNextOption(), nullptr);
    }
    // Pushes text still held in the stdio buffer into the capture before it is fetched.
    std::fflush(stdout);
    const std::string output = testing::internal::GetCapturedStdout();

    std::vector<std::string> expected;
    for (const std::string& e : c.expected) {
        expected.push_back(Expand(e, dir.Path()));
    }
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(output, Expand(c.output, dir.Path()));
}

INSTANTIATE_TEST_SUITE_P(OptionStreamCases, OptionStream, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<OptionStreamCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(OptionStreamFile, MissingFileThrowsFileOpenError) {
    TempDir dir;
    const std::string name = dir.File("absent");
    try {
        FileOpts file(name.c_str());
        FAIL() << "no exception";
    } catch (ErrorObject& error) {
        // The exception's message has no line feed, unlike the printed form expected in the table.
        EXPECT_EQ(std::string(error.GetErrorMessage()), "error opening " + name);
    }
}

} // namespace
