/*
 * Turns requests about the display itself, such as version, backlight, key tone, page and clock,
 * into reads and writes of its system variables. read_words and write_words wrap the transfer
 * layer, turn its failures into RET_ERROR and print a text when one is given; the clock is read as
 * raw bytes instead. No settings are cached here, so changing one bit, as
 * dwin_system_backlight_ctrl_set_switch does, starts by reading the current words from the
 * display.
 */
#include "utilities/dwin/basic/dwin_system.h"

#include <chrono>
#include <thread>

#include "utilities/dwin/basic/dwin_adapt.h"
#include "utilities/dwin/basic/dwin_init.h"
#include "utilities/dwin/basic/dwin_trans.h"

namespace {
// Reads n words into host order; a failure is said with `failure` (nullptr: nothing said).
int read_words(uint16_t addr, uint16_t* words, uint8_t n, const char* failure = nullptr) {
    // The transfer layer fails with RET_FAIL (2), while callers of this layer are promised
    // RET_ERROR (1), hence the translation.
    if (dwin_var_read_words(addr, words, n) == RET_EOK) return RET_EOK;
    if (failure != nullptr) dwin_print("%s", failure);
    return RET_ERROR;
}

int write_words(uint16_t addr, const uint16_t* words, uint8_t n, const char* failure = nullptr) {
    if (dwin_var_write(addr, words, n) == RET_EOK) return RET_EOK;
    if (failure != nullptr) dwin_print("%s", failure);
    return RET_ERROR;
}

void backlight_config_line(const uint16_t* w) {
    dwin_print("The dwin backlight control config 0x%.2x 0x%.2x \r\n", w[0], w[1]);
}
}  // namespace

int dwin_system_version(uint32_t* sn) {
    dwin_assert(sn != CC_NULL);
    uint16_t w = 0;
    if (read_words(DWIN_SYS_VERSION, &w, 1, "The dwin version info read " DWIN_FAILED ".") != RET_EOK) return RET_ERROR;
    // The high byte is the DGUS version and the low byte the OS version: a word of 0x2316 gives 35
    // and 22, and *sn becomes 20000 + 3500 + 22 = 23522.
    const int dgus = w >> 8, os = w & 0xFF;
    *sn = static_cast<uint32_t>(20000 + 100 * dgus + os);
    dwin_print("The dwin lib is \33[32mv%ld.%ld.%ld\33[0m.\n", dwin_lib_version(0), dwin_lib_version(1), dwin_lib_version(2));
    dwin_print("The dwin type is DGUSII, DGUSVer is %d, OSVer is %d, VER_SN is %d.\n", dgus, os, static_cast<int>(*sn));
    return RET_EOK;
}

int dwin_system_get_backlight(uint8_t* level) {
    dwin_assert(level != CC_NULL);
    uint16_t w = 0;
    if (read_words(DWIN_SYS_BACKLIGHT_NOW, &w, 1, "The dwin backlight level read " DWIN_FAILED ".") != RET_EOK) return RET_ERROR;
    *level = static_cast<uint8_t>(w & 0xFF);
    dwin_print("The dwin backlight level is %d.\n", *level);
    return RET_EOK;
}

int dwin_system_set_backlight(uint8_t level) {
    // The level sits in the high byte here, 50 becoming 0x3200, whereas DWIN_SYS_BACKLIGHT_NOW
    // returns it in the low byte.
    const uint16_t w = static_cast<uint16_t>(level << 8);
    if (write_words(DWIN_SYS_BACKLIGHT, &w, 1, "The dwin backlight set " DWIN_FAILED ".") != RET_EOK) return RET_ERROR;
    dwin_print("The dwin backlight level set %d.\n", level);
    return RET_EOK;
}

