// Interface pseudo-widget: owns one of the pseudo-addresses 0xF000-0xF800 to which other threads
// post records (DwinDisplay::dwin_interface_send). Its event writes the record's words to the
// record's VP address when that is above 8, then hands the whole frame to the callback: the VP
// address in bytes 7-8, the record from byte 9 as host-order words.
#pragma once
#include "utilities/dwin/basic/dwin_def.h"

typedef void (*dwin_interface_cb)(unsigned char* frame, unsigned short len);

struct dwin_interface {
    dwin_obj obj;
    dwin_interface_cb callback;
};

dwin_interface* dwin_interface_create(dwin_page* page, uint16_t addr, dwin_interface_cb callback);
int dwin_interface_delect(dwin_interface* iface);
int dwin_interface_set_callback(dwin_interface* iface, dwin_interface_cb callback);
int dwin_interface_set_active(dwin_interface* iface, uint8_t active);
int dwin_interface_read(dwin_interface* iface, char* buf, unsigned char len);
int dwin_interface_write(dwin_interface* iface, char* buf, unsigned char len);
void dwin_interface_init();
