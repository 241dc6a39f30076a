// The web server, on cpp-httplib.
#include "host/NewHostFile.h"
#include "web/ListeningSocket.h"
#include "web/WebAssets.h"
#include "web/WebRequests.h"
#include "web/WebServer.h"

// cpp-httplib includes <iostream> without using its streams; with libstdc++ before GCC 13
// that puts a static std::ios_base::Init into this file, which builds every facet of the
// C++ locale at the start of each run, --serve or not: some 600 KiB of code read into
// memory by every run. Its include guard keeps it out; the header needs only <istream>
// and <ostream>.
#include <istream>
#include <ostream>
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
#endif
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The largest image the program takes: 65535 sectors of 512 bytes and an ATR header.
constexpr uint64_t kMaxImageBytes = 65535ull * 512 + 16;
// The largest request body that is not an upload (a change, as JSON).
constexpr size_t kMaxChangeBytes = 64 * 1024;

void SendJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // What is not UTF-8 (a name the request gave) is sent as U+FFFD, never refused.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& reason) {
    SendJson(res, status, Json{{"error", reason}});
}

// The document a --json run printed, null when its output is none.
Json Document(const ServedRun& result) {
    Json document = Json::parse(result.output, nullptr, false);
    return document.is_discarded() ? Json() : document;
}

// The result of the kind in the document's results, null when there is none.
Json ResultOf(const Json& document, const char* kind) {
    if (!document.is_object() || !document.contains("results")) {
        return Json();
    }
    for (const Json& result : document["results"]) {
        if (result.value("kind", "") == kind && result.contains(kind)) {
            return result[kind];
        }
    }
    return Json();
}

} // namespace

struct WebServer::Impl {
    ServeSettings settings;
    RunTexts run;
    httplib::Server server;
    std::thread thread;
    unsigned port = 0;
    std::mutex runMutex;    // one run at a time
    std::mutex changeMutex; // one change at a time (held from its preview to its end)
    std::mutex stateMutex;  // the uploads and undo files
    std::map<std::string, std::vector<std::string>> uploads;
    // What the page shows for the paths of the work directory in the texts of a run: an
    // upload by the name the user gave it, anything else there by its path in the
    // directory.
    std::map<std::string, std::string> shown;
    std::vector<std::string> undoFiles;
    unsigned nextNumber = 1;
    // The change under way: the sectors written when it began, and how many it is
    // expected to write (0: none under way).
    std::atomic<unsigned long long> changeStart{0};
    std::atomic<unsigned long long> changeExpected{0};
    std::atomic<bool> listenEnded{false};

    unsigned long long Written() const {
        return settings.writtenSectors ? settings.writtenSectors() : 0;
    }

    ServedRun Run(const std::vector<std::string>& leading,
                  const std::vector<std::string>& options) {
        std::lock_guard<std::mutex> lock(runMutex);
        return run(leading, options);
    }

    std::string NewPath(const std::string& stem) {
        std::lock_guard<std::mutex> lock(stateMutex);
        return (fs::path(settings.workDir) / (stem + std::to_string(nextNumber++))).string();
    }

    // The document of a run as the page shows it: the paths of the work directory in its
    // texts replaced by the names the user knows.
    Json Shown(const ServedRun& result) {
        Json document = Document(result);
        std::lock_guard<std::mutex> lock(stateMutex);
        ShowNames(document, shown);
        return document;
    }

    Json Model() {
        const Json listing = Document(Run({"--json"}, {"-l", "-L"}));
        Json model{{"device", listing.is_object() ? listing.value("device", Json()) : Json()},
                   {"partition_table", ResultOf(listing, "partition_table")},
                   {"image_slots", ResultOf(listing, "image_slots")},
                   {"catalogue", Json()}};
        const Json& slots = model["image_slots"];
        if (slots.is_object() && slots.value("enabled", false)) {
            model["catalogue"] = ResultOf(Document(Run({"--json"}, {"-IL"})), "catalogue");
        }
        std::lock_guard<std::mutex> lock(stateMutex);
        model["undo"] = undoFiles.size();
        return model;
    }

