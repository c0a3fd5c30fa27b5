// Online tests end to end: krv-host runs the plug-in on the online station (a UPS bus in front of a
// small string) with a shortened wait before the online charge and a shortened settling window, and a
// remote command starts an online test from stored online template 1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Process.h"
#include "support/Station.h"

namespace {
const std::string kSource = CORVANE_SOURCE_DIR;

Json::Value online_example(const std::string& name) {
    return parse_json(read_file(kSource + "/platform/station-online/" + name));
}

class OnlineStation : public Station {
public:
    // `model` 5, 4 or 11; template 1 discharges at 40 A until 0.1 Ah, with the outage policy `policy`
    // against a 52 V online threshold, and charges at 10 A with a short-circuit limit of `short_limit`.
    // `tweak` may change the devices, the simulation and add SQL for the history database; `wait_ms` is
    // the wait before the online charge.
    using Tweak = std::function<void(Json::Value& devices, Json::Value& sim, std::string& sql)>;
    OnlineStation(int model, int policy, int short_limit, int capacity_tenths = 1, const Tweak& tweak = nullptr,
                  int wait_ms = 1500)
        : Station(false) {
        ::setenv("CORVANE_ONLINE_WAIT_MS", std::to_string(wait_ms).c_str(), 1);
        ::setenv("CORVANE_ONLINE_SETTLE_MS", "3000", 1);
        Json::Value sim = online_example("sim.json");
        sim["frame_period_s"] = 0.25;
        Json::Value devices = online_example("devices.json");
        std::string sql;
        if (tweak) tweak(devices, sim, sql);
        write_files(devices, "log_max_size=2048\nlog_max_count=10\nlog_to_console=0\n", sim);
        EXPECT_TRUE(make_databases());
        EXPECT_TRUE(history_exec("update qnr_backend_event set dev_type=" + std::to_string(model) + ";"
                                 "update qnr_setting set data_save_time=1;"
                                 "update qnr_ups_event set pre_cur=400, pre_time=10, pre_size=" +
                                 std::to_string(capacity_tenths) + ", online_thr=52, pow_out_flag=" +
                                 std::to_string(policy) + ", short_circuit_volt=" + std::to_string(short_limit) +
                                 ", charge_curr=100, work_mode=0 where id=1;" + sql));
        start_host("180");
    }
    ~OnlineStation() override {
        stop_host(15000);
        ::unsetenv("CORVANE_ONLINE_WAIT_MS");
        ::unsetenv("CORVANE_ONLINE_SETTLE_MS");
    }

    uint32_t state() const { return block_u32(5376); }
    bool wait_state(uint32_t s, int timeout_ms) const {
        return wait_until(timeout_ms, [&] { return state() == s; });
    }
    // The remote start, again while the communication check still refuses it.
    bool start(int action) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            run_ctl(action, R"({"ups_template_id":1})");
            // A discharge that ends on its first frame may be past DSG_RUN already.
            if (wait_until(1500, [&] { return state() != 0; })) return true;
        }
        return false;
    }
    std::vector<std::string> event_titles() const {
        std::vector<std::string> out;
        for (const Json::Value& r : journal_records("ReportDeviceEvent")) out.push_back(r["title"].asString());
        return out;
    }
    // The details of the events with a title, in order.
    std::vector<std::string> details(const std::string& title) const {
        std::vector<std::string> out;
        for (const Json::Value& r : journal_records("ReportDeviceEvent"))
            if (r["title"].asString() == title) out.push_back(r["detail"].asString());
        return out;
    }
    bool event(const std::string& title, const std::string& detail_part) const {
        for (const Json::Value& r : journal_records("ReportDeviceEvent"))
            if (r["title"].asString() == title && contains(r["detail"].asString(), detail_part)) return true;
        return false;
    }
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const Json::Value& r : journal_records("HttpGet")) out.push_back(r["url"].asString());
        return out;
    }
};

constexpr uint32_t kStandby = 0, kDsgRun = 1, kWait = 5, kChgRun = 6, kAllDone = 10;
}  // namespace

