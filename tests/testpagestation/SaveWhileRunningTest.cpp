// A template saved from the display while its test runs takes effect at once: the simulated modules
// hold the saved set current within seconds, and the test runs on without a pause, in the same record,
// with the capacity it has reached: a discharge, a charge and an online discharge as cases of one table,
// and a cycle, whose running discharge takes its template at once and whose charge template waits for
// the charge phase.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "ground/QBMS_F_Data_t.h"
#include "support/Text.h"
#include "testpagestation/PagesStation.h"

namespace {
constexpr size_t kDsgRunCapacity = 4710, kChgRunCapacity = 5138;  // f32, Ah
constexpr unsigned kUnit = 111, kCharger = 121;                   // the first discharge unit and charger

::testing::AssertionResult holds_current(const PagesStation& st, unsigned id, double amps, int timeout_ms = 8000) {
    double seen = -1.0;
    if (wait_until(timeout_ms, [&] { return std::fabs((seen = st.module_set_current(id)) - amps) < 0.01; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "module " << id << " is set to " << seen << " A, not " << amps << " A";
}

std::string records(const PagesStation& st) { return st.history_value("SELECT COUNT(*) FROM qnr_data_management"); }

// What every save while running leaves: the state it ran in, no pause or exit among the commands the
// work mode ran after the start, the same test record and a run capacity that was not set back.
struct RunBefore {
    unsigned state;
    std::string records;
    size_t capacity_offset;
    float capacity;
};
RunBefore before_save(const PagesStation& st, unsigned state, size_t capacity_offset) {
    return RunBefore{state, records(st), capacity_offset, st.block_f32(capacity_offset)};
}
void expect_ran_on(const PagesStation& st, const RunBefore& b, int family, const std::vector<int>& halts) {
    EXPECT_EQ(b.state, st.device_state());
    EXPECT_EQ(b.records, records(st)) << "no new test record";
    EXPECT_GE(st.block_f32(b.capacity_offset), b.capacity) << "the run capacity goes on";
    for (int a : st.actions_run(family))
        EXPECT_EQ(halts.end(), std::find(halts.begin(), halts.end(), a)) << "action " << a << " ran";
}

// A display key, and the page it leads to (-1: it stays).
struct Key {
    unsigned vp;
    int value;
    int page_after;
};
void press(const PagesStation& st, const Key& k) {
    if (k.page_after < 0)
        st.key(k.vp, k.value);
    else
        st.key_to(k.vp, k.value, k.page_after);
}

// A test of one template kind, started by the host and saved from the display with a new current.
struct SaveCase {
    const char* name;
    PagesSim sim;
    std::string templates;  // SQL before the start
    int start_action;
    const char* start_text;
    unsigned running;  // its device state
    unsigned module;   // the first power module it drives
    double amps;       // the template's current, A
    size_t capacity_offset;
    std::vector<Key> to_edit_page;  // from the main page to the template's edit page
    Key input;                      // the current entered (0.1 A)
    Key save;
    const char* stored;  // SQL: the stored current
    double saved_amps;
    int family;               // its command family ...
    std::vector<int> halts;   // ... and the stop and exit actions it must not run
    const char* update_line;  // what the work mode logs
    const char* told;         // what the window tells of the saved values reaching the test
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

PagesSim sim_of(int model, double capacity_ah, double soc, const char* station) {
    PagesSim s;
    s.device_model = model;
    s.capacity_ah = capacity_ah;
    s.initial_soc = soc;
    s.station = station;
    return s;
}

class SaveWhileRunningKind : public ::testing::TestWithParam<SaveCase> {};
}  // namespace

TEST_P(SaveWhileRunningKind, TheModulesTakeTheSavedCurrentAtOnceAndTheTestRunsOn) {
    const SaveCase& c = GetParam();
    PagesStation st(c.sim);
    st.history_sql(c.templates);
    st.start();
    ASSERT_EQ("0\n", st.run_ctl(c.start_action, c.start_text).out);
    ASSERT_TRUE(st.state_becomes(c.running)) << st.log();
    ASSERT_TRUE(holds_current(st, c.module, c.amps));
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_f32(c.capacity_offset) > 0.0f; }));
    const RunBefore run = before_save(st, c.running, c.capacity_offset);

    for (const Key& k : c.to_edit_page) press(st, k);
    press(st, c.input);
    press(st, c.save);
    EXPECT_EQ(std::to_string(c.input.value), st.history_value(c.stored));
    EXPECT_TRUE(holds_current(st, c.module, c.saved_amps)) << st.log();
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.log(), c.update_line); }));
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.log(), std::string("popup: ") + c.told); })) << c.told;
    expect_ran_on(st, run, c.family, c.halts);
}

