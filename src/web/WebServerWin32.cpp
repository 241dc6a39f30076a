// The Windows program has no web server: its cross-build has no HTTP library.
#include "web/WebServer.h"

struct WebServer::Impl {
    ServeSettings settings;
};

WebServer::WebServer(const ServeSettings& settings, RunTexts) : fImpl(new Impl) {
    fImpl->settings = settings;
}

WebServer::~WebServer() = default;

bool WebServer::Start(std::string& reason) {
    reason = "this build of the program has no web server";
    return false;
}

unsigned WebServer::Port() const {
    return 0;
}

const std::string& WebServer::Token() const {
    return fImpl->settings.token;
}

std::string WebServer::Address() const {
    return std::string();
}

void WebServer::ServeUntil(const std::function<bool()>&) {}

void WebServer::Stop() {}
