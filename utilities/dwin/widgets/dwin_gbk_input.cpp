/*
 * Receives text entered on the display and lets the program read or write the same variable.
 * dwin_gbk_input_init registers the event; from then on a frame for an active input reaches
 * dwin_gbk_input_event, which cuts the text out and passes it to the callback. dwin_gbk_input_copy
 * helps a callback keep the text in a field of fixed size. The dwin_ui_ functions forward their
 * arguments unchanged to their namesakes.
 */
#include "utilities/dwin/widgets/dwin_gbk_input.h"

#include <cstring>

#include "utilities/dwin/basic/dwin_charset.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_parse.h"
#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_gbk.h"
#include "utilities/dwin/widgets/dwin_widget.h"

namespace {
// The text begins at byte 7 and ends at the first 0xFF; a zero byte from the second text byte on,
// before any 0xFF, means nothing was entered. Without either the text runs to the frame's end. The
// callback gets a terminated copy, never the frame itself.
void dwin_gbk_input_event(dwin_obj* obj, uint8_t* frame, uint16_t len) {
    dwin_gbk_input* in = reinterpret_cast<dwin_gbk_input*>(obj);
    // The check on len also keeps the unsigned subtraction below from wrapping.
    if (len < 7 || in->callback == nullptr) return;
    const size_t avail = len - 7u;
    size_t n = 0;
    // Bytes 0x41 0x42 0xFF give n = 2. A 0xFF in first place gives n = 0, and the callback still
    // runs, with an empty text.
    while (n < avail && frame[7 + n] != 0xFF) {
        if (frame[7 + n] == 0 && n >= 1) {
            std::printf("gbk_input_event occurred,but no content was received.\n");
            return;
        }
        ++n;
    }
    char text[256];
    std::memcpy(text, frame + 7, n);
    text[n] = '\0';
    // text lives on this function's stack, so a callback that wants to keep it has to copy it.
    in->callback(in->obj.value_addr, text, static_cast<unsigned char>(n));
}
}  // namespace

dwin_gbk_input* dwin_gbk_input_create(dwin_page* page, uint16_t addr, dwin_gbk_input_cb callback) {
    dwin_gbk_input* in = dwin_widget_create<dwin_gbk_input>(page, addr, DWIN_OBJ_SIZE_VARIABLE, DWIN_WIDGET_TYPE_GBK_INPUT,
                                                            "Create gbk input failed memory is not enough.");
    if (in != nullptr) in->callback = callback;
    return in;
}

int dwin_gbk_input_delect(dwin_gbk_input* input) { return dwin_widget_delect(reinterpret_cast<dwin_obj*>(input)); }

int dwin_gbk_input_set_callback(dwin_gbk_input* input, dwin_gbk_input_cb callback) {
    dwin_assert(input != CC_NULL);
    // A null callback mutes the input, though dispatch still counts its frames as matched.
    input->callback = callback;
    return RET_EOK;
}

int dwin_gbk_input_set_active(dwin_gbk_input* input, uint8_t active) {
    return dwin_obj_set_active(&input->obj, active);
}

// count is in words, so buf needs 2 * count bytes, and no terminator is added.
int dwin_gbk_input_read(dwin_gbk_input* input, char* buf, unsigned char count) {
    dwin_assert(input != CC_NULL);
    dwin_assert(buf != CC_NULL);
    if (input == nullptr || buf == nullptr || dwin_var_read(input->obj.value_addr, buf, count) != RET_EOK) {
        std::printf("dwin_gbk_input_read failed .\n");
        return RET_ERROR;
    }
    std::printf("dwin_gbk_input_read succeed .\n");
    return RET_EOK;
}

int dwin_gbk_input_write(dwin_gbk_input* input, const char* text, unsigned char len) {
    dwin_assert(input != CC_NULL);
    dwin_assert(text != CC_NULL);
    if (input == nullptr || text == nullptr) return RET_ERROR;
    // len counts bytes here, unlike count in the read. The variable is not cleared beforehand, so
    // words beyond the new text keep their content.
    if (dwin_text_write(input->obj.value_addr, text, len) != RET_EOK) {
        std::printf("dwin_var_write(input->obj.value_addr,(uint16_t*)str, len) != RET_EOK .\n");
        return RET_ERROR;
    }
    std::printf("dwin_gbk_input_write : %.*s\n", static_cast<int>(len), text);
    return RET_EOK;
}

void dwin_gbk_input_init() { dwin_parse_add(DWIN_WIDGET_TYPE_GBK_INPUT, dwin_gbk_input_event); }

size_t dwin_gbk_input_copy(char* field, size_t field_size, const char* text, size_t len) {
    if (field == nullptr || field_size == 0) return 0;
    // One byte is reserved for the terminator. With a field of 4 bytes and two double-byte
    // characters the limit is 3, so one character fits and n is 2. A null text yields an empty
    // field.
    const size_t n = text != nullptr ? dwin_gbk_fit(text, len, field_size - 1) : 0;
    if (n > 0) std::memcpy(field, text, n);
    field[n] = '\0';
    return n;
}

dwin_gbk_input* dwin_ui_gbk_input_create(dwin_page* page, uint16_t addr, dwin_gbk_input_cb callback) {
    return dwin_gbk_input_create(page, addr, callback);
}
int dwin_ui_gbk_input_delect(dwin_gbk_input* input) { return dwin_gbk_input_delect(input); }
int dwin_ui_gbk_input_set_callback(dwin_gbk_input* input, dwin_gbk_input_cb callback) {
    return dwin_gbk_input_set_callback(input, callback);
}
int dwin_ui_gbk_input_set_active(dwin_gbk_input* input, uint8_t active) {
    return dwin_gbk_input_set_active(input, active);
}
int dwin_ui_gbk_input_read(dwin_gbk_input* input, char* buf, unsigned char count) {
    return dwin_gbk_input_read(input, buf, count);
}
int dwin_ui_gbk_input_write(dwin_gbk_input* input, const char* text, unsigned char len) {
    return dwin_gbk_input_write(input, text, len);
}
