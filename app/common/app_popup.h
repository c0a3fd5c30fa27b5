// The display's message window, which lies over every page: a cache of the last 20 messages through
// which the operator pages back and forth, messages shown at once outside the cache, the texts of a
// refused or failed start and the notice of modules gone offline. Callers run on the display thread,
// the host's calling thread and the Modbus threads. Every message shown is also written to the log
// ("popup: " and its text).
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/common/app_popup_texts.h"
#include "utilities/dwin/DwinDisplay.h"

// The window's elements, on every page.
extern dwin_icon* icon_info_window;
extern dwin_icon* icon_info_ok_left;
extern dwin_icon* icon_info_ok_midd;
extern dwin_icon* icon_info_ret_right;
extern dwin_gbk* gbk_info_display;
extern dwin_button* key_info_prompt;

// Creates the window's elements on every page (once; the display start-up calls it).
void app_popup_init();

// State 0 closes the window and empties the cache; any other state caches and shows the GBK text,
// with the OK key when key_display is not 0.
void public_info_windows(uint8_t state, uint8_t key_display, const char* text);
// Shows a UTF-8 text at once, outside the cache (at most 31 GBK bytes).
void windows_popup_info(const char* text);
// Formats a UTF-8 text (at most 127 bytes), converts it (at most 63 GBK bytes), caches and shows it
// with the OK key.
void windows_popup_info_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, shown at once outside the cache; the keys stay as they are (progress texts).
void windows_popup_info_print_no_ok(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the window and empties the cache.
void windows_popup_info_close();
// The window's keys: 0 previous message, 1 OK (closes), 2 next message.
void key_info_prompt_callback(unsigned int key);
// The text of a refused or failed start by the opening module (device-model codes) and result code.
void public_info_window_message(int flag, int code);
// Names the modules whose offline bits are set in mask and were not at the previous call (only when
// the communication check is ready).
void public_device_offline_popup(uint32_t mask, bool ready);

// The cached messages and the position shown (for the pages and tests).
size_t popup_info_count();
int popup_info_position();

// How an automatic stop is shown: the stop reason, the lamp it lights (-1 none), and its text as a
// plain UTF-8 pop-up (`plain`) or as a GBK row of the text tables.
struct StopNotice {
    int reason;
    int lamp;
    bool plain;
    const char* text;
};
// Shows the notice of `reason` from `table`, lights its lamp in `lamps` and beeps (a row without a text
// only lights its lamp and beeps); a reason the table does not name is shown with its exit code, without
// lamp or beep (false). `beeped` (if given) receives whether the buzzer took the beep.
bool show_stop_notice(const StopNotice* table, size_t count, uint8_t* lamps, int reason, bool* beeped = nullptr);