    // The physical sectors of target ("p1", "i5", or "next", whose slot is as large as
    // every other), 0 when the model does not tell.
    uint64_t TargetSectors(const std::string& target) {
        const Json model = Model();
        const bool next = target == "next";
        const unsigned number = next                ? 1
                                : target.size() > 1 ? unsigned(std::atoi(target.c_str() + 1))
                                                    : 0;
        const Json& table = model["partition_table"];
        if (target.empty() || !table.is_object()) {
            return 0;
        }
        if (next || target[0] == 'i') {
            const Json& space = table.value("image_space", Json());
            if (space.is_object() && space.value("enabled", false) && number >= 1 &&
                number <= space.value("slots", 0u)) {
                return uint64_t(space.value("cylinders_per_slot", 0u)) *
                       table.value("sectors_per_cylinder", 0u);
            }
            return 0;
        }
        for (const Json& entry : table.value("entries", Json::array())) {
            if (entry.value("number", 0u) == number && entry.value("active", false)) {
                const uint64_t sectors = entry.value("sectors", 0u);
                return entry.value("packed", false) ? 2 * sectors : sectors;
            }
        }
        return 0;
    }

    // The most bytes an upload for target may have: the target's sectors of 512 bytes
    // and an ATR header, no more than the largest image.
    uint64_t UploadLimit(const std::string& target) {
        const uint64_t sectors = TargetSectors(target);
        return sectors == 0 ? kMaxImageBytes : std::min(kMaxImageBytes, sectors * 512 + 16);
    }

    void Routes();
    void Upload(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader);
    void Change(const httplib::Request& req, httplib::Response& res, bool preview);
    void Undo(const httplib::Request& req, httplib::Response& res);
    void Download(const httplib::Request& req, httplib::Response& res, bool file);
    void SendFile(httplib::Response& res, const std::string& path, const std::string& name,
                  const std::string& removeAfter);
};

void WebServer::Impl::Routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        std::string reason;
        if (!RequestAllowed(req.get_param_value("t"), req.get_header_value("Host"),
                            req.get_header_value("Origin"), settings.token, port, reason)) {
            res.set_header("Connection", "close");
            SendError(res, 403, reason);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A change is a little JSON: a larger one is not read (an upload has its own limit).
        if (req.path != "/api/upload" && req.has_header("Content-Length") &&
            std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) >
                kMaxChangeBytes) {
            res.set_header("Connection", "close");
            SendError(res, 413, "the request is too large");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    for (size_t i = 0; i < kNumberOfWebAssets; i++) {
        const WebAsset& asset = kWebAssets[i];
        server.Get(asset.fPath, [this, &asset](const httplib::Request&, httplib::Response& res) {
            std::string text(reinterpret_cast<const char*>(asset.fData), asset.fSize);
            // The page's own requests carry the token.
            const std::string mark = "@TOKEN@";
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
                text.replace(at, mark.size(), settings.token);
            }
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
            res.set_content(text, std::string(asset.fType) + "; charset=utf-8");
        });
    }
    server.Get("/api/model", [this](const httplib::Request&, httplib::Response& res) {
        SendJson(res, 200, Model());
    });
    server.Get("/api/files", [this](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::string> options;
        if (!TargetTexts(req.get_param_value("target"), options) || options[0] == "-I") {
            SendError(res, 400, "no partition or image slot");
            return;
        }
        options.push_back("-d");
        const ServedRun result = Run({"--json"}, options);
        SendJson(res, 200, Json{{"status", result.status}, {"document", Shown(result)}});
    });
    server.Get("/api/backup", [this](const httplib::Request& req, httplib::Response& res) {
        Download(req, res, false);
    });
    server.Get("/api/extract", [this](const httplib::Request& req, httplib::Response& res) {
        Download(req, res, true);
    });
    server.Post("/api/upload",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) { Upload(req, res, reader); });
    server.Post("/api/preview", [this](const httplib::Request& req, httplib::Response& res) {
        Change(req, res, true);
    });
    server.Post("/api/change", [this](const httplib::Request& req, httplib::Response& res) {
        Change(req, res, false);
    });
    server.Get("/api/progress", [this](const httplib::Request&, httplib::Response& res) {
        const unsigned long long expected = changeExpected;
        const unsigned long long written = Written() - changeStart;
        SendJson(
            res, 200,
            Json{{"busy", expected != 0},
                 {"percent",
                  expected == 0 ? 0 : std::min<unsigned long long>(99, 100 * written / expected)}});
    });
    server.Post("/api/undo",
                [this](const httplib::Request& req, httplib::Response& res) { Undo(req, res); });
}

