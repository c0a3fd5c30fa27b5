// Whole discharge tests through krv-host, the simulated instrument and the station databases: the
// host calls of a run, the published block, the test record with its curve rows, the end-of-test
// notice, pause/continue/proceed, start refusals and the stops by module loss, fault and current window.
#include <gtest/gtest.h>

#include <string>

#include "discharge/DischargeStation.h"

namespace {
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether a write is the cell monitor's layout (command 68 to the monitor 103), which every start
// whose settings parse sends, refused or not.
bool is_layout(const HostCall& c) { return c.rec["data_id"].asUInt() == 103 && c.rec["code"].asInt() == 68; }

// The writes that are not the cell monitor's layout.
std::vector<HostCall> without_layouts(const std::vector<HostCall>& w) {
    std::vector<HostCall> out;
    for (const HostCall& c : w)
        if (!is_layout(c)) out.push_back(c);
    return out;
}

std::string describe(const std::vector<HostCall>& calls) {
    std::string s;
    for (const HostCall& c : calls) s += to_text(c.rec) + "\n";
    return s;
}

// Offsets of the published block that other programs read.
constexpr size_t kWorkKind = 5, kSavedCapacity = 4718, kSavedTime = 4722, kRunTime = 4714, kStopReason = 5360,
                 kDeviceState = 5376, kDsgCapacity = 5344, kDsgTime = 5352, kStartStatus = 4708;
}  // namespace

TEST(DischargeEndToEnd, ConstantCurrentRunEndsOnTheGroupEndVoltage) {
    DischargeStation st;
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    EXPECT_EQ(0, st.ctl(201, R"({"dsg_template_id":1,"device_id":7,"station_id":9})"));
    ASSERT_TRUE(st.wait_state(DSG_RUN, 15000)) << st.log();
    ASSERT_TRUE(st.wait_state(DSG_DONE, 40000)) << st.log();
    ASSERT_TRUE(wait_until(15000, [&] { return !st.web().requests().empty(); }));

    // The host calls of the run, in order.
    const std::vector<HostCall> calls = st.calls_after_action(201);
    ASSERT_FALSE(writes(calls).empty()) << describe(calls);
    EXPECT_TRUE(is_layout(writes(calls)[0])) << "the start lays the cell monitor out first";
    const std::vector<HostCall> w = without_layouts(writes(calls));
    ASSERT_GE(w.size(), 9u) << describe(calls);
    EXPECT_EQ(32, relay_word(w[0])) << "fan (output 5) on";
    EXPECT_EQ(33, relay_word(w[1])) << "contactor channel 0 on";
    EXPECT_EQ(33, relay_word(w[2])) << "air-switch output 4 off";
    EXPECT_EQ(111u, w[3].rec["data_id"].asUInt());
    EXPECT_EQ(54, w[3].rec["code"].asInt());
    EXPECT_EQ("{\"discharge_current\":1000}\n", w[3].rec["payload_text"].asString());
    EXPECT_EQ(56, w[4].rec["code"].asInt()) << "power on";
    EXPECT_EQ(52, w[5].rec["code"].asInt()) << "stop";
    EXPECT_EQ(111u, w[5].rec["data_id"].asUInt());
    EXPECT_EQ(33, relay_word(w[6])) << "charger switch (output 6) open";
    EXPECT_EQ(49, relay_word(w[7])) << "air-switch trip pulse on";
    EXPECT_EQ(33, relay_word(w[8])) << "and off";
    EXPECT_GE(w[8].time() - w[7].time(), 1.9) << "the trip pulse lasts 2 s";
    ASSERT_GE(w.size(), 10u);
    EXPECT_EQ(32, relay_word(w[9])) << "contactor open";
    EXPECT_GE(w[9].time() - w[8].time(), 0.9) << "1 s after the pulse";

    // The stop was reported before the units were stopped, and the notice came last.
    bool stop_event = false;
    for (const HostCall& c : calls) {
        if (c.call() == "ReportDeviceEvent" && c.time() <= w[5].time()) {
            EXPECT_EQ("自动停止放电", c.rec["title"].asString());
            EXPECT_TRUE(has(c.rec["detail"].asString(), "低于预放电压:43")) << c.rec["detail"].asString();
            stop_event = true;
        }
    }
    EXPECT_TRUE(stop_event) << describe(calls);
    const std::vector<std::string> req = st.web().requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ("GET /discharge/chgdsg?&work_id=1&device_id=7&station_id=9&mode=0&cycle_over=1 HTTP/1.1", req[0]);

    // The published block after the stop.
    QBMS_F_Data_t b;
    ASSERT_TRUE(st.block(b));
    EXPECT_EQ(1000u, field<uint32_t>(b, 0));
    EXPECT_EQ(0, field<uint8_t>(b, 4)) << "device model";
    EXPECT_EQ(0, field<uint8_t>(b, kWorkKind));
    EXPECT_EQ(2u, field<uint32_t>(b, kStopReason));
    EXPECT_EQ(static_cast<int32_t>(DSG_DONE), field<int32_t>(b, kDeviceState));
    EXPECT_EQ(0u, field<uint32_t>(b, kRunTime)) << "the run went into the totals";
    const float saved = field<float>(b, kSavedCapacity);
    EXPECT_GT(saved, 0.005f);
    EXPECT_LT(saved, 0.05f);
    EXPECT_GE(field<uint32_t>(b, kSavedTime), 2u);
    EXPECT_FLOAT_EQ(saved, field<float>(b, kDsgCapacity));
    EXPECT_EQ(field<uint32_t>(b, kSavedTime), field<uint32_t>(b, kDsgTime));

    // The test record and its curve rows.
    const auto rec = st.query("select work_id, temp_id, data_type, capacity, test_time, stop_reason, current "
                              "from qnr_data_management");
    ASSERT_EQ(1u, rec.size());
    EXPECT_EQ("1", rec[0][0]);
    EXPECT_EQ("0", rec[0][1]);
    EXPECT_EQ("0", rec[0][2]);
    EXPECT_NEAR(std::stod(rec[0][3]), saved * 1000.0, 2.0);
    EXPECT_EQ(std::to_string(field<uint32_t>(b, kSavedTime)), rec[0][4]);
    EXPECT_EQ("2", rec[0][5]);
    EXPECT_EQ("10", rec[0][6]);
    const auto rows = st.query("select length(original_data), hex(substr(original_data, 5, 4)) "
                               "from qnr_device_history_vector where work_id = 1");
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ("108", rows[0][0]) << "voltage, current, capacity and 24 cells";
    EXPECT_EQ("00002041", rows.back()[1]) << "10.0 A as a little-endian float";
}

