// Pages and objects of the display library, and the page switch that the display pages use.
#pragma once
#include <atomic>
#include <cstdint>

#include "utilities/dwin/basic/dwin_def.h"

// The id last passed to dwin_run.
extern std::atomic<uint16_t> dwin_page_id;
// The module that last opened a template page: 0 discharge, 2 charge, 5 online.
extern std::atomic<uint8_t> g_public_page_from_flag;
// The page shown before the current one (0xFF before the first switch).
extern std::atomic<uint8_t> g_public_last_page;

dwin_page* dwin_page_create(uint16_t id);
// 1 for the current page (refused), else 0; the page's objects are not released.
int dwin_page_delect(dwin_page* page);
int dwin_page_add_obj(dwin_page* page, dwin_obj* obj);
int dwin_page_remove_obj(dwin_obj* obj);
dwin_page* dwin_page_current();
dwin_page* dwin_page_get_from_id(uint16_t id);
int dwin_page_jump(dwin_page* page);
int dwin_page_jump_id(uint16_t id);
void dwin_page_obj_info(dwin_page* page);
void dwin_page_info();

void dwin_obj_init(dwin_obj* obj, uint16_t addr, uint8_t size, int type);
int dwin_obj_set_active(dwin_obj* obj, uint8_t active);

// Switches the display to the page of `id`, records the opening module and the previous page and
// reports the page to the controller; 0 when the jump succeeded, else 1.
int dwin_run(uint16_t id);