TEST(OnlineEndToEnd, TheWholeRoadDischargeWaitOnlineChargeAllDone) {
    OnlineStation st(5, 1, 15);
    ASSERT_TRUE(st.start(231)) << st.controller_log();
    EXPECT_EQ(1u, st.block_u32(5173)) << "online stage: the online discharge started";
    ASSERT_TRUE(st.wait_state(kWait, 30000)) << st.controller_log();
    ASSERT_TRUE(st.wait_state(kChgRun, 15000));
    EXPECT_EQ(2u, st.block_u32(5173));
    ASSERT_TRUE(st.wait_state(kAllDone, 20000)) << st.controller_log();
    // What comes after the state: the end-of-test notice of the charge, the relay board's report of the
    // outputs switched off, the log lines up to the state's own (the log is written out once a second).
    EXPECT_TRUE(wait_until(20000, [&] { return st.notices().size() >= 2; }));
    EXPECT_TRUE(wait_until(20000, [&] { return st.block_u8(3908 + 7) == 0 && st.block_u8(3908 + 6) == 0; }))
        << "the diode relay and the charger supply are off at the end";
    EXPECT_TRUE(wait_until(20000, [&] { return st.block_u8(5) == 3; })) << "work kind of ALL_DONE";
    EXPECT_TRUE(wait_until(20000, [&] { return contains(st.controller_log(), "Zephon 状态机 -> 循环完成(ALL_DONE)"); }));

    EXPECT_EQ(3u, st.block_u32(5360)) << "the discharge ended on its capacity";
    EXPECT_EQ(10u, st.block_u32(5364)) << "the charge ended on the short-circuit current";
    const std::string log = st.controller_log();
    for (const char* line : {"Zephon 状态机 -> 放电运行(DSG_RUN)", "Zephon 状态机 -> 循环等待(WAIT)",
                             "Zephon 状态机 -> 充电运行(CHG_RUN)", "Zephon 状态机 -> 循环完成(ALL_DONE)",
                             "Zephon设备，在线模式，模式：继续放电 等待一段时间进入充电"})
        EXPECT_TRUE(contains(log, line)) << line;
    EXPECT_TRUE(st.event("自动停止放电", "当前容量:"));
    // How each phase ended, once each.
    EXPECT_EQ(std::vector<std::string>{"条件到退出放电 退出代码:3"}, st.details("条件退出放电"));
    EXPECT_EQ(std::vector<std::string>{"当前其他退出充电"}, st.details("条件退出充电"));
    for (const char* title : {"手动停止放电", "手动退出放电", "手动停止充电", "手动退出充电"})
        EXPECT_TRUE(st.details(title).empty()) << title;
    EXPECT_TRUE(contains(log, "FinishDischarge ：彻底终止，设备离线 10")) << "the charge's end ends the whole test";
    EXPECT_TRUE(contains(log, "FinishDischarge 彻底终止:终止代码 10"));
    EXPECT_TRUE(st.event("启动充电成功", "启动充电成功0"));
    EXPECT_TRUE(st.event("启动Zephon模式成功", "启动Zephon成功,正在供电中"));
    EXPECT_TRUE(st.event("自动停止充电", "低于短路电流设置值:15"));
    const std::vector<std::string> notices = st.notices();
    ASSERT_EQ(2u, notices.size());
    EXPECT_TRUE(contains(notices[0], "&mode=0&cycle_over=1"));
    EXPECT_TRUE(contains(notices[1], "&mode=1&cycle_over=1"));
    const auto records = st.history_rows("select data_type, stop_reason from qnr_data_management order by id");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ((std::vector<std::string>{"0", "3"}), records[0]);
    EXPECT_EQ((std::vector<std::string>{"1", "10"}), records[1]);
}

