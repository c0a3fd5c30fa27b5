// Pop-up windows of the display. The display transport has no port yet, so every pop-up text is also
// written to the log, where it can be followed while the display is absent.
#pragma once
#include <cstddef>
#include <cstdint>

// A plain (UTF-8) pop-up text with the OK key, printf-style.
void windows_popup_info_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A progress pop-up (a text row of the page tables) with the OK key.
void public_info_windows(int kind, int key, const char* text);

// How an automatic stop is shown: the stop reason, the lamp it lights (-1 none), and its text as a
// plain pop-up (`plain`) or as a page text row.
struct StopNotice {
    int reason;
    int lamp;
    bool plain;
    const char* text;
};
// Shows the notice of `reason` from `table` and lights its lamp in `lamps` (a row without a text only
// lights its lamp); a reason the table does not name is shown with its exit code (false).
bool show_stop_notice(const StopNotice* table, size_t count, uint8_t* lamps, int reason);
