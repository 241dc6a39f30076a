// --serve: the HTTP API of the web page over a disk-image file, against the console runs
// of the same disk.

#include "app/Serve.h"
#include "app/CliDisks.h"
#include "support/Bytes.h"
#include "support/Cli.h"
#include "support/DiskBuilders.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace clidisks;
using Json = nlohmann::json;

namespace {

// Tests the web API of DeviceServer against console runs of the same disk image. The fixture
// builds a small disk through the console. A test takes its console results first and calls Serve
// after that, because a served disk is locked to other programs. Requests then go through Get and
// Post, which add the server's token; GetJson, Upload and Change build on these, expect HTTP 200
// and parse the reply. Many tests also compare the bytes of the disk file before and after a
// request, to show what did or did not reach the disk. The last test needs no server: it checks
// the command lines that --serve refuses.
class ServeTest : public ::testing::Test {
protected:
    // Leaves the server stopped, so that a test can still run the console on the disk. A failed
    // ASSERT here makes gtest skip the test body.
    void SetUp() override {
        fDisk = fDir.Path() + "/card.img";
        WriteFileBytes(fDisk, BigDisk());
        // Slot 1 holds an SD image with a DOS 2 file system and one file.
        const std::string volume = fDir.Path() + "/volume.atr";
        // Other tests rely on this file: it must be the one entry HELLO.TXT of slot 1, and its
        // extraction must give exactly "hello".
        WriteFileBytes(fDir.Path() + "/hello.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
        ASSERT_EQ(RunCli({"--create-atr", volume, "SD", "720", "--format", "dos2", "--add",
                          fDir.Path() + "/hello.txt"})
                      .status,
                  0);
        // Console runs change fDisk in place, so their order matters: slots 1 and 2 must be filled
        // before the catalogue is built from them.
        ASSERT_EQ(RunCli({fDisk, "-i", "1", "-w", volume}).status, 0);
        const std::string alpha = fDir.Path() + "/alpha.atr";
        WriteFileBytes(alpha, MakeAtr(eSD, 720));
        // With slots 1 and 2 taken, slot 3 is the next free one; the change test counts on that
        // for its target "next".
        ASSERT_EQ(RunCli({fDisk, "-i", "2", "-w", alpha}).status, 0);
        // The catalogue in slot 4 lists slots 1 and 2, the names not in order.
        ASSERT_EQ(RunCli({fDisk, "-Ii"}).status, 0);
    }

    // Serves the disk; the console cannot open it while it is served.
    void Serve() {
        // Port 0 lets the system choose a free port, so runs side by side do not collide. The
        // number is known only after Start, which is why the client is made afterwards.
        ASSERT_TRUE(fServer.Start(fDisk, 0, OpenRawDisk));
        fClient.reset(new httplib::Client("127.0.0.1", int(fServer.Port())));
        fClient->set_connection_timeout(5, 0);
        fClient->set_read_timeout(10, 0);
    }

    // Adds the token as the first parameter: "/api/files" with "target=i1" becomes
    // "/api/files?t=<token>&target=i1". The query is put in as it stands, so a caller must encode
    // special characters itself.
    std::string Path(const std::string& path, const std::string& query = "") {
        return path + "?t=" + fServer.Token() + (query.empty() ? "" : "&" + query);
    }
    // The result is false when no response came at all, so it has to be tested before its status
    // or body is read.
    httplib::Result Get(const std::string& path, const std::string& query = "") {
        return fClient->Get(Path(path, query).c_str());
    }
    httplib::Result Post(const std::string& path, const std::string& query, const std::string& body,
                         const char* type = "application/json") {
        return fClient->Post(Path(path, query).c_str(), body, type);
    }
    // For requests that must succeed. The EXPECTs do not stop the test, but a body that is not
    // JSON makes parse throw, which gtest reports as a failure.
    Json GetJson(const std::string& path, const std::string& query = "") {
        const auto result = Get(path, query);
        EXPECT_TRUE(result);
        EXPECT_EQ(result->status, 200) << path << " " << result->body;
        return Json::parse(result->body);
    }
    // Uploads bytes as name for target; the upload's id.
    std::string Upload(const Bytes& bytes, const std::string& name, const std::string& target) {
        // The bytes travel as the raw body, while target and name go into the query unencoded; a
        // name with spaces needs its own Post. A reply without an id yields an empty string.
        const auto result =
            Post("/api/upload", "target=" + target + "&name=" + name,
                 std::string(bytes.begin(), bytes.end()), "application/octet-stream");
        EXPECT_TRUE(result);
        EXPECT_EQ(result->status, 200) << result->body;
        return Json::parse(result->body).value("upload", "");
    }
    // HTTP 200 says only that the run took place. Whether it succeeded is in the reply's "status":
    // a write refused for its density comes back as 200 with status 1.
    Json Change(const char* path, const Json& change) {
        const auto result = Post(path, "", change.dump());
        EXPECT_TRUE(result);
        EXPECT_EQ(result->status, 200) << result->body;
        return Json::parse(result->body);
    }
    // The text of the lines of a document: its results' messages and its own.
    static std::string Lines(const Json& document) {
        // Both the document and its results must have a "messages" array: operator[] on a const
        // Json does not create a missing key, and reading one is undefined.
        std::string text;
        for (const Json& result : document["results"]) {
            for (const Json& line : result["messages"]) {
                text += line.get<std::string>() + "\n";
            }
        }
        for (const Json& line : document["messages"]) {
            text += line.get<std::string>() + "\n";
        }
        return text;
    }

    // Members are destroyed in reverse order, so the client and then the server are gone before
    // the directory that holds the served disk.
    TempDir fDir;
    std::string fDisk;
    DeviceServer fServer;
    // Null until Serve is called; Get and Post must not be used before that.
    std::unique_ptr<httplib::Client> fClient;
};

// The result of the kind in a --json document of the console.
Json ConsoleResult(const std::vector<std::string>& args, const char* kind) {
    // Puts --json ahead of the given arguments. Must run before Serve when it reads fDisk, since
    // the output of a locked disk has no such result.
    std::vector<std::string> texts{"--json"};
    texts.insert(texts.end(), args.begin(), args.end());
    const Json document = Json::parse(RunCli(texts).output);
    for (const Json& result : document["results"]) {
        // A result holds its content under a key named after its kind: the one with kind "files"
        // has it in result["files"].
        if (result["kind"] == kind) {
            return result[kind];
        }
    }
    // Null when the run gave no result of that kind, so a caller that compares it with another
    // value should make sure that it is not null on both sides.
    return Json();
}

TEST_F(ServeTest, RefusesRequestsWithoutTokenForeignHostOrCrossSiteOriginBeforeReadingThem) {
    Serve();
    const std::string port = std::to_string(fServer.Port());
    const std::string token = "t=" + fServer.Token();
    struct Case {
        const char* what;
        std::string query;
        httplib::Headers headers;
        int status;
    };
    // One status per case holds for the page, the model and the upload alike. A Host header given
    // here takes the place of the one the client would send. The shortened token lacks just its
    // last character, so a comparison of prefixes would let it through and fail the test.
    const std::vector<Case> cases = {
        {"no token", "", {}, 403},
        {"another token", "t=0123456789abcdef0123456789abcdef", {}, 403},
        {"the token cut short", token.substr(0, token.size() - 1), {}, 403},
        {"another host", token, {{"Host", "attacker.example:" + port}}, 403},
        {"another port", token, {{"Host", "127.0.0.1:1"}}, 403},
        {"a cross-site origin", token, {{"Origin", "http://attacker.example"}}, 403},
        {"an opaque origin", token, {{"Origin", "null"}}, 403},
        {"the same origin", token, {{"Origin", "http://127.0.0.1:" + port}}, 200},
        {"localhost", token, {{"Host", "localhost:" + port}}, 200},
    };
    const Bytes before = ReadFileBytes(fDisk);
    const Bytes atr = MakeAtr(eSD, 720);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The addresses are put together by hand because Get and Post would add the valid token to
        // every case.
        const auto page = fClient->Get(("/?" + c.query).c_str(), c.headers);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, c.status) << page->body;
        const auto model = fClient->Get(("/api/model?" + c.query).c_str(), c.headers);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->status, c.status);
        // A refused change is not read: nothing of it reaches the disk.
        const auto upload =
            fClient->Post(("/api/upload?target=i2&name=game.atr&" + c.query).c_str(), c.headers,
                          std::string(atr.begin(), atr.end()), "application/octet-stream");
        ASSERT_TRUE(upload);
        EXPECT_EQ(upload->status, c.status);
        // Sent for the refused cases alone: with an accepted token the clear would really empty
        // slot 1, and the comparison of the disk after the loop would fail.
        if (c.status == 403) {
            const auto change = fClient->Post(("/api/change?" + c.query).c_str(), c.headers,
                                              R"({"op":"clear","slots":"1"})", "application/json");
            ASSERT_TRUE(change);
            EXPECT_EQ(change->status, 403);
            const auto undo = fClient->Post(("/api/undo?" + c.query).c_str(), c.headers, "{}",
                                            "application/json");
            ASSERT_TRUE(undo);
            EXPECT_EQ(undo->status, 403);
        }
    }
    // The uploads of the accepted cases have arrived by now too, so this also shows that an upload
    // by itself writes nothing to the disk.
    EXPECT_TRUE(BytesEqual(before, ReadFileBytes(fDisk)));
    // Served on 127.0.0.1 alone: another address of the machine is not answered.
    httplib::Client other("127.0.0.2", int(fServer.Port()));
    other.set_connection_timeout(2, 0);
    // The token is the valid one, so a missing answer cannot be put down to a refused request.
    EXPECT_FALSE(other.Get(("/?" + token).c_str()));
}

