// The host's time helper: a local time as the 7-byte record of the work-data block.
#pragma once
#include <cstdint>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#pragma pack(push, 1)
struct ttime_t {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};
#pragma pack(pop)
static_assert(sizeof(ttime_t) == 7, "time record is 7 bytes");

ttime_t get_ttime(boost::posix_time::ptime t);
