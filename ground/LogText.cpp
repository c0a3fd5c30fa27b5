#include "ground/LogText.h"

namespace {
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string log_text_head(const std::string& text) {
    if (text.size() <= kLogTextHeadBytes) return text;
    // Back to the start of the UTF-8 sequence the cut falls into (at most three bytes back: a text
    // that is no UTF-8 there is cut where the bound lies).
    size_t cut = kLogTextHeadBytes;
    for (int back = 0; back < 3 && cut > 0 && continuation_byte(text[cut]); ++back) --cut;
    if (continuation_byte(text[cut])) cut = kLogTextHeadBytes;
    return text.substr(0, cut) + "...(" + std::to_string(text.size()) + " bytes)";
}
