/*
 * Plain searches over the strings, without changing them.
 */
#include "support/Text.h"

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

int count_of(const std::string& text, const std::string& part) {
    if (part.empty()) return 0;
    int n = 0;
    // Resuming behind each match excludes overlaps: "aa" occurs twice in "aaaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}
