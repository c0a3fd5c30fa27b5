// What an SSID and a pass phrase must be before they go to wpa_supplicant, and how they are written
// into its commands: the SSID hex-encoded, the pass phrase as a quoted string.
#pragma once
#include <string>

// 1-32 bytes without a quote, backslash or control character (other bytes, UTF-8 included, are kept).
bool wifi_ssid_ok(const std::string& ssid);
// 8-63 printable ASCII characters without a quote or backslash (a WPA pass phrase).
bool wifi_passphrase_ok(const std::string& passphrase);
// The bytes of the SSID as lower-case hexadecimal digits.
std::string wifi_ssid_hex(const std::string& ssid);
