/*
 * Drives one message window from a bounded queue of texts plus an index of the one shown. A cached
 * message is cut to length, appended and shown at once; the keys then move the index, or close the
 * window and drop the whole queue. The notices for failed starts, automatic stops and offline
 * modules only choose a text and then join that same path. Until `app_popup_init` has made the
 * widgets, messages are still cached but nothing is sent to the display. `popup_info_mutex` guards
 * queue and index, and helpers that touch them without locking rely on their caller holding it.
 */
#include "app/common/app_popup.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/app_display.h"
#include "controller/util.h"
#include "ground/cc_log.h"
#include "services/BeeBuzzer.h"

dwin_icon* icon_info_window = nullptr;
dwin_icon* icon_info_ok_left = nullptr;
dwin_icon* icon_info_ok_midd = nullptr;
dwin_icon* icon_info_ret_right = nullptr;
dwin_gbk* gbk_info_display = nullptr;
dwin_button* key_info_prompt = nullptr;

namespace {
constexpr size_t kCacheMax = 20;

struct popup_info_item {
    std::string text;  // GBK, at most 63 bytes
    // Kept with the message so that paging back to it restores the right OK key.
    bool show_ok;
};

// Not recursive: code already holding it must not call `popup_info_push`, `popup_info_turn_page`
// or `popup_info_close_locked`, which lock it themselves.
std::mutex popup_info_mutex;
std::deque<popup_info_item> popup_info_cache;
// Stays 0 while the cache is empty and otherwise below its size; the display helpers index the
// cache with it unchecked.
int popup_info_index = 0;

// Guards only the remembered mask and is released before a pop-up is built, so it is not held
// together with the cache's lock.
std::mutex offline_popup_mutex;
uint32_t offline_popup_last_mask = 0;

// The window's control frames: writes to the display's system address 0x00E8.
const uint8_t kOpenFrame[10] = {0x5A, 0xA5, 0x07, 0x82, 0x00, 0xE8, 0x5A, 0x01, 0x00, 0x2D};
const uint8_t kCloseFrame[7] = {0x5A, 0xA5, 0x04, 0x82, 0x00, 0xE8, 0x00};

void log_gbk(const char* gbk) {
    char utf8[256];
    gbk_to_utf8(gbk, std::strlen(gbk), utf8, sizeof(utf8));
    LOG_INFO("popup: %s", utf8);
}

void set_icon(dwin_icon* icon, uint16_t index) {
    if (gDwin != nullptr && icon != nullptr) gDwin->dwin_ui_icon_set_index(icon, index);
}

void show_text(const char* gbk) {
    if (gDwin != nullptr && gbk_info_display != nullptr) gDwin->dwin_ui_gbk_show_string(gbk_info_display, gbk);
}

void open_window() {
    // The text widget doubles as the sign that the window has been set up.
    if (gDwin != nullptr && gbk_info_display != nullptr) dwin_send_frame(kOpenFrame, sizeof(kOpenFrame));
}

void popup_info_update_keys() {
    // Must come first, since the last line of this function reads an element of the cache.
    if (popup_info_cache.empty()) {
        set_icon(icon_info_ok_left, 0);
        set_icon(icon_info_ret_right, 0);
        set_icon(icon_info_ok_midd, 0);
        return;
    }
    // With three messages, index 1 lights both paging keys, index 0 only the right one and index 2
    // only the left one.
    set_icon(icon_info_ok_left, popup_info_index != 0 ? 1 : 0);
    set_icon(icon_info_ret_right, static_cast<size_t>(popup_info_index) + 1 < popup_info_cache.size() ? 1 : 0);
    set_icon(icon_info_ok_midd, popup_info_cache[static_cast<size_t>(popup_info_index)].show_ok ? 1 : 0);
}

void popup_info_show_current() {
    if (popup_info_cache.empty()) return;
    open_window();
    popup_info_update_keys();
    show_text(popup_info_cache[static_cast<size_t>(popup_info_index)].text.c_str());
}

void popup_info_push(const char* gbk, bool show_ok) {
    if (gbk == nullptr) return;
    std::lock_guard<std::mutex> lock(popup_info_mutex);
    // At 20 entries the oldest is dropped before the new one is added, so the cache never exceeds
    // 20.
    if (popup_info_cache.size() > kCacheMax - 1) {
        popup_info_cache.pop_front();
        LOG_WARN("popup info cache full, discard oldest message");
    }
    popup_info_cache.push_back(popup_info_item{std::string(gbk, dwin_gbk_fit(gbk, std::strlen(gbk), 63)), show_ok});
    // The newest message takes over the window, even if the operator had paged back to an older
    // one.
    popup_info_index = static_cast<int>(popup_info_cache.size()) - 1;
    popup_info_show_current();
}

void popup_info_turn_page(bool next) {
    std::lock_guard<std::mutex> lock(popup_info_mutex);
    if (popup_info_cache.empty()) return;
    // At either end neither branch applies, and the window is left as it is.
    if (next && static_cast<size_t>(popup_info_index) + 1 < popup_info_cache.size()) {
        ++popup_info_index;
        popup_info_show_current();
    } else if (!next && popup_info_index > 0) {
        --popup_info_index;
        popup_info_show_current();
    }
}

// Under popup_info_mutex.
void popup_info_clear() {
    if (gDwin != nullptr && gbk_info_display != nullptr) dwin_send_frame(kCloseFrame, sizeof(kCloseFrame));
    popup_info_cache.clear();
    popup_info_index = 0;
    // Runs after the cache is emptied, which makes it put out all three keys.
    popup_info_update_keys();
}

void popup_info_close_locked() {
    std::lock_guard<std::mutex> lock(popup_info_mutex);
    popup_info_clear();
}

// Formats into 128 bytes and converts into 64 (the last byte always 0); the log gets the UTF-8 text.
// A cached message gets the OK key; the other is shown at once, the keys as they are.
void popup_vprint(bool cached, const char* format, va_list args) {
    char text[128];
    char gbk[64];
    std::memset(text, 0, sizeof(text));
    std::memset(gbk, 0, sizeof(gbk));
    std::vsnprintf(text, sizeof(text), format, args);
    util_utf8_to_gbk(text, gbk, sizeof(gbk));
    gbk[sizeof(gbk) - 1] = '\0';
    LOG_INFO("popup: %s", text);
    if (cached) {
        // Called without the lock, because the push takes it.
        popup_info_push(gbk, true);
    } else {
        // The lock keeps this text from mixing with a message another thread is pushing. Since it
        // is not cached, paging replaces it and cannot bring it back.
        std::lock_guard<std::mutex> lock(popup_info_mutex);
        open_window();
        show_text(gbk);
    }
}

void offline_module_name_append(std::vector<std::string>& names, uint32_t fresh, uint32_t bit, const std::string& name) {
    if (fresh & bit) names.push_back(name);
}
}  // namespace

