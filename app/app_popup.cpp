/*
 * Writes pop-up texts to the log and picks the notice of an automatic stop: show_stop_notice
 * searches its table from the front and passes the text to one of the two pop-up functions.
 */
#include "app/app_popup.h"

#include <cstdarg>
#include <cstdio>

#include "ground/cc_log.h"

void windows_popup_info_print(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LOG_INFO("popup: %s", text);
}

void public_info_windows(int kind, int key, const char* text) {
    LOG_INFO("popup(%d,%d): %s", kind, key, text != nullptr ? text : "");
}

bool show_stop_notice(const StopNotice* table, size_t count, uint8_t* lamps, int reason) {
    for (size_t k = 0; k < count; ++k) {
        const StopNotice& n = table[k];
        // The first row with the reason wins, so a duplicate further down is not reached.
        if (n.reason != reason) continue;
        if (n.lamp >= 0) lamps[n.lamp] = 1;
        if (n.text == nullptr) return true;
        if (n.plain)
            windows_popup_info_print("%s", n.text);
        else
            public_info_windows(1, 1, n.text);
        return true;
    }
    windows_popup_info_print("自动终止，退出码:%d", reason);
    return false;
}
