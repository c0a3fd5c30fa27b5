// Icon widget: one word holding the index of the icon shown.
#pragma once
#include "utilities/dwin/basic/dwin_def.h"

struct dwin_icon {
    dwin_obj obj;
    uint16_t index;
};

// Creates the icon and shows the initial index.
dwin_icon* dwin_icon_create(dwin_page* page, uint16_t addr, uint16_t index);
int dwin_icon_delect(dwin_icon* icon);
// Records and writes the index; 1 when the write fails.
int dwin_icon_set_index(dwin_icon* icon, uint16_t index);
void dwin_icon_init();
