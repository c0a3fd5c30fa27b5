// Settings pages 10 and 11: the date and time entered and set (under the board root: recorded), the
// clock shown from the tick, the thirteen system parameters with their range, the beep switch and the
// cell-monitor commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "HmiRig.h"
#include "app/settings/app_setting.h"
#include "controller/iface_db.h"
#include "controller/util.h"
#include "database/Sqlite_db.h"
#include "support/OutputCapture.h"

namespace {
HmiRig& rig() { return HmiRig::start("settings"); }

std::string clock_record(HmiRig& r) { return read_file(r.root() + kClockRecordPath); }

set_system_param stored() {
    set_system_param s;
    iface_db_read_system(&s);
    return s;
}

iface_tick tick_at(const char* clock) {
    iface_tick t;
    std::memset(&t, 0, sizeof(t));
    std::memcpy(t.time_text, clock, std::min(std::strlen(clock), sizeof(t.time_text) - 1));
    t.wifi_level = 3;
    t.usb_mounted = 1;
    return t;
}
}  // namespace

TEST(Settings, DateAndTimeAreCheckedAndSet) {
    HmiRig& r = rig();
    r.show_page(11);
    r.touch(0x5BFF, 1);
    ASSERT_EQ(10, r.page());
    struct Case {
        uint16_t input;
        const char* text;
        const char* recorded;  // the clock record's new line, or null when refused
    } cases[] = {
        {0x5A00, "2031.02.28", "2031-02-28 00:00:00"},  // a date sets the clock to midnight of that day
        {0x5A10, "23;59;30", "2031-02-28 23:59:30"},
        {0x5A00, "2031.02.30", nullptr},
        {0x5A00, "2030.02.29", nullptr},  // not a leap year
        {0x5A00, "2100.02.29", nullptr},  // divisible by 100, not by 400
        {0x5A00, "2031-02-28", nullptr},
        {0x5A00, "2031.2.28", nullptr},
        {0x5A10, "24;00;00", nullptr},
        {0x5A10, "23:59:30", nullptr},
        {0x5A00, "2032.02.29", "2032-02-29 00:00:00"},
        {0x5A00, "2000.02.29", "2000-02-29 00:00:00"},
    };
    for (const Case& c : cases) {
        const std::string before = clock_record(r);
        r.type(c.input, c.text);
        if (c.recorded == nullptr) {
            EXPECT_EQ(before, clock_record(r)) << c.text;
            EXPECT_EQ("设置失败", r.window()) << c.text;
        } else {
            EXPECT_EQ(before + c.recorded + "\n", clock_record(r)) << c.text;
            EXPECT_EQ("设置成功", r.window()) << c.text;
        }
    }

    // The tick shows the clock on every page and the date and time fields on page 10.
    r.post_tick(tick_at("2025-07-01 12:34:56"));
    EXPECT_EQ("2025-07-01 12:34:56", r.text(0x5010, 10));
    EXPECT_EQ("2025-07-01", r.text(0x5A20, 8));
    EXPECT_EQ("12:34:56", r.text(0x5A30, 8));
    EXPECT_EQ((std::vector<uint16_t>{3, 0, 0, 1}), r.words(0x5000, 4));
    r.show_page(2);  // elsewhere only the status icons and the clock follow the tick
    r.post_tick(tick_at("2025-07-01 12:35:00"));
    EXPECT_EQ("2025-07-01 12:35:00", r.text(0x5010, 10));
    EXPECT_EQ("12:34:56", r.text(0x5A30, 8));
}

TEST(Settings, SystemParametersTakeValuesUpTo999) {
    HmiRig& r = rig();
    r.show_page(10);
    r.touch(0x5AFF, 2);
    ASSERT_EQ(11, r.page());
    OutputCapture out;
    r.touch(0x5B00, 999);
    EXPECT_EQ(999u, stored().data_save_time);
    EXPECT_EQ(999, r.word(0x5B20));
    r.touch(0x5B00, 1000);
    EXPECT_EQ(999u, stored().data_save_time) << "above 999: ignored";
    EXPECT_TRUE(out.has("input reg 0x00 val 1000...\t\t[\33[32mOK\33[0m]"));
    out.release();

    r.touch(0x5B01, 3);
    EXPECT_EQ("单体数据来源型号4, 重启设备生效", r.window());
    r.touch(0x5B01, 7);
    EXPECT_EQ(7u, stored().single_type_from);
    EXPECT_EQ("单体数据来源型号4, 重启设备生效", r.window()) << "no text for source 7";
    r.touch(0x5B02, 1);  // the numbering order is for the wireless monitor only
    EXPECT_EQ("单体编号顺序仅对无线模块生效", r.window());
    r.touch(0x5B01, 0);
    r.host().clear_calls();
    r.touch(0x5B02, 1);
    ASSERT_EQ(1u, r.host().writes_to(kMonitorId).size());
    EXPECT_EQ(70, r.host().writes_to(kMonitorId)[0].code);
    r.host().clear_calls();
    r.touch(0x5B08, 2);  // battery groups: the monitor's layout is sent again
    EXPECT_EQ(2u, stored().bat_num);
    ASSERT_FALSE(r.host().writes_to(kMonitorId).empty());
    EXPECT_EQ(68, r.host().writes_to(kMonitorId)[0].code);

    // The beep switch, stored under its key.
    r.touch(0x5B0D, 1);
    EXPECT_EQ("1", SqliteDbHolder::Instance().DsgConfigGetKey(BEEP_STATE_KEY));
    EXPECT_EQ(1, r.word(0x5B2D));
    r.touch(0x5B0D, 0);
    EXPECT_EQ("0", SqliteDbHolder::Instance().DsgConfigGetKey(BEEP_STATE_KEY));
}

TEST(Settings, CellMonitorCommands) {
    HmiRig& r = rig();
    r.show_page(11);
    set_system.single_type_from = 0;
    set_system.set_addr = 0;
    set_system.module_addr = 0;
    r.host().clear_calls();
    r.touch(0x5BFF, 9);
    EXPECT_EQ("请输入要设置的地址", r.window());
    r.touch(0x5BFF, 7);  // no addresses to poll
    EXPECT_TRUE(r.host().writes_to(kMonitorId).empty());

    r.host().script_writes_to(kMonitorId, {86});
    r.touch(0x5BFF, 6);
    EXPECT_EQ("当前频段:6 频率:433.6MHz", r.window());
    EXPECT_EQ(6, r.word(0x5B23));

    set_system.module_addr = 2;
    set_system.set_addr = 9;
    r.host().script_writes_to(kMonitorId, {-1, 5});
    r.touch(0x5BFF, 7);
    EXPECT_EQ("召测地址:5 成功，退出召测", r.window());
    EXPECT_EQ(5, r.word(0x5B24));
    EXPECT_EQ(9u, set_system.set_addr) << "the wireless monitor's polled address is shown, not stored";

    r.host().clear_calls();
    r.touch(0x5BFF, 9);  // the wireless monitor counts its addresses from 0
    const auto w = r.host().writes_to(kMonitorId);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(52, w.back().code);
    EXPECT_EQ("设置地址:9 成功", r.window());

    set_system.single_type_from = 3;
    r.touch(0x5BFF, 8);
    EXPECT_EQ("该单体数据来源不支持设置频率", r.window());
    set_system.single_type_from = 0;
}
