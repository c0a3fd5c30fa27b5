// The discharge mode on its own: a recording host service, the station databases in a temporary
// folder and a local web listener. Checks and steps are driven through the mode's own operations with
// the measured values set in the block, so each case shows one rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include "app/records/app_manage_continue.h"
#include "database/Sqlite_db.h"
#include "discharge/DischargeStation.h"
#include "platform/host/api/StationDb.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/RecordingHost.h"
#include "support/Packed.h"
#include "workmode/DischargerDsg.h"

namespace {

// A clock the test moves by hand.
struct ManualClockLike {
    MonoTime now = MonoClock::now();
    std::function<MonoTime()> fn() {
        return [this] { return now; };
    }
};

class DsgMode : public ::testing::Test {
public:
    LogCapture capture{"dsg_test", 8192};

    DsgMode() : host(std::make_shared<RecordingHost>()) {
        // The host's HTTP client reads the web service's address from host.json in its folder.
        DischargerCore::over_temperature_count = 0;
        add(101, "qnrkd", "{\"addr\":1}");
        add(102, "qnrvolcur", "{\"addr\":2,\"param1\":1,\"param2\":1}");
        add(103, "qnrmcc", "{\"addr\":1}");
        add(111, "qnrchargerdsg", "{\"addr\":1,\"param1\":50,\"param2\":0}");
        add(112, "qnrchargerdsg", "{\"addr\":2,\"param1\":50,\"param2\":0}");
    }
    ~DsgMode() override {
        made.reset();
    }

    void add(uint32_t id, const std::string& protocol, const std::string& params) {
        add_device(devices, id, protocol, params);
    }

    DischargerDsg& mode() {
        if (!made) {
            made = Discharger::Create(0, host, ctx, devices);
            dsg = dynamic_cast<DischargerDsg*>(made.get());
            dsg->core.pause = [](std::chrono::milliseconds) {};
            dsg->core.board_sensor = [](float& t, float& h) {
                t = 25.0f;
                h = 50.0f;
                return true;
            };
            dsg->core.mono_clock = clock.fn();
            // The string at rest: 50 V on board 1 (the voltage channel), nothing flowing.
            dsg->work_data.voltage_channel[1] = 50.0f;
        }
        return *dsg;
    }

    // Starts a discharge with the example settings and `changes`; the result of the start command.
    int start(const std::function<void(Json::Value&)>& changes = nullptr, int action = 1) {
        Json::Value s = example_settings();
        if (changes) changes(s);
        return mode().DeviceIoControl(0, action, to_text(s));
    }

    void set_vi(float v, float i) {
        mode().work_data.voltage_channel[1] = v;
        mode().work_data.current_channel[3] = i;
    }

    size_t writes() { return host->calls().empty() ? 0 : count(RecordingHost::Kind::Write); }
    size_t count(RecordingHost::Kind k) {
        size_t n = 0;
        for (const auto& c : host->calls()) n += c.kind == k;
        return n;
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& c : host->calls())
            if (c.kind == RecordingHost::Kind::Event) out.push_back(c.detail);
        return out;
    }
    bool logged(const std::string& part) {
        return capture.logged(part);
    }
    std::string history_text(const std::string& sql) {
        sqlite3* db = nullptr;
        std::string out = "<none>";
        sqlite3_open_v2(dir.file("KRVDevice_history.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    TempDir dir;
    HttpListener web;
    ModeFolder folder{dir, "http://127.0.0.1:" + std::to_string(web.port())};
    std::shared_ptr<RecordingHost> host;
    boost::asio::io_context ctx;
    std::vector<boost::shared_ptr<device>> devices;
    std::unique_ptr<Discharger> made;
    DischargerDsg* dsg = nullptr;
    ManualClockLike clock;
};

}  // namespace

TEST_F(DsgMode, StateMachineTable) {
    EXPECT_EQ(0, mode().GetDeviceModel());
    EXPECT_STREQ("待机(STANDBY)", mode().DsgStateName());
    // Stop and exit in standby do nothing and report success.
    EXPECT_EQ(0, mode().DeviceIoControl(0, 2, ""));
    EXPECT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":3}"));
    EXPECT_EQ(0u, writes());
    EXPECT_EQ(3, mode().DeviceIoControl(0, 9, "{}"));
    EXPECT_TRUE(logged("DeviceIoControl unknow cmd:9"));
    EXPECT_EQ(3, mode().DeviceIoControl(0, 1, "not json"));
    EXPECT_EQ(STANDBY, mode().GetDeviceState());

