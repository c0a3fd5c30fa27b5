// The widget operations of the transport: each forwards to the library operation of its name
// without "ui_".
#include "utilities/dwin/DwinDisplay.h"

// Gives page modules one object through which to reach the display library's widgets. Each method
// passes its arguments on in the same order and returns the library's result unchanged. No
// transport member is read and no lock is taken here, so the calls do the same on every
// DwinDisplay object, and pointer checks and thread rules are those of the library.
int DwinDisplay::dwin_ui_run(uint16_t id) { return dwin_run(id); }
dwin_page* DwinDisplay::dwin_ui_page_create(uint16_t id) { return dwin_page_create(id); }

// The callback is a dwin_button_cb with no transport argument, so the library is not told which
// DwinDisplay made the button.
dwin_button* DwinDisplay::dwin_ui_button_create(dwin_page* page, uint16_t addr, dwin_button_cb callback) {
    return dwin_button_create(page, addr, callback);
}
int DwinDisplay::dwin_ui_button_delect(dwin_button* b) { return dwin_button_delect(b); }
int DwinDisplay::dwin_ui_button_set_callback(dwin_button* b, dwin_button_cb cb) { return dwin_button_set_callback(b, cb); }
int DwinDisplay::dwin_ui_button_set_active(dwin_button* b, uint8_t a) { return dwin_button_set_active(b, a); }

dwin_num* DwinDisplay::dwin_ui_num_create(dwin_page* page, uint16_t addr, dwin_num_type type) {
    return dwin_num_create(page, addr, type);
}
int DwinDisplay::dwin_ui_num_delect(dwin_num* n) { return dwin_num_delect(n); }
// The getters deliver the number through `v`; the return value is the library's status and must
// not be taken for the number.
int DwinDisplay::dwin_ui_num_get_value_s16(dwin_num* n, int16_t* v) { return dwin_num_get_value_s16(n, v); }
int DwinDisplay::dwin_ui_num_get_value_u16(dwin_num* n, uint16_t* v) { return dwin_num_get_value_u16(n, v); }
int DwinDisplay::dwin_ui_num_get_value_s32(dwin_num* n, int32_t* v) { return dwin_num_get_value_s32(n, v); }
int DwinDisplay::dwin_ui_num_get_value_u32(dwin_num* n, uint32_t* v) { return dwin_num_get_value_u32(n, v); }
int DwinDisplay::dwin_ui_num_get_value_u64(dwin_num* n, unsigned long long* v) { return dwin_num_get_value_u64(n, v); }
// Pick the setter by the range of the value, because C++ converts it at the call before the
// library sees it: 70000 given to the u16 setter arrives as 4464.
int DwinDisplay::dwin_ui_num_set_value_s16(dwin_num* n, int16_t v) { return dwin_num_set_value_s16(n, v); }
int DwinDisplay::dwin_ui_num_set_value_u16(dwin_num* n, uint16_t v) { return dwin_num_set_value_u16(n, v); }
int DwinDisplay::dwin_ui_num_set_value_s32(dwin_num* n, int32_t v) { return dwin_num_set_value_s32(n, v); }
int DwinDisplay::dwin_ui_num_set_value_u32(dwin_num* n, uint32_t v) { return dwin_num_set_value_u32(n, v); }
int DwinDisplay::dwin_ui_num_set_value_u64(dwin_num* n, unsigned long long v) { return dwin_num_set_value_u64(n, v); }

dwin_num_input* DwinDisplay::dwin_ui_num_input_create(dwin_page* page, uint16_t addr, dwin_num_input_cb callback) {
    return dwin_num_input_create(page, addr, callback);
}
int DwinDisplay::dwin_ui_num_input_delect(dwin_num_input* in) { return dwin_num_input_delect(in); }
int DwinDisplay::dwin_ui_num_input_set_callback(dwin_num_input* in, dwin_num_input_cb cb) {
    return dwin_num_input_set_callback(in, cb);
}
int DwinDisplay::dwin_ui_num_input_set_active(dwin_num_input* in, uint8_t a) { return dwin_num_input_set_active(in, a); }
int DwinDisplay::dwin_ui_num_input_read(dwin_num_input* in, unsigned int* v) { return dwin_num_input_read(in, v); }
// The value is unsigned, so a caller passing -1 hands over 4294967295 where int has 32 bits.
int DwinDisplay::dwin_ui_num_input_write(dwin_num_input* in, unsigned int v) { return dwin_num_input_write(in, v); }
int DwinDisplay::dwin_ui_num_input_write_char(dwin_num_input* in, unsigned char c) {
    return dwin_num_input_write_char(in, c);
}

