// A whole cycle and a whole online test run from the simulated display of a krv-host station: the cycle
// settings taken and stored on pages 70 and 71, a cycle started on page 70 whose pages follow its
// phases from the discharge to the charge main page, paused by the host and continued from the charge
// main page with the chosen charge template; an online template chosen, edited, saved and confirmed on
// pages 73 and 76, run, paused and continued on page 77, its pages through the wait and the online
// charge to the automatic stop's notice and lamp, and its exit; the online charge key of a KWI
// instrument's discharge page.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ground/QBMS_F_Data_t.h"
#include "testpagestation/PagesStation.h"

namespace {
constexpr size_t kChargeCurrent = 4734;  // the chargers' current in the block (A)

std::vector<std::string> cycle_row(const PagesStation& st) {
    const auto rows = st.history_rows("select work_mode, work_transition_time, loop_count from qnr_cycle");
    return rows.empty() ? std::vector<std::string>() : rows[0];
}

// The main pages a run showed, in order, each once.
std::vector<int> main_pages_seen(const std::vector<int>& pages, const std::vector<int>& of_interest) {
    std::vector<int> out;
    for (int p : pages)
        for (int q : of_interest)
            if (p == q && (out.empty() || out.back() != p)) out.push_back(p);
    return out;
}

// Presses a key until the device state leaves standby (the first starts may meet modules not yet
// heard by the communication check).
bool start_with(const PagesStation& st, unsigned vp, int value) {
    for (int attempt = 0; attempt < 20 && st.device_state() == STANDBY; ++attempt) {
        st.key(vp, value);
        wait_until(1500, [&] { return st.device_state() != STANDBY; });
    }
    return st.device_state() != STANDBY;
}
}  // namespace