    ASSERT_EQ(0, start());
    EXPECT_EQ(DSG_RUN, mode().GetDeviceState());
    EXPECT_EQ(1, mode().work_data.work_kind);
    EXPECT_EQ(0, mode().DeviceIoControl(0, 2, ""));
    EXPECT_EQ(DSG_PAUSE, mode().GetDeviceState());
    EXPECT_EQ(2, mode().work_data.work_kind);
    // A stop while paused runs the finish again and stays paused.
    const size_t before = writes();
    EXPECT_EQ(0, mode().DeviceIoControl(0, 2, ""));
    EXPECT_EQ(DSG_PAUSE, mode().GetDeviceState());
    EXPECT_GT(writes(), before);
    // A limit event does nothing while paused; an exit ends in standby.
    EXPECT_EQ(0, mode().DsgFsmOnEvent(DSG_EV_LIMIT, 3, 1));
    EXPECT_EQ(DSG_PAUSE, mode().GetDeviceState());
    EXPECT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":260}"));  // reaches the machine as 4
    EXPECT_EQ(DSG_DONE, mode().GetDeviceState());
    EXPECT_EQ(4u, mode().work_data.dsg_stop_reason);
    // From COMPLETED an exit only returns to standby.
    const size_t done_writes = writes();
    EXPECT_EQ(0, mode().DeviceIoControl(0, 4, "{}"));
    EXPECT_EQ(STANDBY, mode().GetDeviceState());
    EXPECT_EQ(done_writes, writes());
    EXPECT_EQ(DSG_STATE_FAULT, DischargerDsg::DsgClassifyReason(8));
    EXPECT_EQ(DSG_STATE_FAULT, DischargerDsg::DsgClassifyReason(18));
    EXPECT_EQ(DSG_STATE_COMPLETED, DischargerDsg::DsgClassifyReason(19));
}

// A start while the test runs starts nothing; the settings are parsed again and the cells of the moment
// become the start voltages.
TEST_F(DsgMode, StartWhileRunningStartsNothingAndTakesTheStartVoltages) {
    mode().work_data.cell_voltage[0] = 2.13f;
    ASSERT_EQ(0, start());
    EXPECT_FLOAT_EQ(2.13f, mode().work_data.cell_start_voltage[0]);
    mode().work_data.cell_voltage[0] = 1.95f;
    const size_t before = writes();
    EXPECT_EQ(0, start());
    EXPECT_EQ(before + 1, writes()) << "only the cell monitor is laid out for the parsed settings";
    EXPECT_EQ(68, host->writes().back().code);
    EXPECT_FLOAT_EQ(1.95f, mode().work_data.cell_start_voltage[0]);
    EXPECT_EQ(1, std::stoi(history_text("select count(*) from qnr_data_management")));
}

TEST_F(DsgMode, GroupTimeAndCellChecks) {
    struct Case {
        const char* name;
        std::function<void(DsgMode&)> act;
        uint32_t reason;  // 255 none
    };
    const Case cases[] = {
        {"under-voltage", [](DsgMode& t) { t.set_vi(42.9f, 10.0f); t.mode().process_group_data(); }, 2},
        {"at the end voltage", [](DsgMode& t) { t.set_vi(43.0f, 10.0f); t.mode().process_group_data(); }, 255},
        {"over-voltage", [](DsgMode& t) { t.set_vi(60.0f, 10.0f); t.mode().process_group_data(); }, 12},
        {"over-current", [](DsgMode& t) { t.mode().core.discharge_start_max_group_current = 1000; t.set_vi(50.0f, 120.0f); t.mode().process_group_data(); }, 13},
        {"under-voltage and over-current", [](DsgMode& t) { t.mode().core.discharge_start_max_group_current = 1000; t.set_vi(42.0f, 130.0f); t.mode().process_group_data(); }, 13},
        {"power at the limit", [](DsgMode& t) { t.mode().core.device_start_max_group_voltage = 50; t.mode().core.discharge_start_max_group_current = 10; t.set_vi(50.0f, 10.0f); t.mode().process_group_data(); }, 5},
        {"time", [](DsgMode& t) { t.mode().core.discharge_duration = 0; t.mode().process_timer_data(); }, 4},
        {"capacity", [](DsgMode& t) { t.mode().core.discharge_capacity = 0; t.mode().process_timer_data(); }, 3},
        {"time and capacity", [](DsgMode& t) { t.mode().core.discharge_capacity = 0; t.mode().core.discharge_duration = 0; t.mode().process_timer_data(); }, 3},
        {"low cells, checks on", [](DsgMode& t) { t.mode().core.discharge_battery_check_switch = 0; t.mode().core.discharge_battery_number = 2; for (int k = 0; k < 24; ++k) t.mode().work_data.cell_voltage[k] = k < 2 ? 1.8f : 2.0f; t.mode().process_battery_data(); }, 6},
        {"one low cell of two", [](DsgMode& t) { t.mode().core.discharge_battery_check_switch = 0; t.mode().core.discharge_battery_number = 2; for (int k = 0; k < 24; ++k) t.mode().work_data.cell_voltage[k] = k < 1 ? 1.7f : 2.0f; t.mode().process_battery_data(); }, 255},
        {"low cells, checks off", [](DsgMode& t) { t.mode().core.discharge_battery_number = 1; for (int k = 0; k < 24; ++k) t.mode().work_data.cell_voltage[k] = 1.7f; t.mode().process_battery_data(); }, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, start());
        ASSERT_EQ(DSG_RUN, mode().GetDeviceState());
        c.act(*this);
        EXPECT_EQ(c.reason, mode().work_data.dsg_stop_reason);
        EXPECT_EQ(c.reason == 255 ? DSG_RUN : DSG_DONE, mode().GetDeviceState());
        mode().DeviceIoControl(0, 4, "{\"reason_code\":0}");
        mode().DeviceIoControl(0, 4, "{\"reason_code\":0}");
        ASSERT_EQ(STANDBY, mode().GetDeviceState());
    }
    // The cell statistics are written whether or not the checks are on.
    EXPECT_EQ(24, mode().work_data.cell_low_count);
    EXPECT_FLOAT_EQ(1.7f, mode().work_data.cell_min_voltage);
}