TEST(OnlineEndToEnd, AnOutageDuringTheDischargeUnderEachPolicy) {
    struct Case {
        int policy;
        uint32_t reason;
    } cases[] = {{1, 9}, {0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        OnlineStation st(5, c.policy, 15, 3);
        ASSERT_TRUE(st.start(231)) << st.controller_log();
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        ASSERT_EQ(0, st.sim({"outage", "on"}));
        ASSERT_TRUE(st.wait_state(kWait, 40000)) << st.controller_log();
        EXPECT_EQ(c.reason, st.block_u32(5360));
        if (c.policy == 0)
            EXPECT_TRUE(contains(st.controller_log(), "停电处理为继续放电"));
        else
            EXPECT_TRUE(st.event("自动停止放电", "并且停电处理为停止放电"));
        ASSERT_EQ(0, st.sim({"outage", "off"}));
        // Under policy 0 the discharge runs on to its 0.3 Ah at 40 A (27 s) before the wait and the
        // charge: on a loaded machine the whole road takes more than a minute.
        ASSERT_TRUE(st.wait_state(kAllDone, 120000)) << st.controller_log();
    }
}

// The wait is the longest the station takes (15 s), so that the command lands in it however slowly a
// loaded machine runs; the wait's timer then ends cancelled, which is when a charge could have started.
TEST(OnlineEndToEnd, AStopOrAnExitDuringTheWaitEndsTheTestAndNoChargeStarts) {
    for (int action : {232, 235}) {
        SCOPED_TRACE(action);
        OnlineStation st(5, 1, 0, 1, nullptr, 15000);
        ASSERT_TRUE(st.start(231)) << st.controller_log();
        ASSERT_TRUE(st.wait_state(kWait, 30000));
        st.run_ctl(action, R"({"ups_template_id":1})");
        EXPECT_TRUE(st.wait_state(kStandby, 20000)) << st.state();
        EXPECT_TRUE(wait_until(20000, [&] {
            return contains(st.controller_log(), "终止定时任务 UPSChgReadlyFlag error == boost::asio::error::operation_aborted");
        })) << "the wait was not cancelled";
        EXPECT_TRUE(wait_until(20000, [&] { return st.block_u32(5173) == 0; }));
        EXPECT_TRUE(wait_until(20000, [&] { return st.block_u8(3908 + 6) == 0; })) << "the charger supply is off again";
        EXPECT_FALSE(contains(st.controller_log(), "启动Zephon模式成功")) << "no charge starts after the wait ended";
        EXPECT_EQ(kStandby, st.state());
    }
}

TEST(OnlineEndToEnd, TheCommandsAModelRefuses) {
    OnlineStation st(4, 1, 15);
    ASSERT_TRUE(wait_until(20000, [&] { return st.modules_reported({"101", "102", "104", "111", "121"}); }));
    // The KWI takes no plain discharge command (straight to the work mode: data id 0, action 1).
    const ProcessResult r = st.run_ctl(1, "{}");
    EXPECT_EQ("3\n", r.out);
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.controller_log(), "DeviceIoControl unknow cmd:1"); }));
    ASSERT_TRUE(st.start(241)) << st.controller_log();
    // The state is published before its log line may have reached the log file.
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.controller_log(), "KWI 状态机 -> 放电运行(DSG_RUN)"); }));
}

