// The set-up of the shared pages, the battery-type choice of page 55, the work-state text of page 2 and
// the navigation keys of pages 2-6.
#include "app/public/app_public.h"

#include <cstring>
#include <string>

#include "app/charge/app_chg_temp.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_page_links.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/public/app_public_widgets.h"
#include "app/settings/app_setting.h"
#include "app/online/app_ups_temp.h"
#include "app/common/app_display.h"
#include "controller/iface_db.h"
#include "controller/iface_page.h"
#include "ground/BoardPath.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_page.h"

// Binds the shared pages to the display and reacts to their keys and records. The set-up has to
// run first: it creates the widgets, then counts the battery types, and from then on everything is
// driven by callbacks. A choice on page 55 is checked against that count and routed by
// g_public_page_from_flag to the discharge, charge or online template, whose edit page then opens.
// The navigation keys change page and keep one page list, which the cell list and the bar chart
// share.
uint8_t dev_bat_type_num = 0;

namespace {

constexpr int kBatteryTypes = 6;
dwin_icon* icon_bat_type[kBatteryTypes] = {};
dwin_num* num_bat_type[2 * kBatteryTypes] = {};
dwin_gbk* gbk_work_state = nullptr;

// The work-state texts by the overview record's index.
const char* const FONT_WORK_STATE[] = {"待机    ", "放电中  ", "放电暂停", "充电中  ", "充电暂停"};

// Counts upwards and stops at the first channel whose maximum voltage is 0, so the types on offer
// have no gaps. With channels 0 to 2 set and channel 3 at 0 the count is 3, even if channel 4 is
// set.
void offer_battery_types() {
    dev_bat_type_num = 0;
    for (int i = 0; i < kBatteryTypes && backend_word(set_backend, i, BACKEND_VOL_MAX) != 0; ++i) {
        const uint16_t vmax = backend_word(set_backend, i, BACKEND_VOL_MAX);
        const uint16_t vmin = backend_word(set_backend, i, BACKEND_VOL_MIN);
        LOG_DEBUG("i :%d vol_max:%d vol_min:%d", i, vmax, vmin);
        gDwin->dwin_ui_icon_set_index(icon_bat_type[i], 1);
        // Each type owns two neighbouring number widgets, minimum first: type 2 uses entries 4 and
        // 5, at 0x8714 and 0x8715.
        gDwin->dwin_ui_num_set_value_u16(num_bat_type[2 * i], vmin);
        gDwin->dwin_ui_num_set_value_u16(num_bat_type[2 * i + 1], vmax);
        ++dev_bat_type_num;
    }
    LOG_INFO("....... GET BAT TYPE is %d .......\r\n", dev_bat_type_num);
}

// The discharge template pages by discharge mode: 0 current, 1 resistance, 2 power.
const uint16_t kDsgEditPage[3] = {53, 51, 52};
// The online template pages by discharge mode.
const uint16_t kUpsEditPage[3] = {76, 74, 75};

// The type is stored before the discharge mode is checked, so a mode above 2 keeps the new type
// but opens no edit page. The mode also indexes kDsgEditPage, which is why it must be at most 2.
void choose_dsg_type(uint16_t type) {
    if (dsg_mode_cnt >= DSG_TEMPLATE_COUNT) return;
    dsg_set_mode& t = mtmp[dsg_mode_cnt];
    t.bat_group_type = type;
    LOG_INFO("DSG:key_bat_type_callback: VAL:%d CHG_MODE_CNT:%d", type, dsg_mode_cnt);
    if (t.dis_mode > 2) return;
    if (app_page_links.dsg_mode_set_display != nullptr) app_page_links.dsg_mode_set_display(static_cast<uint8_t>(t.dis_mode));
    page_jump(kDsgEditPage[t.dis_mode]);
}

// Charging has a single edit page, so no mode lookup is needed here.
void choose_chg_type(uint16_t type) {
    if (chg_mode_cnt >= CHG_TEMPLATE_COUNT) return;
    ctmp[chg_mode_cnt].bat_group_type = type;
    LOG_INFO("CHG:key_bat_type_callback: VAL:%d CHG_MODE_CNT:%d", type, chg_mode_cnt);
    if (app_page_links.chg_mode_set_display != nullptr) app_page_links.chg_mode_set_display();
    page_jump(62);
}

void choose_ups_type(uint16_t type) {
    LOG_INFO("UPS:key_bat_type_callback: VAL:%d CHG_MODE_CNT:%d", type, ups_mode_cnt);
    // Comes before the checks, so page 77 is where the operator ends up when the template index is
    // out of range or the mode is above 2. Otherwise a second jump follows, for example to page 74
    // for mode 1.
    page_jump(77);
    if (ups_mode_cnt >= UPS_TEMPLATE_COUNT) return;
    qnr_ups_event& t = utmp[ups_mode_cnt];
    t.bat_group_type = type;
    if (app_page_links.ups_mode_set_display != nullptr) app_page_links.ups_mode_set_display();
    if (t.dis_mode <= 2) page_jump(kUpsEditPage[t.dis_mode]);
}

// --- navigation keys ---

void go_home() {
    // The home page depends on the device model; a model not listed here gets page 1.
    switch (device_model) {
    case 1:
        LOG_DEBUG("key_public_button_callback JUMP to PAGE_70_DSG_CHG_MAIN");
        page_link_cycle_main_display();
        page_jump(70);
        break;
    case 5: page_jump(77); break;
    case 4:
    case 11: page_jump(80); break;
    default: page_jump(1); break;
    }
}

}  // namespace

