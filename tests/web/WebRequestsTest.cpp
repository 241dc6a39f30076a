// The names of the page's uploads: how a file is kept in the work directory, and how the
// texts of a run name it again for the page.

#include "web/WebRequests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WebRequests, KeepsAnUploadUnderANameSafeForTheHostThatGivesTheSameAtariName) {
    const std::string longStem(70, 'a');
    struct Case {
        std::string given;
        std::string kept;
    };
    const Case cases[] = {
        {"game.atr", "game.atr"},
        {"C:\\Users\\me\\My Game (1).atr", "MyGame1.atr"},
        {"../../etc/passwd", "passwd"},
        {".hidden", "hidden"},
        {"-e.atr", "e.atr"},
        {"@list", "list"},
        {"..", ""},
        {"a b", "ab"},
        // Cut before the extension, which tells the format and makes the Atari name's.
        {longStem + ".atr", std::string(60, 'a') + ".atr"},
        {longStem, std::string(64, 'a')},
        // Windows would open the device of the name; no Atari name takes the '-'.
        {"con.txt", "con-.txt"},
        {"NUL", "NUL-"},
        {"Com1.atr", "Com1-.atr"},
        {"lpt9", "lpt9-"},
        {"console.txt", "console.txt"},
        {"com10.txt", "com10.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UploadName(c.given), c.kept) << c.given;
    }
}

TEST(WebRequests, ShowsThePathsOfTheWorkDirectoryByTheNamesTheUserKnows) {
    EXPECT_EQ(ShownName("C:\\Users\\me\\My Game (1).atr"), "My Game (1).atr");
    EXPECT_EQ(ShownName("a\tb\nc.atr"), "abc.atr");
    const std::map<std::string, std::string> shown = {
        {"/tmp/w/", ""},
        {"/tmp/w/upload-1/MyGame1.atr", "My Game (1).atr"},
        {"/tmp/w/upload-10/x.atr", "x /tmp/w/upload-1/MyGame1.atr"},
    };
    nlohmann::json document = {
        {"texts", {"-w", "/tmp/w/upload-1/MyGame1.atr"}},
        {"messages",
         {"writing /tmp/w/upload-1/MyGame1.atr to image 2: OK", "saved in /tmp/w/undo-2.vuvundo",
          "/tmp/w/upload-10/x.atr", "/tmp/other"}},
        {"sectors", 720},
    };
    ShowNames(document, shown);
    const nlohmann::json expected = {
        {"texts", {"-w", "My Game (1).atr"}},
        // A name shown is not read again.
        {"messages",
         {"writing My Game (1).atr to image 2: OK", "saved in undo-2.vuvundo",
          "x /tmp/w/upload-1/MyGame1.atr", "/tmp/other"}},
        {"sectors", 720},
    };
    EXPECT_EQ(document, expected);
}

} // namespace
