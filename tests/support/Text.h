// Small helpers on texts the tests read back: a display text without the blanks it is padded with, and
// how often a log holds a line.
#pragma once
#include <string>

// `s` without the blanks before and after it.
std::string trimmed(const std::string& s);
// How many times `part` occurs in `text`, without overlaps.
int count_of(const std::string& text, const std::string& part);