TEST(DischargeEndToEnd, TheEndOfTestNoticeCarriesTheRemoteIdsWhole) {
    DischargeStation st;
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    EXPECT_EQ(0, st.ctl(201, R"({"dsg_template_id":1,"device_id":1500000000,"station_id":-2147483648})"));
    ASSERT_TRUE(st.wait_state(DSG_DONE, 40000)) << st.log();
    ASSERT_TRUE(wait_until(15000, [&] { return !st.web().requests().empty(); }));
    const std::vector<std::string> req = st.web().requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_TRUE(has(req[0], "&device_id=1500000000&station_id=-2147483648&mode=0")) << req[0];
    EXPECT_TRUE(has(st.log(), "device_id:1500000000 station_id:-2147483648"));
}

TEST(DischargeEndToEnd, PauseAndContinueKeepTheTotals) {
    SimSettings sim;
    sim.capacity_ah = 0.05;
    DischargeStation st(sim);
    ASSERT_TRUE(st.wait_ready());
    EXPECT_EQ(0, st.ctl(201, R"({"dsg_template_id":1})"));
    ASSERT_TRUE(st.wait_state(DSG_RUN, 15000)) << st.log();
    // The run has lasted two seconds of its own before the pause.
    ASSERT_TRUE(wait_until(15000, [&] {
        QBMS_F_Data_t running;
        return st.block(running) && field<uint32_t>(running, kRunTime) >= 2u;
    })) << st.log();
    const size_t before_pause = writes(st.journal()).size();
    EXPECT_EQ(0, st.ctl(202, R"({"dsg_template_id":1})"));
    ASSERT_TRUE(st.wait_state(DSG_PAUSE, 15000)) << st.log();
    ASSERT_TRUE(wait_until(15000, [&] { return st.web().requests().size() == 1; }));
    EXPECT_TRUE(has(st.web().requests()[0], "work_id=1&")) << "a pause notifies too";

    QBMS_F_Data_t paused;
    ASSERT_TRUE(st.block(paused));
    const float cap1 = field<float>(paused, kSavedCapacity);
    const uint32_t time1 = field<uint32_t>(paused, kSavedTime);
    EXPECT_GT(cap1, 0.0f);
    EXPECT_GE(time1, 2u);
    EXPECT_EQ(2, field<uint8_t>(paused, kWorkKind));
    // The pause stopped the unit and switched nothing.
    const std::vector<HostCall> pause_writes = writes(st.journal());
    ASSERT_EQ(before_pause + 1, pause_writes.size()) << describe(pause_writes);
    EXPECT_EQ(52, pause_writes.back().rec["code"].asInt());

    EXPECT_EQ(0, st.ctl(203, R"({"dsg_template_id":1})"));
    ASSERT_TRUE(st.wait_state(DSG_RUN, 15000)) << st.log();
    ASSERT_TRUE(st.wait_state(DSG_DONE, 60000)) << st.log();
    QBMS_F_Data_t done;
    ASSERT_TRUE(st.block(done));
    EXPECT_GT(field<float>(done, kSavedCapacity), cap1 + 0.001f) << "the continued run adds to the totals";
    EXPECT_GT(field<uint32_t>(done, kSavedTime), time1);
    const auto rec = st.query("select work_id, capacity, test_time, stop_reason from qnr_data_management");
    ASSERT_EQ(1u, rec.size()) << "a continue writes into the same record";
    EXPECT_EQ(std::to_string(field<uint32_t>(done, kSavedTime)), rec[0][2]);
    EXPECT_EQ("2", rec[0][3]);
    ASSERT_TRUE(wait_until(15000, [&] { return st.web().requests().size() == 2; }));
    EXPECT_TRUE(has(st.web().requests()[1], "work_id=1&"));
}

