// Texts that come from outside (remote commands) go into the log only as a head of bounded length:
// a client may send a text of a megabyte, and the log would take it whole, line after line.
#pragma once
#include <cstddef>
#include <string>

// Bytes of an outside text that a log line carries at most. Every document a valid command carries is
// logged whole: the longest, a cycle's start parameters with every number at its widest, is under
// 1.7 KB.
constexpr size_t kLogTextHeadBytes = 4096;

// The text itself when it is at most kLogTextHeadBytes long; else its first bytes (at most that many,
// never a UTF-8 sequence cut in two) followed by "...(N bytes)" with its whole length.
std::string log_text_head(const std::string& text);
