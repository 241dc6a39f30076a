/*
 * Makes the session token and judges requests by Host, then Origin, then token; the first check
 * that fails gives the reason.
 */
#include "web/WebServer.h"

#include <random>

std::string MakeToken() {
    std::random_device random;
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 8; i++) {
        // Each of the 8 draws gives its low 16 bits as four digits, lowest first: 0x1a2f adds
        // "f2a1".
        const unsigned value = random();
        for (int shift = 0; shift < 16; shift += 4) {
            token += kDigits[(value >> shift) & 15];
        }
    }
    return token;
}

bool RequestAllowed(const std::string& token, const std::string& host, const std::string& origin,
                    const std::string& expectedToken, unsigned port, std::string& reason) {
    const std::string portText = ":" + std::to_string(port);
    if (host != "127.0.0.1" + portText && host != "localhost" + portText) {
        reason = "the request is not for this server";
        return false;
    }
    // An empty Origin passes, since browsers leave it out of ordinary page loads.
    if (!origin.empty() && origin != "http://127.0.0.1" + portText &&
        origin != "http://localhost" + portText) {
        reason = "the request comes from another site";
        return false;
    }
    // Compared in full whatever differs, so that the time does not tell how much matched.
    unsigned differ = token.size() != expectedToken.size() || expectedToken.empty();
    // differ starts at 1 for unequal lengths or an empty expected token, so two empty tokens do
    // not match.
    for (size_t i = 0; i < token.size() && i < expectedToken.size(); i++) {
        differ |= unsigned(token[i] ^ expectedToken[i]);
    }
    if (differ != 0) {
        reason = "the request does not carry the token of the address";
        return false;
    }
    return true;
}