void WebServer::Impl::Upload(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
    const std::string given = req.get_param_value("name");
    const std::string name = UploadName(given);
    const std::string target = req.get_param_value("target");
    std::vector<std::string> targetTexts;
    if (name.empty() || !SafeText(name) || !TargetTexts(target, targetTexts)) {
        SendError(res, 400, "the upload names no file or no partition or image slot");
        return;
    }
    const uint64_t limit = UploadLimit(target);
    if (req.has_header("Content-Length") &&
        std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > limit) {
        res.set_header("Connection", "close");
        SendError(res, 413, "the file is larger than the target can take");
        return;
    }
    // A file more for an upload of the page's (the files of one --add), or a new one.
    const std::string joining = req.get_param_value("upload");
    std::string directory;
    bool joined = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!joining.empty() && uploads.count(joining) != 0) {
            directory = (fs::path(settings.workDir) / joining).string();
            joined = true;
        }
    }
    std::error_code code;
    if (!joined) {
        directory = NewPath("upload-");
        if (!fs::create_directory(directory, code)) {
            SendError(res, 500, "cannot keep the upload: " + code.message());
            return;
        }
    }
    const std::string path = (fs::path(directory) / name).string();
    NewHostFile file(NewHostFile::eKeepExisting, nullptr);
    bool ok = file.Create(path);
    uint64_t received = 0;
    bool tooLarge = false;
    // The body goes to the file as it comes; no more than the limit is taken.
    reader([&](const char* data, size_t length) {
        received += length;
        if (received > limit) {
            tooLarge = true;
            return false;
        }
        ok = ok && file.Write(data, length);
        return ok;
    });
    if (tooLarge || !ok || file.Commit() != NewHostFile::eCommitted) {
        file.Discard();
        if (!joined) {
            fs::remove_all(directory, code);
        }
        if (tooLarge) {
            res.set_header("Connection", "close");
            SendError(res, 413, "the file is larger than the target can take");
        } else {
            SendError(res, 500, "cannot keep the upload: " + file.Reason());
        }
        return;
    }
    const std::string id = fs::path(directory).filename().string();
    const std::string givenName = ShownName(given);
    Json json;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        uploads[id].push_back(path);
        shown[path] = givenName.empty() ? name : givenName;
        json = Json{{"upload", id}, {"name", shown[path]}, {"bytes", received}};
    }
    SendJson(res, 200, json);
}

void WebServer::Impl::Change(const httplib::Request& req, httplib::Response& res, bool preview) {
    if (req.body.size() > kMaxChangeBytes) {
        SendError(res, 413, "the request is too large");
        return;
    }
    const Json change = Json::parse(req.body, nullptr, false);
    std::vector<std::string> options;
    std::string reason;
    auto files = [this](const std::string& id) {
        std::lock_guard<std::mutex> lock(stateMutex);
        const auto it = uploads.find(id);
        return it == uploads.end() ? std::vector<std::string>() : it->second;
    };
    if (change.is_discarded() || !ChangeOptions(change, files, options, reason)) {
        SendError(res, 400, change.is_discarded() ? "the change is not JSON" : reason);
        return;
    }
    std::unique_lock<std::mutex> busy(changeMutex, std::try_to_lock);
    if (!busy.owns_lock()) {
        SendError(res, 409, "another change is under way");
        return;
    }
    if (preview) {
        const ServedRun result = Run({"--json", "--dry-run"}, options);
        SendJson(res, 200, Json{{"status", result.status}, {"document", Shown(result)}});
        return;
    }
    const std::string undoFile = NewPath("undo-") + ".vuvundo";
    // A write is expected to fill its target; the progress says how far it got. (A
    // change that ChangeOptions took has a string "op", and a write a string "target".)
    const std::string op = change["op"].get<std::string>();
    const std::string target = op == "write" ? change["target"].get<std::string>() : std::string();
    changeExpected = op == "write" ? std::max<uint64_t>(1, TargetSectors(target)) : 0;
    changeStart = Written();
    const ServedRun result = Run({"--json", "-V", "--undo-file", undoFile}, options);
    changeExpected = 0;
    // An undo file of a run that wrote nothing (one refused before its first write) is
    // not kept: Undo takes back the last change that wrote.
    const bool wrote = !settings.writtenSectors || Written() != changeStart;
    std::error_code code;
    if (!wrote) {
        fs::remove(undoFile, code);
    } else if (fs::exists(undoFile, code)) {
        std::lock_guard<std::mutex> lock(stateMutex);
        undoFiles.push_back(undoFile);
    }
    // The files uploaded for the change have served: they go (another change uploads its
    // own), so that the uploads of a long session do not fill the temporary directory.
    const Json document = Shown(result);
    const auto upload = change.find("upload");
    if (upload != change.end() && upload->is_string()) {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (uploads.erase(upload->get<std::string>()) != 0) {
            fs::remove_all(fs::path(settings.workDir) / upload->get<std::string>(), code);
        }
    }
    SendJson(res, 200, Json{{"status", result.status}, {"document", document}});
}

