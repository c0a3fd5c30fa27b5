// The display's clock record, shared with the settings pages and the date and time parsers.
#pragma once
#include <cstdint>

struct dwin_rtc {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t weekday;
};
