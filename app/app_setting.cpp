/*
 * Builds the system settings pages and routes their keys. set_system_func creates the widgets and
 * loads the settings row into set_system and the calibration records into their slots. From then
 * on a key press enters key_set_system_callback, which clears msg_proc, resets the hidden sequence
 * for keys 0 to 5 and runs the handler listed in kSystemKeys. The hidden toggles and counters are
 * shared state, read from outside through key_bs_flags_complete and key_bs_flags. The remaining
 * functions prepare text for the console, the pop-ups and the log.
 */
#include "app/app_setting.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/app_page_links.h"
#include "app/app_popup.h"
#include "app/app_page_parts.h"
#include "app/dwin_app_main.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_charset.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "workmode/cal_kb_data.h"

set_system_param set_system;
msg_process_data msg_proc;

// Entries 0 to 2 are reading, read and read failed; 3 to 5 are the same three steps for setting.
const char* const FONT_MCC_INFO[6] = {"读取中..", "读取成功", "读取失败", "设置中..", "设置成功", "设置失败"};

namespace {

// The key widgets of pages 10-14, one a page at the page's key address.
constexpr uint16_t kSystemKeyAddr[5] = {0x5AFF, 0x5BFF, 0x5CFF, 0x5DFF, 0x5EFF};

// The hidden key sequence: two toggles and two counters.
bool hidden_toggle[2] = {false, false};
uint8_t hidden_count[2] = {0, 0};

// The first two codes flip a toggle, so a second press undoes the first; the next two count
// presses. A counter stops at 255 because wrapping to 0 would let further presses reach the wanted
// count again.
void hidden_key(unsigned key) {
    const unsigned k = key - kHiddenKeyFirst;
    if (k < 2)
        hidden_toggle[k] = !hidden_toggle[k];
    else if (hidden_count[k - 2] < 0xFF)
        ++hidden_count[k - 2];
}

// Page 13 is left through page_jump_model_main, while the other pages go to page 1.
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

// Keys 10 to 16 share one handler and keys 17 to 20 another; the key code passed to the handler
// tells them apart.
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
    {kHiddenKeyFirst, hidden_key},
    {kHiddenKeyFirst + 1, hidden_key},
    {kHiddenKeyFirst + 2, hidden_key},
    {kHiddenKeyFirst + 3, hidden_key},
    {36, key_info},
    {37, key_restart},
};

// Records are numbered from 1 in the database and slots from 0, so record 1 goes into slot 0.
void load_calibration() {
    for (int i = 0; i < CAL_SET_COUNT; ++i) {
        cal_kb_data set;
        std::memset(&set, 0, sizeof(set));
        if (iface_db_read_calibrate_param(static_cast<uint8_t>(i + 1), &set) != 0) {
            // A missing record leaves its channel uncalibrated (the values pass unchanged).
            LOG_WARN("calibration record %d is missing, the channel stays uncalibrated", i + 1);
            // Skipping the store keeps the zeroed set from replacing what the slot holds.
            continue;
        }
        cal_parm_store(i, set);
    }
}

}  // namespace

// Text beyond 255 bytes is cut. The flush brings the line out at once even when stdout is
// buffered.
void setting_console(bool ok, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::printf("%s%s\t\t[\33[32m%s\33[0m]\n", DWIN_TAG, text, ok ? "OK" : "Fail");
    std::fflush(stdout);
}

void setting_info_popup(const char* utf8, bool ok_key) {
    char gbk[64];
    utf8_to_gbk(utf8, gbk, sizeof(gbk));
    const std::string row = std::string(10, ' ') + gbk + std::string(10, ' ');
    public_info_windows(1, ok_key ? 1 : 0, row.c_str());
}

// Control bytes and the single bytes of a multi-byte character become '?', so the result is plain
// ASCII. Reading ends at len or at the first NUL, and a null text gives an empty string.
std::string setting_log_text(const char* text, size_t len) {
    std::string out;
    for (size_t i = 0; text != nullptr && i < len && text[i] != '\0'; ++i)
        out.push_back(text[i] >= 0x20 && text[i] < 0x7F ? text[i] : '?');
    return out;
}

