// QR code widget: a text variable of max_len words from which the display draws the code.
#pragma once
#include "utilities/dwin/basic/dwin_def.h"

struct dwin_qrcode {
    dwin_obj obj;
    uint16_t max_len;
};

dwin_qrcode* dwin_qrcode_create(dwin_page* page, uint16_t addr, uint16_t max_len);
int dwin_qrcode_delect(dwin_qrcode* qr);
// Writes the text like a GBK text, without clearing first; 0.
int dwin_qrcode_show_string(dwin_qrcode* qr, const char* text);
int dwin_qrcode_show_url(dwin_qrcode* qr, const char* url);
int dwin_qrcode_clear(dwin_qrcode* qr);
void dwin_qrcode_init();