TEST_F(DsgMode, CurrentWindowEdges) {
    struct Case {
        uint32_t saved;  // s of the test before this run
        float current;   // A against the 10 A set
        bool fires;
    };
    const Case cases[] = {{600, 8.0f, true},  {600, 12.0f, true},  {600, 8.1f, false},
                          {600, 11.9f, false}, {599, 5.0f, false}, {1200, 20.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.saved) + " s, " + std::to_string(c.current) + " A");
        ASSERT_EQ(0, start([&](Json::Value& s) { s["dsg_total_time"] = c.saved; }, 5));
        // The window judges a current the units reported since the start.
        std::vector<uint8_t> frame(42, 0);
        uint8_t index = 0;
        int result = 0;
        for (uint32_t id : {111u, 112u})
            mode().acquire_discharge_data(id, frame.data(), static_cast<int>(frame.size()), index, result);
        set_vi(50.0f, c.current);
        mode().process_discharge_data(0);
        EXPECT_EQ(c.fires ? STANDBY : DSG_RUN, mode().GetDeviceState());
        EXPECT_EQ(c.fires ? 0u : 255u, mode().work_data.dsg_stop_reason);
        mode().DeviceIoControl(0, 4, "{\"reason_code\":0}");
    }
}

TEST_F(DsgMode, UnitFaultCodes) {
    ASSERT_EQ(0, start());
    mode().process_discharge_data(64);
    EXPECT_EQ(DSG_FAULT, mode().GetDeviceState());
    EXPECT_EQ(14u, mode().work_data.dsg_stop_reason);
    ASSERT_FALSE(events().empty());
    EXPECT_EQ("QNR模块故障：64:输出能力不足", events().back());
    EXPECT_TRUE(logged("QNRChargerDSG：设备内部错误,错误码:00000040"));
}

TEST_F(DsgMode, AFrameOfAUnitNotInUseStaysInItsOwnSlot) {
    // One unit in use: a frame of the second unit goes into its own slot only and is no frame of the
    // test, so its fault word stops nothing.
    ASSERT_EQ(0, start([](Json::Value& s) { s["discharge_module_num"] = 1; }));
    std::vector<uint8_t> frame(42, 0);
    const float v = 47.5f, i = 9.5f;
    const uint32_t fault = 16;
    std::memcpy(frame.data() + 4, &v, 4);
    std::memcpy(frame.data() + 8, &i, 4);
    std::memcpy(frame.data() + 22, &fault, 4);
    mode().SendDeviceData(112, 2, 0, frame.data(), static_cast<int>(frame.size()));
    EXPECT_FLOAT_EQ(0.0f, mode().work_data.dsg_module_voltage[0]);
    EXPECT_FLOAT_EQ(47.5f, mode().work_data.dsg_module_voltage[1]);
    EXPECT_EQ(DSG_RUN, mode().GetDeviceState());
    const uint32_t none = 0;
    std::memcpy(frame.data() + 22, &none, 4);
    mode().SendDeviceData(111, 2, 0, frame.data(), static_cast<int>(frame.size()));
    EXPECT_FLOAT_EQ(47.5f, mode().work_data.dsg_module_voltage[0]);
    EXPECT_FLOAT_EQ(19.0f, mode().work_data.current_channel[3]) << "the sum over the installed units";
    EXPECT_EQ(DSG_RUN, mode().GetDeviceState());
    // Every accepted frame is published; a frame of another kind or of the block's own id is not.
    const size_t published = count(RecordingHost::Kind::Publish);
    mode().SendDeviceData(999, 2, 0, frame.data(), 4);
    EXPECT_EQ(published + 1, count(RecordingHost::Kind::Publish));
    EXPECT_EQ(1, mode().SendDeviceData(5220, 2, 0, frame.data(), 4));
    EXPECT_EQ(1, mode().SendDeviceData(111, 1, 0, frame.data(), 4));
    EXPECT_EQ(published + 1, count(RecordingHost::Kind::Publish));
}

