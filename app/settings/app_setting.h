// The settings module: the system settings pages (10 date and time, 11 system parameters, 12 network,
// 13 calibration, 14 about the product, 16 system information), the back-end service pages (21 device
// type, 22/24 module protocol list, 23 channel limits, 25 relay outputs, 26 measurement channels), and
// the handling of the status tick, the network replies and the command results on every page. Each
// page group lives in a file of its own (app_setting_<group>.cpp); everything runs on the display
// thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "controller/iface_db.h"
#include "controller/iface_process.h"
#include "controller/iface_tick.h"
#include "controller/protocol_param.h"
#include "utilities/dwin/DwinDisplay.h"

// --- shared by the settings pages (app_setting_shared.cpp) ------------------------------------------

// The display module's copy of the system settings record (loaded at start, reloaded when pages 11,
// 12 and 14 open, written back after every change) and of the back-end record.
extern set_system_param set_system;
extern set_backend_param set_backend;
// The network request being built by a key of the settings pages (cleared at every key).
extern msg_process_data msg_proc;

// The console line of a settings input: the library's tag, the text and an OK or Fail tag.
void setting_console(bool ok, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The rows of the cell-monitor and clock messages (UTF-8; shown between ten blanks on either side).
enum { MCC_INFO_READING, MCC_INFO_READ_OK, MCC_INFO_READ_FAIL, MCC_INFO_SETTING, MCC_INFO_SET_OK, MCC_INFO_SET_FAIL };
extern const char* const FONT_MCC_INFO[6];
// Pops up a row of the settings' message tables: the text between ten blanks on either side, with or
// without the OK key.
void setting_info_popup(const char* utf8, bool ok_key);
// A copy of a text received from the display for a log line: printable ASCII as it is, every other
// byte as '?'.
std::string setting_log_text(const char* text, size_t len);

// Log the record, one field a line (the Wi-Fi password never).
void set_system_print(const set_system_param* p);
void set_backend_print(const set_backend_param* p);

// The hidden key sequence that opens the back-end menu with its service code.
constexpr unsigned kHiddenKeyFirst = 30;  // keys 30 and 31 toggle the two flags, 32 and 33 count
constexpr uint8_t kHiddenKeyCount = 3;    // presses of each counting key that complete the sequence
// A press of hidden key kHiddenKeyFirst .. kHiddenKeyFirst + 3.
void key_bs_flag_press(unsigned key);
void key_bs_flag_clean();
bool key_bs_flags_complete();
// The four flags (two toggles, two counters) for the log line of a refused code.
void key_bs_flags(int out[4]);

// --- the hand-over of a network request (app_setting_request.cpp) -----------------------------------

// Hands a network request to the process thread; 1 handed over, 0 refused while one is pending.
int ui_task_send_message(const void* data, int len);
// How long a network request may stay unanswered before the next one is taken anyway (on the board;
// scaled with the network managers' period, CORVANE_NET_PERIOD_MS).
constexpr int kNetRequestTimeoutS = 90;
// A record on 0xF200 was handled (a network reply, a command result, a notice, any other): the pending
// request's wait ends.
void ui_task_record_handled();
// Set from the hand-over of a network request of the settings pages until the next record on 0xF200 is
// handled (or the request has waited too long).
extern std::atomic<bool> g_process_thread_busy_flag;

// --- system settings (app_setting.cpp) --------------------------------------------------------------

// Set-up of the module: the widgets of pages 10-16, the settings and calibration records, and the
// replay of the stored network state to the process thread. 0.
int set_system_func();
// Keys of pages 10-14.
void key_set_system_callback(unsigned int key);

// --- date and time, page 10 (app_setting_time.cpp) --------------------------------------------------

void setting_time_widgets_create();
void gbk_input_set_time_callback(unsigned int addr, char* text, unsigned char len);
// Fills the record from the local time; 0.
int get_system_time(dwin_rtc* rtc);
// Sets the system clock and the hardware clock (under a board root: records the time); 0 set, 1 not.
int set_system_time(const dwin_rtc* rtc);
// Page 10's date and time from the tick's clock text "YYYY-MM-DD HH:MM:SS".
void display_page_set_time(const char* clock_text);
// Key 1: the clock into the record and the display's own clock, page 10.
void setting_open_time_page();

// --- system parameters, page 11 (app_setting_param.cpp) ---------------------------------------------

void setting_param_widgets_create();
void num_input_sys_set_callback(unsigned int addr, unsigned int value);
// Applies a beep state (1 on, anything else off) to the buzzer and shows it on page 11.
void beep_state_icon(int state);
// Key 2: the thirteen settings shown, page 11.
void setting_open_param_page();
// Keys 6-9: the cell monitor's band or version read, its address polled, the band/version written,
// the address written.
void setting_monitor_read_band();
void setting_monitor_poll_address();
void setting_monitor_write_band();
void setting_monitor_write_address();

// --- network, page 12 (app_setting_net.cpp) ---------------------------------------------------------

void setting_net_widgets_create();
void gbk_input_net_callback(unsigned int addr, char* text, unsigned char len);
// Key 3: the stored and live network settings shown, page 12.
void setting_open_net_page();
// Keys 10-16: a network request to the process thread.
void setting_net_request(unsigned int key);
// At start: the stored Wi-Fi, Ethernet and LTE state sent to the process thread as quiet requests.
void setting_net_replay();
// The reply of a network request: icons, stored state, pop-up unless quiet.
void process_network_set(const iface_process& reply);
void display_page_set_network(bool from_tick, const iface_tick* tick);

// --- status tick and replies on every page (app_setting_status.cpp) ---------------------------------

void setting_status_widgets_create();
void setting_status_interfaces_create();
void iface_tick_callback(unsigned char* frame, unsigned short len);
void interface_process_callback(unsigned char* frame, unsigned short len);

// --- calibration, page 13 (app_setting_cal.cpp) -----------------------------------------------------

void setting_cal_widgets_create();
void num_input_sys_cal_callback(unsigned int addr, unsigned int value);
// Keys 17-20: save current, reset current, save voltage, reset voltage.
void setting_cal_key(unsigned int key);

// --- about the product and system information, pages 14 and 16 (app_setting_about.cpp) -------------

void setting_about_widgets_create();
void setting_info_widgets_create();
void setting_backend_code_create();
void about_product_display();
void display_about_info();
void display_page_set_about(bool from_tick, const iface_tick* tick);
void key_set_sys_info_callback(unsigned int key);
void num_input_backend_callback(unsigned int addr, unsigned int value);
// Clears the alert log, the test records and their history and the log and export folders, each step
// with its pop-ups; true when every step succeeded.
bool clear_system_flash();
// Key 37: the restart of the host software, confirmed by a second press and refused while a test runs.
void setting_restart_software();

// The service codes: configuration keys with their defaults, compared in this order.
struct service_code {
    const char* key;
    const char* default_code;
};
extern const service_code kServiceCodes[6];
enum { SERVICE_BACKEND, SERVICE_RESTART, SERVICE_REBOOT, SERVICE_CLEAR, SERVICE_NETWORK, SERVICE_SYSTEM_LOG };
// The code in effect (the stored setting, or its default when none or an invalid one is stored).
uint16_t service_code_value(int which);

// The storage use as the pages show it: "%.2f%%", or "M:%.1f%% O:%.1f%%" on the boards named
// "K7M-Hub" and "K7Mmax" (both figures of "/opt").
std::string storage_usage_text(double used);

// Helpers of the information pages.
int find_min_excluding_zero(const uint16_t* values, int count);
int find_max_excluding_zero(const uint16_t* values, int count);
void str_copy_pad_zero(char* dst, const char* src, int size);
int get_default_net_interface(char* buf, int size);
int get_mac_address(const char* iface, char* buf);
int get_ip_address(const char* iface, char* buf);
int format_mac_with_sscanf(const char* text, char* buf);

// --- back-end service pages 21, 23, 25, 26 (app_setting_backend.cpp) --------------------------------

// Set-up of the back-end pages: the back-end record, the device model, the widgets.
void set_backend_func();
void key_set_backend_callback(unsigned int key);
void num_input_bkd_type_callback(unsigned int addr, unsigned int value);
void num_input_vol_callback(unsigned int addr, unsigned int value);
void module_ctrl_display();
void num_input_relay_ctrl_callback(unsigned int addr, unsigned int value);
void data_channel_display();
void num_input_data_channel_callback(unsigned int addr, unsigned int value);
void iface_cal_callback(unsigned char* frame, unsigned short len);
// Marks the stored device type on page 21 (the service code opens the page).
void backend_mark_stored_type();
constexpr int kBackendTypeCount = 12;

// --- module protocol pages 22 and 24 (app_setting_protocol.cpp) -------------------------------------

void setting_protocol_widgets_create();
void protocol_display();
void protocol_add_display(const protocol_param* row);
void num_input_proto_chose_callback(unsigned int addr, unsigned int value);
void num_input_add_proto_callback(unsigned int addr, unsigned int value);
// Keys 0 (on page 24), 2, 4, 5, 6, 7, 8 of the back-end pages.
void protocol_key_back();
void protocol_key_open();
void protocol_key_prev();
void protocol_key_next();
void protocol_key_edit();
void protocol_key_delete();
void protocol_key_save();
// The list state: the page shown and the number of pages, the place chosen (0 none, 1-8).
uint8_t protocol_now_page();
uint8_t protocol_all_page();
uint8_t protocol_chose_flag();