TEST(DischargeEndToEnd, ProceedStartsFromTheStoredTotals) {
    DischargeStation st;
    ASSERT_TRUE(st.wait_ready());
    Json::Value s = example_settings();
    s["dsg_total_capacity"] = 1.5;
    s["dsg_total_time"] = 100;
    EXPECT_EQ(0, st.ctl(5, to_text(s)));
    ASSERT_TRUE(st.wait_state(DSG_RUN, 15000));
    QBMS_F_Data_t b;
    ASSERT_TRUE(st.block(b));
    EXPECT_FLOAT_EQ(1.5f, field<float>(b, kSavedCapacity));
    EXPECT_EQ(100u, field<uint32_t>(b, kSavedTime));
    ASSERT_TRUE(st.wait_state(DSG_DONE, 40000)) << st.log();
    ASSERT_TRUE(st.block(b));
    EXPECT_GT(field<float>(b, kSavedCapacity), 1.5f);
    EXPECT_GE(field<uint32_t>(b, kSavedTime), 102u);
}

TEST(DischargeEndToEnd, StartRefusalsSendNothing) {
    struct Case {
        const char* key;
        double value;
        int result;
    };
    const Case cases[] = {
        {"device_start_min_group_voltage", 55.0, 4},  // the string is below the start window
        {"device_start_max_group_voltage", 50.0, 5},  // above it
        {"discharge_current", 60.0, 6},               // more than the group may give
        {"temperature_threshold", 20.0, 7},           // the board is warmer than the threshold
        {"discharge_module_type", 1.0, 1},            // no high-voltage units installed: no driver to command
    };
    DischargeStation st;
    ASSERT_TRUE(st.wait_ready());
    for (const Case& c : cases) {
        Json::Value s = example_settings();
        s[c.key] = c.value;
        const size_t before = without_layouts(writes(st.journal())).size();
        EXPECT_EQ(c.result, st.ctl(1, to_text(s))) << c.key;
        EXPECT_EQ(static_cast<uint32_t>(STANDBY), st.device_state()) << c.key;
        EXPECT_EQ(before, without_layouts(writes(st.journal())).size())
            << c.key << ": nothing is switched or commanded (but the cell monitor laid out)";
        EXPECT_TRUE(wait_until(15000, [&] {
            QBMS_F_Data_t b;
            return st.block(b) && field<uint16_t>(b, kStartStatus) == 256;
        })) << c.key;
    }
    // A mode the units do not serve, and a resistance or a power the driver refuses, fail once the power
    // path is switched on: it is switched back off, and no unit is commanded.
    struct Failing {
        const char* name;
        int mode;
        double resistance, power;
        int result;
    };
    const Failing failing[] = {{"no such mode", 3, 2.0, 1.0, 1},
                               {"constant resistance without a resistance", 1, 0.0, 1.0, -2},
                               {"constant power without a power", 2, 2.0, 0.0, -2}};
    for (const Failing& f : failing) {
        Json::Value s = example_settings();
        s["discharge_mode_type"] = f.mode;
        s["discharge_resistor"] = f.resistance;
        s["discharge_power"] = f.power;
        const size_t mark = st.journal_size();
        EXPECT_EQ(f.result, st.ctl(1, to_text(s))) << f.name;
        EXPECT_EQ(static_cast<uint32_t>(STANDBY), st.device_state()) << f.name;
        const std::vector<HostCall> w = without_layouts(writes(st.calls_since(mark)));
        ASSERT_FALSE(w.empty()) << f.name;
        for (const HostCall& c : w) EXPECT_NE(-1, relay_word(c)) << f.name << ": " << describe(w);
        EXPECT_EQ(33, relay_word(w[1])) << f.name << ": the contactor closed";
        EXPECT_EQ(0, relay_word(w.back()) & 33) << f.name << ": the fan and the contactor off again";
    }
    EXPECT_TRUE(st.web().requests().empty());
}