int dwin_system_buzz(uint32_t t) {
    // The value goes out in units of 8, rounded down: 100 gives 12, and anything under 8 gives 0.
    // Above 524287 the quotient no longer fits 16 bits.
    const uint16_t w = static_cast<uint16_t>(t / 8);
    const int r = write_words(DWIN_SYS_BUZZ, &w, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (r != RET_EOK) {
        dwin_print("The dwin keytone " DWIN_FAILED ".");
        return RET_ERROR;
    }
    dwin_print("The dwin keytone %d times.\n", static_cast<int>(t));
    return RET_EOK;
}

int dwin_system_jump(uint16_t page) {
    const uint16_t w[2] = {0x5A01, page};
    if (write_words(DWIN_SYS_PAGE_SET, w, 2) != RET_EOK) {
        dwin_print("The dwin jump %d page " DWIN_FAILED ".\n", page);
        return RET_ERROR;
    }
    dwin_print("The dwin jump %d page.\n", page);
    return RET_EOK;
}

int dwin_system_page(uint16_t* id) {
    dwin_assert(id != CC_NULL);
    uint16_t w = 0;
    if (read_words(DWIN_SYS_PAGE, &w, 1) != RET_EOK) {
        // Quiet while no port is open: every dispatch asks.
        if (dwin_uart_online()) dwin_print("The dwin read page " DWIN_FAILED ".");
        return RET_ERROR;
    }
    *id = w;
    return RET_EOK;
}

int dwin_system_get_rtc(dwin_rtc* rtc) {
    dwin_assert(rtc != CC_NULL);
    uint8_t b[8];
    if (dwin_var_read(DWIN_SYS_RTC, b, 4) != RET_EOK) {
        dwin_print("The dwin rtc info read " DWIN_FAILED ".");
        return RET_ERROR;
    }
    // The fields arrive one byte each, the year as an offset from 2000, so 24 means 2024. The
    // weekday comes fourth, before the hour, and b[7] is ignored.
    rtc->year = static_cast<uint16_t>(2000 + b[0]);
    rtc->month = b[1];
    rtc->day = b[2];
    rtc->weekday = b[3];
    rtc->hour = b[4];
    rtc->minute = b[5];
    rtc->second = b[6];
    dwin_print("The dwin rtc is %.4d-%.2d-%.2d %.2d:%.2d:%.2d week:%d.\n", rtc->year, rtc->month, rtc->day, rtc->hour,
               rtc->minute, rtc->second, rtc->weekday);
    return RET_EOK;
}

int dwin_system_set_rtc(const dwin_rtc* rtc) {
    dwin_assert(rtc != CC_NULL);
    // Out-of-range fields are refused before anything is sent. weekday takes no part, as it is not
    // written either.
    if (rtc->month < 1 || rtc->month > 12 || rtc->day < 1 || rtc->day > 31 || rtc->hour > 23 || rtc->minute > 59 ||
        rtc->second > 59) {
        dwin_print("The dwin rtc set " DWIN_FAILED ", Invalid argument: %.4d-%.2d-%.2d %.2d:%.2d:%.2d.\n", rtc->year,
                   rtc->month, rtc->day, rtc->hour, rtc->minute, rtc->second);
        return RET_ERROR;
    }
    // After the fixed first word, two fields share a word, the earlier one in the high byte:
    // 2024-05-17 08:30:15 gives 0x1805, 0x1108 and 0x1E0F. The year keeps only the low 8 bits of
    // its offset from 2000.
    const uint16_t w[4] = {0x5AA5, static_cast<uint16_t>(((rtc->year - 2000) & 0xFF) << 8 | rtc->month),
                           static_cast<uint16_t>(rtc->day << 8 | rtc->hour),
                           static_cast<uint16_t>(rtc->minute << 8 | rtc->second)};
    if (write_words(DWIN_SYS_RTC_SET, w, 4, "The dwin rtc set " DWIN_FAILED ".") != RET_EOK) return RET_ERROR;
    dwin_print("The dwin rtc set %.4d-%.2d-%.2d %.2d:%.2d:%.2d.\n", rtc->year, rtc->month, rtc->day, rtc->hour,
               rtc->minute, rtc->second);
    return RET_EOK;
}

int dwin_system_backlight_ctrl_get(uint8_t* on) {
    dwin_assert(on != CC_NULL);
    uint16_t w[2] = {0, 0};
    if (read_words(DWIN_SYS_BACKLIGHT_CFG, w, 2, "The dwin backlight control read " DWIN_FAILED ".") != RET_EOK) return RET_ERROR;
    backlight_config_line(w);
    *on = (w[1] >> 2) & 1;
    return RET_EOK;
}

int dwin_system_backlight_ctrl_set_switch(uint8_t on) {
    uint16_t w[2] = {0, 0};
    // Both words are read first because the write replaces them whole: the other bits of w[1] have
    // to go back as they were.
    if (read_words(DWIN_SYS_BACKLIGHT_CFG, w, 2, "The dwin backlight control read " DWIN_FAILED ".") != RET_EOK) return RET_ERROR;
    backlight_config_line(w);
    w[0] |= 0x5A00;
    // Bit 2 is the switch, the same bit dwin_system_backlight_ctrl_get extracts: with w[1] at
    // 0x0038, on writes 0x003C and off writes 0x0038.
    w[1] = on ? static_cast<uint16_t>(w[1] | 0x0004) : static_cast<uint16_t>(w[1] & ~0x0004);
    const int r = write_words(DWIN_SYS_BACKLIGHT_CFG, w, 2);
    // Printed whether or not the write succeeded; only r tells the outcome.
    backlight_config_line(w);
    return r;
}

int dwin_system_backlight_ctrl_set_param(uint16_t time, uint8_t light) {
    if (light > 100) light = 100;
    // A light of 20 and a time of 30 become 0x1400 and 3000 (0x0BB8). time may be at most 655,
    // since 656 * 100 no longer fits 16 bits. The first word lands in the variable
    // dwin_system_set_backlight writes, so it replaces that level too.
    const uint16_t w[2] = {static_cast<uint16_t>(light << 8), static_cast<uint16_t>(time * 100)};
    dwin_print("The dwin backlight control time:%d light:%d HEX 0x%.2x 0x%.2x \r\n", time, light, w[0], w[1]);
    return write_words(DWIN_SYS_BACKLIGHT, w, 2);
}

int dwin_system_touch(uint8_t enable) {
    std::printf("dwin_system_touch NOT SUPPORT");
    dwin_print(enable ? "The dwin touch enable " DWIN_FAILED "." : "The dwin touch disable " DWIN_FAILED ".");
    return RET_ERROR;
}

int dwin_system_key(uint8_t code) {
    std::printf("dwin_system_touch NOT SUPPORT");
    dwin_print("The dwin send key code 0x%.2x(%d) " DWIN_FAILED ".\n", code, code);
    return RET_ERROR;
}

int dwin_system_dir() { return RET_ERROR; }

int dwin_system_var_from_l22_upload(uint8_t* on) {
    if (on != nullptr) *on = 1;
    return RET_EOK;
}

int dwin_system_crc(uint8_t* on) {
    if (on != nullptr) *on = 1;
    return RET_EOK;
}