TEST_F(ServeTest, RefusesToServeOnAPortThatAnotherServerHas) {
    Serve();
    // Another device on the port of this one: refused, not served beside it (where the
    // system would share the connections between the two).
    const std::string other = fDir.Path() + "/other.img";
    // A disk of its own, so that the lock on the first disk cannot be what makes the second Start
    // fail.
    WriteFileBytes(other, BigDisk());
    DeviceServer second;
    EXPECT_FALSE(second.Start(other, fServer.Port(), OpenRawDisk));
    // The failed Start must not disturb the server that already has the port.
    EXPECT_EQ(Get("/api/model")->status, 200);
}

TEST_F(ServeTest, ReadsWhatTheConsoleListsOfTheSameDisk) {
    // These console runs have to come before Serve, which locks the disk.
    const Json table = ConsoleResult({fDisk, "-l"}, "partition_table");
    const Json slots = ConsoleResult({fDisk, "-L"}, "image_slots");
    const Json catalogue = ConsoleResult({fDisk, "-IL"}, "catalogue");
    const Json files1 = ConsoleResult({fDisk, "-i", "1", "-d"}, "files");
    Serve();
    // The device is locked for the run: the console waits its turn.
    EXPECT_NE(RunCli({fDisk, "-l"}).output.find("in use by another program"), std::string::npos);
    const Json model = GetJson("/api/model");
    EXPECT_EQ(model["partition_table"], table);
    EXPECT_EQ(model["image_slots"], slots);
    EXPECT_EQ(model["catalogue"], catalogue);
    // A catalogue missing on both sides would compare equal as null; this makes sure that a real
    // one was compared.
    EXPECT_TRUE(catalogue.is_object());
    // The file size is divided by the sector size of 512 bytes.
    EXPECT_EQ(model["device"]["sectors"], ReadFileBytes(fDisk).size() / 512);
    EXPECT_EQ(model["undo"], 0);

    // The reply wraps a console run: "status" is its exit status and "document" its --json output,
    // so the listing is looked up by kind as in ConsoleResult.
    const Json files = GetJson("/api/files", "target=i1");
    EXPECT_EQ(files["status"], 0);
    Json listing;
    for (const Json& result : files["document"]["results"]) {
        if (result["kind"] == "files") {
            listing = result["files"];
        }
    }
    EXPECT_EQ(listing, files1);
    ASSERT_EQ(listing["entries"].size(), 1u);
    EXPECT_EQ(listing["entries"][0]["path"], "HELLO.TXT");

    // The page itself, with the token in its own requests.
    const auto page = Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The script is requested with the token as well, since a request without it would be refused.
    EXPECT_NE(page->body.find("app.js?t=" + fServer.Token()), std::string::npos);
    // The token in the address is not told to other sites.
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(Get("/app.js")->status, 200);
    EXPECT_EQ(Get("/style.css")->status, 200);
}

