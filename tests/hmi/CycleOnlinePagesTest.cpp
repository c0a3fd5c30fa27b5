// The cycle and online pages on the simulated display of a Zephon instrument: what an entered value
// does to the online edit copy (stored, or refused with its pop-up) on each edit page, the time and
// name inputs, the save and the refusal to apply an unsaved edit, the cycle record switching the pages
// and lamps across the phases, and the countdown to the online charge.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "HmiRig.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/cycle/app_cycle_pages.h"
#include "app/common/app_popup.h"
#include "app/online/app_ups_temp.h"
#include "app/dwin_app_main.h"
#include "app/test_pages/app_test_pages.h"
#include "controller/iface_page.h"
#include "database/Sqlite_db.h"
#include "support/Process.h"

namespace {
HmiRig& rig() {
    return HmiRig::start("cycle-online-pages", [](HmiRig&) {
        HmiRig::store_backend([](set_backend_param& b) { b.dev_type = 5; });
    });
}

std::string popup(HmiRig& r) { return r.window_open() ? r.window() : ""; }
void fresh_window() { public_info_windows(0, 0, nullptr); }

// Whether the log lines from `from` on hold the texts in this order.
bool logged_in_order(HmiRig& r, size_t from, const std::vector<std::string>& texts) {
    const std::vector<std::string> lines = r.log().lines();
    size_t next = 0;
    for (size_t i = from; i < lines.size() && next < texts.size(); ++i)
        if (lines[i].find(texts[next]) != std::string::npos) ++next;
    return next == texts.size();
}

// Online template 1 as the cases start from: 40 Ah at 10.0 A, the 1-hour rate, 24 cells, end at 1 cell,
// cell checks off; group 1 of the station is 40-60 V with 50 A of discharge.
qnr_ups_event ups_start(uint32_t dis_mode) {
    qnr_ups_event t = ups_mode[0];
    t.bat_size = 40;
    t.dis_mode = dis_mode;
    t.pre_val = 432;
    t.pre_cur = 100;
    t.pre_res = 48;
    t.pre_pwr = 50;
    t.pre_size = 1000;
    t.hour_rate = 10;
    t.pre_time = 600;
    t.bat_num = 24;
    t.bat_to_cn = 1;
    t.bat_type = 0;
    t.bat_low = 1800;
    t.bat_check = 0;
    t.pow_out_flag = 1;
    t.work_mode = 0;
    return t;
}

struct UpsCase {
    uint32_t dis_mode;  // the edit page: 0 current (76), 1 resistance (74), 2 power (75)
    uint8_t position;
    uint32_t value;
    uint32_t (*field)(const qnr_ups_event&);
    uint32_t expect;
    const char* popup;  // "" when taken (or refused without a word)
};
#define F(member) [](const qnr_ups_event& t) -> uint32_t { return t.member; }
const uint16_t kEditBlock[3] = {0x9C00, 0x9A00, 0x9B00};
}  // namespace

