// The widgets of the record pages (30-37) and of the real-time curve page (6), created once by the
// module's set-up. Page 6 shows the live curves; 30 the template and kind choice; 32 the list of
// records, eight rows a page; 33 one record; 34-37 the history curves of the chosen record.
#pragma once
#include <cstdint>

#include "app/common/app_page_parts.h"
#include "utilities/dwin/DwinDisplay.h"

constexpr int MANAGE_LIST_ROWS = 8;
constexpr int MANAGE_CURVE_CHANNELS = 8;
constexpr int MANAGE_CURVE_LABELS = 13;
constexpr int MANAGE_ALL_DSP = 9;
constexpr int MANAGE_BATV_DSP = 6;

// Pages 30-37: one key widget each, all calling key_manage_callback.
extern dwin_button* key_manage[8];
// Page 30: inputs 0-7 the templates 1-8, 8 discharge, 9 charge; their selection marks.
extern dwin_num_input* num_input_bat_list[10];
extern dwin_icon* icon_bat_list[10];
// Page 32: inputs 0-7 the rows' check boxes, 8-9 the kind marks; their marks.
extern dwin_num_input* num_input_data_list[10];
extern dwin_icon* icon_data_list[10];
extern dwin_gbk* gbk_info_list[MANAGE_LIST_ROWS];
extern dwin_gbk* gbk_model_name[MANAGE_LIST_ROWS];
extern dwin_num* num_data_list_prev;  // the page shown
extern dwin_num* num_data_list_next;  // the number of pages
// Page 33: kind, start time, duration, stop reason; the current (0.1 A) and the capacity (0.01 Ah).
extern dwin_gbk* gbk_data_info[4];
extern dwin_num* num_data_info_cur;
extern dwin_num* num_data_info_cap;

// The trend channels: 0 on page 34, 1 on 35, 2 on 36, 3-7 on 37.
extern dwin_curve* curve[MANAGE_CURVE_CHANNELS];
// The axis labels (0-7 time, 8-12 value) of page 6 and of pages 34-37 (index page - 34).
extern dwin_num* num_curve_real_xy_data[MANAGE_CURVE_LABELS];
extern dwin_num* num_curve_xy_data[4][MANAGE_CURVE_LABELS];
// Page 6: the nine curve selections and their echoes; page 37: the six cell-curve selections.
extern dwin_num_input* num_input_curve_all_dsp[MANAGE_ALL_DSP];
extern dwin_num* num_curve_all_dsp[MANAGE_ALL_DSP];
extern dwin_num_input* num_input_curve_batv_dsp[MANAGE_BATV_DSP];
// Page 6: the interface widget of the stored-row notices (0xF004).
extern dwin_interface* iface_curve;

constexpr uint16_t IFACE_ADDR_CURVE = 0xF004;

// Widget writes of the module; each does nothing while there is no display transport.
void manage_set_input(dwin_num_input* input, unsigned value);  // one word (values 0-255)
void manage_set_u32(dwin_num* num, uint32_t value);
void manage_show_text(dwin_gbk* gbk, const char* text);
void manage_clear_curve(dwin_curve* c);

// What the widgets of the pages above call: the pages' keys, the inputs of pages 30 and 32, the curve
// selections of pages 6 and 37.
struct manage_widget_callbacks {
    dwin_button_cb key;
    dwin_num_input_cb bat_list;
    dwin_num_input_cb data_list;
    dwin_num_input_cb curve_all_dsp;
    dwin_num_input_cb curve_batv_dsp;
};
// Creates every widget of the pages above on the display, once, with the record pages' callbacks; each
// curve channel is emptied as it is created.
void manage_widgets_create(const manage_widget_callbacks& on);