TEST(DischargeEndToEnd, LostUnitRefusesTheStart) {
    DischargeStation st;
    ASSERT_TRUE(st.wait_ready());
    ASSERT_EQ(0, st.sim(112, "silent"));
    // The unit counts as lost 30 s after its last frame.
    ASSERT_TRUE(wait_until(45000, [&] {
        QBMS_F_Data_t b;
        return st.block(b) && field<uint16_t>(b, kStartStatus) == 14;
    }));
    const size_t mark = st.journal_size();
    EXPECT_EQ(14, st.ctl(1, to_text(example_settings())));
    EXPECT_TRUE(without_layouts(writes(st.calls_since(mark))).empty());
    bool event = false;
    for (const HostCall& c : st.calls_since(mark))
        if (c.call() == "ReportDeviceEvent") {
            EXPECT_EQ("启动放电失败", c.rec["title"].asString());
            EXPECT_EQ("通讯错误:放电模块通讯错误", c.rec["detail"].asString());
            event = true;
        }
    EXPECT_TRUE(event);
}

TEST(DischargeEndToEnd, SilentUnitEndsTheTestWithReason14) {
    SimSettings sim;
    sim.capacity_ah = 0.5;  // longer than the 30 s the supervision waits
    DischargeStation st(sim);
    ASSERT_TRUE(st.wait_ready());
    EXPECT_EQ(0, st.ctl(201, R"({"dsg_template_id":1})"));
    ASSERT_TRUE(st.wait_state(DSG_RUN, 15000)) << st.log();
    ASSERT_EQ(0, st.sim(111, "silent"));
    ASSERT_TRUE(st.wait_state(DSG_FAULT, 50000)) << st.log();
    QBMS_F_Data_t b;
    ASSERT_TRUE(st.block(b));
    EXPECT_EQ(14u, field<uint32_t>(b, kStopReason));
    const auto rec = st.query("select stop_reason from qnr_data_management");
    ASSERT_EQ(1u, rec.size());
    EXPECT_EQ("14", rec[0][0]);
}

TEST(DischargeEndToEnd, UnitFaultWordsEndTheTestWithReason14) {
    struct Case {
        const char* word;
        const char* detail;
    };
    const Case cases[] = {{"16", "QNR模块故障：16:电流过流"}, {"32", "QNR模块故障：32:电流跟踪失败"},
                          {"3", "QNR模块故障：3:未知错误码"}};
    SimSettings sim;
    sim.capacity_ah = 0.5;
    DischargeStation st(sim);
    ASSERT_TRUE(st.wait_ready());
    for (const Case& c : cases) {
        const size_t mark = st.journal_size();
        EXPECT_EQ(0, st.ctl(1, to_text(example_settings()))) << c.word;
        ASSERT_TRUE(st.wait_state(DSG_RUN, 15000)) << c.word;
        ASSERT_EQ(0, st.sim(111, "fault", c.word));
        ASSERT_TRUE(st.wait_state(DSG_FAULT, 15000)) << c.word;
        QBMS_F_Data_t b;
        ASSERT_TRUE(st.block(b));
        EXPECT_EQ(14u, field<uint32_t>(b, kStopReason)) << c.word;
        bool reported = false;
        for (const HostCall& call : st.calls_since(mark))
            if (call.call() == "ReportDeviceEvent" && call.rec["detail"].asString() == c.detail) reported = true;
        EXPECT_TRUE(reported) << c.word;
        ASSERT_EQ(0, st.sim(111, "fault", "0"));
        // An exit from FAULT only returns to standby.
        const size_t before = writes(st.journal()).size();
        EXPECT_EQ(0, st.ctl(4, R"({"reason_code":0})"));
        EXPECT_TRUE(st.wait_state(STANDBY, 15000));
        EXPECT_EQ(before, writes(st.journal()).size());
    }
    EXPECT_EQ(3u, st.query("select id from qnr_data_management").size());
}