// A constant-resistance or constant-power start arms the 60 s setpoint and sets the set current from the
// group voltage whatever the units answer; a stop cancels it.
TEST_F(DsgMode, RealtimeCurrentTimerIsArmedByEveryResistanceOrPowerStart) {
    // Constant resistance: 50 V over 5 ohm sets 10 A.
    host->set_write_result_for(111, -1);  // the units refuse
    EXPECT_NE(0, start([](Json::Value& s) { s["discharge_mode_type"] = 1; s["discharge_resistor"] = 5.0; }));
    EXPECT_EQ(10, mode().core.discharge_current);
    EXPECT_EQ(1u, mode().core.realtime_current_timer.cancel()) << "armed by the refused start";
    host->set_write_result_for(111, 0);
    ASSERT_EQ(0, start([](Json::Value& s) { s["discharge_mode_type"] = 1; s["discharge_resistor"] = 5.0; }));
    EXPECT_EQ(10, mode().core.discharge_current);
    EXPECT_EQ(1u, mode().core.realtime_current_timer.cancel()) << "armed by the start";
    ASSERT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":0}"));
    ASSERT_EQ(0, start([](Json::Value& s) { s["discharge_mode_type"] = 2; s["discharge_power"] = 0.25; }));
    EXPECT_EQ(5, mode().core.discharge_current) << "250 W at 50 V";
    EXPECT_EQ(0, mode().DeviceIoControl(0, 2, ""));
    EXPECT_EQ(0u, mode().core.realtime_current_timer.cancel()) << "cancelled by the stop";
}

TEST_F(DsgMode, FailedUnitStopStillSwitchesOffAndClosesTheRecord) {
    ASSERT_EQ(0, start());
    manage_set_continue_test_id(1);
    host->set_write_result_for(111, -1);
    EXPECT_EQ(8, mode().DeviceIoControl(0, 4, "{\"reason_code\":3}"));
    EXPECT_EQ(DSG_DONE, mode().GetDeviceState());
    EXPECT_EQ(0u, manage_get_continue_test_id());
    EXPECT_EQ("3", history_text("select stop_reason from qnr_data_management where work_id = 1"));
    EXPECT_TRUE(web.requests().empty()) << "no notice after a failed stop";
}

TEST_F(DsgMode, AFailedUnitStopOfAResumedTestClosesTheRecordItRanIn) {
    // Two records; the resumed test runs in the older one. The units refuse the stop: the closing
    // header goes to record 1, and record 2 keeps what it held.
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":0}"));
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":0}"));
    ASSERT_EQ("2", history_text("select max(work_id) from qnr_data_management"));
    manage_set_continue_test_id(1);
    ASSERT_EQ(0, start(nullptr, 5));
    host->set_write_result_for(111, -1);
    EXPECT_EQ(8, mode().DeviceIoControl(0, 4, "{\"reason_code\":3}"));
    EXPECT_EQ(0u, manage_get_continue_test_id());
    EXPECT_EQ("3", history_text("select stop_reason from qnr_data_management where work_id = 1"));
    EXPECT_EQ("0", history_text("select stop_reason from qnr_data_management where work_id = 2"));
}

TEST_F(DsgMode, AResumedRunNotifiesTheRecordItRanIn) {
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":0}"));
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":0}"));
    ASSERT_EQ("2", history_text("select max(work_id) from qnr_data_management"));

    // The continued test is the older record 1.
    manage_set_continue_test_id(1);
    ASSERT_EQ(0, start([](Json::Value& s) { s["dsg_total_time"] = 50; s["dsg_total_capacity"] = 0.5; }, 5));
    EXPECT_EQ(50u, by_value(mode().work_data.dsg_saved_time));
    ASSERT_EQ(0, mode().DeviceIoControl(0, 2, ""));  // pause: the notice names record 1
    // The continue writes on into record 1 although the pause closed the continued-test id.
    ASSERT_EQ(0, start(nullptr, 3));
    ASSERT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":3}"));
    ASSERT_TRUE(wait_until(15000, [&] { return web.requests().size() == 4; }));
    EXPECT_NE(std::string::npos, web.requests()[2].find("work_id=1&"));
    EXPECT_NE(std::string::npos, web.requests()[3].find("work_id=1&"));
    EXPECT_EQ("3", history_text("select stop_reason from qnr_data_management where work_id = 1"));
    EXPECT_EQ("0", history_text("select stop_reason from qnr_data_management where work_id = 2"));
    EXPECT_EQ("2", history_text("select count(*) from qnr_data_management"));
}
