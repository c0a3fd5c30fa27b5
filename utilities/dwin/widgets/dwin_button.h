// Button (key) widget: one word; a touch uploads the key value, which goes to the callback.
#pragma once
#include "utilities/dwin/basic/dwin_def.h"

typedef void (*dwin_button_cb)(unsigned int key);

struct dwin_button {
    dwin_obj obj;
    dwin_button_cb callback;
};

dwin_button* dwin_button_create(dwin_page* page, uint16_t addr, dwin_button_cb callback);
int dwin_button_delect(dwin_button* button);
int dwin_button_set_callback(dwin_button* button, dwin_button_cb callback);
int dwin_button_set_active(dwin_button* button, uint8_t active);
void dwin_button_init();