INSTANTIATE_TEST_SUITE_P(
    SaveWhileRunning, SaveWhileRunningKind,
    ::testing::Values(
        // Template 1 edited from the discharge main page: 10.0 A to 15.0 A.
        SaveCase{"Discharge", PagesSim(),
                 "UPDATE qnr_dsg_event SET pre_cur=100, pre_size=100, pre_time=60, hour_rate=0 WHERE id=1;", 201,
                 R"({"dsg_template_id":1})", DSG_RUN, kUnit, 10.0, kDsgRunCapacity,
                 {{0x51FF, 1, 50}, {0x82FF, 2, 54}, {0x86FF, 6, 53}}, {0x8527, 150, -1}, {0x85FF, 1, 54},
                 "SELECT pre_cur FROM qnr_dsg_event WHERE id=1", 15.0, 2000, {2, 4},
                 "UpdateDischarge: 运行中更新放电参数", "继续放电开始，请稍候"},
        // Template 1 edited from the charge main page, which the host's start shows: 8.0 A to 12.0 A.
        SaveCase{"Charge", sim_of(2, 2.0, 0.3, "station"),
                 "UPDATE qnr_chg_event SET cha_cur=80, cha_size=100, cha_time=60 WHERE id=1;", 211,
                 R"({"chg_template_id":1})", CHG_RUN, kCharger, 8.0, kChgRunCapacity,
                 {{0x8FFF, 10, 62}}, {0x8E06, 120, -1}, {0x8EFF, 3, 63},
                 "SELECT cha_cur FROM qnr_chg_event WHERE id=1", 12.0, 2001, {12, 14},
                 "UpdateCharge: 运行中更新充电参数", "          设置成功"},
        // An online template 1 edited on its current page: 10.0 A to 25.0 A.
        SaveCase{"OnlineDischarge", sim_of(5, 1.0, 1.0, "station-online"),
                 "UPDATE qnr_ups_event SET pre_cur=100, pre_time=60, pre_size=100, online_thr=52, pow_out_flag=0, "
                 "work_mode=0, hour_rate=0 WHERE id=1;",
                 231, R"({"ups_template_id":1})", DSG_RUN, kUnit, 10.0, kDsgRunCapacity,
                 {{0x51FF, 1, 73}, {0x9920, 1, -1}, {0x99FF, 1, 76}}, {0x9C27, 250, -1}, {0x9CFF, 48, 73},
                 "SELECT pre_cur FROM qnr_ups_event WHERE id=1", 25.0, 2003, {32, 34},
                 "UpdateDischarge: 运行中更新放电参数", "保存成功，同步数据完成..."}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST(SaveWhileRunning, CycleTakesTheDischargeAtOnceAndTheChargeAtItsPhase) {
    PagesSim sim;
    sim.device_model = 1;
    sim.initial_soc = 0.6;
    PagesStation st(sim);
    // Order 2 (discharge, then charge) without a rest, one round: a discharge of 0.2 Ah at 10 A and a
    // charge at 8 A.
    st.history_sql(
        "UPDATE qnr_dsg_event SET pre_cur=100, pre_size=2, pre_time=60, hour_rate=0 WHERE id=1;"
        "UPDATE qnr_chg_event SET cha_cur=80, cha_size=100, cha_time=60 WHERE id=1;"
        "UPDATE qnr_cycle SET work_mode=2, work_transition_time=0, loop_count=1;");
    st.start();
    ASSERT_EQ("0\n", st.run_ctl(221, R"({"dsg_template_id":1,"chg_template_id":1,"operate_order":2,)"
                                     R"("transfer_interval":0,"repeat_set":1})")
                         .out);
    ASSERT_TRUE(st.state_becomes(DSG_RUN)) << st.log();
    ASSERT_TRUE(holds_current(st, kUnit, 10.0));
    const RunBefore run = before_save(st, DSG_RUN, kDsgRunCapacity);

    // While the discharge runs: the charge template saved at 12.0 A leaves the discharge as it is ...
    ASSERT_TRUE(wait_until(15000, [&] { return st.page() == 54; })) << "the cycle shows its discharge";
    ASSERT_EQ(0, st.display({"goto", "70"}).exit_code);
    st.key_to(0x96FF, 2, 63);
    st.key_to(0x8FFF, 10, 62);
    st.key(0x8E06, 120);
    st.key_to(0x8EFF, 3, 63);
    EXPECT_EQ("120", st.history_value("SELECT cha_cur FROM qnr_chg_event WHERE id=1"));
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.log(), "popup:           设置成功"); }))
        << "the cycle took the saved template";
    // ... and the discharge template saved at 20.0 A sets the units at once.
    ASSERT_EQ(0, st.display({"goto", "70"}).exit_code);
    st.key_to(0x96FF, 1, 54);
    st.key_to(0x86FF, 6, 53);
    st.key(0x8527, 200);
    st.key_to(0x85FF, 1, 54);
    EXPECT_TRUE(holds_current(st, kUnit, 20.0)) << st.log();
    expect_ran_on(st, run, 2002, {22, 24});
    const std::vector<int> cycle = st.actions_run(2002);
    EXPECT_EQ(2, std::count(cycle.begin(), cycle.end(), 23)) << "each save a continue of the cycle";

    // The charge phase starts from the saved charge template (the discharge reaches its 2 Ah in about
    // 40 s on a quiet machine, later on a loaded one).
    ASSERT_TRUE(st.state_becomes(CHG_RUN, 180000)) << st.log();
    EXPECT_TRUE(holds_current(st, kCharger, 12.0)) << st.log();
    ASSERT_EQ("0\n", st.run_ctl(224, R"({"dsg_template_id":1,"chg_template_id":1})").out);
    EXPECT_TRUE(st.state_becomes(STANDBY, 15000)) << st.log();
}


