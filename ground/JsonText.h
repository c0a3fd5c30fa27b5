// Reading JSON texts that come from outside the controller or the host stand-in: remote commands,
// module parameters, station files, control-socket requests. Every such text is bounded in size and
// nesting depth, and a text that breaks a bound or does not parse is refused like any unreadable one:
// the reader's own depth error (an exception) never leaves these functions.
#pragma once
#include <cstddef>
#include <istream>
#include <string>

#include <json/value.h>

// Longest text accepted, and deepest nesting of arrays and objects. The system's own documents nest
// three levels at most and are a few kilobytes long.
constexpr size_t kJsonTextMaxBytes = 1u << 20;
constexpr int kJsonTextMaxDepth = 64;

// Parses a JSON text (comments allowed, text after the value ignored, as the reader's defaults are).
// False when the text is longer than kJsonTextMaxBytes, nests deeper than kJsonTextMaxDepth or does
// not parse; `error` (when given) then says why. Never throws.
bool json_parse_bounded(const std::string& text, Json::Value& root, std::string* error = nullptr);
bool json_parse_bounded(const char* begin, const char* end, Json::Value& root, std::string* error = nullptr);
// The same for a whole stream (a station file).
bool json_parse_bounded(std::istream& in, Json::Value& root, std::string* error = nullptr);
