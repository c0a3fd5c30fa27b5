/*
 * Handles a number typed on the display, kept as a 32-bit value in two words. dwin_num_input_init
 * registers the event, which rebuilds the value from an upload and hands it to the callback;
 * nothing is stored in the widget. Reading and writing go straight to the display's variable, high
 * word first.
 */
#include "utilities/dwin/widgets/dwin_num_input.h"

#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_parse.h"
#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_widget.h"

namespace {
// A two-word upload (11 bytes) carries the value high byte first; a one-word upload carries only its
// low 16 bits, and its upper half is 0.
void dwin_num_input_event(dwin_obj* obj, uint8_t* frame, uint16_t len) {
    dwin_num_input* in = reinterpret_cast<dwin_num_input*>(obj);
    // Byte 8 ends the first value word, so a shorter frame holds no value; without a callback
    // there is nobody to tell.
    if (len < 9 || in->callback == nullptr) return;
    unsigned value;
    // The length picks the word order. With bytes 7 to 10 holding 00 01 00 02, a length of 11
    // gives 0x00010002, while a longer frame takes the second word as the high half and gives
    // 0x00020001. Lengths 9 and 10 use the first word only.
    if (len == 11)
        value = static_cast<unsigned>(frame[7]) << 24 | static_cast<unsigned>(frame[8]) << 16 |
                static_cast<unsigned>(frame[9]) << 8 | frame[10];
    else if (len >= 11)
        value = static_cast<unsigned>(frame[9]) << 24 | static_cast<unsigned>(frame[10]) << 16 |
                static_cast<unsigned>(frame[7]) << 8 | frame[8];
    else
        value = static_cast<unsigned>(frame[7]) << 8 | frame[8];
    // The address passed is the widget's own, not one taken from the frame, so one callback can
    // serve several inputs.
    in->callback(in->obj.value_addr, value);
}

int write_value(dwin_num_input* input, unsigned value) {
    // 0x00012345 is sent as 0x0001, then 0x2345.
    const uint16_t w[2] = {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value & 0xFFFF)};
    return dwin_var_write(input->obj.value_addr, w, 2) == RET_EOK ? RET_EOK : RET_ERROR;
}
}  // namespace

dwin_num_input* dwin_num_input_create(dwin_page* page, uint16_t addr, dwin_num_input_cb callback) {
    dwin_num_input* in = dwin_widget_create<dwin_num_input>(page, addr, 2, DWIN_WIDGET_TYPE_NUM_INPUT,
                                                            "Create num input failed memory is not enough.");
    if (in == nullptr) return nullptr;
    in->callback = callback;
    // The result is not checked: the input is returned even if the display did not take the 0.
    write_value(in, 0);
    return in;
}

int dwin_num_input_delect(dwin_num_input* input) { return dwin_widget_delect(reinterpret_cast<dwin_obj*>(input)); }

int dwin_num_input_set_callback(dwin_num_input* input, dwin_num_input_cb callback) {
    dwin_assert(input != CC_NULL);
    input->callback = callback;
    return RET_EOK;
}

int dwin_num_input_set_active(dwin_num_input* input, uint8_t active) {
    return dwin_obj_set_active(&input->obj, active);
}

int dwin_num_input_read(dwin_num_input* input, unsigned int* value) {
    dwin_assert(input != CC_NULL);
    uint16_t w[2];
    // On a failed read the caller's value stays untouched.
    if (dwin_var_read_words(input->obj.value_addr, w, 2) != RET_EOK) return RET_ERROR;
    // Joins the words in the order write_value sends them, so a written value reads back the same.
    if (value != nullptr) *value = static_cast<unsigned>(w[0]) << 16 | w[1];
    return RET_EOK;
}

int dwin_num_input_write(dwin_num_input* input, unsigned int value) {
    dwin_assert(input != CC_NULL);
    return write_value(input, value);
}

int dwin_num_input_write_char(dwin_num_input* input, unsigned char c) {
    dwin_assert(input != CC_NULL);
    return dwin_var_write_word(input->obj.value_addr, c) == RET_EOK ? RET_EOK : RET_ERROR;
}

void dwin_num_input_init() { dwin_parse_add(DWIN_WIDGET_TYPE_NUM_INPUT, dwin_num_input_event); }