// The discharge ends at once (its end voltage lies above the string's), and the online charge ends by
// what each case sets up.
TEST(OnlineEndToEnd, TheEndsOfAnOnlineCharge) {
    struct Case {
        const char* name;
        int model;
        int short_limit;
        OnlineStation::Tweak tweak;
        bool short_in_charge;
        uint32_t reason;
        uint32_t end_state;
        const char* detail;
    };
    const auto end_at_once = [](std::string& sql) { sql += "update qnr_ups_event set pre_val=550 where id=1;"; };
    const Case cases[] = {
        {"a short on the charge path: the current test", 5, 3,
         [&](Json::Value&, Json::Value&, std::string& sql) { end_at_once(sql); }, true, 10, kAllDone,
         "低于短路电流设置值:3"},
        {"a short on the charge path: the voltage test of version-1 units", 4, 1,
         [&](Json::Value& d, Json::Value&, std::string& sql) {
             end_at_once(sql);
             for (Json::Value& row : d)
                 if (row["data_id"].asUInt() == 111) row["params"]["param3"] = 11;
         },
         true, 11, kAllDone, "之差低于短路电压设置值:1"},
        {"over-voltage", 5, 0,
         [&](Json::Value&, Json::Value& sim, std::string& sql) {
             end_at_once(sql);
             sim["charger_voltage_limit_v"] = 57.0;
             sql += "update qnr_setting set vol_protect=56;";
         },
         false, 12, kAllDone, "高于保护值:56"},
        {"over-current", 4, 0,
         [&](Json::Value&, Json::Value& sim, std::string& sql) {
             end_at_once(sql);
             sim["initial_soc"] = 0.6;  // a string that takes the charge current
             // A discharge current below the limit, the online charge's above it.
             sql += "update qnr_setting set cur_protect=8; update qnr_ups_event set pre_cur=50 where id=1;";
         },
         false, 13, kAllDone, "高于充电保护值:8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineStation st(c.model, 1, c.short_limit, 1, c.tweak);
        ASSERT_TRUE(st.start(c.model == 5 ? 231 : 241)) << st.controller_log();
        // A protection may end the charge on its first frame: only the short waits for the running charge.
        if (c.short_in_charge) {
            ASSERT_TRUE(st.wait_state(kChgRun, 20000)) << st.controller_log();
            ASSERT_EQ(0, st.sim({"short", "on"}));
        }
        ASSERT_TRUE(st.wait_state(c.end_state, 30000)) << st.controller_log();
        EXPECT_EQ(2u, st.block_u32(5360)) << "the discharge ended on its end voltage";
        EXPECT_TRUE(contains(st.controller_log(), "状态机 -> 充电运行(CHG_RUN)"));
        EXPECT_EQ(c.reason, st.block_u32(5364));
        EXPECT_TRUE(st.event("自动停止充电", c.detail)) << c.detail;
    }
}

TEST(OnlineEndToEnd, AModuleLostInEachPhaseEndsItInItsFaultState) {
    struct Case {
        const char* name;
        const char* module;
        bool in_charge;
        uint32_t reason;
        uint32_t end_state;
    } cases[] = {{"a discharge unit in the discharge", "111", false, 14, 3},
                 {"a charger in the online charge", "121", true, 15, 8}};
    // Modules supervised from 5 s into a running phase and lost after 5 s without a frame (30 s each
    // on an instrument).
    struct ModuleWatch {
        ModuleWatch() { ::setenv("CORVANE_MODULE_WATCH_MS", "5000", 1); }
        ~ModuleWatch() { ::unsetenv("CORVANE_MODULE_WATCH_MS"); }
    } watch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A long discharge (10 min, 10 Ah), or one that ends at once; a charge that never ends by itself.
        // The charger is silenced as soon as the charge runs, often before its first frame after its
        // start: its slot still reads the 0 A of the charger switched off, which the short-circuit test
        // (at 0 A here) must not take for a short.
        OnlineStation st(5, 1, 0, 100, [&](Json::Value&, Json::Value&, std::string& sql) {
            if (c.in_charge) sql += "update qnr_ups_event set pre_val=550 where id=1;";
        });
        ASSERT_TRUE(st.start(231)) << st.controller_log();
        if (c.in_charge) {
            ASSERT_TRUE(st.wait_state(kChgRun, 20000)) << st.controller_log();
        }
        ASSERT_EQ(0, st.sim({c.module, "silent"}));
        ASSERT_TRUE(st.wait_state(c.end_state, 40000)) << st.controller_log();
        EXPECT_EQ(c.reason, st.block_u32(c.in_charge ? 5364 : 5360));
        if (c.in_charge) {
            EXPECT_FALSE(st.event("自动停止充电", "低于短路电流设置值")) << st.controller_log();
        }
    }
}

