/*
 * Routes the touch input of the record pages. manage_func hands the callbacks to the widgets; from
 * then on a key or input arrives as a packed value whose low four bits select the action, and the
 * page last opened decides what a shared key means. Page 30 fills chose_battery_pack and
 * chose_dsg_or_chg, which open_list needs before it reads the list. Page 32 keeps its ticks as
 * bits of chose_data_pack, and open_record turns them into one record for page 33. Paging works on
 * the shared page_now, page_max and len_max.
 */
#include "app/records/app_manage.h"

#include "app/discharge/app_dsg_temp.h"
#include "app/records/app_manage_curve.h"
#include "app/records/app_manage_list.h"
#include "app/records/app_manage_records.h"
#include "app/records/app_manage_widgets.h"
#include "app/common/app_page_links.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/common/app_display.h"
#include "controller/iface_db.h"
#include "utilities/dwin/basic/dwin_page.h"

namespace {

// A radio group of inputs first..last on page 30 or 32: every mark and input cleared, then input i
// marked when v is 1. True when i was marked.
bool radio(dwin_num_input* const* inputs, dwin_icon* const* icons, unsigned first, unsigned last, unsigned i, unsigned v) {
    // With v 0 the group ends empty, so callers reset their choice first and set it again only on
    // true.
    for (unsigned k = first; k <= last; ++k) {
        page_set_icon(icons[k], 0);
        manage_set_input(inputs[k], 0);
    }
    if (v == 1) page_set_icon(icons[i], 1);
    return v == 1;
}

// Key 0: one page back along 1 <- 30 <- 32 <- 33 <- 34-37.
void key_back(uint16_t page_id) {
    // The curve pages 34-37 share one parent, page 33. On a page outside the chain nothing
    // happens.
    if (page_id == 30)
        page_jump(1);
    else if (page_id == 32)
        page_jump(30);
    else if (page_id == 33)
        page_jump(32);
    else if (page_id >= 34 && page_id <= 37)
        page_jump(33);
}

// Key 3 on page 30: the list of the chosen template and kind.
void open_list() {
    MANAGE_ASSERT(chose_battery_pack);
    MANAGE_ASSERT(chose_dsg_or_chg);
    // 0 can stand for "nothing chosen" because templates are stored as 1-8 and kinds as 1-2, never
    // as the bare input number.
    if (chose_battery_pack == 0 || chose_dsg_or_chg == 0) {
        LOG_WARN("PLACE CHOSE BATTERY PACK OR DISCHARGE MODE.");
        return;
    }
    manage_list_read();
    display_data_list(page_now, page_max, len_max);
    page_jump(32);
}

// Key 3 on page 32: the page of the one ticked record.
void open_record() {
    // Checked before the ticks are resolved, because a tick is only a row position and names a
    // record only together with the list it was made on.
    if (manage_list_stale()) return;
    const std::vector<ManageRow> rows = manage_ticked_rows();
    if (rows.empty()) {
        windows_popup_info_print("未勾选任何数据...");
        return;
    }
    // Page 33 shows a single record, so several ticks are refused with their count and page 32
    // stays open.
    if (rows.size() > 1) {
        windows_popup_info_print("请勾选一条数据，当前勾选了:%d条", static_cast<int>(rows.size()));
        return;
    }
    display_data_info(rows.front().record);
    page_jump(33);
}

// Paging wraps: on page 3 of 3 next gives 1, and on page 1 previous gives 3. The refresh comes
// first so that the step uses the page values as they stand after it.
void turn_page(bool next) {
    manage_list_refresh();
    if (next)
        page_now = page_now < page_max ? static_cast<uint16_t>(page_now + 1) : 1;
    else
        page_now = page_now < 2 ? page_max : static_cast<uint16_t>(page_now - 1);
    display_data_list(page_now, page_max, len_max);
}

}  // namespace