void key_bs_flag_clean() {
    hidden_toggle[0] = hidden_toggle[1] = false;
    hidden_count[0] = hidden_count[1] = 0;
}

// The counters must equal kHiddenKeyCount exactly, so one press too many spoils the sequence until
// key_bs_flag_clean resets it.
bool key_bs_flags_complete() {
    return hidden_toggle[0] && hidden_toggle[1] && hidden_count[0] == kHiddenKeyCount &&
           hidden_count[1] == kHiddenKeyCount;
}

void key_bs_flags(int out[4]) {
    out[0] = hidden_toggle[0];
    out[1] = hidden_toggle[1];
    out[2] = hidden_count[0];
    out[3] = hidden_count[1];
}

int set_system_func() {
    setting_status_widgets_create();
    // The five pages report to the same callback, so a key code must have one meaning across them.
    for (int i = 0; i < 5; ++i)
        gDwin->dwin_ui_button_create(page[10 + i], kSystemKeyAddr[i], key_set_system_callback);
    setting_time_widgets_create();

    // A missing row is logged and the set-up goes on; the function returns 0 either way.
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
    // Handlers start from an empty message record, so nothing of the previous key's request
    // remains in it.
    std::memset(&msg_proc, 0, sizeof(msg_proc));
    // Keys 0 to 5 break off a hidden sequence in progress, while the other codes leave it
    // standing.
    if (key <= 5) key_bs_flag_clean();
    if (!page_key_run(kSystemKeys, key)) LOG_WARN("Input key system error...0x%04X\r\n", key);
}

void set_system_print(const set_system_param* p) {
    if (p == nullptr) return;
    LOG_INFO("SET_SYS id               %u", p->id);
    LOG_INFO("SET_SYS data_id          %u", p->data_id);
    LOG_INFO("SET_SYS data_save_time   %u", p->data_save_time);
    LOG_INFO("SET_SYS single_type_from %u", p->single_type_from);
    LOG_INFO("SET_SYS single_num_seq   %u", p->single_num_seq);
    LOG_INFO("SET_SYS single_band      %u", p->single_band);
    LOG_INFO("SET_SYS module_addr      %u", p->module_addr);
    LOG_INFO("SET_SYS env_temp_protect %d", p->env_temp_protect);
    LOG_INFO("SET_SYS vol_protect      %u", p->vol_protect);
    LOG_INFO("SET_SYS cur_protect      %u", p->cur_protect);
    LOG_INFO("SET_SYS bat_num          %u", p->bat_num);
    LOG_INFO("SET_SYS bat_unit_num     %u", p->bat_unit_num);
    LOG_INFO("SET_SYS set_band         %u", p->set_band);
    LOG_INFO("SET_SYS set_addr         %u", p->set_addr);
    LOG_INFO("SET_SYS storage_location %u", p->storage_location);
    LOG_INFO("eth_enable               %u", p->eth_enable);
    LOG_INFO("eth_dhcp                 %u", p->eth_dhcp);
    LOG_INFO("wifi_enable              %u", p->wifi_enable);
    LOG_INFO("lte_enable               %u", p->lte_enable);
    // Neither the network name nor its pass phrase goes into the log.
    LOG_INFO("SET_SYS wifi_ssid        (%u bytes)", static_cast<unsigned>(strnlen(p->wifi_ssid, sizeof(p->wifi_ssid))));
    // The precision of 31 bounds the read when a text field fills its array without a terminator.
    LOG_INFO("SET_SYS eth_ip           %.31s", p->eth_ip);
    LOG_INFO("SET_SYS eth_mask         %.31s", p->eth_mask);
    LOG_INFO("SET_SYS eth_gw           %.31s", p->eth_gw);
    LOG_INFO("SET_SYS bak_ip           %.31s", p->bak_ip);
    LOG_INFO("SET_SYS eth_port         %.31s", p->eth_port);
    LOG_INFO("SET_SYS storage_location %u", p->storage_location);
}
