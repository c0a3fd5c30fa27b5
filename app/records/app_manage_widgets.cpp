/*
 * Creates the display widgets of the record and curve pages at fixed addresses and keeps their
 * handles in globals that the page code writes through. manage_widgets_create fills the handles
 * once and connects the inputs and keys to the caller's callbacks. The small setters forward to
 * gDwin and do nothing while there is no display.
 */
#include "app/records/app_manage_widgets.h"
#include "app/common/app_page_parts.h"

#include "app/common/app_display.h"

dwin_button* key_manage[8] = {};
dwin_num_input* num_input_bat_list[10] = {};
dwin_icon* icon_bat_list[10] = {};
dwin_num_input* num_input_data_list[10] = {};
dwin_icon* icon_data_list[10] = {};
dwin_gbk* gbk_info_list[MANAGE_LIST_ROWS] = {};
dwin_gbk* gbk_model_name[MANAGE_LIST_ROWS] = {};
dwin_num* num_data_list_prev = nullptr;
dwin_num* num_data_list_next = nullptr;
dwin_gbk* gbk_data_info[4] = {};
dwin_num* num_data_info_cur = nullptr;
dwin_num* num_data_info_cap = nullptr;
dwin_curve* curve[MANAGE_CURVE_CHANNELS] = {};
dwin_num* num_curve_real_xy_data[MANAGE_CURVE_LABELS] = {};
dwin_num* num_curve_xy_data[4][MANAGE_CURVE_LABELS] = {};
dwin_num_input* num_input_curve_all_dsp[MANAGE_ALL_DSP] = {};
dwin_num* num_curve_all_dsp[MANAGE_ALL_DSP] = {};
dwin_num_input* num_input_curve_batv_dsp[MANAGE_BATV_DSP] = {};
dwin_interface* iface_curve = nullptr;

namespace {
// A page's display addresses lie in its block (page id + 0x50) x 256.
uint16_t block(int page_id) { return static_cast<uint16_t>((page_id + 0x50) << 8); }

void create_curve_widgets(DwinDisplay& d, const manage_widget_callbacks& on) {
    // Labels start at offset 0 of each page's block: label 5 of page 35 is at 0x7305, and page 6
    // has its own at 0x5600. On page 6 the inputs follow at 0x5610 and their numbers at 0x5620, so
    // labels and inputs can have at most 16 entries each before the ranges overlap.
    for (int k = 0; k < MANAGE_CURVE_LABELS; ++k) {
        num_curve_real_xy_data[k] = d.dwin_ui_num_create(page[6], static_cast<uint16_t>(0x5600 + k), DWIN_NUM_TYPE_U16);
        for (int p = 0; p < 4; ++p)
            num_curve_xy_data[p][k] =
                d.dwin_ui_num_create(page[34 + p], static_cast<uint16_t>(block(34 + p) + k), DWIN_NUM_TYPE_U16);
    }
    for (int k = 0; k < MANAGE_ALL_DSP; ++k) {
        num_input_curve_all_dsp[k] =
            d.dwin_ui_num_input_create(page[6], static_cast<uint16_t>(0x5610 + k), on.curve_all_dsp);
        num_curve_all_dsp[k] = d.dwin_ui_num_create(page[6], static_cast<uint16_t>(0x5620 + k), DWIN_NUM_TYPE_U16);
    }
    for (int k = 0; k < MANAGE_BATV_DSP; ++k)
        num_input_curve_batv_dsp[k] =
            d.dwin_ui_num_input_create(page[37], static_cast<uint16_t>(0x7510 + k), on.curve_batv_dsp);
    for (int ch = 0; ch < MANAGE_CURVE_CHANNELS; ++ch) {
        // Channels 0 to 2 get pages 34 to 36, one each; channels from 3 on share page 37.
        curve[ch] = d.dwin_ui_curve_create(page[ch < 3 ? 34 + ch : 37], static_cast<uint16_t>(ch));
        d.dwin_ui_curve_clear(curve[ch]);
    }
}
}  // namespace

