// One whole test of each kind run from the simulated display of a krv-host station: the template
// chosen on its list page, a field edited and saved, the template confirmed, the test run, paused,
// continued and watched on its main page until its automatic stop shows its notice and lamp; the
// stored template rows, the commands the work mode ran and what the display shows are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testpagestation/PagesStation.h"

namespace {
// Display addresses of the discharge pages.
constexpr unsigned kMainKey = 0x51FF, kDsgListKey = 0x82FF, kDsgCurKey = 0x85FF, kDsgMainKey = 0x86FF;
constexpr unsigned kDsgSelect = 0x8220, kDsgCurInput = 0x8520, kDsgMainData = 0x8600, kDsgLamps = 0x8610;
constexpr unsigned kDsgRunText = 0x8640;
// Of the charge pages.
constexpr unsigned kChgListKey = 0x8CFF, kChgSetKey = 0x8EFF, kChgMainKey = 0x8FFF, kChgSelect = 0x8C28;
constexpr unsigned kChgInput = 0x8E00, kChgTime = 0x8E18, kChgLamps = 0x8F10, kChgPhase = 0x8F30;
constexpr unsigned kChgRunText = 0x8F40;
}  // namespace

TEST(WholeRun, DischargeFromTheDisplay) {
    PagesStation st;
    st.start();
    st.key_to(kMainKey, 1, 50);

    // Template 2: the capacity to discharge cut to 0.1 Ah (about 36 s at the template's 10 A).
    st.key(kDsgSelect + 1, 1);
    ASSERT_TRUE(wait_until(15000, [&] { return st.read(0x8200, 8) == std::vector<unsigned>{0, 1, 0, 0, 0, 0, 0, 0}; }));
    st.key_to(kDsgListKey, 1, 53);
    st.key(kDsgCurInput + 9, 1);
    st.key(kDsgCurKey, 1);
    EXPECT_TRUE(st.window_shows("保存成功"));
    EXPECT_EQ("1", st.history_value("SELECT pre_size FROM qnr_dsg_event WHERE id = 2"));
    EXPECT_EQ("0", st.history_value("SELECT hour_rate FROM qnr_dsg_event WHERE id = 2"))
        << "an entered capacity drops the hour rate";
    st.key_to(kDsgCurKey, 0, 50);
    st.key_to(kDsgListKey, 2, 54);
    EXPECT_TRUE(st.window_shows("设置当前放电模版:2 已同步"));

    st.key(kDsgMainKey, 9);
    ASSERT_TRUE(st.state_becomes(1)) << st.log();
    EXPECT_TRUE(st.window_shows("设备启动完成，正在放电中！！"));
    EXPECT_TRUE(contains(st.log(), "discharger_ctrl 进入放电运行模式"));
    EXPECT_TRUE(st.text_shows(kDsgRunText, "暂停"));
    ASSERT_TRUE(wait_until(15000, [&] { return st.word(kDsgMainData) >= 90; })) << "the live current, 0.1 A";
    EXPECT_GT(st.word(kDsgMainData + 4), 400u) << "the live group voltage, 0.1 V";

    // Saving another template while the test runs only saves it: the running test keeps its values and
    // the cell monitor its layout.
    const size_t layouts = st.monitor_layouts();
    st.key_to(kDsgMainKey, 10, 50);
    st.key(kDsgSelect + 0, 1);
    st.key_to(kDsgListKey, 1, 53);
    st.key(kDsgCurInput + 7, 120);
    st.key(kDsgCurInput + 11, 12);  // 12 cells
    st.key(kDsgCurKey, 1);
    EXPECT_TRUE(st.window_shows("模版:1 已保存,当前测试使用模版:2,不受影响"));
    EXPECT_EQ("120", st.history_value("SELECT pre_cur FROM qnr_dsg_event WHERE id = 1"));
    EXPECT_EQ("12", st.history_value("SELECT bat_num FROM qnr_dsg_event WHERE id = 1"));
    EXPECT_EQ(layouts, st.monitor_layouts());
    st.key_to(kDsgCurKey, 0, 50);
    st.key(kDsgSelect + 1, 1);
    st.key_to(kDsgListKey, 2, 54);
    EXPECT_TRUE(st.window_shows("当前处于放电状态，进入总览"));

    // Saving the running test's own template (edited from the main page) sends it to the work mode at
    // once, as a continue with the saved values.
    st.key_to(kDsgMainKey, 6, 53);
    st.key(kDsgCurInput + 7, 110);
    st.key_to(kDsgCurKey, 1, 54);
    EXPECT_EQ("110", st.history_value("SELECT pre_cur FROM qnr_dsg_event WHERE id = 2"));
    EXPECT_TRUE(st.window_shows("放电启动完成，正在放电中！！")) << "the continue with the saved values";
    EXPECT_TRUE(contains(st.log(), "discharger save OK state is work run now connent"));
    EXPECT_EQ(layouts + 2, st.monitor_layouts())
        << "the running template's layout goes to the monitor: the save's own and the continue's";
    EXPECT_EQ(1u, st.device_state());

    st.key(kDsgMainKey, 9);
    ASSERT_TRUE(st.state_becomes(2)) << st.log();
    EXPECT_TRUE(st.text_shows(kDsgRunText, "继续"));
    EXPECT_TRUE(contains(st.log(), "discharger_ctrl 进入放电停止模式"));
    st.key(kDsgMainKey, 9);
    ASSERT_TRUE(st.state_becomes(1)) << st.log();
    EXPECT_TRUE(st.text_shows(kDsgRunText, "暂停"));

    // The capacity stop: its notice, lamp 1 and the run-key text.
    ASSERT_TRUE(st.state_becomes(4, 90000)) << st.log();
    EXPECT_TRUE(st.window_shows("放电容量到终止"));
    EXPECT_EQ((std::vector<unsigned>{0, 1, 0, 0, 0, 0, 0}), st.read(kDsgLamps, 7));
    EXPECT_TRUE(st.text_shows(kDsgRunText, "完成"));
    st.key(kDsgMainKey, 9);
    EXPECT_TRUE(st.window_shows("当前处于放电完成状态，请先退出"));
    st.key(kDsgMainKey, 0);
    ASSERT_TRUE(st.state_becomes(0)) << st.log();
    EXPECT_TRUE(wait_until(15000, [&] { return st.read(kDsgLamps, 7) == std::vector<unsigned>(7, 0); }));
    EXPECT_TRUE(st.text_shows(kDsgRunText, "开始"));

    // Sync at set-up, sync of the confirm, start, the saved template's continue, pause, continue, exit.
    EXPECT_EQ((std::vector<int>{0, 0, 1, 3, 2, 3, 4}), st.actions_run(2000));
    EXPECT_EQ("3", st.history_value("SELECT stop_reason FROM qnr_data_management ORDER BY id DESC LIMIT 1"));
    EXPECT_EQ("1", st.history_value("SELECT temp_id FROM qnr_data_management ORDER BY id DESC LIMIT 1"))
        << "the record names the template by its index";
}