TEST_F(ServeTest, DownloadsASlotAsTheBackupDoesAndAFileAsExtractionDoes) {
    const std::string console = fDir.Path() + "/slot1.atr";
    ASSERT_EQ(RunCli({fDisk, "-i", "1", console}).status, 0);
    const Bytes expected = ReadFileBytes(console);
    Serve();
    const auto backup = Get("/api/backup", "target=i1");
    ASSERT_TRUE(backup);
    ASSERT_EQ(backup->status, 200);
    EXPECT_TRUE(BytesEqual(expected, Bytes(backup->body.begin(), backup->body.end())));

    const auto file = Get("/api/extract", "target=i1&name=HELLO.TXT");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "hello");

    struct Case {
        const char* path;
        const char* query;
        int status;
    };
    // 404 is for a well-formed request that names something the disk does not have, 400 for a
    // value of the wrong form. "next" is good for a write but names no slot to read; "-p" and
    // "@list" have the form of an option and of a parameter file.
    const Case refused[] = {
        {"/api/extract", "target=i1&name=MISSING.TXT", 404},
        {"/api/backup", "target=i9", 404},
        {"/api/backup", "target=next", 400},
        {"/api/backup", "target=-p", 400},
        {"/api/extract", "target=i1&dir=@list&name=HELLO.TXT", 400},
        {"/api/files", "target=x1", 400},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.path) + "?" + c.query);
        const auto result = Get(c.path, c.query);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
    }
}

