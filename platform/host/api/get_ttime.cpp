/*
 * Splits a Boost time point into calendar and clock fields, dropping fractions of a second; a
 * special value such as not_a_date_time yields the value-initialised result.
 */
#include "get_ttime.h"

ttime_t get_ttime(boost::posix_time::ptime t) {
    ttime_t r{};
    if (t.is_special()) return r;
    const auto d = t.date();
    const auto tod = t.time_of_day();
    r.year = static_cast<uint16_t>(d.year());
    r.month = static_cast<uint8_t>(d.month().as_number());
    r.day = static_cast<uint8_t>(d.day());
    r.hour = static_cast<uint8_t>(tod.hours());
    r.minute = static_cast<uint8_t>(tod.minutes());
    r.second = static_cast<uint8_t>(tod.seconds());
    return r;
}
