// What every widget kind shares: allocating a record with its header on a page, and releasing it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utilities/dwin/basic/dwin_def.h"

// Allocates a zeroed record of `bytes` beginning with a dwin_obj, sets the header (type, address,
// size, active) and appends it to the page (the global objects for DWIN_ALL_PAGE); none, after
// printing `no_memory`, when memory is short.
dwin_obj* dwin_widget_new(size_t bytes, dwin_page* page, uint16_t addr, uint8_t size, int type, const char* no_memory);
// Unlinks the widget from its list and frees it; 0.
int dwin_widget_delect(dwin_obj* obj);

template <typename W>
W* dwin_widget_create(dwin_page* page, uint16_t addr, uint8_t size, int type, const char* no_memory) {
    return reinterpret_cast<W*>(dwin_widget_new(sizeof(W), page, addr, size, type, no_memory));
}