TEST_F(ServeTest, EveryChangeIsPreviewedWrittenVerifiedAndUndone) {
    Serve();
    // Each change uploads its file: an image ("image") or a host file ("host").
    const std::string upload = "image";
    // Both words are placeholders: the loop replaces them with the id of a fresh upload, as an id
    // no longer works once its change is done.
    const std::string hostFile = "host";
    struct Case {
        const char* what;
        Json change;
        const char* line;     // a line of the change's run
        // Stays null for a case that has no catalogue entry to check, and the loop then skips that
        // check.
        Json catalogued = {}; // the catalogue's entry of the slot written, when it has one
    };
    const std::vector<Case> cases = {
        {"an image onto a slot", {{"op", "write"}, {"target", "i3"}, {"upload", upload}}, "OK"},
        {"an image onto a slot, into the catalogue",
         {{"op", "write"},
          {"target", "i3"},
          {"upload", upload},
          {"catalogue", true},
          {"category", 5}},
         "OK",
         {{"slot", 3}, {"category", 5}, {"basic", false}}},
        {"an image onto the next free slot",
         {{"op", "write"},
          {"target", "next"},
          {"upload", upload},
          {"category", 3},
          {"basic", true}},
         "OK",
         {{"slot", 3}, {"category", 3}, {"basic", true}}},
        {"host files into a file system",
         {{"op", "add"}, {"target", "i1"}, {"upload", hostFile}},
         "new.txt as NEW.TXT: OK"},
        {"a file deleted",
         {{"op", "delete"}, {"target", "i1"}, {"names", {"HELLO.TXT"}}},
         "HELLO.TXT"},
        {"a slot cleared", {{"op", "clear"}, {"slots", "1"}}, ""},
        {"the catalogue sorted", {{"op", "sort"}, {"order", "n"}}, ""},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.what);
        // Works on a copy, because the cases are const and the placeholder has to be overwritten.
        Case c = given;
        if (c.change.contains("upload")) {
            // The image is uploaded for i3 even where the change goes to "next": the target of an
            // upload does not bind the change that uses it.
            c.change["upload"] = c.change["upload"] == upload
                                     ? Upload(MakeAtr(eSD, 720), "game.atr", "i3")
                                     : Upload(Bytes{'n', 'e', 'w'}, "new.txt", "i1");
        }
        const Bytes before = ReadFileBytes(fDisk);
        const Json preview = Change("/api/preview", c.change);
        EXPECT_EQ(preview["status"], 0) << preview.dump();
        EXPECT_NE(Lines(preview["document"]).find("sectors the run would change:"),
                  std::string::npos)
            << preview.dump();
        EXPECT_TRUE(BytesEqual(before, ReadFileBytes(fDisk)));

        const Json done = Change("/api/change", c.change);
        EXPECT_EQ(done["status"], 0) << done.dump();
        EXPECT_NE(Lines(done["document"]).find(c.line), std::string::npos) << done.dump();
        // Without a real difference here, the later check that Undo restores the bytes would prove
        // nothing.
        EXPECT_NE(before, ReadFileBytes(fDisk));
        const Json model = GetJson("/api/model");
        // One and not more, because each round ends with an undo that brings the count back to 0.
        EXPECT_EQ(model["undo"], 1);
        // The upload has served: it is gone.
        if (c.change.contains("upload")) {
            // The same JSON passed as a preview before the change; now its upload id is unknown,
            // hence 400. The preview itself had not used the upload up.
            const auto again = Post("/api/preview", "", c.change.dump());
            ASSERT_TRUE(again);
            EXPECT_EQ(again->status, 400);
        }
        EXPECT_EQ(GetJson("/api/progress")["busy"], false);
        if (!c.catalogued.is_null()) {
            // Stays null when the slot is not listed, so the comparison fails. Just the three
            // expected fields are copied, so other fields of the entry do not matter.
            Json entry;
            for (const Json& e : model["catalogue"]["entries"]) {
                if (e["slot"] == c.catalogued["slot"]) {
                    entry = {
                        {"slot", e["slot"]}, {"category", e["category"]}, {"basic", e["basic"]}};
                }
            }
            EXPECT_EQ(entry, c.catalogued) << model["catalogue"].dump();
        }

        // Undo is previewed as the change was: a dry run of --undo.
        const Bytes after = ReadFileBytes(fDisk);
        const Json undoPreview = Change("/api/undo", {{"preview", true}});
        EXPECT_EQ(undoPreview["status"], 0) << undoPreview.dump();
        EXPECT_NE(Lines(undoPreview["document"]).find("sectors the run would change:"),
                  std::string::npos)
            << undoPreview.dump();
        EXPECT_TRUE(BytesEqual(after, ReadFileBytes(fDisk)));
        // A previewed undo must not use up the step: the count stays 1 and the real undo below
        // still has its change to take back.
        EXPECT_EQ(GetJson("/api/model")["undo"], 1);

        const Json undone = Change("/api/undo", Json::object());
        EXPECT_EQ(undone["status"], 0) << undone.dump();
        // The exact bytes must return, also because the next case starts from them: "next" means
        // slot 3 again only if the write to slot 3 before it was undone.
        EXPECT_TRUE(BytesEqual(before, ReadFileBytes(fDisk)));
        EXPECT_EQ(GetJson("/api/model")["undo"], 0);
    }
    // Every round has taken back its own change, so no step is left and the server answers 409.
    const auto nothing = Post("/api/undo", "", "{}");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, 409);
}