void app_public_init() {
    // Without a display nothing is created and the type count stays 0, which makes
    // key_bat_type_callback refuse every value.
    if (gDwin == nullptr) return;
    app_popup_init();
    gDwin->dwin_ui_button_create(page[55], 0x87FF, key_bat_type_callback);
    for (int i = 0; i < kBatteryTypes; ++i)
        icon_bat_type[i] = gDwin->dwin_ui_icon_create(page[55], static_cast<uint16_t>(0x8700 + i), 0);
    for (int i = 0; i < 2 * kBatteryTypes; ++i)
        num_bat_type[i] = gDwin->dwin_ui_num_create(page[55], static_cast<uint16_t>(0x8710 + i), DWIN_NUM_TYPE_U16);
    // Has to follow the two loops above, because it writes to the icons and numbers they create.
    offer_battery_types();

    gDwin->dwin_ui_icon_create(page[2], 0x5200, 0);
    for (int i = 0; i < 5; ++i) gDwin->dwin_ui_num_create(page[2], static_cast<uint16_t>(0x5201 + i), DWIN_NUM_TYPE_U16);
    gDwin->dwin_ui_interface_create(page[2], IFACE_ADDR_WORK_STATE, interface_work_state_callback);
    gbk_work_state = gDwin->dwin_ui_gbk_create(page[2], 0x5220, 16);
    public_cells_widgets_create();
    // Pages 2 to 6 each get their own key address, 0x100 apart (0x52FF for page 2, 0x55FF for page
    // 5), but share one callback.
    for (int i = 0; i < 5; ++i)
        gDwin->dwin_ui_button_create(page[2 + i], static_cast<uint16_t>(0x52FF + 0x100 * i), key_public_button_callback);
    public_bar_widgets_create();
    public_alert_widgets_create();
    gDwin->dwin_ui_interface_create(page[5], IFACE_ADDR_UNIT_BAR, interface_unit_column_chart_callback);
}

