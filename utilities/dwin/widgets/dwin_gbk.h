// GBK text widget: a text variable of max_len words that the system writes.
#pragma once
#include "utilities/dwin/basic/dwin_def.h"

struct dwin_gbk {
    dwin_obj obj;
    uint16_t max_len;
};

dwin_gbk* dwin_gbk_create(dwin_page* page, uint16_t addr, uint16_t max_len);
int dwin_gbk_delect(dwin_gbk* gbk);
// Clears the variable, then writes the text's bytes in order (a zero byte after an odd length); 0.
int dwin_gbk_show_string(dwin_gbk* gbk, const char* text);
// Converts a UTF-8 text to GBK (at most 63 bytes, cut on a character boundary) and shows it; 0.
int dwin_gbk_show_utf8(dwin_gbk* gbk, const char* text);
// Writes max_len zero words; 0.
int dwin_gbk_clear(dwin_gbk* gbk);
void dwin_gbk_init();
// Writes the bytes of text from addr (a zero byte after an odd length); 0 or 2.
int dwin_text_write(uint16_t addr, const char* text, size_t len);
// Shows a zero-terminated text in a variable of max_len words, cleared first when asked; 0.
int dwin_text_show(uint16_t addr, uint16_t max_len, const char* text, bool clear_first);