TEST_F(ServeTest, NamesUploadedFilesAsTheConsoleNamesTheUsersFilesNotByWhereTheyAreKept) {
    // The user's files, with names the work directory does not keep as they are.
    WriteFileBytes(fDir.Path() + "/My Game (1).atr", MakeAtr(eSD, 720));
    WriteFileBytes(fDir.Path() + "/read me.txt", Bytes{'h', 'i'});
    struct Case {
        const char* file;
        std::vector<std::string> options; // of the console run, in the directory of the file
        Json change;                      // of the page, without its upload
    };
    const std::vector<Case> cases = {
        {"My Game (1).atr",
         {"-i", "3", "-w", "My Game (1).atr"},
         {{"op", "write"}, {"target", "i3"}}},
        {"read me.txt", {"-i", "1", "--add", "read me.txt"}, {{"op", "add"}, {"target", "i1"}}},
    };
    // What the console prints for a dry run and for the run itself, on a copy of the disk.
    const std::string copy = fDir.Path() + "/copy.img";
    std::vector<Json> dryRuns;
    std::vector<Json> runs;
    for (const Case& c : cases) {
        // Each case starts on a fresh copy, as the real run of the case before has changed it.
        // fDisk itself stays as SetUp left it, for the server to work on.
        WriteFileBytes(copy, ReadFileBytes(fDisk));
        // The dry run has to come first: it leaves the copy alone, so both runs see the same disk.
        // After the real run, a dry run would describe a disk already changed.
        for (const bool dry : {true, false}) {
            std::vector<std::string> texts{"--json"};
            if (dry) {
                texts.push_back("--dry-run");
            }
            texts.push_back(copy);
            texts.insert(texts.end(), c.options.begin(), c.options.end());
            // Run in the directory of the files, so that the console gets and prints bare names
            // such as "read me.txt", which the page's lines must match.
            const CliResult result = RunCli(texts, fDir.Path());
            ASSERT_EQ(result.status, 0) << result.output;
            (dry ? dryRuns : runs).push_back(Json::parse(result.output));
        }
    }
    Serve();
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        const Bytes bytes = ReadFileBytes(fDir.Path() + "/" + c.file);
        // Not done with Upload, which would put the spaces and parentheses of these names into the
        // address unencoded.
        const auto uploaded =
            Post("/api/upload",
                 "target=" + c.change["target"].get<std::string>() +
                     "&name=" + httplib::detail::encode_query_param(c.file),
                 std::string(bytes.begin(), bytes.end()), "application/octet-stream");
        ASSERT_TRUE(uploaded);
        ASSERT_EQ(uploaded->status, 200) << uploaded->body;
        const Json upload = Json::parse(uploaded->body);
        EXPECT_EQ(upload["name"], c.file);
        Json change = c.change;
        change["upload"] = upload["upload"];
        // The preview, the change and its undo: the lines of the console, no path of
        // the work directory.
        const Json preview = Change("/api/preview", change)["document"];
        EXPECT_EQ(preview["results"], dryRuns[i]["results"]);
        EXPECT_EQ(preview["messages"], dryRuns[i]["messages"]);
        const Json done = Change("/api/change", change)["document"];
        EXPECT_EQ(done["results"], runs[i]["results"]);
        // Also puts the disk back for the next case, whose console runs were made on a copy of the
        // unchanged disk.
        const Json undone = Change("/api/undo", Json::object())["document"];
        EXPECT_EQ(undone["exit_status"], 0);
        for (const Json* document : {&preview, &done, &undone}) {
            // Searches the whole document as text, so the start of the work directory's name is
            // found in any field, not just in the messages.
            EXPECT_EQ(document->dump().find("vuverorov-serve-"), std::string::npos)
                << document->dump();
        }
    }
}