TEST(DischargeEndToEnd, AProceededTestOfTenMinutesIsJudgedOnTheUnitsOwnReports) {
    // Units rated 9 A cannot give the 10 A set: the commanded unit runs at 9 A, inside the window, and
    // reports its output limit. The proceeded test has ten minutes of stored time, so the current window
    // counts from its first frame, but it judges only a current every unit in use reported since the
    // start: the idle 0 A that the units showed before they took the start stops nothing, and the
    // unit's report of its output limit ends the test as a module fault (14). (At 8 A, 0.8 times the
    // set current, the window would hold beside the fault once both units have reported, and win over
    // it: which of the two then stops the test would depend on the order of the units' first frames.)
    SimSettings sim;
    sim.capacity_ah = 0.5;
    sim.unit_rating_a = 9;
    DischargeStation st(sim);
    ASSERT_TRUE(st.wait_ready());
    Json::Value s = example_settings();
    s["dsg_total_time"] = 600;
    s["dsg_total_capacity"] = 0.1;
    const size_t mark = st.journal_size();
    EXPECT_EQ(0, st.ctl(5, to_text(s)));
    ASSERT_TRUE(st.wait_state(DSG_FAULT, 15000)) << st.log();
    QBMS_F_Data_t b;
    ASSERT_TRUE(st.block(b));
    EXPECT_EQ(14u, field<uint32_t>(b, kStopReason));
    bool window = false, fault = false;
    for (const HostCall& c : st.calls_since(mark)) {
        if (c.call() != "ReportDeviceEvent") continue;
        window = window || has(c.rec["detail"].asString(), "放10分钟:");
        fault = fault || has(c.rec["detail"].asString(), "QNR模块故障：64:输出能力不足");
    }
    EXPECT_FALSE(window) << describe(st.calls_since(mark));
    EXPECT_TRUE(fault) << describe(st.calls_since(mark));
    // The proceed found no stored record and opened one, which the fault closed.
    const auto rec = st.query("select work_id, stop_reason from qnr_data_management");
    ASSERT_EQ(1u, rec.size());
    EXPECT_EQ("1", rec[0][0]);
    EXPECT_EQ("14", rec[0][1]);
}

// A station without a cell monitor and with a second voltage/current board on the string: no command
// or busy mark of the display's sync, the start or the stop goes to data id 0 (the monitor the work
// mode stands in with), and board 2 shows the string's voltage from the first pair of its record (its
// second pair, an input not wired, reads 0 V).
TEST(DischargeEndToEnd, NoCellMonitorAndASecondBoard) {
    SimSettings sim;
    sim.cell_monitor = false;
    sim.second_board = true;
    DischargeStation st(sim);
    ASSERT_TRUE(st.wait_ready()) << read_file(st.dir().file("err.txt"));
    EXPECT_EQ(0, st.ctl(201, R"({"dsg_template_id":1})"));
    ASSERT_TRUE(st.wait_state(DSG_RUN, 5000)) << st.log();
    EXPECT_EQ(0, st.ctl(202, R"({"dsg_template_id":1})"));
    ASSERT_TRUE(st.wait_state(DSG_PAUSE, 5000)) << st.log();

    size_t to_units = 0;
    for (const HostCall& c : st.journal()) {
        if (c.call() != "WriteDeviceCommand" && c.call() != "SetDeviceBusy") continue;
        EXPECT_NE(0u, c.rec["data_id"].asUInt()) << to_text(c.rec);
        if (c.call() == "WriteDeviceCommand" && c.rec["data_id"].asUInt() == 111) ++to_units;
    }
    EXPECT_GE(to_units, 2u) << "the units were started and stopped";

    // Both boards' newest frames after the pause (a frame of each during the step of the stop may
    // differ by the string's drop).
    float board1 = 0.0f, board2 = 0.0f;
    EXPECT_TRUE(wait_until(15000, [&] {
        QBMS_F_Data_t b;
        if (!st.block(b)) return false;
        board1 = field<float>(b, 32);
        board2 = field<float>(b, 36);
        return board1 > 40.0f && board2 > board1 - 0.1f && board2 < board1 + 0.1f;
    })) << "board 1 " << board1 << " V, board 2 " << board2 << " V: board 2 reads the string from its first pair";
}