// Values above 255 are capped, so 300 is written as 255 and not as its low byte, 44.
void manage_set_input(dwin_num_input* input, unsigned value) {
    // One word: the inputs of a page lie at neighbouring addresses.
    if (gDwin != nullptr) gDwin->dwin_ui_num_input_write_char(input, static_cast<unsigned char>(value > 255 ? 255 : value));
}
void manage_set_u32(dwin_num* num, uint32_t value) {
    if (gDwin != nullptr) gDwin->dwin_ui_num_set_value_u32(num, value);
}
// The text is passed on unconverted; the texts from the FONT_ tables are GBK already.
void manage_show_text(dwin_gbk* gbk, const char* text) {
    if (gDwin != nullptr) gDwin->dwin_ui_gbk_show_string(gbk, text);
}
void manage_clear_curve(dwin_curve* c) {
    if (gDwin != nullptr) gDwin->dwin_ui_curve_clear(c);
}

void manage_widgets_create(const manage_widget_callbacks& on) {
    // Once per process: the display start-up may run again on the same library.
    if (gDwin == nullptr || key_manage[0] != nullptr) return;
    DwinDisplay& d = *gDwin;
    // The keys are created first, and key_manage[0] doubles as the mark that the widgets exist.
    // Each key sits at the end of its page's block, for page 30 at 0x6EFF.
    for (int p = 0; p < 8; ++p)
        key_manage[p] = d.dwin_ui_button_create(page[30 + p], static_cast<uint16_t>(block(30 + p) + 0xFF), on.key);
    for (int k = 0; k < 10; ++k) {
        num_input_bat_list[k] =
            d.dwin_ui_num_input_create(page[30], static_cast<uint16_t>(0x6E00 + k), on.bat_list);
        icon_bat_list[k] = d.dwin_ui_icon_create(page[30], static_cast<uint16_t>(0x6E10 + k), 0);
    }
    // Entries 0 to 7 belong to the list rows; display_data_list uses icons 8 and 9 for the kind.
    for (int k = 0; k < 10; ++k) {
        num_input_data_list[k] =
            d.dwin_ui_num_input_create(page[32], static_cast<uint16_t>(0x7000 + k), on.data_list);
        icon_data_list[k] = d.dwin_ui_icon_create(page[32], static_cast<uint16_t>(0x7010 + k), 0);
    }
    num_data_list_prev = d.dwin_ui_num_create(page[32], 0x70E1, DWIN_NUM_TYPE_U16);
    num_data_list_next = d.dwin_ui_num_create(page[32], 0x70E2, DWIN_NUM_TYPE_U16);
    for (int r = 0; r < MANAGE_LIST_ROWS; ++r) {
        // The step equals the field length, so neighbouring rows do not overlap. The eight row
        // texts end at 0x70DF, just below the page numbers at 0x70E1; the names end at 0x6FEF,
        // below page 31's key at 0x6FFF.
        gbk_info_list[r] = d.dwin_ui_gbk_create(page[32], static_cast<uint16_t>(0x7020 + 24 * r), 24);
        gbk_model_name[r] = d.dwin_ui_gbk_create(page[32], static_cast<uint16_t>(0x6F70 + 16 * r), 16);
    }
    // Four fields of 0x20 addresses fill 0x7100 to 0x717F, so the current can follow at 0x7180.
    // Lengthening a field means moving everything after it.
    for (int k = 0; k < 4; ++k) gbk_data_info[k] = d.dwin_ui_gbk_create(page[33], static_cast<uint16_t>(0x7100 + 0x20 * k), 32);
    num_data_info_cur = d.dwin_ui_num_create(page[33], 0x7180, DWIN_NUM_TYPE_U16);
    num_data_info_cap = d.dwin_ui_num_create(page[33], 0x7181, DWIN_NUM_TYPE_U32);
    create_curve_widgets(d, on);
}
