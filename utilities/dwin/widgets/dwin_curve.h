// Curve widget: one trend channel (0-7) of the display's curve control; its value_addr holds the
// channel number.
#pragma once
#include "utilities/dwin/basic/dwin_def.h"

struct dwin_curve {
    dwin_obj obj;
    uint16_t max_len;  // always 1
};

dwin_curve* dwin_curve_create(dwin_page* page, uint16_t channel);
int dwin_curve_delect(dwin_curve* curve);
// Sends n points (at most 123) to the channel through VP 0x0310; 0 sent, 2 not.
int dwin_curve_show(dwin_curve* curve, const uint16_t* points, uint8_t n);
// Empties the channel: a zero word to VP 0x0301 + 2 x channel; 0.
int dwin_curve_clear(dwin_curve* curve);
void dwin_curve_init();