TEST(CycleOnlineRun, AWholeCycleFromPage70AcrossItsPhasesWithAContinueFromTheChargeMainPage) {
    PagesSim sim;
    sim.device_model = 1;
    sim.initial_soc = 0.6;
    PagesStation st(sim);
    // Discharge 0.1 Ah at 40 A; charge template 1 at 20 A, template 2 (the one chosen) at 10 A.
    st.history_sql(
        "update qnr_dsg_event set pre_cur=400, pre_size=1, pre_time=10, hour_rate=0 where id=1;"
        "update qnr_chg_event set cha_cur=200, cha_size=1, cha_time=10 where id=1;"
        "update qnr_chg_event set cha_cur=100, cha_size=1, cha_time=10 where id=2;"
        "update qnr_cycle set work_mode=1, work_transition_time=30, loop_count=3;");
    st.start();
    st.key_to(0x51FF, 1, 70);
    EXPECT_EQ(0u, st.word(0x9620)) << "the stored order 1 shows as icon 0";

    // Page 71: the rest and the rounds are taken as entered and shown; the save stores what was taken.
    st.key_to(0x96FF, 3, 71);
    EXPECT_EQ(30u, st.word(0x9710));
    EXPECT_EQ(3u, st.word(0x9711));
    struct Entry {
        unsigned vp;
        int value;
    };
    const Entry entries[] = {{0x9700, 31}, {0x9700, 0}, {0x9701, 0}, {0x9701, 31}, {0x9701, 1}};
    for (const Entry& e : entries) {
        st.key(e.vp, e.value);
        EXPECT_TRUE(wait_until(15000, [&] { return st.word(e.vp + 0x10) == static_cast<unsigned>(e.value); }))
            << std::hex << e.vp << " " << std::dec << e.value;
    }
    EXPECT_EQ((std::vector<std::string>{"1", "30", "3"}), cycle_row(st)) << "nothing stored before the save";
    st.key_to(0x97FF, 1, 70);
    EXPECT_TRUE(wait_until(15000, [&] { return cycle_row(st) == std::vector<std::string>{"1", "0", "1"}; }));

    // The order: an input of 3 changes nothing, 1 stores order 2 (discharge, then charge).
    st.key(0x9600, 3);
    st.key(0x9600, 1);
    EXPECT_TRUE(wait_until(15000, [&] { return cycle_row(st) == std::vector<std::string>{"2", "0", "1"}; }));
    EXPECT_TRUE(wait_until(15000, [&] { return st.word(0x9620) == 1u; }));

    // Before a cycle runs, key 2 leads to the charge templates: template 2 chosen there.
    st.key_to(0x96FF, 2, 60);
    st.key(0x8C29, 1);
    ASSERT_TRUE(wait_until(15000, [&] { return st.word(0x8C09) == 1u; })) << "template 2 marked";
    st.key_to(0x8CFF, 0, 70);

    // The start: the discharge main page with its phase pop-up, then the charge main page.
    std::vector<int> pages;
    ASSERT_TRUE(start_with(st, 0x96FF, 4)) << st.log();
    ASSERT_TRUE(wait_until(30000, [&] {
        pages.push_back(st.page());
        return st.device_state() == CHG_RUN;
    })) << st.log();
    ASSERT_TRUE(wait_until(15000, [&] { return st.page() == 63; }));
    EXPECT_EQ((std::vector<int>{54, 63}), main_pages_seen(pages, {54, 63}));
    EXPECT_TRUE(contains(st.log(), "popup: 循环-放电，总共:1轮,现在第:1轮"));
    EXPECT_TRUE(contains(st.log(), "popup: 循环-充电，总共:1轮,现在第:1轮"));
    EXPECT_EQ(1u, st.word(0x9611)) << "the cycle page's charge lamp";

    // Paused by the host; continued from the charge main page's run key with the real selections: the
    // charge goes on at template 2's current (template 1 would charge at 20 A).
    ASSERT_EQ("0\n", st.run_ctl(222, R"({"dsg_template_id":1,"chg_template_id":2})").out);
    ASSERT_TRUE(st.state_becomes(CHG_PAUSE));
    st.key(0x8FFF, 13);
    ASSERT_TRUE(st.state_becomes(CHG_RUN)) << st.log();
    EXPECT_TRUE(st.window_shows("循环启动完成，正在循环中！！"));
    const std::vector<int> actions = st.actions_run(2002);
    EXPECT_EQ(23, actions.empty() ? 0 : actions.back());
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_f32(kChargeCurrent) > 5.0f; }));
    EXPECT_LT(st.block_f32(kChargeCurrent), 12.0f);

    ASSERT_TRUE(st.state_becomes(ALL_DONE, 60000)) << st.log();
    ASSERT_EQ(0, st.display({"goto", "70"}).exit_code);
    EXPECT_TRUE(wait_until(15000, [&] { return st.read(0x9610, 3) == std::vector<unsigned>{0, 0, 0}; }));
    // Key 4 while the finished test stands refuses a second start; the exit from page 70 ends it.
    st.key(0x96FF, 4);
    EXPECT_TRUE(st.window_shows("当前循环已经启动..."));
    st.key(0x96FF, 0);
    EXPECT_TRUE(st.state_becomes(STANDBY, 15000)) << st.log();
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.log(), "popup: 退出循环完成，风扇稍后关闭"); }));
}