TEST_F(ServeTest, UndoTakesBackTheChangesInTurn) {
    const Bytes original = ReadFileBytes(fDisk);
    Serve();
    const std::string upload = Upload(MakeAtr(eSD, 720), "game.atr", "i2");
    EXPECT_EQ(
        Change("/api/change", {{"op", "write"}, {"target", "i2"}, {"upload", upload}})["status"],
        0);
    // The state between the two changes: the first undo must lead back to exactly this, not
    // straight to the original.
    const Bytes afterFirst = ReadFileBytes(fDisk);
    EXPECT_EQ(Change("/api/change", {{"op", "clear"}, {"slots", "1"}})["status"], 0);
    EXPECT_EQ(Change("/api/undo", Json::object())["status"], 0);
    EXPECT_TRUE(BytesEqual(afterFirst, ReadFileBytes(fDisk)));
    // Two changes less one undo leaves one step, the write to slot 2.
    EXPECT_EQ(GetJson("/api/model")["undo"], 1);
    EXPECT_EQ(Change("/api/undo", Json::object())["status"], 0);
    EXPECT_TRUE(BytesEqual(original, ReadFileBytes(fDisk)));
}

TEST_F(ServeTest, RefusesAChangeAsTheConsoleDoesAndUploadsLargerThanTheTarget) {
    const Bytes before = ReadFileBytes(fDisk);
    // A DD image onto the SD partition 1: the console's refusal, word for word.
    const Bytes dd = MakeAtr(eDD, 8);
    WriteFileBytes(fDir.Path() + "/dd.atr", dd);
    const std::string console = RunCli({fDisk, "-p", "1", "-w", fDir.Path() + "/dd.atr"}).output;
    Serve();
    const std::string upload = Upload(dd, "dd.atr", "p1");
    const Json refused =
        Change("/api/change", {{"op", "write"}, {"target", "p1"}, {"upload", upload}});
    EXPECT_EQ(refused["status"], 1);
    const std::string reason = "ATR file density doesn't match partition density";
    // The reason is looked for in the console's output too, so the test fails if the wording of
    // either side changes alone.
    EXPECT_NE(console.find(reason), std::string::npos) << console;
    EXPECT_NE(refused["document"].value("error", "").find(reason), std::string::npos)
        << refused.dump();
    // It wrote nothing: there is nothing for Undo to take back.
    EXPECT_EQ(GetJson("/api/model")["undo"], 0);
    const auto noUndo = Post("/api/undo", "", "{}");
    ASSERT_TRUE(noUndo);
    EXPECT_EQ(noUndo->status, 409);

    // Partition 1 has 8 sectors: an image of 720 is refused while it is sent.
    const Bytes large = MakeAtr(eSD, 720);
    const auto tooLarge = Post("/api/upload", "target=p1&name=big.atr",
                               std::string(large.begin(), large.end()), "application/octet-stream");
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->status, 413);
    // The next free slot takes what any slot takes (728 sectors here), no more.
    const Bytes slotful = MakeAtr(eDD, 1500);
    const auto tooLargeForASlot =
        Post("/api/upload", "target=next&name=big.atr", std::string(slotful.begin(), slotful.end()),
             "application/octet-stream");
    ASSERT_TRUE(tooLargeForASlot);
    EXPECT_EQ(tooLargeForASlot->status, 413);
    // A change is a little JSON; a large body is not read.
    const auto tooLargeAChange =
        Post("/api/preview", "",
             "{\"op\":\"sort\",\"order\":\"n\",\"x\":\"" + std::string(100000, 'x') + "\"}");
    ASSERT_TRUE(tooLargeAChange);
    EXPECT_EQ(tooLargeAChange->status, 413);

    struct Case {
        const char* what;
        Json change;
    };
    // These are turned down with 400 as requests, before any run; the density mismatch above was
    // refused by the run itself and so came back as 200 with status 1.
    const std::vector<Case> bad = {
        {"no operation", Json::object()},
        {"an unknown one", {{"op", "format"}}},
        {"an upload that does not exist", {{"op", "write"}, {"target", "p1"}, {"upload", "x"}}},
        {"a name read as an option", {{"op", "delete"}, {"target", "i1"}, {"names", {"-e"}}}},
        {"a parameter file", {{"op", "delete"}, {"target", "i1"}, {"names", {"@list"}}}},
        {"a directory read as an option",
         {{"op", "delete"}, {"target", "i1"}, {"dir", "-x"}, {"names", {"A"}}}},
        {"slots that are no number", {{"op", "clear"}, {"slots", "1-x"}}},
        {"a sort order of none", {{"op", "sort"}, {"order", "x"}}},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        // Uses Post, because Change would expect 200.
        const auto result = Post("/api/preview", "", c.change.dump());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
    }
    const auto notJson = Post("/api/change", "", "{");
    ASSERT_TRUE(notJson);
    EXPECT_EQ(notJson->status, 400);
    // Covers the whole test: neither the refused write nor any of the refused uploads and requests
    // has changed a byte.
    EXPECT_TRUE(BytesEqual(before, ReadFileBytes(fDisk)));
}

