// The web server: its progress while a change runs and the changes refused meanwhile (the
// runs are the test's own, so that one can be held half-way), and its stop.

#include "web/WebServer.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Json = nlohmann::json;

namespace {

// A listing of one partition of 200 physical sectors (100 packed ones).
const char* const kListing = R"({"device": {"path": "card.img", "sectors": 1000},
    "results": [{"kind": "partition_table", "partition_table": {"layout": "LBA",
    "entries": [{"number": 1, "active": true, "sectors": 100, "packed": true}]}}]})";

TEST(WebServer, TellsTheProgressOfAChangeAndRefusesAnotherWhileItRuns) {
    TempDir dir;
    std::atomic<unsigned long long> written{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool release = false;
    ServeSettings settings;
    settings.workDir = dir.Path();
    settings.writtenSectors = [&written] { return written.load(); };
    WebServer server(
        settings, [&](const std::vector<std::string>& leading, const std::vector<std::string>&) {
            ServedRun run;
            run.status = 0;
            if (std::find(leading.begin(), leading.end(), "--undo-file") == leading.end()) {
                run.output = kListing;
                return run;
            }
            // The change: half of the partition written, then held until the test lets it go.
            written += 100;
            std::unique_lock<std::mutex> lock(mutex);
            running = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            written += 100;
            run.output = R"({"results": [], "exit_status": 0})";
            return run;
        });
    std::string reason;
    ASSERT_TRUE(server.Start(reason)) << reason;
    httplib::Client client("127.0.0.1", int(server.Port()));
    client.set_read_timeout(10, 0);
    const std::string token = "?t=" + server.Token();
    written = 1000; // what runs before wrote does not count
    const auto uploaded = client.Post(("/api/upload" + token + "&target=p1&name=game.atr").c_str(),
                                      std::string(1040, 'x'), "application/octet-stream");
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 200) << uploaded->body;
    const std::string change =
        Json{{"op", "write"}, {"target", "p1"}, {"upload", Json::parse(uploaded->body)["upload"]}}
            .dump();

    std::thread first(
        [&] { client.Post(("/api/change" + token).c_str(), change, "application/json"); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return running; });
    }
    httplib::Client other("127.0.0.1", int(server.Port()));
    const auto progress = other.Get(("/api/progress" + token).c_str());
    ASSERT_TRUE(progress);
    EXPECT_EQ(Json::parse(progress->body), Json({{"busy", true}, {"percent", 50}}));
    for (const char* path : {"/api/change", "/api/preview", "/api/undo"}) {
        const auto refused = other.Post((path + token).c_str(), change, "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 409) << path;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    first.join();
    const auto after = other.Get(("/api/progress" + token).c_str());
    ASSERT_TRUE(after);
    EXPECT_EQ(Json::parse(after->body)["busy"], false);
}

TEST(WebServer, EndsWhenStoppedAsSoonAsItStarted) {
    // As a signal may stop it: the stop is not lost while the server begins to listen.
    for (int i = 0; i < 20; i++) {
        WebServer server(ServeSettings(),
                         [](const std::vector<std::string>&, const std::vector<std::string>&) {
                             return ServedRun();
                         });
        std::string reason;
        ASSERT_TRUE(server.Start(reason)) << reason;
        server.Stop();
    }
}

} // namespace
