/*
 * Screens SSIDs and pass phrases for control characters and writes an SSID as two hex digits per
 * byte, so "Az" becomes 417a.
 */
#include "services/WifiCredentials.h"

namespace {

bool has_control_char(const std::string& text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

bool wifi_ssid_ok(const std::string& ssid) { return !has_control_char(ssid); }

bool wifi_passphrase_ok(const std::string& passphrase) { return !has_control_char(passphrase); }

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