// The window's widgets are made under the cache's lock: another thread may show a message meanwhile.
void app_popup_init() {
    std::lock_guard<std::mutex> lock(popup_info_mutex);
    // A repeated call stops here and does not create the widgets twice.
    if (gDwin == nullptr || gbk_info_display != nullptr) return;
    icon_info_window = gDwin->dwin_ui_icon_create(DWIN_ALL_PAGE, 0x7D00, 0);
    icon_info_ok_left = gDwin->dwin_ui_icon_create(DWIN_ALL_PAGE, 0x7D01, 0);
    icon_info_ok_midd = gDwin->dwin_ui_icon_create(DWIN_ALL_PAGE, 0x7D02, 0);
    icon_info_ret_right = gDwin->dwin_ui_icon_create(DWIN_ALL_PAGE, 0x7D03, 0);
    gbk_info_display = gDwin->dwin_ui_gbk_create(DWIN_ALL_PAGE, 0x7DA0, 64);
    key_info_prompt = gDwin->dwin_ui_button_create(DWIN_ALL_PAGE, 0x7DFF, key_info_prompt_callback);
}

void public_info_windows(uint8_t state, uint8_t key_display, const char* text) {
    LOG_INFO("windows_popup_info state = %d, key_display = %d", state, key_display);
    // Tested before the text, so closing works with a null `text`.
    if (state == 0) {
        popup_info_close_locked();
        return;
    }
    if (text == nullptr) return;
    log_gbk(text);
    popup_info_push(text, key_display != 0);
}

void windows_popup_info(const char* text) {
    if (text == nullptr) return;
    char gbk[32];
    std::memset(gbk, 0, sizeof(gbk));
    util_utf8_to_gbk(text, gbk, sizeof(gbk));
    LOG_INFO("popup: %s", text);
    open_window();
    set_icon(icon_info_ok_midd, 1);
    show_text(gbk);
}

void windows_popup_info_print(const char* format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    popup_vprint(true, format, args);
    va_end(args);
}

void windows_popup_info_print_no_ok(const char* format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    popup_vprint(false, format, args);
    va_end(args);
}

void windows_popup_info_close() { popup_info_close_locked(); }

void key_info_prompt_callback(unsigned int key) {
    switch (key) {
    case 0:
        popup_info_turn_page(false);
        break;
    case 1:
        LOG_DEBUG("2....... CLOSE prompt info ......:%d", key);
        popup_info_close_locked();
        break;
    case 2:
        popup_info_turn_page(true);
        break;
    default:
        break;
    }
}