dwin_icon* DwinDisplay::dwin_ui_icon_create(dwin_page* page, uint16_t addr, uint16_t index) {
    return dwin_icon_create(page, addr, index);
}
int DwinDisplay::dwin_ui_icon_delect(dwin_icon* icon) { return dwin_icon_delect(icon); }
// The index is 16 bits wide; 65536 would arrive as 0.
int DwinDisplay::dwin_ui_icon_set_index(dwin_icon* icon, uint16_t index) { return dwin_icon_set_index(icon, index); }

dwin_gbk* DwinDisplay::dwin_ui_gbk_create(dwin_page* page, uint16_t addr, uint16_t max_len) {
    return dwin_gbk_create(page, addr, max_len);
}
int DwinDisplay::dwin_ui_gbk_delect(dwin_gbk* g) { return dwin_gbk_delect(g); }
// No length goes along with the text, here or in the UTF-8 variant, so the text itself must mark
// its end.
int DwinDisplay::dwin_ui_gbk_show_string(dwin_gbk* g, const char* text) { return dwin_gbk_show_string(g, text); }
int DwinDisplay::dwin_ui_gbk_show_utf8(dwin_gbk* g, const char* text) { return dwin_gbk_show_utf8(g, text); }
int DwinDisplay::dwin_ui_gbk_clear(dwin_gbk* g) { return dwin_gbk_clear(g); }

dwin_gbk_input* DwinDisplay::dwin_ui_gbk_input_create(dwin_page* page, uint16_t addr, dwin_gbk_input_cb callback) {
    return dwin_gbk_input_create(page, addr, callback);
}
int DwinDisplay::dwin_ui_gbk_input_delect(dwin_gbk_input* in) { return dwin_gbk_input_delect(in); }
int DwinDisplay::dwin_ui_gbk_input_set_callback(dwin_gbk_input* in, dwin_gbk_input_cb cb) {
    return dwin_gbk_input_set_callback(in, cb);
}
int DwinDisplay::dwin_ui_gbk_input_set_active(dwin_gbk_input* in, uint8_t a) { return dwin_gbk_input_set_active(in, a); }
// `count` is an unsigned char, so one call can ask for at most 255; a larger size wraps, 256
// becoming 0.
int DwinDisplay::dwin_ui_gbk_input_read(dwin_gbk_input* in, char* buf, unsigned char count) {
    return dwin_gbk_input_read(in, buf, count);
}
// Unlike the show operations this one takes an explicit length, which wraps above 255: 300 arrives
// as 44.
int DwinDisplay::dwin_ui_gbk_input_write(dwin_gbk_input* in, const char* text, unsigned char len) {
    return dwin_gbk_input_write(in, text, len);
}

dwin_curve* DwinDisplay::dwin_ui_curve_create(dwin_page* page, uint16_t channel) { return dwin_curve_create(page, channel); }
int DwinDisplay::dwin_ui_curve_delect(dwin_curve* c) { return dwin_curve_delect(c); }
// `n` has 8 bits, so one call can pass at most 255 points; longer series must be split or thinned
// by the caller.
int DwinDisplay::dwin_ui_curve_show(dwin_curve* c, const uint16_t* points, uint8_t n) { return dwin_curve_show(c, points, n); }
int DwinDisplay::dwin_ui_curve_clear(dwin_curve* c) { return dwin_curve_clear(c); }

// Bypasses register_interface: the handler map and its set of known addresses learn nothing of
// this widget. The callback has the same type as registered_interface_event, which reads the
// address from the frame and finds the data from byte 9.
dwin_interface* DwinDisplay::dwin_ui_interface_create(dwin_page* page, uint16_t addr, dwin_interface_cb callback) {
    return dwin_interface_create(page, addr, callback);
}
int DwinDisplay::dwin_ui_interface_delect(dwin_interface* in) { return dwin_interface_delect(in); }
int DwinDisplay::dwin_ui_interface_set_callback(dwin_interface* in, dwin_interface_cb cb) {
    return dwin_interface_set_callback(in, cb);
}
int DwinDisplay::dwin_ui_interface_set_active(dwin_interface* in, uint8_t a) { return dwin_interface_set_active(in, a); }
int DwinDisplay::dwin_ui_interface_read(dwin_interface* in, char* buf, unsigned char len) {
    return dwin_interface_read(in, buf, len);
}
// `buf` is not const, unlike the text of dwin_ui_gbk_input_write, so a string literal cannot be
// passed directly; `len` is again limited to 255.
int DwinDisplay::dwin_ui_interface_write(dwin_interface* in, char* buf, unsigned char len) {
    return dwin_interface_write(in, buf, len);
}
