// Scale widget: one word; the display uploads the slider's value.
#pragma once
#include "utilities/dwin/basic/dwin_def.h"

typedef void (*dwin_scale_cb)(uint16_t value);

struct dwin_scale {
    dwin_obj obj;
    uint16_t value;
    dwin_scale_cb callback;
};

// Creates the scale and writes its initial value.
dwin_scale* dwin_scale_create(dwin_page* page, uint16_t addr, dwin_scale_cb callback, uint16_t value);
int dwin_scale_delect(dwin_scale* scale);
int dwin_scale_set_callback(dwin_scale* scale, dwin_scale_cb callback);
int dwin_scale_set_active(dwin_scale* scale, uint8_t active);
// Records and writes the value; 1 when the write fails.
int dwin_scale_set_value(dwin_scale* scale, uint16_t value);
// The recorded value, without asking the display; 0.
int dwin_scale_get_value(dwin_scale* scale, uint16_t* value);
void dwin_scale_init();