TEST(CycleOnlinePages, OnlineFieldInputsAreStoredOrRefusedWithTheirReason) {
    HmiRig& r = rig();
    const UpsCase cases[] = {
        {0, 5, 600, F(pre_val), 600, ""},
        {0, 5, 601, F(pre_val), 432, "预放电压:60.1V 超过最大额定电压:60V"},
        {0, 7, 500, F(pre_cur), 500, ""},
        {0, 7, 501, F(pre_cur), 100, "参数错误 预放电流:50.1 A 超过最大值:50 A"},
        {0, 7, 501, F(hour_rate), 0, "参数错误 预放电流:50.1 A 超过最大值:50 A"},  // dropped though refused
        {0, 6, 5, F(pre_time), 30, ""},
        {0, 6, 5, F(pre_size), 180, ""},
        {0, 6, 5, F(pre_cur), 360, ""},
        {0, 6, 5, F(bat_low), 1700, ""},
        {0, 6, 15, F(hour_rate), 0, ""},  // not a rate of the tables: dropped, an hour
        {0, 6, 15, F(pre_time), 60, ""},
        {0, 9, 50, F(pre_size), 50, ""},
        {0, 9, 50, F(hour_rate), 0, ""},
        {0, 10, 2, F(bat_low), 10800, ""},
        {0, 10, 7, F(bat_type), 7, ""},  // a type without a preset of its own: the lead-acid one
        {0, 10, 7, F(bat_low), 1800, ""},
        {0, 14, 0, F(bat_to_cn), 1, "参数错误 电芯到节数设置不能为0"},
        {0, 14, 25, F(bat_to_cn), 1, "参数错误 电芯到节数设置不能大于电芯数"},
        {0, 14, 3, F(bat_to_cn), 3, ""},
        {0, 4, 3, F(dis_mode), 3, ""},  // kept for the save to refuse
        {0, 15, 2, F(bat_check), 2, ""},
        {0, 16, 2, F(pow_out_flag), 2, ""},
        {0, 20, 1, F(work_mode), 1, ""},  // the Zephon may run offline
        {0, 20, 2, F(work_mode), 2, ""},
        {0, 21, 30, F(load_current), 30, ""},
        {0, 1, 70, F(pre_val), 432, ""},  // a group limit the page only shows
        {0, 8, 5, F(pre_size), 1000, ""},  // no input there on the current page
        // 60 V over 1.2 ohm is 50 A, the limit; 1.1 ohm is beyond it.
        {1, 6, 12, F(pre_res), 12, ""},
        {1, 6, 11, F(pre_res), 48, "参数错误 预放电阻:1.1 R 计算的电流:54.5 A 超过最大值:50 A"},
        {1, 8, 50, F(hour_rate), 10, ""},  // the capacity keeps the rate on the resistance page
        {1, 13, 0, F(bat_to_cn), 1, "电芯到节数设置不能为0"},
        {1, 5, 601, F(pre_val), 432, "预放电压:60.100000 超过最大额定电压:60"},
        {2, 6, 300, F(pre_pwr), 300, ""},
        {2, 6, 301, F(pre_pwr), 50, "参数错误 预放功率:3.01 KW 计算的电流50.2A 超过最大值:50 A"},
        {2, 9, 3, F(bat_low), 2800, ""},
    };
    ups_mode_cnt = 0;
    const uint16_t pages[3] = {76, 74, 75};
    for (const UpsCase& c : cases) {
        utmp[0] = ups_start(c.dis_mode);
        r.show_page(pages[c.dis_mode]);
        fresh_window();
        const size_t m = r.mark();
        r.touch(static_cast<uint16_t>(kEditBlock[c.dis_mode] + 0x20 + c.position), c.value);
        EXPECT_EQ(c.expect, c.field(utmp[0])) << "page " << pages[c.dis_mode] << " input " << int(c.position) << " = " << c.value;
        EXPECT_EQ(c.popup, popup(r)) << "page " << pages[c.dis_mode] << " input " << int(c.position) << " = " << c.value;
        if (c.position == 8 && c.dis_mode == 0) {
            EXPECT_TRUE(r.logged("input position 8 is not on the page", m));
        }
    }
    // The page shows the edit copy as it is: a refused value is not shown as if taken.
    utmp[0] = ups_start(0);
    r.show_page(76);
    r.touch(0x9C25, 601);
    EXPECT_EQ(432, r.word(0x9C05));
    EXPECT_EQ(60, r.word(0x9C02)) << "the group's upper voltage";
    // The mode input turns the page and fills it.
    r.touch(0x9C24, 2);
    EXPECT_EQ(2u, utmp[0].dis_mode);
    EXPECT_EQ(75, r.page());
    EXPECT_EQ(50, r.word(0x9B06)) << "the power page shows the power";
    // A mode of none of the three is kept and turns no page; the save refuses it, and the save key goes
    // back to the list all the same, the edit copy the stored one again.
    utmp[0] = ups_start(0);
    r.show_page(76);
    r.touch(0x9C24, 3);
    EXPECT_EQ(3u, utmp[0].dis_mode);
    EXPECT_EQ(76, r.page());
    fresh_window();
    const size_t saving = r.mark();
    r.touch(0x9CFF, 48);
    EXPECT_TRUE(r.logged("popup: 参数错误 放电模式错误:3", saving));
    EXPECT_EQ(73, r.page());
    EXPECT_EQ(ups_mode[0].dis_mode, utmp[0].dis_mode);
    // An hour rate whose current is beyond the group's is taken with what it derives: the save judges
    // the current. 100 Ah at 0.5 h is 90.0 A on a group of 50 A.
    utmp[0] = ups_start(0);
    utmp[0].bat_size = 100;
    r.show_page(76);
    fresh_window();
    r.touch(0x9C26, 5);
    EXPECT_EQ("", popup(r));
    EXPECT_EQ(5u, utmp[0].hour_rate);
    EXPECT_EQ(900u, utmp[0].pre_cur);
    EXPECT_EQ(450u, utmp[0].pre_size);
    EXPECT_EQ(1700u, utmp[0].bat_low);
    EXPECT_EQ(30u, utmp[0].pre_time);
    utmp[0] = ups_mode[0];
}

