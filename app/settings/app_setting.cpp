/*
 * Routes the keys of the system settings pages to their handlers and sets the module up at start.
 * One callback serves the key widgets of the five pages: it empties the shared network request,
 * drops the hidden key flags on a page-changing key and then looks the key up in a table of
 * handlers. Set-up creates the widgets around the loading of the settings and calibration records,
 * and replays the network state only after the settings record has been read.
 */
#include "app/settings/app_setting.h"

#include <cstring>

#include "app/common/app_page_parts.h"
#include "app/common/app_display.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "workmode/cal_kb_data.h"

namespace {

// The key widgets of pages 10-14, one a page at the page's key address.
constexpr uint16_t kSystemKeyAddr[5] = {0x5AFF, 0x5BFF, 0x5CFF, 0x5DFF, 0x5EFF};

// Key 0 is common to the five pages, so the page on display decides where it leads.
void key_home(unsigned) {
    if (dwin_page_id.load() == 13)
        page_jump_model_main("key_set_system_callback");
    else
        page_jump(1);
}

void key_time(unsigned) { setting_open_time_page(); }
void key_param(unsigned) { setting_open_param_page(); }
void key_net(unsigned) { setting_open_net_page(); }
void key_cal_page(unsigned) { page_jump(13); }

void key_about(unsigned) {
    about_product_display();
    iface_db_read_system(&set_system);
    page_jump(14);
}

void key_monitor_band(unsigned) { setting_monitor_read_band(); }
void key_monitor_poll(unsigned) { setting_monitor_poll_address(); }
void key_monitor_set_band(unsigned) { setting_monitor_write_band(); }
void key_monitor_set_addr(unsigned) { setting_monitor_write_address(); }

void key_info(unsigned) {
    display_about_info();
    page_jump(16);
}

void key_restart(unsigned) { setting_restart_software(); }

// Keys 10-16, 17-20 and 30-33 share one handler a group, which tells them apart by the number
// passed on. A key without a row here ends in the callback's warning.
const page_key kSystemKeys[] = {
    {0, key_home},
    {1, key_time},
    {2, key_param},
    {3, key_net},
    {4, key_cal_page},
    {5, key_about},
    {6, key_monitor_band},
    {7, key_monitor_poll},
    {8, key_monitor_set_band},
    {9, key_monitor_set_addr},
    {10, setting_net_request},
    {11, setting_net_request},
    {12, setting_net_request},
    {13, setting_net_request},
    {14, setting_net_request},
    {15, setting_net_request},
    {16, setting_net_request},
    {17, setting_cal_key},
    {18, setting_cal_key},
    {19, setting_cal_key},
    {20, setting_cal_key},
    {kHiddenKeyFirst, key_bs_flag_press},
    {kHiddenKeyFirst + 1, key_bs_flag_press},
    {kHiddenKeyFirst + 2, key_bs_flag_press},
    {kHiddenKeyFirst + 3, key_bs_flag_press},
    {36, key_info},
    {37, key_restart},
};

void load_calibration() {
    for (int i = 0; i < CAL_SET_COUNT; ++i) {
        cal_kb_data set;
        // The set is zeroed on every pass, so nothing of the previous record can remain in it.
        // Records count from 1 and channels from 0: record 1 fills channel 0.
        std::memset(&set, 0, sizeof(set));
        if (iface_db_read_calibrate_param(static_cast<uint8_t>(i + 1), &set) != 0) {
            // A missing record leaves its channel uncalibrated (the values pass unchanged).
            LOG_WARN("calibration record %d is missing, the channel stays uncalibrated", i + 1);
            continue;
        }
        cal_parm_store(i, set);
    }
}

}  // namespace

int set_system_func() {
    setting_status_widgets_create();
    for (int i = 0; i < 5; ++i)
        gDwin->dwin_ui_button_create(page[10 + i], kSystemKeyAddr[i], key_set_system_callback);
    setting_time_widgets_create();

    // A missing row is only logged; set-up goes on and still returns 0.
    if (iface_db_read_system(&set_system) != 0) LOG_ERROR("set_system_func: the system settings row is missing");
    load_calibration();

    setting_param_widgets_create();
    setting_net_widgets_create();
    setting_status_interfaces_create();
    setting_cal_widgets_create();
    setting_about_widgets_create();
    setting_info_widgets_create();

    setting_net_replay();
    setting_backend_code_create();
    return 0;
}

void key_set_system_callback(unsigned int key) {
    std::memset(&msg_proc, 0, sizeof(msg_proc));
    // Keys 0-5 change the page and so break off the hidden sequence. Higher keys leave the flags
    // alone, which lets keys 30-33 build it up over several presses.
    if (key <= 5) key_bs_flag_clean();
    if (!page_key_run(kSystemKeys, key)) LOG_WARN("Input key system error...0x%04X\r\n", key);
}