TEST(ServeCommandLine, RefusesWhatDoesNotGoWithServing) {
    TempDir dir;
    const std::string disk = dir.Path() + "/card.img";
    WriteFileBytes(disk, BigDisk());
    const std::string atr = dir.Path() + "/game.atr";
    WriteFileBytes(atr, MakeAtr(eSD, 720));
    struct Case {
        std::vector<std::string> args;
        std::string output; // after the banner
    };
    // 0 and 65536 lie just outside the permitted range. The command line refuses port 0 although
    // Start accepts it. Options must stand before --serve, so a --port after the disk gets its own
    // message and -l there is an illegal option.
    const std::vector<Case> cases = {
        {{"--port", "0", "--serve", disk}, "illegal port 0 (1 to 65535)\n"},
        {{"--port", "65536", "--serve", disk}, "illegal port 65536 (1 to 65535)\n"},
        {{"--port", "8080", disk, "-l"}, "--port goes with --serve only\n"},
        {{"--dry-run", "--serve", disk}, "--dry-run does not go with --serve\n"},
        {{"-V", "--serve", disk}, "-V does not go with --serve\n"},
        {{"--undo-file", dir.Path() + "/u", "--serve", disk},
         "--undo-file does not go with --serve\n"},
        {{"--serve", disk, "--port", "8080"}, "--port must come before --serve\n"},
        {{"--serve", disk, "-l"}, "illegal option -l\n" + UsageText()},
        {{"--serve", atr}, atr + " is an Atari disk image: --serve shows a disk\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult result = RunCli(c.args);
        EXPECT_EQ(result.status, 1);
        // The whole output is compared, so nothing else may be printed besides the banner and the
        // refusal.
        EXPECT_EQ(result.output, Banner() + c.output);
    }
    EXPECT_EQ(RunCli({"--json", "--serve", disk}).status, 1);
    // A device that cannot be opened: the words of any run.
    const std::string missing = dir.Path() + "/missing.img";
    // The plain run supplies the expected words, so the test holds whatever the message for a
    // missing device says.
    const CliResult console = RunCli({missing, "-l"});
    const CliResult served = RunCli({"--serve", missing});
    EXPECT_EQ(served.status, 1);
    EXPECT_EQ(served.output, console.output);
}

} // namespace
