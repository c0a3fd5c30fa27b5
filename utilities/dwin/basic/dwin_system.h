// Operations on the display's system variables: version, backlight, key tone, page switch and page
// read, the clock. Results 0 success, 1 failure.
#pragma once
#include <cstdint>

#include "utilities/dwin/basic/dwin_def.h"

constexpr uint16_t DWIN_SYS_VERSION = 0x000F;
// Four words, unpacked byte by byte. Setting the clock goes through DWIN_SYS_RTC_SET, whose layout
// differs: it starts with a fixed word and carries no weekday.
constexpr uint16_t DWIN_SYS_RTC = 0x0010;
// The read side of the page number; a switch is written to DWIN_SYS_PAGE_SET.
constexpr uint16_t DWIN_SYS_PAGE = 0x0014;
constexpr uint16_t DWIN_SYS_BACKLIGHT_NOW = 0x0031;
// Two words; bit 2 of the second turns the backlight control on.
constexpr uint16_t DWIN_SYS_BACKLIGHT_CFG = 0x0080;
// Writing one word sets the level, writing two also sets the control time.
constexpr uint16_t DWIN_SYS_BACKLIGHT = 0x0082;
constexpr uint16_t DWIN_SYS_PAGE_SET = 0x0084;
constexpr uint16_t DWIN_SYS_RTC_SET = 0x009C;
constexpr uint16_t DWIN_SYS_BUZZ = 0x00A0;

int dwin_system_version(uint32_t* sn);
int dwin_system_get_backlight(uint8_t* level);
int dwin_system_set_backlight(uint8_t level);
int dwin_system_buzz(uint32_t t);
int dwin_system_jump(uint16_t page);
int dwin_system_page(uint16_t* id);
int dwin_system_get_rtc(dwin_rtc* rtc);
int dwin_system_set_rtc(const dwin_rtc* rtc);
int dwin_system_backlight_ctrl_get(uint8_t* on);
int dwin_system_backlight_ctrl_set_switch(uint8_t on);
int dwin_system_backlight_ctrl_set_param(uint16_t time, uint8_t light);
int dwin_system_touch(uint8_t enable);
int dwin_system_key(uint8_t code);
int dwin_system_dir();
int dwin_system_var_from_l22_upload(uint8_t* on);
int dwin_system_crc(uint8_t* on);