TEST(CycleOnlinePages, TheOverviewOfATemplateWithoutAModeLeavesItsSetValue) {
    HmiRig& r = rig();
    ups_mode_cnt = 0;
    utmp[0] = ups_start(0);
    r.show_page(73);
    r.touch(0x9920, 1);
    EXPECT_EQ(100, r.word(0x990B));
    EXPECT_EQ("A", r.text(0x9913, 1));
    utmp[0].dis_mode = 3;
    utmp[0].pre_cur = 555;
    utmp[0].bat_low = 1750;
    const size_t m = r.mark();
    r.touch(0x9920, 1);
    EXPECT_TRUE(r.logged("ups_template_overview_display dis_mode:3 error", m));
    EXPECT_EQ(100, r.word(0x990B)) << "the set value as it was";
    EXPECT_EQ("A", r.text(0x9913, 1));
    EXPECT_EQ(1750, r.word(0x990F)) << "the values after it";
    EXPECT_EQ(3, r.word(0x9911));
    utmp[0] = ups_mode[0];
}

TEST(CycleOnlinePages, TimeAndNameInputsSaveAndApply) {
    HmiRig& r = rig();
    ups_mode_cnt = 0;
    utmp[0] = ups_mode[0];
    r.show_page(76);
    struct TimeCase {
        const char* text;
        uint32_t minutes;  // 0: refused
        const char* shown_or_popup;
    };
    const TimeCase times[] = {
        {"12;30", 750, "12H 30M"}, {"24;00", 0, "设置小时:24超范围 应为:0-23"}, {"1230", 0, "输入:1230,格式错误"},
    };
    for (const TimeCase& c : times) {
        utmp[0].pre_time = 5;
        fresh_window();
        r.type(0x9C40, c.text);
        if (c.minutes != 0) {
            EXPECT_EQ(c.minutes, utmp[0].pre_time) << c.text;
            EXPECT_EQ(c.shown_or_popup, r.text(0x9C18, 4)) << c.text;
        } else {
            EXPECT_EQ(5u, utmp[0].pre_time) << c.text;
            EXPECT_EQ(c.shown_or_popup, popup(r)) << c.text;
        }
    }
    r.type(0x9C60, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ("ABCDEFGHIJKLMNO", utmp[0].bat_group_name);
    EXPECT_EQ("ABCDEFGHIJKLMNO", r.text(0x9C50, 8));

    // A refused save drops the edits: the edit copy is the stored copy again, the row unchanged.
    const qnr_ups_event before = *SqliteDbHolder::Instance().UPSGetEvent(1);
    utmp[0].pre_val = 700;
    fresh_window();
    r.touch(0x9CFF, 48);
    EXPECT_TRUE(r.logged("popup: 参数错误 预放电压:70.0V 超过最大额定电压:60V"));
    EXPECT_EQ(ups_mode[0].pre_val, utmp[0].pre_val);
    EXPECT_EQ(ups_mode[0].bat_group_name, utmp[0].bat_group_name);
    EXPECT_EQ(before.pre_val, SqliteDbHolder::Instance().UPSGetEvent(1)->pre_val);
    EXPECT_EQ(73, r.page()) << "the save key goes back whatever the save answered";

    // Apply refuses an edit that is not saved; the save stores it and returns to the list page.
    r.show_page(76);
    r.touch(0x9C27, 200);
    EXPECT_EQ(200u, utmp[0].pre_cur);
    r.show_page(73);
    fresh_window();
    r.touch(0x99FF, 2);
    EXPECT_EQ("模版:1 未保存,请先保存", popup(r));
    r.show_page(76);
    const size_t saving = r.mark();
    r.touch(0x9CFF, 48);
    // "保存成功", the window closed, then the sync told while it runs and once it is over.
    EXPECT_TRUE(logged_in_order(r, saving,
                                {"popup:           保存成功", "windows_popup_info state = 0",
                                 "popup: 保存成功，同步数据中...", "popup: 保存成功，同步数据完成..."}));
    EXPECT_EQ("保存成功，同步数据完成...", popup(r));
    EXPECT_EQ(200u, SqliteDbHolder::Instance().UPSGetEvent(1)->pre_cur);
    EXPECT_EQ(200u, ups_mode[0].pre_cur);
    EXPECT_EQ(73, r.page());
    EXPECT_EQ(200, r.word(0x990B)) << "the overview shows the saved set value";
    EXPECT_EQ(1, r.word(0x9900)) << "template 1 marked";
    EXPECT_EQ("A", r.text(0x9913, 1));

    // The back key keeps the edits in the edit copy.
    r.show_page(76);
    r.touch(0x9C27, 150);
    r.touch(0x9CFF, 49);
    EXPECT_EQ(73, r.page());
    EXPECT_EQ(150u, utmp[0].pre_cur);
    EXPECT_EQ(150, r.word(0x990B));
}

TEST(CycleOnlinePages, TheCycleRecordFollowsThePhasesWithPagesLampsAndCounters) {
    HmiRig& r = rig();
    struct Record {
        uint16_t words[4];  // state, rounds, current round, toggle
        int page;           // the page shown afterwards
        uint16_t lamps[3];  // discharge, charge, cycle
        uint16_t counters[2];
        uint16_t toggle;
        const char* popup;  // the window's newest message ("" the window as it was)
    };
    const Record records[] = {
        {{1, 2, 0, 1}, 54, {1, 0, 0}, {2, 0}, 1, "循环-放电，总共:2轮,现在第:1轮"},
        {{1, 2, 0, 0}, 54, {1, 0, 0}, {2, 0}, 0, ""},  // the same state: no switch again
        {{2, 2, 0, 1}, 63, {0, 1, 0}, {2, 0}, 1, "循环-充电，总共:2轮,现在第:1轮"},
        {{5, 2, 1, 0}, 63, {0, 0, 1}, {2, 1}, 0, "循环等待30分钟共:2轮,第:1轮"},
        {{3, 2, 1, 1}, 54, {1, 0, 1}, {2, 1}, 1, "循环-放电，总共:2轮,现在第:2轮"},
        {{4, 2, 1, 0}, 63, {0, 1, 1}, {2, 1}, 0, "循环-充电，总共:2轮,现在第:2轮"},
        {{0, 0, 0, 1}, 63, {0, 0, 0}, {0, 0}, 1, ""},      // no rounds: the page stays
        {{1, 0, 0, 1}, 63, {1, 0, 0}, {0, 0}, 1, ""},      // no rounds: the page stays
        {{2, 100, 0, 1}, 63, {0, 1, 0}, {0, 0}, 1, "循环-充电，总共:100轮,现在第:1轮"},  // counters above 99 not shown
        {{2, 2, 1, 2}, 63, {0, 1, 0}, {2, 1}, 1, ""},      // a toggle above 1 is not shown
    };
    r.show_page(70);
    for (const Record& rec : records) {
        if (rec.popup[0] != '\0') fresh_window();
        const std::string shown = popup(r);
        r.post(IFACE_ADDR_CYCLE_MAIN, VP_CYCLE_MAIN, rec.words, sizeof(rec.words));
        const std::string at = "state " + std::to_string(rec.words[0]) + " rounds " + std::to_string(rec.words[1]);
        EXPECT_EQ(rec.page, r.page()) << at;
        EXPECT_EQ((std::vector<uint16_t>{rec.lamps[0], rec.lamps[1], rec.lamps[2]}), r.words(0x9610, 3)) << at;
        EXPECT_EQ((std::vector<uint16_t>{rec.counters[0], rec.counters[1]}), r.words(0x9630, 2)) << at;
        EXPECT_EQ(rec.toggle, r.word(0x9632)) << at;
        EXPECT_EQ(rec.popup[0] != '\0' ? std::string(rec.popup) : shown, popup(r)) << at;
        EXPECT_EQ(rec.words[0] <= 5 ? rec.words[0] : cycle_page_state(), cycle_page_state()) << at;
    }
    // The rest pop-up counts down in steps of 10 s, at most once per step; a record for another display
    // address is refused.
    const size_t m = r.mark();
    const uint16_t rest[4] = {5, 2, 1, 0};
    r.post(IFACE_ADDR_CYCLE_MAIN, VP_CYCLE_MAIN, rest, sizeof(rest));
    r.post(IFACE_ADDR_CYCLE_MAIN, VP_CYCLE_MAIN, rest, sizeof(rest));
    EXPECT_FALSE(r.logged("popup: 循环- 等待30分钟,剩1790秒", m)) << "no second step within 10 s";
    r.post(IFACE_ADDR_CYCLE_MAIN, VP_CYCLE_MAIN + 1, rest, sizeof(rest));
    EXPECT_TRUE(r.logged("iface_cycle_main_callback addr:38481 error", m));
}

TEST(CycleOnlinePages, TheCycleSettingsPageTakesTheRestAndTheRoundsAsEntered) {
    HmiRig& r = rig();
    const std::vector<std::vector<std::string>> stored =
        r.history_rows("select work_transition_time, loop_count from qnr_cycle");
    r.show_page(70);
    r.touch(0x96FF, 3);
    ASSERT_EQ(71, r.page());
    struct Entry {
        uint16_t vp;
        long long value;
        uint16_t shown;  // at vp + 0x10
    };
    // Any rest and any number of rounds, in 16 bits, as the page's copy holds them.
    const Entry entries[] = {{0x9700, 0, 0}, {0x9700, 31, 31}, {0x9700, 70000, 4464}, {0x9701, 0, 0},
                             {0x9701, 31, 31}, {0x9701, 500, 500}};
    for (const Entry& e : entries) {
        r.touch(e.vp, e.value);
        EXPECT_EQ(e.shown, r.word(static_cast<uint16_t>(e.vp + 0x10))) << std::hex << e.vp << std::dec << " " << e.value;
    }
    EXPECT_EQ(4464u, cycle_data.work_transition_time);
    EXPECT_EQ(500u, cycle_data.loop_count);
    EXPECT_EQ(stored, r.history_rows("select work_transition_time, loop_count from qnr_cycle"))
        << "nothing stored before the save";
    // The back key leaves the stored settings as they are and the page's copy follows them again.
    r.touch(0x97FF, 0);
    EXPECT_EQ(70, r.page());
    EXPECT_EQ(stored, r.history_rows("select work_transition_time, loop_count from qnr_cycle"));
    EXPECT_EQ(stored[0][0], std::to_string(cycle_data.work_transition_time));
}

TEST(CycleOnlinePages, TheKwiDischargePageCountsDownToTheOnlineCharge) {
    HmiRig& r = rig();
    r.show_page(80);
    uint16_t record[24] = {};
    record[23] = 1;
    const size_t m = r.mark();
    r.post(IFACE_ADDR_KWI_DSG_MAIN, VP_KWI_DSG_MAIN, record, sizeof(record));
    const auto first_step = std::chrono::steady_clock::now();
    EXPECT_EQ("剩余：12秒 进入充电", popup(r));
    r.post(IFACE_ADDR_KWI_DSG_MAIN, VP_KWI_DSG_MAIN, record, sizeof(record));
    EXPECT_FALSE(r.logged("剩余：9秒", m)) << "one step in 3 s";
    // The records go on arriving, as they do with every frame, until the next step shows; it comes no
    // sooner than 3 s after the first.
    EXPECT_TRUE(wait_until(20000, [&] {
        r.post(IFACE_ADDR_KWI_DSG_MAIN, VP_KWI_DSG_MAIN, record, sizeof(record));
        return r.logged("剩余：9秒", m);
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - first_step, std::chrono::seconds(3));
    EXPECT_EQ("剩余：9秒 进入充电", popup(r));
    EXPECT_EQ("开始", r.text(0xA020, 8)) << "the state label of a standing test";
}

TEST(CycleOnlinePages, TheOnlineKeysLeadToTheirPages) {
    HmiRig& r = rig();
    ups_mode_cnt = 0;
    utmp[0] = ups_start(0);
    struct Key {
        uint16_t from;  // the page the key is on
        unsigned key;
        int page;       // the page shown afterwards
    };
    const Key keys[] = {
        {73, 0, 1},   {73, 1, 76},  {76, 18, 55}, {76, 17, 73}, {77, 64, 77}, {77, 65, 2},  {77, 66, 3},
        {77, 67, 5},  {77, 68, 6},  {77, 74, 73}, {77, 80, 78}, {78, 82, 3},  {78, 85, 76}, {80, 104, 73},
        {80, 97, 2},  {81, 115, 5}, {81, 120, 73}, {77, 70, 13}, {77, 69, 76}, {76, 49, 77}, {77, 125, 77},
    };
    for (const Key& k : keys) {
        r.show_page(k.from);
        const uint16_t vp = k.from == 73 ? 0x99FF : k.from == 76 ? 0x9CFF : k.from == 77 ? 0x9DFF
                          : k.from == 78 ? 0x9EFF : k.from == 80 ? 0xA0FF : 0xA1FF;
        r.touch(vp, k.key);
        EXPECT_EQ(k.page, r.page()) << "key " << k.key << " on page " << k.from;
    }
    // Key 69 opened the edit page from the main page: its back key returned there (above), once.
    r.show_page(76);
    r.touch(0x9CFF, 49);
    EXPECT_EQ(73, r.page());
}

TEST(CycleOnlinePages, AKwiOrKwoTemplateStaysOnline) {
    HmiRig& r = rig();
    ups_mode_cnt = 0;
    utmp[0] = ups_start(0);
    r.show_page(76);
    device_model = 4;
    fresh_window();
    r.touch(0x9C34, 1);
    EXPECT_EQ(0u, utmp[0].work_mode);
    EXPECT_EQ("始终为在线模式", popup(r));
    EXPECT_EQ(0, r.word(0x9C14));
    device_model = 5;
}

TEST(CycleOnlinePages, APowerOfZeroPassesOnAGroupWithoutVoltage) {
    HmiRig& r = rig();
    ups_mode_cnt = 0;
    const qnr_ups_event saved = ups_mode[0];
    // Group 3 of the station has no voltage and no current: a power of 0 implies no current at all.
    utmp[0] = ups_start(2);
    utmp[0].bat_group_type = 2;
    utmp[0].pre_val = 0;
    r.show_page(75);
    fresh_window();
    r.touch(0x9B26, 0);
    EXPECT_EQ(0u, utmp[0].pre_pwr);
    EXPECT_EQ("", popup(r));
    r.touch(0x9B26, 1);
    EXPECT_EQ(0u, utmp[0].pre_pwr);
    EXPECT_EQ(0u, popup(r).find("参数错误 预放功率:0.01 KW")) << popup(r);
    // The whole template passes the save's check and is stored.
    r.touch(0x9BFF, 32);
    EXPECT_EQ(0u, SqliteDbHolder::Instance().UPSGetEvent(1)->pre_pwr);
    EXPECT_EQ(2u, SqliteDbHolder::Instance().UPSGetEvent(1)->bat_group_type);
    qnr_ups_event back = saved;
    back.id = 1;
    ASSERT_EQ(0, SqliteDbHolder::Instance().UPSUpdateEvent(back));
    ups_mode[0] = utmp[0] = saved;
}

TEST(CycleOnlinePages, AnApplyWhoseGroupNoModuleLevelReachesSaysSo) {
    HmiRig& r = rig();
    // A 300 V group after an unused one: the rig's discharge unit reaches the voltage of the leading
    // groups only. The back-end record and template 1 are put back however the test ends.
    set_backend_param backend;
    ASSERT_EQ(0, iface_db_read_backend(&backend));
    const qnr_ups_event stored = ups_mode[0];
    struct Restore {
        const set_backend_param& backend;
        const qnr_ups_event& stored;
        ~Restore() {
            HmiRig::store_backend([this](set_backend_param& b) { b = backend; });
            qnr_ups_event row = stored;
            row.id = 1;
            SqliteDbHolder::Instance().UPSUpdateEvent(row);
            ups_mode[0] = utmp[0] = stored;
        }
    } restore{backend, stored};
    HmiRig::store_backend([](set_backend_param& b) {
        b.ch3_vol_max = 0;
        b.ch4_vol_max = 300, b.ch4_vol_min = 200, b.ch4_max_dis = 50;
    });
    qnr_ups_event t = ups_start(0);
    t.bat_group_type = 3;
    t.id = 1;
    ASSERT_EQ(0, SqliteDbHolder::Instance().UPSUpdateEvent(t));
    ups_mode[0] = utmp[0] = t;
    ups_mode_cnt = 0;
    r.show_page(73);
    fresh_window();
    const size_t m = r.mark();
    r.touch(0x99FF, 2);
    EXPECT_EQ("设置当前放电模版:1 同步失败,在线模版1的组电压没有可用的放电模块", popup(r));
    EXPECT_FALSE(r.logged("设备繁忙", m)) << "nothing was offered to the work mode";
    EXPECT_EQ(77, r.page());
}

// An online confirm refused while an earlier one waits for the work mode's answer (the queue holds the
// set-up's sync, which the rig never runs) leaves that one's mark: the answer still says "已同步".
TEST(CycleOnlinePages, ARefusedConfirmKeepsTheAnswerOfTheOneBeforeAwaited) {
    HmiRig& r = rig();
    test_sync_pending(TEST_KIND_UPS, 1);
    ups_mode_cnt = 2;
    utmp[2] = ups_mode[2];
    r.show_page(73);
    fresh_window();
    r.touch(0x99FF, 2);
    EXPECT_EQ("设置当前放电模版:3 同步失败,设备繁忙", popup(r));
    r.post_reply(0x86FF, 0, STATUS_UPS_PARAM, DATA_ID_ONLINE);
    EXPECT_EQ("设置当前放电模版:2 已同步", popup(r));
    ups_mode_cnt = 0;
}