void key_bat_type_callback(unsigned int value) {
    const uint8_t flag = g_public_page_from_flag.load();
    LOG_DEBUG("key_bat_type_callback 1 val:%d dev_bat_type_num:%d g_public_page_from_flag:%d\r\n", value,
              dev_bat_type_num, flag);
    // Key values start at 1 while types start at 0. With three types on offer, value 3 passes and
    // becomes type 2, and value 4 is refused.
    if (value == 0 || value > kBatteryTypes || value > dev_bat_type_num) {
        LOG_WARN("touch size out val:%d dev_bat_type_num:%d\r\n", value, dev_bat_type_num);
        return;
    }
    const uint16_t type = static_cast<uint16_t>(value - 1);
    if (flag == 0)
        choose_dsg_type(type);
    else if (flag == 2)
        choose_chg_type(type);
    else if (model_is_online(flag))
        choose_ups_type(type);
    else
        LOG_ERROR("Unkown device g_public_page_from_flag:%d", flag);
}

void interface_work_state_callback(unsigned char* frame, unsigned short len) {
    // The highest byte read below is frame[12], hence at least 13 bytes.
    if (frame == nullptr || len < 13) return;
    if ((frame[7] << 8 | frame[8]) != VP_WORK_STATE) return;
    // The index arrives low byte first, unlike the address above: frame[11] = 2 and frame[12] = 0
    // give index 2, the paused discharge.
    const int index = frame[12] << 8 | frame[11];
    if (index > 4 || gbk_work_state == nullptr) return;
    gDwin->dwin_ui_gbk_show_utf8(gbk_work_state, FONT_WORK_STATE[index]);
}

void key_public_button_callback(unsigned int value) {
    // Narrowed to a signed 16-bit key, so 0xFFFF becomes -1 and ends in the default branch.
    const int16_t key = static_cast<int16_t>(value);
    const uint16_t total = public_getTotalBatteryNumber();
    page_list& list = public_unit_pages();
    LOG_INFO("1VAL:%d page_now:%d page_index:%d page_size:%d TOTAL_SIZE:%d\r\n", key, dwin_page_id.load(), list.now,
             list.all, total);
    switch (key) {
    case 0: go_home(); break;
    case 1: page_jump_model_main("key_public_button_callback"); break;
    case 2: page_jump(2); break;
    case 3:
        page_jump(3);
        public_unit_data_page_index();
        break;
    case 4:
        page_jump(5);
        public_columu_chart_page_index();
        break;
    case 5:
        page_link_manage_curve_clear();
        page_jump(6);
        break;
    case 6:
    case 7: break;
    default: LOG_WARN("key_public_button_callback: no key %d on the page", key); break;
    }
    // Taken after the switch, not before it, because the number of cells per page depends on the
    // page being shown.
    const uint16_t shown = dwin_page_id.load();
    // Every key except the two paging keys goes back to the first page, since the list is shared
    // and a position in one view has no meaning in the other.
    if (key != 6 && key != 7) list.now = 1;
    // Refreshed before the paging step so that the step works with the current battery size. Only
    // the low eight bits are kept, so the count cannot exceed 255.
    list.all = page_list_count(total, public_cells_per_page(shown)) & 0xFF;
    if (key == 6 || key == 7) {
        if (key == 6)
            page_list_prev(list, true);
        else
            page_list_next(list, true);
        public_write_page_word(shown, list, total);
    }
    LOG_INFO("2VAL:%d page_now:%d page_index:%d page_size:%d\r\n", key, shown, list.now, list.all);
    public_show_cell_page_numbers(shown, list, total);
}

void public_beep_ctrl(bool on) {
    // The LED trigger files of the buzzer, written directly (no shell).
    auto put = [](const char* node, const char* value) {
        // A node that cannot be opened is skipped silently, so a board without this LED is simply
        // left alone.
        FILE* f = std::fopen(board_path(std::string("/sys/class/leds/buzzer/") + node).c_str(), "w");
        if (f == nullptr) return;
        std::fputs(value, f);
        std::fclose(f);
    };
    if (on) {
        // The trigger must be written first: the kernel creates delay_on and delay_off only once
        // the timer trigger is selected. The delays are in milliseconds, giving half a second on
        // and half a second off.
        put("trigger", "timer");
        put("delay_on", "500");
        put("delay_off", "500");
    } else {
        // Removes the timer before setting the level, so that no blinking continues after the 0.
        put("trigger", "none");
        put("brightness", "0");
    }
}
