// The online main pages: their widgets and the handlers of their records. The discharge pages of the
// Zephon (77) and of the KWI/KWO (80) differ only in data (their widgets, texts and what each adds),
// and so do the two charge pages (78, 81).
#include "app/online/app_ups_pages.h"

#include <chrono>
#include <cstring>

#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/settings/app_setting.h"
#include "app/test_pages/app_test_pages.h"
#include "app/online/app_ups_ctrl.h"
#include "app/online/app_ups_temp.h"
#include "app/online/app_ups_widgets.h"
#include "app/common/app_page_links.h"
#include "app/common/app_display.h"
#include "controller/iface_page.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"
#include "workmode/Discharger.h"

uint8_t ups_dsg_lamps[8] = {};
uint8_t ups_chg_lamps[9] = {};

namespace {

dwin_gbk* gbk_ups_main_type = nullptr;
dwin_icon* icon_ups_chg_main_ctl[9] = {};
dwin_num* num_kwi_dsg_main[29] = {};
dwin_icon* icon_kwo_dsg_main_photo = nullptr;
dwin_icon* icon_kwo_chg_main_photo = nullptr;
uint16_t ups_data_state = 0;

uint16_t block_of(int page_id) { return static_cast<uint16_t>((page_id + 0x50) << 8); }
uint16_t word_at(const unsigned char* frame, unsigned short len, int k) {
    const int at = 9 + 2 * k;
    return at + 1 < len ? static_cast<uint16_t>(frame[at] | frame[at + 1] << 8) : 0;
}
unsigned record_address(const unsigned char* frame) { return static_cast<unsigned>(frame[7] << 8 | frame[8]); }

// The state labels of the discharge main pages by run state: what the run key does next.
const test_run_text kRunTexts[] = {{DSG_RUN, "暂停"}, {DSG_PAUSE, "继续"}, {DSG_FAULT, "故障"}, {DSG_DONE, "完成"}};

// The cell difference lamp follows the record while the test does not check its cells itself.
bool ups_diff_limit(long* millivolts) {
    return test_diff_limit_from(ups_start_data.discharge_battery_check_switch,
                                ups_start_data.discharge_battery_voltage_diff, millivolts);
}

// Page 77 (Zephon): eight reason lamps, lamp 5 the cell difference of record word 13. Page 80
// (KWI/KWO): no lamps; its 29 numbers are made by the module.
test_main_page ups_dsg_main = {"iface_ups_dsg_main_callback", 77, IFACE_ADDR_UPS_DSG_MAIN, VP_UPS_DSG_MAIN, 16,
                               0x9D18, 8, ups_dsg_lamps, 5, 0x9D40, 0x9D50, 0, nullptr, 0, kRunTexts,
                               sizeof(kRunTexts) / sizeof(kRunTexts[0]), "开始", DSG_RUN, ups_diff_limit,
                               iface_ups_dsg_main_callback, {}, {}, nullptr, nullptr, nullptr, 0, 0, 0, 13};
test_main_page kwi_dsg_main = {"iface_kwi_dsg_main_callback", 80, IFACE_ADDR_KWI_DSG_MAIN, VP_KWI_DSG_MAIN, 0, 0, 0,
                               nullptr, 0, 0xA020, 0xA030, 0, nullptr, 0, kRunTexts,
                               sizeof(kRunTexts) / sizeof(kRunTexts[0]), "开始", DSG_RUN, nullptr,
                               iface_kwi_dsg_main_callback, {}, {}, nullptr, nullptr, nullptr, 0, 0, 0, 10};

// What an online discharge page adds to the shared record handling: the switch to the charge page once
// the online charge runs, and on the KWI/KWO page the countdown to the online charge (record word 23).
struct dsg_page_extras {
    const test_main_page& main;
    const char* state_line;   // the log line of a new run state
    const char* zephon_text;  // the switch on a Zephon (page 78)
    bool zephon_ok_key;
    const char* kwi_text;     // ... on a KWI or KWO (page 81)
    bool charge_countdown;
    int countdown;            // seconds counted
    std::chrono::steady_clock::time_point countdown_step;
    int logged_state;
};
dsg_page_extras ups_dsg_extras = {ups_dsg_main, "iface_ups_dsg_main_callback 状态更新 work_state:%d",
                                  "Zephon放电完成，进入充电模式...", true, "放电完成，进入充电模式...", false, 0, {}, 0};
dsg_page_extras kwi_dsg_extras = {kwi_dsg_main, "iface_kwi_dsg_main_callback 状态更新 work_state:%d",
                                  "Zephon放电完成，进入充电模式...", false, "在线放电完成，进入充电模式...", true, 0, {}, 0};

constexpr int kCountdownStep = 3;
constexpr int kCountdownFrom = 15;

// During the wait before the online charge: a step every 3 s, the seconds left of the 15 shown.
void count_down_to_charge(dsg_page_extras& p, bool waiting) {
    if (!waiting) {
        p.countdown = 0;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (p.countdown_step != std::chrono::steady_clock::time_point() &&
        now - p.countdown_step < std::chrono::seconds(kCountdownStep))
        return;
    p.countdown_step = now;
    p.countdown += kCountdownStep;
    windows_popup_info_print_no_ok("剩余：%d秒 进入充电", kCountdownFrom - p.countdown);
}

void dsg_main_record(test_main_page& main, dsg_page_extras& p, unsigned char* frame, unsigned short len) {
    test_main_record(main, frame, len);
    if (frame == nullptr || len < 9 || record_address(frame) != main.record_vp) return;
    if (p.charge_countdown) count_down_to_charge(p, word_at(frame, len, 23) == 1);
    const int state = test_device_state();
    if (state != p.logged_state) {
        p.logged_state = state;
        LOG_INFO(p.state_line, state);
    }
    if (state != CHG_RUN) return;
    if (device_model == 5) {
        if (p.zephon_ok_key)
            windows_popup_info_print("%s", p.zephon_text);
        else
            windows_popup_info_print_no_ok("%s", p.zephon_text);
        page_jump(78);
    } else if (ups_model_is_kwi_or_kwo(device_model)) {
        windows_popup_info_print("%s", p.kwi_text);
        page_jump(81);
    }
    LOG_INFO("WORK_STATE:%d .... 页面跳转为充电模式", state);
}

// One online charge main page: its records only report the data state and log the run state.
struct chg_main_page {
    const char* name;
    uint16_t address;
    int last_state;
};
chg_main_page ups_chg_page = {"iface_ups_chg_main_callback", VP_UPS_CHG_MAIN, 0};
chg_main_page kwi_chg_page = {"iface_kwi_chg_main_callback", VP_KWI_CHG_MAIN, 0};

void chg_main_record(chg_main_page& p, unsigned char* frame, unsigned short len, uint16_t* data_state) {
    if (gControlDischarger != nullptr) {
        const uint32_t mask = gControlDischarger->GetDeviceOfflineMask();
        public_device_offline_popup(mask, gControlDischarger->IsDeviceCommunicationReady());
        const int reason = device_comm::OfflineDataState(mask);
        if (data_state != nullptr && (reason == 0 || (reason >= 14 && reason <= 18)))
            *data_state = static_cast<uint16_t>(reason == 0 ? 0 : reason - 13);
    }
    if (frame == nullptr || len < 9) return;
    if (record_address(frame) != p.address) {
        LOG_ERROR("%s addr:%d err", p.name, record_address(frame));
        return;
    }
    const int state = test_device_state();
    if (state == p.last_state) return;
    p.last_state = state;
    LOG_INFO("%s work_state:%d", p.name, state);
}

}  // namespace

void ups_main_widgets_create(dwin_button_cb on_key) {
    if (gDwin == nullptr || gbk_ups_main_type != nullptr) return;
    DwinDisplay& d = *gDwin;
    const uint16_t b77 = block_of(77), b78 = block_of(78), b80 = block_of(80), b81 = block_of(81);
    d.dwin_ui_button_create(page[77], static_cast<uint16_t>(b77 + 0xFF), on_key);
    test_main_create(ups_dsg_main);
    gbk_ups_main_type = d.dwin_ui_gbk_create(page[77], static_cast<uint16_t>(b77 + 0x30), 16);
    d.dwin_ui_button_create(page[78], static_cast<uint16_t>(b78 + 0xFF), on_key);
    for (int k = 0; k < 18; ++k) d.dwin_ui_num_create(page[78], static_cast<uint16_t>(b78 + k), DWIN_NUM_TYPE_U16);
    for (int k = 0; k < 9; ++k) icon_ups_chg_main_ctl[k] = d.dwin_ui_icon_create(page[78], static_cast<uint16_t>(b78 + 0x20 + k), 0);
    d.dwin_ui_gbk_create(page[78], static_cast<uint16_t>(b78 + 0x30), 16);
    d.dwin_ui_button_create(page[80], static_cast<uint16_t>(b80 + 0xFF), on_key);
    for (int k = 0; k < 29; ++k)
        num_kwi_dsg_main[k] = d.dwin_ui_num_create(page[80], static_cast<uint16_t>(b80 + k), DWIN_NUM_TYPE_U16);
    test_main_create(kwi_dsg_main);
    icon_kwo_dsg_main_photo = d.dwin_ui_icon_create(page[80], static_cast<uint16_t>(b80 + 0x40), 0);
    d.dwin_ui_button_create(page[81], static_cast<uint16_t>(b81 + 0xFF), on_key);
    for (int k = 0; k < 31; ++k) d.dwin_ui_num_create(page[81], static_cast<uint16_t>(b81 + k), DWIN_NUM_TYPE_U16);
    icon_kwo_chg_main_photo = d.dwin_ui_icon_create(page[81], static_cast<uint16_t>(b81 + 0x20), 0);
    d.dwin_ui_interface_create(DWIN_ALL_PAGE, IFACE_ADDR_UPS_CHG_MAIN, iface_ups_chg_main_callback);
    d.dwin_ui_interface_create(DWIN_ALL_PAGE, IFACE_ADDR_KWI_CHG_MAIN, iface_kwi_chg_main_callback);
}

void ups_main_show_model(int type) {
    page_set_num(num_kwi_dsg_main[12], 1);
    page_set_num(num_kwi_dsg_main[13], 0);
    page_set_num(num_kwi_dsg_main[14], 0);
    page_set_icon(icon_kwo_dsg_main_photo, type == 11 ? 1 : 0);
    page_set_icon(icon_kwo_chg_main_photo, type == 11 ? 1 : 0);
}

void ups_main_display_init() {
    const uint32_t mode = ups_mode[ups_mode_cnt < UPS_TEMPLATE_COUNT ? ups_mode_cnt : 0].dis_mode;
    page_show_utf8(gbk_ups_main_type, mode == 0 ? "恒流放电" : mode == 1 ? "恒阻放电" : "恒功率放电");
}

void ups_main_state_show(const char* utf8) {
    test_main_show_run_text(ups_dsg_main, utf8);
    test_main_show_run_text(kwi_dsg_main, utf8);
}

void ups_main_lamps_show(const uint8_t*, const uint8_t* chg_lamps) {
    test_main_show_lamps(ups_dsg_main);
    for (int k = 0; k < 9; ++k) page_set_icon(icon_ups_chg_main_ctl[k], chg_lamps[k]);
}

void ups_main_lamps_dark() {
    // The reason lamps 0-6 of the online discharge main page.
    std::memset(ups_dsg_lamps, 0, 7);
    ups_main_lamps_show(ups_dsg_lamps, ups_chg_lamps);
}

void iface_ups_dsg_main_callback(unsigned char* frame, unsigned short len) {
    dsg_main_record(ups_dsg_main, ups_dsg_extras, frame, len);
}
void iface_kwi_dsg_main_callback(unsigned char* frame, unsigned short len) {
    dsg_main_record(kwi_dsg_main, kwi_dsg_extras, frame, len);
}
void iface_ups_chg_main_callback(unsigned char* frame, unsigned short len) {
    chg_main_record(ups_chg_page, frame, len, &ups_data_state);
}
void iface_kwi_chg_main_callback(unsigned char* frame, unsigned short len) {
    chg_main_record(kwi_chg_page, frame, len, nullptr);
}