TEST(SaveWhileRunning, AnOnlineSaveInTheWaitAndInTheChargeSaysTheChargeTookItAndLeavesTheLabel) {
    // A wait long enough for a save from the display, and a charge that the short-circuit test does
    // not end while the test saves (its limit 1 A under a charge of 10 A).
    ::setenv("CORVANE_ONLINE_WAIT_MS", "15000", 1);
    ::setenv("CORVANE_ONLINE_SETTLE_MS", "60000", 1);
    struct Unset {
        ~Unset() {
            ::unsetenv("CORVANE_ONLINE_WAIT_MS");
            ::unsetenv("CORVANE_ONLINE_SETTLE_MS");
        }
    } unset;
    PagesStation st(sim_of(5, 1.0, 1.0, "station-online"));
    // Template 1 discharges 0.2 Ah at 40 A, then waits and charges online at 10 A.
    st.history_sql(
        "UPDATE qnr_ups_event SET pre_cur=400, pre_time=60, pre_size=2, online_thr=52, pow_out_flag=0, "
        "work_mode=0, hour_rate=0, short_circuit_volt=1, charge_curr=100 WHERE id=1;");
    st.start();
    ASSERT_EQ("0\n", st.run_ctl(231, R"({"ups_template_id":1})").out);
    ASSERT_TRUE(st.state_becomes(DSG_RUN)) << st.log();
    // The main page through the pages' own keys, so that the controller sends it its records: the
    // confirm key of page 73 leads there while a test runs.
    st.key_to(0x51FF, 1, 73);
    st.key_to(0x99FF, 2, 77);
    EXPECT_TRUE(st.text_shows(0x9D40, "暂停"));
    const std::string told = "popup:           设置成功";

    // In the wait: the save from the discharge main page reaches the coming charge.
    ASSERT_TRUE(st.state_becomes(WAIT, 60000)) << st.log();
    ASSERT_TRUE(st.text_shows(0x9D40, "开始")) << "the label of the wait";
    EXPECT_TRUE(contains(st.log(), "iface_ups_dsg_main_callback 状态更新 work_state:5"));
    st.key_to(0x9DFF, 69, 76);
    st.key(0x9C33, 150);
    st.key_to(0x9CFF, 48, 77);
    EXPECT_EQ("150", st.history_value("SELECT charge_curr FROM qnr_ups_event WHERE id=1"));
    ASSERT_TRUE(wait_until(15000, [&] { return count_of(st.log(), told) == 1; })) << st.log();
    EXPECT_TRUE(st.text_shows(0x9D40, "开始")) << "the label stays the wait's";

    // In the online charge: the save from the charge main page reaches the running charge.
    ASSERT_TRUE(st.state_becomes(CHG_RUN, 30000)) << st.log();
    ASSERT_TRUE(wait_until(15000, [&] { return st.page() == 78; })) << st.page();
    st.key_to(0x9EFF, 85, 76);
    st.key(0x9C33, 200);
    st.key_to(0x9CFF, 48, 73);
    EXPECT_EQ("200", st.history_value("SELECT charge_curr FROM qnr_ups_event WHERE id=1"));
    ASSERT_TRUE(wait_until(15000, [&] { return count_of(st.log(), told) == 2; })) << st.log();
    EXPECT_EQ("开始", st.text(0x9D40)) << "the label stays the charge's";
    EXPECT_EQ(CHG_RUN, st.device_state());

    // Neither continue was shown as a discharge that runs again.
    const std::string log = st.log();
    EXPECT_FALSE(contains(log, "继续放电开始，请稍候"));
    EXPECT_FALSE(contains(log, "放电启动完成，正在放电中！！"));
    const std::vector<int> actions = st.actions_run(2003);
    EXPECT_EQ(2, std::count(actions.begin(), actions.end(), 33)) << "each save a continue";
    ASSERT_EQ("0\n", st.run_ctl(235, R"({"ups_template_id":1})").out);
    EXPECT_TRUE(st.state_becomes(STANDBY, 15000)) << st.log();
}