TEST(CycleOnlineRun, AWholeOnlineTestFromTemplateChoiceThroughTheWaitAndTheChargeToItsStop) {
    ::setenv("CORVANE_ONLINE_WAIT_MS", "1500", 1);
    ::setenv("CORVANE_ONLINE_SETTLE_MS", "3000", 1);
    PagesSim sim;
    sim.device_model = 5;
    sim.station = "station-online";
    PagesStation st(sim);
    // Template 2 discharges until 0.2 Ah under the outage policy 1 against a 52 V online threshold and
    // charges online at 10 A until its current falls below 15 A.
    st.history_sql(
        "update qnr_ups_event set pre_cur=100, pre_time=10, pre_size=2, online_thr=52, pow_out_flag=1, "
        "short_circuit_volt=15, charge_curr=100, work_mode=0, hour_rate=0 where id=2;");
    st.start();
    st.key_to(0x51FF, 1, 73);

    // Choose template 2, raise its current to 40 A on the current page, save.
    st.key(0x9921, 1);
    ASSERT_TRUE(wait_until(15000, [&] { return st.read(0x9900, 2) == std::vector<unsigned>{0, 1}; }));
    EXPECT_TRUE(st.text_shows(0x9930, "GROUP2"));
    st.key_to(0x99FF, 1, 76);
    st.key(0x9C27, 400);
    ASSERT_TRUE(wait_until(15000, [&] { return st.word(0x9C07) == 400u; }));
    st.key(0x9C27, 600);  // 60 A: above the group's 50 A
    EXPECT_TRUE(st.window_shows("参数错误 预放电流:60.0 A 超过最大值:50 A"));
    EXPECT_EQ(400u, st.word(0x9C07));
    st.key_to(0x9CFF, 48, 73);
    EXPECT_EQ("400", st.history_value("select pre_cur from qnr_ups_event where id=2"));
    EXPECT_EQ(400u, st.word(0x990B));

    // Confirm: the main page, "已同步" once the work mode took the parameters.
    st.key_to(0x99FF, 2, 77);
    EXPECT_TRUE(st.window_shows("设置当前放电模版:2 已同步"));
    EXPECT_TRUE(st.text_shows(0x9D30, "恒流放电"));

    // Run, pause, continue on page 77, the state label following.
    ASSERT_TRUE(start_with(st, 0x9DFF, 72)) << st.log();
    EXPECT_TRUE(st.text_shows(0x9D40, "暂停"));
    st.key(0x9DFF, 72);
    ASSERT_TRUE(st.state_becomes(DSG_PAUSE, 15000));
    EXPECT_TRUE(st.text_shows(0x9D40, "继续"));
    st.key(0x9DFF, 72);
    ASSERT_TRUE(st.state_becomes(DSG_RUN, 15000));
    EXPECT_TRUE(st.text_shows(0x9D40, "暂停"));
    const std::vector<int> actions = st.actions_run(2003);
    EXPECT_NE(actions.end(), std::find(actions.begin(), actions.end(), 31)) << "the start";

    // Through the wait into the online charge: the display switches to the charge page.
    ASSERT_TRUE(st.state_becomes(WAIT, 30000)) << st.log();
    ASSERT_TRUE(st.state_becomes(CHG_RUN, 15000)) << st.log();
    ASSERT_TRUE(wait_until(15000, [&] { return st.page() == 78; })) << st.page();
    EXPECT_TRUE(contains(st.log(), "popup: Zephon放电完成，进入充电模式..."));

    // The automatic stop on the short-circuit current: its notice and the lamp on page 78.
    ASSERT_TRUE(st.state_becomes(ALL_DONE, 30000)) << st.log();
    EXPECT_TRUE(wait_until(15000, [&] { return st.word(0x9E22) == 1u; })) << "the short-circuit lamp";
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.log(), "popup: 当前充电电流:"); }));

    // The exit key of page 78 ends the test.
    st.key(0x9EFF, 89);
    EXPECT_TRUE(st.state_becomes(STANDBY, 15000)) << st.log();
    EXPECT_TRUE(st.window_shows("退出充放成功"));
    ::unsetenv("CORVANE_ONLINE_WAIT_MS");
    ::unsetenv("CORVANE_ONLINE_SETTLE_MS");
}

TEST(CycleOnlineRun, TheKwiChargeKeyStartsTheOnlineChargeAndSaysSo) {
    ::setenv("CORVANE_ONLINE_WAIT_MS", "1500", 1);
    PagesSim sim;
    sim.device_model = 4;
    sim.station = "station-online";
    PagesStation st(sim);
    st.history_sql("update qnr_ups_event set charge_curr=100, short_circuit_volt=1, load_current=30 where id=1;");
    st.start();
    ASSERT_EQ(0, st.display({"goto", "80"}).exit_code);
    ASSERT_TRUE(wait_until(8000, [&] { return st.page() == 80; }));
    st.key_to(0xA0FF, 108, 81);
    EXPECT_TRUE(wait_until(8000, [&] { return contains(st.log(), "popup: 启动充电成功"); })) << st.log();
    EXPECT_TRUE(wait_until(8000, [&] {
        const std::vector<int> a = st.actions_run(2003);
        return std::find(a.begin(), a.end(), 36) != a.end();
    })) << "the online charge ran";
    st.key(0xA1FF, 119);
    EXPECT_TRUE(st.state_becomes(STANDBY, 10000)) << st.log();
    ::unsetenv("CORVANE_ONLINE_WAIT_MS");
}