void key_manage_callback(unsigned int key_value) {
    const unsigned key = key_value & 0x0F;
    const uint16_t page_id = dwin_page_id.load();
    LOG_INFO("key_manage_callback key:%u page:%u", key, page_id);
    // Export and delete act only on these three pages and get the page id to tell them apart.
    const bool record_page = page_id == 30 || page_id == 32 || page_id == 33;
    switch (key) {
        case 0: key_back(page_id); break;
        case 1: page_jump(30); break;
        case 2:
            manage_list_refresh();
            page_jump(32);
            break;
        case 3:
            if (page_id == 30)
                open_list();
            else if (page_id == 32)
                open_record();
            break;
        case 4:
            if (record_page) manage_export(page_id);
            LOG_INFO("......UDISK SAVE......");
            break;
        case 5:
            if (record_page) manage_delete(page_id);
            LOG_INFO("......DELAY DATA......");
            break;
        case 6: turn_page(false); break;
        case 7: turn_page(true); break;
        case 8: manage_continue(); break;
        // Keys 9 and 10 both draw source 0, keys 11 and 12 draw sources 1 and 2.
        case 9:
        case 10: manage_curve_history_key(0); break;
        case 11: manage_curve_history_key(1); break;
        case 12: manage_curve_history_key(2); break;
        // Only opens the page; the cell curves there are drawn by
        // num_input_curve_batv_dsp_callback.
        case 13: page_jump(37); break;
        default: break;
    }
}

void num_input_bat_list_callback(unsigned int addr, unsigned int value) {
    const unsigned i = addr & 0x0F;
    const unsigned v = value & 0x0F;
    // Rejected before anything is cleared, so a value out of range leaves the present choice
    // alone.
    if (v > 1 || i > 9) return;
    if (i <= 7) {
        // Cleared first, so switching the marked input off leaves no template: input 4 with value
        // 1 stores 5, with value 0 stores 0.
        chose_battery_pack = 0;
        if (radio(num_input_bat_list, icon_bat_list, 0, 7, i, v)) chose_battery_pack = static_cast<uint8_t>(i + 1);
    } else {
        // Inputs 8 and 9 become kinds 1 and 2; the template choice is not touched.
        chose_dsg_or_chg = 0;
        if (radio(num_input_bat_list, icon_bat_list, 8, 9, i, v)) chose_dsg_or_chg = static_cast<uint8_t>(i - 7);
    }
}

void num_input_data_list_callback(unsigned int addr, unsigned int value) {
    const unsigned i = addr & 0x0F;
    const unsigned v = value & 0x0F;
    if (i < MANAGE_LIST_ROWS) {
        // A tick on a list that changed since it was shown would name another record.
        if (manage_list_refresh()) return;
        // A short last page has fewer records than check boxes, and a box without a record must
        // not set a bit.
        if (static_cast<int>(i) >= manage_rows_on_page(page_now, len_max) || v > 1) return;
        page_set_icon(icon_data_list[i], static_cast<uint16_t>(v));
        // Bit i stands for row i of the shown page: ticking row 3 sets 0x08, and the other ticks
        // stay.
        if (v == 1)
            chose_data_pack = static_cast<uint8_t>(chose_data_pack | (1u << i));
        else
            chose_data_pack = static_cast<uint8_t>(chose_data_pack & ~(1u << i));
    } else if (i <= 9 && v < 2) {
        // The kind marks are a radio group that changes nothing else.
        radio(num_input_data_list, icon_data_list, 8, 9, i, 0);
        // radio was given 0 so that it only clears both marks; the mark of this input is set here.
        page_set_icon(icon_data_list[i], static_cast<uint16_t>(v));
    }
}

int manage_func() {
    manage_widgets_create({key_manage_callback, num_input_bat_list_callback, num_input_data_list_callback,
                           num_input_curve_all_dsp_callback, num_input_curve_batv_dsp_callback});
    // The overview pages' key 5 clears the real-time curves before it opens page 6.
    app_page_links.manage_curve_clear = manage_curve_clear;
    // The database numbers templates from 1, the array from 0.
    for (uint8_t n = 1; n <= DSG_TEMPLATE_COUNT; ++n) iface_db_read_dsg_temp(n, &dsg_template[n - 1]);
    // The null check on iface_curve keeps a second call from creating the widget twice.
    if (gDwin != nullptr && iface_curve == nullptr)
        iface_curve = gDwin->dwin_ui_interface_create(page[6], IFACE_ADDR_CURVE, iface_curve_callback);
    return 0;
}
