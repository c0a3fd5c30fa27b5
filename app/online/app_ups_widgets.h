// What the files of the online pages share: their widgets, made once by the module's set-up, and the
// page blocks of the edit pages.
#pragma once
#include <cstdint>

#include "utilities/dwin/DwinDisplay.h"

constexpr int UPS_EDIT_FIELDS = 22;

// Page 73: the mark of the KWI and KWO models.
extern dwin_num* num_ups_set_mark;
extern dwin_gbk* gbk_ups_mode_unit;
extern dwin_gbk* gbk_ups_mode_name;

// One edit page (74 resistance, 75 power, 76 current).
struct ups_edit_page {
    uint16_t id;
    dwin_num* nums[UPS_EDIT_FIELDS];
    dwin_gbk* time;
    dwin_gbk* name;
};
// The edit page of a discharge mode (0 current, 1 resistance, 2 power); null for another mode.
ups_edit_page* ups_edit_page_of(uint32_t dis_mode);
// The edit page whose block holds `addr` (page byte 0x9A-0x9C); null for another address.
ups_edit_page* ups_edit_page_at(unsigned addr);

// Creates the widgets of the template pages (73-76), once.
void ups_temp_widgets_create();
