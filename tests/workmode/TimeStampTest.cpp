// The block's time stamp is the local time of the wall clock's current second. The core converts a
// second once and keeps it for the frames of that second: whatever it keeps, each stamp must be the
// second's own, across a second, minute and day boundary and when the clock is set back or forward.
#include <cstring>
#include <ctime>

#include "WorkmodeFixture.h"
#include "support/FixedZone.h"

namespace {

struct Stamp {
    unsigned year, month, day, hour, minute, second;
};

Stamp stamp_of(DischargerCore& core) {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    core.stamp_block_time();
    const uint8_t* b = core.work_data.time_stamp;
    return {static_cast<unsigned>(b[0] | (b[1] << 8)), b[2], b[3], b[4], b[5], b[6]};
}

}  // namespace

TEST_F(WorkmodeTest, TheTimeStampIsTheLocalTimeOfTheWallClocksSecond) {
    FixedZone zone;  // UTC+8
    auto core = make_core();
    std::time_t wall = 0;
    core->wall_clock = [&wall] { return wall; };
    struct Case {
        const char* name;
        std::time_t wall;
        Stamp want;
    };
    const Case cases[] = {
        {"first", 1717257598, {2024, 6, 1, 23, 59, 58}},
        {"same second", 1717257598, {2024, 6, 1, 23, 59, 58}},
        {"next second", 1717257599, {2024, 6, 1, 23, 59, 59}},
        {"next day", 1717257600, {2024, 6, 2, 0, 0, 0}},
        {"set back an hour", 1717254000, {2024, 6, 1, 23, 0, 0}},
        {"the same second again", 1717254000, {2024, 6, 1, 23, 0, 0}},
        {"set forward a year", 1748793600, {2025, 6, 2, 0, 0, 0}},
        {"back to the day before", 1717257600, {2024, 6, 2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wall = c.wall;
        const Stamp s = stamp_of(*core);
        EXPECT_EQ(c.want.year, s.year);
        EXPECT_EQ(c.want.month, s.month);
        EXPECT_EQ(c.want.day, s.day);
        EXPECT_EQ(c.want.hour, s.hour);
        EXPECT_EQ(c.want.minute, s.minute);
        EXPECT_EQ(c.want.second, s.second);
    }
}

// Without a clock of its own the core stamps the machine's local time.
TEST_F(WorkmodeTest, TheTimeStampFollowsTheSystemClockByDefault) {
    auto core = make_core();
    std::tm before{}, after{};
    const std::time_t t0 = std::time(nullptr);
    const Stamp s = stamp_of(*core);
    const std::time_t t1 = std::time(nullptr);
    localtime_r(&t0, &before);
    localtime_r(&t1, &after);
    const bool is_before = s.hour == static_cast<unsigned>(before.tm_hour) &&
                           s.minute == static_cast<unsigned>(before.tm_min) &&
                           s.second == static_cast<unsigned>(before.tm_sec) &&
                           s.day == static_cast<unsigned>(before.tm_mday);
    const bool is_after = s.hour == static_cast<unsigned>(after.tm_hour) &&
                          s.minute == static_cast<unsigned>(after.tm_min) &&
                          s.second == static_cast<unsigned>(after.tm_sec) && s.day == static_cast<unsigned>(after.tm_mday);
    EXPECT_TRUE(is_before || is_after) << s.hour << ":" << s.minute << ":" << s.second;
}