TEST(SaveWhileRunning, ASaveWhoseParametersCannotBeBuiltSaysSo) {
    PagesStation st;
    st.history_sql("UPDATE qnr_dsg_event SET pre_cur=100, pre_size=100, pre_time=60, hour_rate=0 WHERE id=1;");
    st.start();
    ASSERT_EQ("0\n", st.run_ctl(201, R"({"dsg_template_id":1})").out);
    ASSERT_TRUE(st.state_becomes(DSG_RUN)) << st.log();
    // The template's group now reaches beyond what every discharge-module level serves: the save stores
    // the template, but its start parameters cannot be built for the running test.
    st.history_sql("UPDATE qnr_backend_event SET ch1_vol_max=300;");
    for (const Key& k : std::vector<Key>{{0x51FF, 1, 50}, {0x82FF, 2, 54}, {0x86FF, 6, 53}}) press(st, k);
    st.key(0x8527, 150);
    st.key_to(0x85FF, 1, 54);
    EXPECT_EQ("150", st.history_value("SELECT pre_cur FROM qnr_dsg_event WHERE id=1"));
    EXPECT_TRUE(st.window_shows("设置失败,放电模版:1 组电压没有可用的放电模块")) << "not left on 设置中..";
    EXPECT_TRUE(holds_current(st, kUnit, 10.0)) << "the running test keeps its set current";
}