void public_info_window_message(int flag, int code) {
    if (flag > 12) {
        LOG_WARN("public_info_window_message dev_type = %d", flag);
        return;
    }
    if (code > 15) {
        LOG_WARN("public_info_window_message state = %d", code);
        return;
    }
    LOG_INFO("public_info_window_message dev_type = %d, state = %d", flag, code);
    const char* const* table = nullptr;
    // Models 0, 4, 5 and 11 share the discharge texts. A flag such as 3 passes the limit above but
    // has no table, so nothing is shown.
    if (flag == 0 || model_is_online(flag))
        table = FONT_DSG_TEMP;
    else if (flag == 2)
        table = FONT_CHG_TEMP;
    else if (flag == 1)
        table = FONT_CYCLE_TEMP;
    else
        return;
    // The row numbers index the text tables and must change with them. Codes 4 and 5 map crosswise
    // to rows 27 (voltage too low) and 26 (too high). Code 6 names the discharge current in the
    // discharge table and the charge current in the other two. Codes without a case, such as 0 to
    // 3, get row 16, the advice to check switches and wiring.
    int row;
    switch (code) {
    case 4: row = 27; break;
    case 5: row = 26; break;
    case 6: row = table == FONT_DSG_TEMP ? 28 : 29; break;
    case 7:
        if (table == FONT_DSG_TEMP) LOG_DEBUG("显示温度过高");
        row = 10;
        break;
    case 14: row = 32; break;
    default: row = 16; break;
    }
    public_info_windows(1, 1, font_temp_row(table, row));
}

void public_device_offline_popup(uint32_t mask, bool ready) {
    uint32_t fresh = 0;
    {
        std::lock_guard<std::mutex> lock(offline_popup_mutex);
        // Keeps only bits that are newly set: a last mask of 0b0011 and a mask of 0b0110 leave
        // 0b0100.
        if (ready) fresh = mask & ~offline_popup_last_mask;
        // Stored even when not ready. A module already offline by then is therefore not announced
        // once the check becomes ready; its bit must clear and be set again first.
        offline_popup_last_mask = mask;
    }
    if (!ready || fresh == 0) return;
    std::vector<std::string> names;
    offline_module_name_append(names, fresh, 1u << 0, "继电器板");
    offline_module_name_append(names, fresh, 1u << 1, "1号电压电流板");
    offline_module_name_append(names, fresh, 1u << 2, "2号电压电板");
    offline_module_name_append(names, fresh, 1u << 3, "单体采集模块");
    // Bits 4 to 13 are low-voltage modules 1 to 10 and bits 14 to 23 high-voltage modules 1 to 10.
    // Bit 14, for instance, is `i` = 10 and gives number 10 - 9 = 1.
    for (uint32_t i = 0; i < 20; ++i)
        offline_module_name_append(names, fresh, 1u << (i + 4),
                                   i <= 9 ? "低压放电" + std::to_string(i + 1) : "高压放电" + std::to_string(i - 9));
    for (uint32_t j = 0; j < 4; ++j)
        offline_module_name_append(names, fresh, 1u << (j + 24), "充电模块" + std::to_string(j + 1));
    // Bits 28 to 31 have no name, so a mask with only those new shows nothing.
    if (names.empty()) return;
    std::string text;
    if (names.size() == 1) {
        text = names[0] + "离线";
    } else {
        text = "离线:";
        // Listing at most three names keeps the text within the 63 GBK bytes of a message. Five
        // modules show three names and then the total, 5, which includes those listed.
        for (size_t k = 0; k < names.size() && k < 3; ++k) text += (k > 0 ? "、" : "") + names[k];
        if (names.size() > 3) text += "等" + std::to_string(names.size()) + "个设备";
    }
    windows_popup_info_print("%s", text.c_str());
}

size_t popup_info_count() {
    std::lock_guard<std::mutex> lock(popup_info_mutex);
    return popup_info_cache.size();
}

int popup_info_position() {
    std::lock_guard<std::mutex> lock(popup_info_mutex);
    return popup_info_index;
}

bool show_stop_notice(const StopNotice* table, size_t count, uint8_t* lamps, int reason, bool* beeped) {
    // Cleared first, so a reason missing from the table also reports no beep.
    if (beeped != nullptr) *beeped = false;
    for (size_t k = 0; k < count; ++k) {
        const StopNotice& n = table[k];
        if (n.reason != reason) continue;
        // The index is not checked against the array: `lamps` must be large enough for the highest
        // lamp in the table.
        if (n.lamp >= 0) lamps[n.lamp] = 1;
        if (n.text != nullptr) {
            // The two kinds differ in encoding: the plain text is converted to GBK on its way,
            // while a table row is already GBK and must not be converted again.
            if (n.plain)
                windows_popup_info_print("%s", n.text);
            else
                public_info_windows(1, 1, n.text);
        }
        // Without a buzzer the result is false and `start` is not called.
        const bool beep = gBuzzer != nullptr && gBuzzer->start(250, 250, 3000);
        if (beeped != nullptr) *beeped = beep;
        return true;
    }
    windows_popup_info_print("自动终止，退出码:%d", reason);
    return false;
}