void WebServer::Impl::Undo(const httplib::Request& req, httplib::Response& res) {
    // {"preview": true} asks what the undo would write back, as a dry run of it.
    const Json body = Json::parse(req.body, nullptr, false);
    const bool preview = body.is_object() && body.find("preview") != body.end() &&
                         *body.find("preview") == Json(true);
    std::unique_lock<std::mutex> busy(changeMutex, std::try_to_lock);
    if (!busy.owns_lock()) {
        SendError(res, 409, "another change is under way");
        return;
    }
    std::string undoFile;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (undoFiles.empty()) {
            SendError(res, 409, "there is no change to take back");
            return;
        }
        undoFile = undoFiles.back();
    }
    if (preview) {
        const ServedRun result = Run({"--json", "--dry-run", "--undo", undoFile}, {});
        SendJson(res, 200, Json{{"status", result.status}, {"document", Shown(result)}});
        return;
    }
    // Verified as the change was.
    const ServedRun result = Run({"--json", "--undo", undoFile}, {"-V"});
    if (result.status == 0) {
        std::lock_guard<std::mutex> lock(stateMutex);
        undoFiles.pop_back();
        std::error_code code;
        fs::remove(undoFile, code);
    }
    SendJson(res, 200, Json{{"status", result.status}, {"document", Shown(result)}});
}

void WebServer::Impl::Download(const httplib::Request& req, httplib::Response& res, bool file) {
    const std::string target = req.get_param_value("target");
    std::vector<std::string> options;
    if (!TargetTexts(target, options) || options[0] == "-I") {
        SendError(res, 400, "no partition or image slot");
        return;
    }
    const std::string directory = NewPath("download-");
    std::error_code code;
    if (!fs::create_directory(directory, code)) {
        SendError(res, 500, "cannot make the download: " + code.message());
        return;
    }
    std::string name;
    std::string path;
    if (file) {
        name = req.get_param_value("name");
        const std::string dir = req.get_param_value("dir");
        if (!dir.empty()) {
            if (!SafeText(dir)) {
                fs::remove_all(directory, code);
                SendError(res, 400, "illegal directory");
                return;
            }
            options.push_back("--cd");
            options.push_back(dir);
        }
        options.push_back("-x");
        options.push_back(directory);
    } else {
        name = (target[0] == 'p' ? "partition" : "slot") + target.substr(1) + ".atr";
        path = (fs::path(directory) / name).string();
        options.push_back(path);
    }
    const ServedRun result = Run({"--quiet"}, options);
    if (file && result.status == 0) {
        // The file of that name among those extracted (the host's names may differ in case).
        for (const auto& entry : fs::directory_iterator(directory, code)) {
            const std::string host = entry.path().filename().string();
            if (host.size() == name.size() &&
                std::equal(host.begin(), host.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                path = entry.path().string();
            }
        }
    }
    if (result.status != 0 || path.empty() || !fs::is_regular_file(path, code)) {
        fs::remove_all(directory, code);
        Json output = result.output;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            ShowNames(output, shown);
        }
        SendJson(res, 404,
                 Json{{"error", result.status != 0 ? "the download failed" : "no such file"},
                      {"output", output}});
        return;
    }
    SendFile(res, path, name, directory);
}

