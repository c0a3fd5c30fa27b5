/*
 * Writes text into display variables, two bytes to a word. dwin_gbk_show_utf8 converts and calls
 * dwin_gbk_show_string, which uses dwin_text_show to clear the variable and then dwin_text_write
 * to pack and send the bytes. dwin_text_show and its callers here return RET_EOK even when a
 * transfer fails; only dwin_text_write reports that.
 */
#include "utilities/dwin/widgets/dwin_gbk.h"

#include <cstring>

#include "utilities/dwin/basic/dwin_charset.h"
#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_widget.h"

namespace {
// The most bytes one write carries (255 words).
constexpr size_t kTextMax = 510;
}

int dwin_text_write(uint16_t addr, const char* text, size_t len) {
    // 510 bytes are 255 words, the most the 8-bit count of dwin_var_write can express.
    if (len > kTextMax) len = kTextMax;
    uint16_t words[kTextMax / 2];
    const size_t n = (len + 1) / 2;
    for (size_t i = 0; i < n; ++i) {
        // The text ABC becomes 0x4142 and 0x4300; the check against len keeps an odd last byte
        // from pulling in whatever follows the text.
        const uint8_t hi = static_cast<uint8_t>(text[2 * i]);
        const uint8_t lo = 2 * i + 1 < len ? static_cast<uint8_t>(text[2 * i + 1]) : 0;
        words[i] = static_cast<uint16_t>(hi << 8 | lo);
    }
    return dwin_var_write(addr, words, static_cast<uint8_t>(n));
}

dwin_gbk* dwin_gbk_create(dwin_page* page, uint16_t addr, uint16_t max_len) {
    dwin_gbk* g = dwin_widget_create<dwin_gbk>(page, addr, DWIN_OBJ_SIZE_VARIABLE, DWIN_WIDGET_TYPE_GBK,
                                               "Create gbk failed memory is not enough.");
    if (g != nullptr) g->max_len = max_len;
    return g;
}

int dwin_gbk_delect(dwin_gbk* gbk) { return dwin_widget_delect(reinterpret_cast<dwin_obj*>(gbk)); }

int dwin_text_show(uint16_t addr, uint16_t max_len, const char* text, bool clear_first) {
    dwin_assert(text != CC_NULL);
    if (text == nullptr) return RET_EOK;
    const size_t len = std::strlen(text);
    // The text's padded bytes against the variable's size (counted in words when it is cleared).
    dwin_assert(len + (len & 1) <= max_len);
    // Without this, a shorter text would leave the tail of the old one standing behind it.
    if (clear_first) dwin_var_clear(addr, max_len);
    dwin_text_write(addr, text, len);
    return RET_EOK;
}

int dwin_gbk_show_string(dwin_gbk* gbk, const char* text) {
    dwin_assert(gbk != CC_NULL);
    return gbk != nullptr ? dwin_text_show(gbk->obj.value_addr, gbk->max_len, text, true) : RET_EOK;
}

int dwin_gbk_show_utf8(dwin_gbk* gbk, const char* text) {
    char out[64];
    utf8_to_gbk(text, out, sizeof(out));
    return dwin_gbk_show_string(gbk, out);
}

int dwin_gbk_clear(dwin_gbk* gbk) {
    dwin_assert(gbk != CC_NULL);
    if (gbk != nullptr) dwin_var_clear(gbk->obj.value_addr, gbk->max_len);
    return RET_EOK;
}

void dwin_gbk_init() {}
