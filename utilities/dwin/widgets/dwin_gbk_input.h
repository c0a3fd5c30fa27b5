// GBK text input widget: the display uploads the entered text, ended by 0xFF; it goes to the
// callback with the input's address and length.
#pragma once
#include <cstddef>

#include "utilities/dwin/basic/dwin_def.h"

typedef void (*dwin_gbk_input_cb)(unsigned int addr, char* text, unsigned char len);

struct dwin_gbk_input {
    dwin_obj obj;
    dwin_gbk_input_cb callback;
};

dwin_gbk_input* dwin_gbk_input_create(dwin_page* page, uint16_t addr, dwin_gbk_input_cb callback);
int dwin_gbk_input_delect(dwin_gbk_input* input);
int dwin_gbk_input_set_callback(dwin_gbk_input* input, dwin_gbk_input_cb callback);
int dwin_gbk_input_set_active(dwin_gbk_input* input, uint8_t active);
// Reads count words; buf receives the text's 2 x count bytes in display order; 0, or 1 on failure.
int dwin_gbk_input_read(dwin_gbk_input* input, char* buf, unsigned char count);
// Writes the len bytes of text (a zero byte after an odd length); 0, or 1 on failure.
int dwin_gbk_input_write(dwin_gbk_input* input, const char* text, unsigned char len);
void dwin_gbk_input_init();

// Copies an entered text into a field of field_size bytes: at most field_size - 1 bytes, never the
// half of a GBK character, always terminated; the number of bytes copied.
size_t dwin_gbk_input_copy(char* field, size_t field_size, const char* text, size_t len);

dwin_gbk_input* dwin_ui_gbk_input_create(dwin_page* page, uint16_t addr, dwin_gbk_input_cb callback);
int dwin_ui_gbk_input_delect(dwin_gbk_input* input);
int dwin_ui_gbk_input_set_callback(dwin_gbk_input* input, dwin_gbk_input_cb callback);
int dwin_ui_gbk_input_set_active(dwin_gbk_input* input, uint8_t active);
int dwin_ui_gbk_input_read(dwin_gbk_input* input, char* buf, unsigned char count);
int dwin_ui_gbk_input_write(dwin_gbk_input* input, const char* text, unsigned char len);
