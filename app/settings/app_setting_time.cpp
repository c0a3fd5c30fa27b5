// Page 10, date and time: the clock shown from the status tick, the date and time entered as
// "YYYY.MM.DD" and "HH;MM;SS", set into the system clock, the hardware clock and the display's clock.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/common/app_page_parts.h"
#include "app/settings/app_setting.h"
#include "app/common/app_display.h"
#include "controller/util.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_system.h"

namespace {

dwin_gbk* gbk_date_show = nullptr;
dwin_gbk* gbk_time_show = nullptr;
// The date and time being edited, filled from the system clock when the page opens.
dwin_rtc rtc = {2000, 1, 1, 0, 0, 0, 0};

}  // namespace

// The two inputs share one callback, which tells them apart by bits 4-7 of the address: 0x5A00
// gives 0, the date, and 0x5A10 gives 1, the time. Moving an input means changing that decoding
// too.
void setting_time_widgets_create() {
    gDwin->dwin_ui_gbk_input_create(page[10], 0x5A00, gbk_input_set_time_callback);
    gDwin->dwin_ui_gbk_input_create(page[10], 0x5A10, gbk_input_set_time_callback);
    gbk_date_show = gDwin->dwin_ui_gbk_create(page[10], 0x5A20, 16);
    gbk_time_show = gDwin->dwin_ui_gbk_create(page[10], 0x5A30, 16);
}

int get_system_time(dwin_rtc* out) {
    if (out == nullptr) return 0;
    const std::time_t now = std::time(nullptr);
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    localtime_r(&now, &t);
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1;
    // set_system_time takes the same offsets off again.
    out->year = static_cast<uint16_t>(t.tm_year + 1900);
    out->month = static_cast<uint8_t>(t.tm_mon + 1);
    out->day = static_cast<uint8_t>(t.tm_mday);
    out->hour = static_cast<uint8_t>(t.tm_hour);
    out->minute = static_cast<uint8_t>(t.tm_min);
    out->second = static_cast<uint8_t>(t.tm_sec);
    out->weekday = static_cast<uint8_t>(t.tm_wday);
    LOG_DEBUG("当前时间：%d年%d月%d日 星期%d %d时%d分%d秒\n", out->year, out->month, out->day, out->weekday, out->hour,
              out->minute, out->second);
    return 0;
}

int set_system_time(const dwin_rtc* in) {
    if (in == nullptr) return 1;
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    t.tm_year = in->year - 1900;
    t.tm_mon = in->month - 1;
    t.tm_mday = in->day;
    t.tm_hour = in->hour;
    t.tm_min = in->minute;
    t.tm_sec = in->second;
    // A negative flag leaves it to mktime to work out whether daylight saving applies. mktime also
    // normalises t in place, and that adjusted t is what goes to util_set_system_time.
    t.tm_isdst = -1;
    if (std::mktime(&t) == static_cast<std::time_t>(-1)) {
        setting_console(false, "mktime error");
        return 1;
    }
    // The utility reports success as 1, while this function reports it as 0.
    return util_set_system_time(&t) == 1 ? 0 : 1;
}

void setting_open_time_page() {
    // An input replaces one half of rtc, yet the whole record is set. Filling it first gives the
    // other half a current value: a date entered alone goes out with the time at which the page
    // was opened.
    get_system_time(&rtc);
    dwin_system_set_rtc(&rtc);
    page_jump(10);
}

void gbk_input_set_time_callback(unsigned int addr, char* text, unsigned char len) {
    const std::string shown = setting_log_text(text, len);
    LOG_INFO("gbk_input_set_time len:%d data:%s from:0x%04X", len, shown.c_str(), addr);
    const unsigned kind = (addr >> 4) & 0xF;
    if ((addr >> 8) != 0x5A || kind > 1) return;
    LOG_INFO("set date and time:%s len:%d", shown.c_str(), len);
    char field[16];
    std::memset(field, 0, sizeof(field));
    // At most 15 bytes are copied into the zeroed 16, so the parsers get a terminated string
    // whatever len is.
    std::memcpy(field, text, len < sizeof(field) - 1 ? len : sizeof(field) - 1);
    const int parsed = kind == 0 ? util_parse_date_to_rtc(field, &rtc) : util_parse_time_to_rtc(field, &rtc);
    if (!parsed) {
        LOG_WARN("parse date to rtc failed");
        setting_info_popup(FONT_MCC_INFO[MCC_INFO_SET_FAIL], true);
        return;
    }
    const int set = set_system_time(&rtc);
    setting_info_popup(FONT_MCC_INFO[set == 0 ? MCC_INFO_SET_OK : MCC_INFO_SET_FAIL], true);
    dwin_system_set_rtc(&rtc);
}

void display_page_set_time(const char* clock_text) {
    char date[11] = {0};
    char time[9] = {0};
    // The text must hold two parts separated by white space. The widths 10 and 8 leave one byte
    // for the terminator in date[11] and time[9]; longer parts cannot overrun them.
    if (clock_text == nullptr || std::sscanf(clock_text, "%10s %8s", date, time) != 2) {
        LOG_INFO("日期时间格式解析失败\n");
        return;
    }
    if (gbk_date_show != nullptr) gDwin->dwin_ui_gbk_show_string(gbk_date_show, date);
    if (gbk_time_show != nullptr) gDwin->dwin_ui_gbk_show_string(gbk_time_show, time);
}