void WebServer::Impl::SendFile(httplib::Response& res, const std::string& path,
                               const std::string& name, const std::string& removeAfter) {
    std::error_code code;
    const uint64_t size = fs::file_size(path, code);
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    res.set_header("Content-Disposition", "attachment; filename=\"" + UploadName(name) + "\"");
    res.set_content_provider(
        size_t(size), "application/octet-stream",
        [stream](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[65536];
            stream->seekg(std::streamoff(offset));
            const size_t want = std::min(length, sizeof buffer);
            stream->read(buffer, std::streamsize(want));
            const std::streamsize got = stream->gcount();
            return got > 0 && sink.write(buffer, size_t(got));
        },
        [stream, removeAfter](bool) {
            stream->close();
            std::error_code ignored;
            fs::remove_all(removeAfter, ignored);
        });
}

WebServer::WebServer(const ServeSettings& settings, RunTexts run) : fImpl(new Impl) {
    fImpl->settings = settings;
    if (fImpl->settings.token.empty()) {
        fImpl->settings.token = MakeToken();
    }
    fImpl->run = std::move(run);
    if (!settings.workDir.empty()) {
        fImpl->shown[(fs::path(settings.workDir) / "").string()] = "";
    }
}

WebServer::~WebServer() {
    Stop();
}

bool WebServer::Start(std::string& reason) {
    Impl& impl = *fImpl;
    // One request a connection, and a connection the browser opens ahead of a request
    // given up after a second: Ctrl-C does not wait for idle connections.
    impl.server.set_socket_options(
        [](socket_t socket) { SetListeningSocketOptions(std::uintptr_t(socket)); });
    // The token is in the page's address: no request of the page tells it to another site.
    // An answer is what its type says.
    impl.server.set_default_headers(
        {{"Referrer-Policy", "no-referrer"}, {"X-Content-Type-Options", "nosniff"}});
    impl.server.set_keep_alive_max_count(1);
    impl.server.set_keep_alive_timeout(1);
    impl.server.set_payload_max_length(kMaxImageBytes);
    impl.server.set_read_timeout(30, 0);
    impl.server.set_write_timeout(30, 0);
    impl.Routes();
    if (impl.settings.port == 0) {
        const int port = impl.server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            reason = "no free port on 127.0.0.1";
            return false;
        }
        impl.port = unsigned(port);
    } else {
        if (!impl.server.bind_to_port("127.0.0.1", int(impl.settings.port))) {
            reason = "port " + std::to_string(impl.settings.port) + " on 127.0.0.1 is taken";
            return false;
        }
        impl.port = impl.settings.port;
    }
    impl.thread = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.listenEnded = true;
    });
    // A stop before the server listens would be lost (and its thread never end): Stop may
    // come at once, as a signal may.
    while (!impl.server.is_running() && !impl.listenEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

unsigned WebServer::Port() const {
    return fImpl->port;
}

const std::string& WebServer::Token() const {
    return fImpl->settings.token;
}

std::string WebServer::Address() const {
    return "http://127.0.0.1:" + std::to_string(Port()) + "/?t=" + Token();
}

void WebServer::ServeUntil(const std::function<bool()>& stop) {
    while (!stop()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void WebServer::Stop() {
    if (fImpl->thread.joinable()) {
        fImpl->server.stop();
        fImpl->thread.join();
    }
    // What the page uploaded, downloaded or kept for an undo goes with the server.
    std::lock_guard<std::mutex> lock(fImpl->stateMutex);
    std::error_code code;
    for (const auto& upload : fImpl->uploads) {
        fs::remove_all(fs::path(fImpl->settings.workDir) / upload.first, code);
    }
    fImpl->uploads.clear();
    for (const std::string& undoFile : fImpl->undoFiles) {
        fs::remove(undoFile, code);
    }
    fImpl->undoFiles.clear();
}
