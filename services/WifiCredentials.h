// What an SSID and a pass phrase must be before they go to wpa_supplicant, and how they are written
// into its commands: the SSID hex-encoded, the pass phrase as a quoted string (wpa_supplicant takes the
// text up to the last quote, so quotes, apostrophes and backslashes inside it travel as they are).
#pragma once
#include <string>

// No control character: the SSID is written to the log and printed, where a line feed would forge a
// line. Any other byte (quotes, backslash, UTF-8 or GBK) is carried by the hex form.
bool wifi_ssid_ok(const std::string& ssid);
// No control character: wpa_supplicant saves the pass phrase into its configuration file line by line.
// Its length is wpa_supplicant's to judge (8-63 characters).
bool wifi_passphrase_ok(const std::string& passphrase);
// The bytes of the SSID as lower-case hexadecimal digits.
std::string wifi_ssid_hex(const std::string& ssid);
