#include "app/app_popup.h"

#include <cstdarg>
#include <cstdio>

#include "controller/cc_log.h"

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
