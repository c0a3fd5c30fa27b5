// What the settings pages share: the display module's copies of the system settings and back-end
// records, the network request being built, the console line and message rows of a settings input,
// the log lines of the records, and the hidden key sequence that opens the back-end menu.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/common/app_popup.h"
#include "app/settings/app_setting.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_charset.h"
#include "utilities/dwin/basic/dwin_page.h"

// Working copy of the settings record. The parameter page reloads it on opening, changes fields in
// place and writes it back with iface_db_update_system.
set_system_param set_system;
set_backend_param set_backend;
msg_process_data msg_proc;

// Indexed by the MCC_INFO_ constants, so the order must match them: reading, read, read failed,
// setting, set, setting failed.
const char* const FONT_MCC_INFO[6] = {"读取中..", "读取成功", "读取失败", "设置中..", "设置成功", "设置失败"};

namespace {
// The hidden key sequence: two toggles and two counters.
bool hidden_toggle[2] = {false, false};
// The counters only go up; key_bs_flag_clean is the way back to 0.
uint8_t hidden_count[2] = {0, 0};
}  // namespace

// Keys 0 and 1 after kHiddenKeyFirst flip a toggle, so a second press undoes the first; keys 2 and
// 3 count. The key must be one of these four, as a larger offset would index past hidden_count.
void key_bs_flag_press(unsigned key) {
    const unsigned k = key - kHiddenKeyFirst;
    if (k < 2)
        hidden_toggle[k] = !hidden_toggle[k];
    else if (hidden_count[k - 2] < 0xFF)
        ++hidden_count[k - 2];
}

// Takes a printf format, so the arguments must match it. Text beyond 255 characters is cut off.
void setting_console(bool ok, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::printf("%s%s%s\n", DWIN_TAG, text, ok ? "\t\t[\33[32mOK\33[0m]" : "\t\t[\33[32mFail\33[0m]");
    std::fflush(stdout);
}

// Callers pass false while a command is still running and true with its result. The text is
// converted to GBK first and must fit in 64 bytes.
void setting_info_popup(const char* utf8, bool ok_key) {
    char gbk[64];
    utf8_to_gbk(utf8, gbk, sizeof(gbk));
    const std::string row = std::string(10, ' ') + gbk + std::string(10, ' ');
    public_info_windows(1, ok_key ? 1 : 0, row.c_str());
}

// Stops at len or at the first zero byte, so a fixed-size field without a terminator can be
// passed. Bytes outside 0x20-0x7E become '?', which keeps line breaks out of the log; a Chinese
// character in UTF-8 gives three of them. A null pointer gives an empty string.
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

// The counts must match exactly: one press too many fails until key_bs_flag_clean starts the
// sequence again.
bool key_bs_flags_complete() {
    return hidden_toggle[0] && hidden_toggle[1] && hidden_count[0] == kHiddenKeyCount &&
           hidden_count[1] == kHiddenKeyCount;
}

// The caller supplies room for four values: the toggles as 0 or 1, then the counters.
void key_bs_flags(int out[4]) {
    out[0] = hidden_toggle[0];
    out[1] = hidden_toggle[1];
    out[2] = hidden_count[0];
    out[3] = hidden_count[1];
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
    // The pass phrase never goes into the log.
    LOG_INFO("SET_SYS wifi_ssid        %.31s", p->wifi_ssid);
    LOG_INFO("SET_SYS eth_ip           %.31s", p->eth_ip);
    LOG_INFO("SET_SYS eth_mask         %.31s", p->eth_mask);
    LOG_INFO("SET_SYS eth_gw           %.31s", p->eth_gw);
    LOG_INFO("SET_SYS bak_ip           %.31s", p->bak_ip);
    LOG_INFO("SET_SYS eth_port         %.31s", p->eth_port);
    LOG_INFO("SET_SYS storage_location %u", p->storage_location);
}

void set_backend_print(const set_backend_param* b) {
    if (b == nullptr) return;
    LOG_INFO("id                   :%d", b->id);
    LOG_INFO("data_id              :%d", b->data_id);
    LOG_INFO("dev_type             :%d", b->dev_type);
    // The order must follow the field numbers of backend_word, or the values would be logged under
    // the wrong names.
    static const char* const kFields[5] = {"vol_max", "vol_min", "max_chg", "max_dis", "dis_ctl"};
    for (int g = 0; g < 6; ++g) {
        for (int f = 0; f < 5; ++f) {
            char name[32];
            // Groups are numbered from 1 in the log: g = 0, f = 0 gives ch1_vol_max and g = 5, f =
            // 4 gives ch6_dis_ctl.
            std::snprintf(name, sizeof(name), "ch%d_%s", g + 1, kFields[f]);
            LOG_INFO("%-21s:%d", name, backend_word(*b, g, f));
        }
    }
}