TEST(WholeRun, ChargeFromTheDisplay) {
    PagesSim sim;
    sim.device_model = 2;
    sim.capacity_ah = 2.0;
    sim.initial_soc = 0.3;
    PagesStation st(sim);
    st.start();
    st.key_to(kMainKey, 1, 60);

    // Template 3: a one-minute charge at 15.0 A.
    st.key(kChgSelect + 2, 1);
    ASSERT_TRUE(wait_until(15000, [&] { return st.read(0x8C08, 8) == std::vector<unsigned>{0, 0, 1, 0, 0, 0, 0, 0}; }));
    st.key_to(kChgListKey, 1, 62);
    st.input(kChgTime, "0;1");
    EXPECT_TRUE(st.text_shows(0x8E38, "00H 01M"));
    st.key(kChgInput + 6, 150);
    st.key(kChgInput + 6, 250);  // above the group's 20 A: refused, the page keeps 15.0 A
    EXPECT_TRUE(st.window_shows("参数错误 预充电流:25.0 A 超过最大值:20 A"));
    EXPECT_TRUE(wait_until(15000, [&] { return st.word(0x8E26) == 150; }));
    st.key(kChgSetKey, 3);
    EXPECT_TRUE(st.window_shows("保存成功"));
    EXPECT_TRUE(contains(st.log(), "Charger save OK state is not work run"));
    EXPECT_EQ("1", st.history_value("SELECT cha_time FROM qnr_chg_event WHERE id = 3"));
    EXPECT_EQ("150", st.history_value("SELECT cha_cur FROM qnr_chg_event WHERE id = 3"));
    st.key_to(kChgSetKey, 0, 60);
    st.key_to(kChgListKey, 2, 63);
    EXPECT_TRUE(st.window_shows("设置当前充电模版:3 已同步"));

    st.key(kChgMainKey, 13);
    ASSERT_TRUE(st.state_becomes(6)) << st.log();
    EXPECT_TRUE(st.text_shows(kChgRunText, "暂停"));
    EXPECT_TRUE(st.text_shows(kChgPhase, "均充"));
    EXPECT_TRUE(contains(st.log(), "charger_ctrl 进入运行模式"));
    ASSERT_TRUE(wait_until(15000, [&] { return st.word(0x8F00) >= 100; })) << "the live charge current, 0.1 A";

    st.key(kChgMainKey, 13);
    ASSERT_TRUE(st.state_becomes(7)) << st.log();
    EXPECT_TRUE(st.text_shows(kChgRunText, "继续"));
    EXPECT_TRUE(contains(st.log(), "charger_ctrl 进入停止模式"));
    st.key(kChgMainKey, 13);
    ASSERT_TRUE(st.state_becomes(6)) << st.log();

    // The time stop: its notice, lamp 2 and the run-key text.
    ASSERT_TRUE(st.state_becomes(9, 120000)) << st.log();
    EXPECT_TRUE(st.window_shows("充电时间到终止"));
    EXPECT_EQ((std::vector<unsigned>{0, 0, 1, 0, 0, 0, 0}), st.read(kChgLamps, 7));
    EXPECT_TRUE(st.text_shows(kChgRunText, "完成"));
    st.key(kChgMainKey, 14);
    ASSERT_TRUE(st.state_becomes(0)) << st.log();
    EXPECT_TRUE(st.text_shows(kChgRunText, "开始"));

    EXPECT_EQ((std::vector<int>{10, 10, 11, 12, 13, 14}), st.actions_run(2001));
    EXPECT_TRUE(st.actions_run(2000).empty()) << "the discharge module sends no sync on a charge instrument";
    EXPECT_EQ("4", st.history_value("SELECT stop_reason FROM qnr_data_management ORDER BY id DESC LIMIT 1"));
    EXPECT_EQ("2", st.history_value("SELECT temp_id FROM qnr_data_management ORDER BY id DESC LIMIT 1"));
}