// The KWO charges through its first discharge unit, a plain unit of the instrument: while the charge runs
// that unit's frames are the charger's, so the charge sees its current and voltage, counts its capacity
// from the unit's own counter and ends on the short-circuit test only when the current falls.
TEST(OnlineEndToEnd, TheKwoChargesThroughItsFirstDischargeUnit) {
    OnlineStation st(11, 1, 3, 1, [](Json::Value&, Json::Value& sim, std::string& sql) {
        sim["initial_soc"] = 0.6;  // a string that takes the charge current
        sql += "update qnr_ups_event set pre_val=550 where id=1;";  // the discharge ends at once
    });
    ASSERT_TRUE(st.start(241)) << st.controller_log();
    ASSERT_TRUE(st.wait_state(kChgRun, 20000)) << st.controller_log();
    // The unit's charge current (10 A) on the charger slot and the charge current channel.
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_f32(4782) > 5.0f; })) << st.controller_log();
    EXPECT_GT(st.block_f32(5284 + 4 * 7), 5.0f);
    EXPECT_GT(st.block_f32(4742), 40.0f) << "the unit's voltage";
    // The run capacity is the unit's counter.
    ASSERT_TRUE(wait_until(15000, [&] { return st.block_f32(5138) > 0.001f; })) << st.controller_log();
    EXPECT_EQ(kChgRun, st.state()) << "no short while the unit charges";
    ASSERT_EQ(0, st.sim({"short", "on"}));
    ASSERT_TRUE(st.wait_state(kAllDone, 30000)) << st.controller_log();
    EXPECT_EQ(10u, st.block_u32(5364));
    EXPECT_EQ(std::vector<std::string>{"当前其他退出充电"}, st.details("条件退出充电"));
    for (const Json::Value& r : st.journal_records("ReportDeviceEvent")) {
        if (r["title"].asString() == "条件退出充电") {
            EXPECT_EQ(111u, r["data_id"].asUInt());
        }
    }
}

// The online charge command answers once its wait is armed; a charge start refused after the wait is shown
// on the display as the refused command, and the test is back where the command found it.
TEST(OnlineEndToEnd, AChargeStartRefusedAfterTheOnlineChargeCommandsWaitIsShownAndLeavesTheWait) {
    OnlineStation st(5, 1, 15);
    ASSERT_TRUE(wait_until(20000, [&] { return st.modules_reported({"101", "102", "104", "111", "121"}); }));
    ASSERT_EQ(0, st.sim({"121", "offline"}));  // the charger refuses its commands
    st.run_ctl(234, R"({"ups_template_id":1})");
    ASSERT_TRUE(st.wait_state(kWait, 15000)) << st.controller_log();
    ASSERT_TRUE(wait_until(15000, [&] { return !st.details("启动充电失败").empty(); })) << st.controller_log();
    ASSERT_TRUE(st.wait_state(kStandby, 15000)) << st.controller_log();
    const std::vector<std::string> refusals = st.details("启动充电失败");
    ASSERT_EQ(1u, refusals.size());
    EXPECT_EQ(0u, refusals[0].find("充电异常 错误码:")) << refusals[0];
    const std::string code = refusals[0].substr(std::string("充电异常 错误码:").size());
    EXPECT_TRUE(wait_until(15000, [&] { return contains(st.display_window_text(), "启动充电失败,错误码:" + code); }))
        << st.display_window_text();
    EXPECT_EQ(256u, st.block_u32(5136) & 0xFFFF) << "chg_start_status of a refused start";
}

// While the Zephon stands by, every cell frame makes the live cells its start cells; the KWI keeps the
// start cells of its last start.
TEST(OnlineEndToEnd, TheZephonsStartCellsFollowTheLiveCellsWhileItStandsBy) {
    for (int model : {5, 4}) {
        SCOPED_TRACE(model);
        OnlineStation st(model, 1, 15);
        // A block that shows a decoded cell frame shows what that frame did to the start cells.
        ASSERT_TRUE(wait_until(20000, [&] { return st.block_f32(68) > 1.0f; })) << "the first cell's voltage";
        if (model == 5) {
            EXPECT_NEAR(st.block_f32(68), st.block_f32(1988), 0.05f);
        } else {
            EXPECT_EQ(0.0f, st.block_f32(1988));
        }
        EXPECT_EQ(kStandby, st.state());
    }
}
