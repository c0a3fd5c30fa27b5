#include "services/WifiCredentials.h"

namespace {

bool refused_char(unsigned char c) { return c == '"' || c == '\'' || c == '\\' || c < 0x20 || c == 0x7F; }

}  // namespace

bool wifi_ssid_ok(const std::string& ssid) {
    if (ssid.empty() || ssid.size() > 32) return false;
    for (unsigned char c : ssid)
        if (refused_char(c)) return false;
    return true;
}

bool wifi_passphrase_ok(const std::string& passphrase) {
    if (passphrase.size() < 8 || passphrase.size() > 63) return false;
    for (unsigned char c : passphrase)
        if (refused_char(c) || c > 0x7E) return false;
    return true;
}

std::string wifi_ssid_hex(const std::string& ssid) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(ssid.size() * 2);
    for (unsigned char c : ssid) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}
