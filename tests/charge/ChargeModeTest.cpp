// The charge mode against the recording host: the state machine's classification and commands, the
// start refusals, the float trim step by step (the check timer's expiry is played by the test), the
// finish without a charger driver and the direct temperature stop; and the charge templates with
// their start parameters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include "StationDb.h"
#include "app/charge/app_chg_ctrl.h"
#include "app/charge/app_chg_temp.h"
#include "app/dwin_app_main.h"
#include "controller/iface_process.h"
#include "utilities/dwin/DwinDisplay.h"
#include "app/commands/app_ctrl.h"
#include "app/records/app_manage_continue.h"
#include "controller/manage_data.h"
#include "database/Sqlite_db.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "support/Packed.h"
#include "workmode/DischargerCharger.h"

namespace {

// Each test fills the device list, calls build, then drives the mode by commands and by frames fed
// in as a device would send them. The recording host keeps what comes out, as writes by device id
// and code and as events by title. Nothing runs in the background: a timer on ctx fires only when
// a test runs ctx, and only one test does.
class ChargeMode : public ::testing::Test {
protected:
    LogCapture capture{"charge_test", 4096};

    // The databases have to exist in the temporary directory before the holder is pointed at it.
    // The pending test id is not held by the fixture, so a value set by an earlier test would
    // carry over unless it is cleared here.
    ChargeMode() : host(std::make_shared<RecordingHost>()) {
        EXPECT_TRUE(ensure_station_databases(dir.path()));
        SqliteDbHolder::Instance().Init(dir.path());
        manage_set_continue_test_id(0);
    }
    // The mode goes first, while the device list, the I/O context and the host it was built with
    // are still alive.
    ~ChargeMode() override {
        mode.reset();
    }

    // Devices are added before build, because the list is handed to the mode in its constructor.
    void add(uint32_t id, const std::string& protocol, const std::string& params) {
        add_device(devices, id, protocol, params);
    }
    void add_charger(uint32_t id, int addr) {
        add(id, "qnrchargerdsg", "{\"addr\":" + std::to_string(addr) + ",\"param1\":20,\"param2\":1,\"param3\":0}");
    }
    // The mode is replaced, so one test can build several in turn. The replaced pause returns at
    // once, which keeps the start and stop sequences from sleeping. The sensor hook reads the
    // fixture's temperature at the time of the call, so a value set after build still counts.
    void build() {
        mode.reset(new DischargerCharger(host, ctx, devices));
        mode->core.pause = [](std::chrono::milliseconds) {};
        mode->core.board_sensor = [this](float& t, float& h) {
            t = temperature;
            h = 50.0f;
            return true;
        };
    }
    // Charge settings of a start: 50.0 V, 10 A, ratio 110 %, one charger, cell checks off.
    static std::string settings(const std::string& extra = "") {
        // The extra text goes behind the defaults and must begin with a comma. A key repeated
        // there overrides the default: with charge_current 25 added, the start is refused for 25
        // A, not for the 10 A given here. For charge_battery_check_switch, 1 means the cell checks
        // are off and 0 means they are on.
        return "{\"charge_voltage\":50,\"charge_current\":10,\"charge_ratio\":110,\"charge_duration\":600,"
               "\"charge_capacity\":100,\"charge_floating_voltage\":48,\"charge_module_num\":1,"
               "\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
               "\"charge_start_max_group_current\":20,\"device_voltage_protect\":60,\"device_current_protect\":100,"
               "\"temperature_threshold\":60,\"charge_battery_check_switch\":1,\"relay_dsg_index\":4,"
               "\"relay_chg_index\":6,\"device_model\":2" +
               extra + "}";
    }
    // A QNR charger frame with its voltage and current.
    void charger_frame(uint32_t id, float v, float i) {
        // The voltage lies in bytes 4 to 7 and the current in bytes 8 to 11, both as native
        // floats. The call has to return 1 even when the charger is not in use and its values are
        // dropped.
        uint8_t f[42] = {};
        std::memcpy(f + 4, &v, 4);
        std::memcpy(f + 8, &i, 4);
        f[20] = 1;
        EXPECT_EQ(1, mode->SendDeviceData(id, 2, 0, f, sizeof(f)));
    }
    // Returns the details of the events with exactly this title, in the order they were raised, so
    // a test can check both their number and their sequence.
    std::vector<std::string> events(const std::string& title) const {
        std::vector<std::string> out;
        for (const auto& c : host->events())
            if (c.title == title) out.push_back(c.detail);
        return out;
    }
    // Counts the writes of one code to one device. For a charger the tests look at 58, sent at the
    // start and again at the transfer to float, and at 52, sent to stop.
    int writes(uint32_t id, int code) const {
        int n = 0;
        for (const auto& c : host->writes_to(id))
            if (c.code == code) ++n;
        return n;
    }
    bool logged(const std::string& needle) const {
        return capture.logged(needle);
    }
    // Plays the check timer's expiry.
    void check_due() { mode->ChgStartFlag(boost::system::error_code()); }

    TempDir dir;
    std::shared_ptr<RecordingHost> host;
    boost::asio::io_context ctx;
    std::vector<boost::shared_ptr<device>> devices;
    std::unique_ptr<DischargerCharger> mode;
    // Board temperature in degrees reported by the sensor hook; the default lies below the
    // threshold of 60 in the default settings.
    float temperature = 25.0f;
};

}  // namespace

// The reason alone decides the end state: 0 goes to standby, 1 to paused, the listed faults to
// fault, and the other reasons tried here to completed. That includes 255, the value the stop
// reason holds while no stop has been recorded.
TEST(ChargeClassify, ReasonsEndInTheirStates) {
    const struct {
        uint8_t reason;
        E_CHG_RUN_STATE state;
    } cases[] = {{0, CHG_STATE_STANDBY},  {1, CHG_STATE_PAUSED},     {8, CHG_STATE_FAULT},
                 {14, CHG_STATE_FAULT},   {15, CHG_STATE_FAULT},     {18, CHG_STATE_FAULT},
                 {3, CHG_STATE_COMPLETED}, {13, CHG_STATE_COMPLETED}, {19, CHG_STATE_COMPLETED},
                 {255, CHG_STATE_COMPLETED}};
    // The cast makes a failure print the reason as a number; a uint8_t would be streamed as a
    // character.
    for (const auto& c : cases) EXPECT_EQ(c.state, DischargerCharger::ChgClassifyReason(c.reason)) << int(c.reason);
}

// Stop commands in standby succeed without touching a module, while an unknown command or an
// unreadable start returns 3. The settings command is the exception: it also returns 3 for
// unreadable text, but still writes to the cell monitor.
TEST_F(ChargeMode, CommandsInStandbyAndUnknownCodes) {
    add_charger(121, 1);
    add(103, "qnrmcc", "{\"addr\":1}");
    build();
    EXPECT_EQ(2, mode->GetDeviceModel());
    EXPECT_EQ(STANDBY, mode->GetDeviceState());
    EXPECT_STREQ("待机(STANDBY)", mode->ChgStateName());
    EXPECT_EQ(0, mode->DeviceIoControl(0, 12, "null\n"));
    EXPECT_EQ(0, mode->DeviceIoControl(0, 14, "{\"reason_code\":15}"));
    EXPECT_EQ(3, mode->DeviceIoControl(0, 16, "{}"));
    EXPECT_TRUE(logged("DeviceIoControl unknow cmd:16"));
    EXPECT_EQ(3, mode->DeviceIoControl(0, 11, "not json"));
    // Covers all the commands above at once, so it has to stay ahead of the settings command,
    // which does write.
    EXPECT_TRUE(host->writes().empty());
    // Unreadable settings still initialise the cell monitor with the values in force.
    EXPECT_EQ(3, mode->DeviceIoControl(0, 10, "not json"));
    EXPECT_EQ(1, writes(103, 68));
    EXPECT_EQ(STANDBY, mode->GetDeviceState());
}

// Each row breaks one precondition of a start and expects its own result code and a single refusal
// event. State, start status 256 and stop reason 255 must be as they were before the attempt.
TEST_F(ChargeMode, StartRefusalsSwitchNothing) {
    struct Case {
        const char* name;
        bool charger;
        std::string extra;
        float temperature;
        uint32_t offline;
        int result;
        const char* text;
    };
    // The two limits treat equality differently from what one might expect: a temperature of
    // exactly 60 at a threshold of 60 is already refused with 7. With both the charger and the
    // relay lost, the message names only the charger.
    const Case cases[] = {
        {"no charger", false, "", 25.0f, 0, 1, "未配置充电模块"},
        {"current", true, ",\"charge_current\":25", 25.0f, 0, 6, "充电电流:25高于最大电流：20"},
        {"temperature at the threshold", true, "", 60.0f, 0, 7, "当前温度:60高于保护值：60"},
        {"cell monitor lost, checks on", true, ",\"charge_battery_check_switch\":0", 25.0f, 1u << 3, 14,
         "通讯错误:无线电池模块通讯错误"},
        {"charger and relay lost", true, "", 25.0f, (1u << 24) | 1u, 14, "通讯错误:充电模块通讯错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old mode is dropped before its devices, and the recorded calls are cleared so that
        // the count of one refusal event covers this row alone.
        mode.reset();
        devices.clear();
        host->clear_calls();
        if (c.charger) add_charger(121, 1);
        build();
        temperature = c.temperature;
        // Set after build because the mask belongs to the mode just created. Bit 3 stands for the
        // cell monitor.
        mode->core.offline_mask.store(c.offline);
        EXPECT_EQ(c.result, mode->DeviceIoControl(0, 11, settings(c.extra)));
        EXPECT_EQ(STANDBY, mode->GetDeviceState());
        EXPECT_EQ(256, mode->work_data.chg_start_status);
        EXPECT_EQ(255u, mode->work_data.chg_stop_reason);
        EXPECT_TRUE(host->writes().empty());
        const auto refused = events("启动充电失败");
        ASSERT_EQ(1u, refused.size());
        EXPECT_EQ(c.text, refused[0]);
    }
    // A lost cell monitor does not refuse the start while the cell checks are off.
    mode->core.offline_mask.store(1u << 3);
    // This uses the mode left by the last row, with its charger and 25 degrees, so it also shows
    // that a refused start does not block the next one.
    EXPECT_EQ(0, mode->DeviceIoControl(0, 11, settings()));
    EXPECT_EQ(CHG_RUN, mode->GetDeviceState());
}

// The settings are loaded first without a start, so the result 3 can only come from the start kind
// and not from missing parameters.
TEST_F(ChargeMode, UnknownStartKindIsRefusedBeforeAnythingIsSwitched) {
    add_charger(121, 1);
    build();
    ASSERT_EQ(0, mode->core.ChgParameterSync(settings()));
    EXPECT_EQ(3, mode->StartCharge(6));
    EXPECT_EQ(3, mode->StartCharge(0));
    EXPECT_TRUE(host->writes().empty());
    EXPECT_EQ(256, mode->work_data.chg_start_status);
}

// At 48 V the group stays below the 50 V setting while 10 A is within the transfer current of 11
// A, so each check raises the voltage by 0.2 V. Six raises reach 51.2 V. The seventh would give
// 51.4 V, which is over the permitted maximum, and the charge transfers to float instead.
TEST_F(ChargeMode, TrimRaisesTheVoltageSixTimesThenTransfersToFloat) {
    add_charger(121, 1);
    build();
    ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings()));
    ASSERT_EQ(CHG_RUN, mode->GetDeviceState());
    EXPECT_EQ(1, mode->chg_phase);
    EXPECT_EQ(1, writes(121, 58));
    charger_frame(121, 48.0f, 10.0f);  // no check due yet
    EXPECT_TRUE(events("微调均充电压").empty());
    const char* const set[] = {"设置电压:50.2", "设置电压:50.4", "设置电压:50.6", "设置电压:50.8",
                               "设置电压:51",   "设置电压:51.2", "设置电压:51.4"};
    // Seven passes for six usable raises: the last one still reports its trim but ends in the
    // transfer. Each pass needs a new check, because a trim clears the flag and the second frame
    // of the pass must change nothing.
    for (int k = 0; k < 7; ++k) {
        check_due();
        charger_frame(121, 48.0f, 10.0f);
        const auto trims = events("微调均充电压");
        ASSERT_EQ(static_cast<size_t>(k + 1), trims.size());
        EXPECT_NE(std::string::npos, trims[k].find(set[k])) << trims[k];
        EXPECT_EQ(0, mode->core.float_check_enabled);
        charger_frame(121, 48.0f, 10.0f);  // no second trim before the next check
        EXPECT_EQ(static_cast<size_t>(k + 1), events("微调均充电压").size());
    }
    // The warning gives the voltage in tenths of a volt, so 514 is 51.4 V.
    EXPECT_TRUE(logged("警告：设置充电电压超出最大电压范围:514"));
    ASSERT_EQ(1u, events("进入浮充模式").size());
    EXPECT_EQ(2, mode->chg_phase);
    // Still only two after seven trims, so the raises do not repeat the start command.
    EXPECT_EQ(2, writes(121, 58));  // the float start
    // The accumulated raise is dropped at the transfer, so it is not carried into the float
    // voltage.
    EXPECT_FLOAT_EQ(0.0f, mode->core.chg_trim_voltage);
    EXPECT_EQ(CHG_RUN, mode->GetDeviceState());
}

// The transfer current is the charge current times the ratio: 10 A at 110 % gives 11 A, at 100 %
// it gives 10 A. A current above it does nothing yet. At or below it, the voltage decides: 50.0 V
// reaches the setting and goes to float, 49.9 V is trimmed.
TEST_F(ChargeMode, TransferTableAtTheCheck) {
    struct Case {
        const char* name;
        float voltage;
        float current;
        int ratio;
        bool trims;
        bool floats;
    };
    const Case cases[] = {
        {"voltage reached", 50.0f, 10.0f, 110, false, true},
        {"transfer current equal to the charge current", 50.0f, 10.0f, 100, false, true},
        {"current still above the transfer current", 50.0f, 10.5f, 100, false, false},
        {"voltage below", 49.9f, 10.0f, 110, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mode.reset();
        devices.clear();
        host->clear_calls();
        add_charger(121, 1);
        build();
        ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings(",\"charge_ratio\":" + std::to_string(c.ratio))));
        check_due();
        charger_frame(121, c.voltage, c.current);
        EXPECT_EQ(c.trims ? 1u : 0u, events("微调均充电压").size());
        EXPECT_EQ(c.floats ? 1u : 0u, events("进入浮充模式").size());
        EXPECT_EQ(c.floats ? 2 : 1, mode->chg_phase);
        // Without a transfer the check stays due for the next frame.
        EXPECT_EQ(c.trims || c.floats ? 0 : 1, mode->core.float_check_enabled);
    }
}

// A charger in use that has not reported since the start still reads as it did while off: the current
// has not fallen until every charger's own frame carries it.
TEST_F(ChargeMode, TheFloatCheckWaitsForEveryChargerInUseToReportSinceTheStart) {
    add_charger(121, 1);
    add_charger(122, 2);
    build();
    // This leaves a reading of 0 A from the second charger. Taken as current, it would add nothing
    // to the first charger's 1 A and the sum would look low enough for the transfer.
    charger_frame(122, 50.0f, 0.0f);  // before the start
    ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings(",\"charge_module_num\":2")));
    check_due();
    // The first charger alone meets both conditions, 50 V and a current below 11 A. Only the
    // missing report of the second one holds the transfer back.
    charger_frame(121, 50.0f, 1.0f);
    EXPECT_TRUE(events("进入浮充模式").empty());
    EXPECT_EQ(1, mode->core.float_check_enabled) << "the check stays due";
    EXPECT_EQ(1, mode->chg_phase);
    charger_frame(122, 50.0f, 1.0f);
    EXPECT_EQ(1u, events("进入浮充模式").size());
    EXPECT_EQ(2, mode->chg_phase);
}

// The end of a check period that the I/O thread took up before its charge was paused (the pause's
// cancel then finds no wait to cancel) runs after the charge has been continued: the continued charge's
// float check still waits for its own period, and a frame that would trim does not.
TEST_F(ChargeMode, ACheckPeriodTakenUpBeforeAPauseLeavesTheContinuedChargesCheckWaiting) {
    ::setenv("CORVANE_CHG_CHECK_PERIOD_MS", "100", 1);
    add_charger(121, 1);
    // The period variable is set only around this call, so 100 ms applies to this mode and other
    // tests keep the usual period.
    build();
    ::unsetenv("CORVANE_CHG_CHECK_PERIOD_MS");
    ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings()));
    // A wait of the test that ends just before the check period: the I/O thread takes both up in one pass
    // and runs the test's first, so the check's handler waits behind it, past the reach of a cancel.
    const auto due = mode->core.charge_start_timer.expiry();
    // It shares the I/O context with the mode's timer and ends one microsecond earlier, which
    // fixes the order of the two handlers.
    boost::asio::steady_timer ahead(ctx);
    ahead.expires_at(due - std::chrono::microseconds(1));
    bool ahead_ran = false;
    ahead.async_wait([&](const boost::system::error_code&) { ahead_ran = true; });
    while (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
    // Exactly one handler may run here. A plain run or poll would also execute the check's handler
    // and the pause would come too late for the case under test.
    ASSERT_EQ(1u, ctx.run_one());
    ASSERT_TRUE(ahead_ran);

    // The pause cancels a timer whose handler is already queued with a success code, so the cancel
    // cannot turn it into an aborted wait. The continue then arms a new check while the old
    // handler is still queued.
    ASSERT_EQ(0, mode->DeviceIoControl(0, 12, "{\"reason_code\":1}"));
    ASSERT_EQ(0, mode->DeviceIoControl(0, 13, settings()));
    ASSERT_EQ(CHG_RUN, mode->GetDeviceState());
    // Limits the log search to what the old handler writes.
    const size_t mark = capture.mark();
    ASSERT_EQ(1u, ctx.poll_one()) << "the first charge's check period ends";
    EXPECT_TRUE(capture.logged("ChgStartFlag: a check armed before the one in force ran out", mark));
    EXPECT_EQ(0, mode->core.float_check_enabled);
    // This frame meets the trim conditions, 48 V and 10 A, so the flag alone keeps the voltage
    // unchanged.
    charger_frame(121, 48.0f, 10.0f);
    EXPECT_TRUE(events("微调均充电压").empty()) << "the continued charge was trimmed before its check";
    // Its own period still makes the check due.
    check_due();
    charger_frame(121, 48.0f, 10.0f);
    EXPECT_EQ(1u, events("微调均充电压").size());
}

TEST_F(ChargeMode, FinishWithoutChargerDriverCountsAsDone) {
    build();  // no charger configured
    // The running state is forced because a start without a charger is refused with 1.
    mode->ChgFsmSetState(CHG_STATE_RUNNING);
    EXPECT_EQ(0, mode->DeviceIoControl(0, 14, "{\"reason_code\":0}"));
    EXPECT_EQ(STANDBY, mode->GetDeviceState());
    EXPECT_EQ(0u, mode->work_data.chg_stop_reason);
    EXPECT_TRUE(logged("FinishCharge: no charger driver"));
}

// The stop is called directly and not through a command. In standby it returns 0 and sends
// nothing; in a running charge it sends one stop and ends in fault with reason 8.
TEST_F(ChargeMode, DirectTemperatureStopActsOnlyOnARunningCharge) {
    add_charger(121, 1);
    build();
    EXPECT_EQ(0, mode->FinishCharge(8));
    EXPECT_EQ(0, writes(121, 52));
    EXPECT_EQ(STANDBY, mode->GetDeviceState());
    ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings()));
    EXPECT_EQ(0, mode->FinishCharge(8));
    EXPECT_EQ(1, writes(121, 52));
    EXPECT_EQ(CHG_FAULT, mode->GetDeviceState());
    EXPECT_EQ(8u, mode->work_data.chg_stop_reason);
    // An exit from the fault returns to standby without a module command.
    EXPECT_EQ(0, mode->DeviceIoControl(0, 14, "{\"reason_code\":0}"));
    EXPECT_EQ(STANDBY, mode->GetDeviceState());
    EXPECT_EQ(1, writes(121, 52));
}

TEST_F(ChargeMode, ChargersBeyondTheFourSlotsAndNotInUseAreNotDecoded) {
    add_charger(121, 1);
    add_charger(122, 2);
    build();
    // The module count of 9 is larger than the number of chargers present. Loading the settings
    // without a start is enough, since frames are decoded in standby too.
    ASSERT_EQ(0, mode->core.ChgParameterSync(settings(",\"charge_module_num\":9")));
    charger_frame(122, 47.0f, 3.0f);
    charger_frame(121, 48.0f, 4.0f);
    EXPECT_FLOAT_EQ(48.0f, mode->work_data.voltage_channel[7]);
    EXPECT_FLOAT_EQ(47.0f, mode->work_data.voltage_channel[8]);
    // Channel 7 holds the sum of both chargers' currents, 3 A and 4 A, whereas the voltages stay
    // separate in channels 7 and 8.
    EXPECT_FLOAT_EQ(7.0f, mode->work_data.current_channel[7]);
    // With one charger in use the second one's frame does not overwrite the first one's slot.
    ASSERT_EQ(0, mode->core.ChgParameterSync(settings()));
    charger_frame(122, 40.0f, 9.0f);
    EXPECT_FLOAT_EQ(48.0f, mode->work_data.voltage_channel[7]);
    EXPECT_FLOAT_EQ(48.0f, mode->work_data.chg_module_voltage[0]);
}

// ---- charge templates ------------------------------------------------------------------------------

TEST_F(ChargeMode, StartParametersComeFromTheStoredTemplate) {
    // The template is changed through a separate connection that is closed before the read, so the
    // values below can only have come from the database.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file("KRVDevice_history.db").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "UPDATE qnr_backend_event SET dev_type = 2, ch2_dis_ctl = 16;"
                                      "UPDATE qnr_chg_event SET bat_group_type = 1, cha_val = 1200, cha_cur = 155,"
                                      " char_ratio = 30, cha_time = 90, cha_size = 505, equ_cha_val = 1150,"
                                      " work_mode = 1, bat_check = 0, bat_pd = 250, bat_high = 2400, bat_to_cn = 3"
                                      " WHERE id = 3;",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    chg_start_parm p;
    std::memset(&p, 0, sizeof(p));
    // Template index 2 is the row with id 3. Voltages, currents and capacity are stored in tenths,
    // so 1200 becomes 120.0 V and 155 becomes 15.5 A. The cell voltages are stored in thousandths,
    // so 2400 becomes 2.4 V. The time is taken over unscaled.
    ASSERT_EQ(0, chg_data_sync(2, &p));
    EXPECT_EQ(2, p.device_model);
    EXPECT_EQ(2, p.charge_tmp_index);
    EXPECT_EQ(30, p.charge_ratio);
    EXPECT_FLOAT_EQ(120.0f, p.charge_voltage);
    EXPECT_FLOAT_EQ(15.5f, p.charge_current);
    EXPECT_EQ(90u, p.charge_duration);
    EXPECT_FLOAT_EQ(50.5f, p.charge_capacity);
    // The float voltage is read from equ_cha_val, while cha_val gives the charge voltage.
    EXPECT_FLOAT_EQ(115.0f, p.charge_floating_voltage);
    EXPECT_EQ(1, p.charge_work_mode);
    EXPECT_FLOAT_EQ(0.25f, p.charge_battery_voltage_diff);
    EXPECT_FLOAT_EQ(2.4f, p.max_battery_v);
    EXPECT_EQ(3u, p.charge_battery_number);
    // The stored group type counts from 0, so the 1 written above selects the second type.
    EXPECT_FLOAT_EQ(130.0f, p.device_start_max_group_voltage);  // group type 2 of the seeded limits
    EXPECT_FLOAT_EQ(90.0f, p.device_start_min_group_voltage);
    EXPECT_FLOAT_EQ(20.0f, p.charge_start_max_group_current);
    EXPECT_EQ(0u, p.relay_dsg_channel);  // a control value above 15
    EXPECT_EQ(4u, p.relay_dsg_index);
    EXPECT_EQ(5u, p.relay_fan_index);
    EXPECT_EQ(6u, p.relay_chg_index);
    EXPECT_EQ(60, p.device_voltage_protect);
    EXPECT_FLOAT_EQ(60.0f, p.temperature_threshold);
    EXPECT_EQ(1200u, ctmp[2].cha_val);  // the edit copy now shows the stored template
    EXPECT_EQ(1, chg_data_sync(8, &p));
}

// Limits are inclusive: 600 tenths is 60 V and passes, 601 is refused. cha_val is checked as the
// equalising voltage and equ_cha_val as the float voltage, as the messages show. The cell count
// must be at least 1 and at most bat_num, so 24 of 24 passes and 25 does not. Here 1 means
// accepted, the reverse of chg_data_sync.
TEST_F(ChargeMode, TemplateChecks) {
    // Group type 1 of the seeded limits: 60 V, 20 A.
    chg_mode_cnt = 0;
    // The limits come from the group type of the chosen template, index 0, and not from the record
    // passed to the check.
    ctmp[0].bat_group_type = 0;
    struct Case {
        const char* name;
        uint32_t cha_val, equ_cha_val, cha_cur, bat_num, bat_to_cn;
        int ok;
        const char* popup;
    };
    const Case cases[] = {
        {"at the limits", 600, 600, 200, 24, 24, 1, nullptr},
        {"equalising 0.1 V above", 601, 540, 100, 24, 1, 0, "均充电压:60.1V 超过最大额定电压:60V"},
        {"float above", 564, 601, 100, 24, 1, 0, "浮充电压:60.1V 超过最大额定电压:60V"},
        {"no cell count", 564, 540, 100, 24, 0, 0, "参数错误 电芯到节数设置不能为0"},
        {"more cells than the string", 564, 540, 100, 24, 25, 0, "参数错误 电芯到节数设置不能大于电芯数"},
        {"current 0.1 A above", 564, 540, 201, 24, 1, 0, "参数错误 预充电流:20.1 A 超过最大值:20 A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.lines();
        chg_set_mode t;
        std::memset(&t, 0, sizeof(t));
        t.cha_val = c.cha_val;
        t.equ_cha_val = c.equ_cha_val;
        t.cha_cur = c.cha_cur;
        t.bat_num = c.bat_num;
        t.bat_to_cn = c.bat_to_cn;
        EXPECT_EQ(c.ok, check_charge_template(&t));
        if (c.popup) {
            EXPECT_TRUE(logged(std::string("popup: ") + c.popup));
        }
    }
}

// All refusals return 1, so the log tells them apart. The parameter pointer may be null in these
// calls because they are turned away before a record is built.
TEST_F(ChargeMode, EntryRefusesAStartOrContinueWithoutATemplateIndex) {
    EXPECT_EQ(1, charger_ctrl(1, static_cast<uint32_t>(-1), nullptr));
    EXPECT_EQ(1, charger_ctrl(3, 8, nullptr));
    EXPECT_TRUE(logged("charger_ctrl: template index 8 is out of range"));
    EXPECT_EQ(1, charger_ctrl(5, 0, nullptr));
    EXPECT_TRUE(logged("charger_ctrl CMD:5 is error..."));
}

// ---- protections and bookkeeping on a manual clock -------------------------------------------------

namespace {
// Starts at the real time and then moves only by advance, so elapsed times come out as exact
// seconds.
struct ManualClock {
    MonoTime now = MonoClock::now();
    void advance(std::chrono::seconds d) { now += d; }
};
}  // namespace

// Reaching a limit counts as exceeding it. Both limits are judged in the same pass: the second
// report carries the first one's text in front of its own, the over-current reason 13 replaces the
// over-voltage reason 12, and the chargers are told to stop once.
TEST_F(ChargeMode, GroupLimitsInOnePassGiveTwoReportsAndOneStopWithOverCurrent) {
    add_charger(121, 1);
    build();
    ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings()));
    charger_frame(121, 60.0f, 100.0f);  // both exactly at their limits
    const auto stops = events("自动停止充电");
    ASSERT_EQ(2u, stops.size());
    EXPECT_EQ("当前电压:60 高于保护值:60", stops[0]);
    EXPECT_EQ("当前电压:60 高于保护值:60当前电流:100 高于充电保护值:100", stops[1]);
    EXPECT_EQ(13u, mode->work_data.chg_stop_reason);
    EXPECT_EQ(CHG_DONE, mode->GetDeviceState());
    EXPECT_EQ(1, writes(121, 52));
}

// Limits of 0 are met by the first frame, since 0 is not below 0. Unlike the group limits, each
// report has only its own text, and the capacity reason 3 is the one that stays.
TEST_F(ChargeMode, TimeAndCapacityInOnePassStopWithCapacity) {
    add_charger(121, 1);
    build();
    ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings(",\"charge_duration\":0,\"charge_capacity\":0")));
    charger_frame(121, 48.0f, 10.0f);
    const auto stops = events("自动停止充电");
    ASSERT_EQ(2u, stops.size());
    EXPECT_EQ("已充时间:0 高于设置值:0", stops[0]);
    EXPECT_EQ("当前容量:0 高于设置值:0", stops[1]);
    EXPECT_EQ(3u, mode->work_data.chg_stop_reason);
    EXPECT_EQ(CHG_DONE, mode->GetDeviceState());
}

TEST_F(ChargeMode, DcSupplySkipsTimeAndCapacityButKeepsTheGroupLimits) {
    add_charger(121, 1);
    build();
    // The zero limits would end a normal charge at the first frame, which makes the skipped checks
    // visible.
    ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings(",\"charge_work_mode\":1,\"charge_duration\":0,\"charge_capacity\":0")));
    EXPECT_EQ(3, mode->chg_phase);
    charger_frame(121, 48.0f, 10.0f);
    EXPECT_EQ(CHG_RUN, mode->GetDeviceState());
    // 61 V is above the protection value of 60 V, which gives the over-voltage reason 12 on its
    // own.
    charger_frame(121, 61.0f, 10.0f);
    EXPECT_EQ(12u, mode->work_data.chg_stop_reason);
    EXPECT_EQ(CHG_DONE, mode->GetDeviceState());
}

TEST_F(ChargeMode, PauseContinueAndProceedKeepTheTotals) {
    add_charger(121, 1);
    build();
    ManualClock clock;
    // Installed before the start, so that the start time and all later readings come from the same
    // clock.
    mode->core.mono_clock = [&clock] { return clock.now; };
    ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings()));
    clock.advance(std::chrono::seconds(120));
    charger_frame(121, 48.0f, 10.0f);
    EXPECT_EQ(120u, mode->work_data.chg_run_time);
    // A stop without a reason counts as a pause. The 120 s of the run move into the saved time and
    // the run time begins again at 0, so the total is always the sum of the two.
    ASSERT_EQ(0, mode->DeviceIoControl(0, 12, "null\n"));
    EXPECT_EQ(CHG_PAUSE, mode->GetDeviceState());
    EXPECT_EQ(120u, by_value(mode->work_data.chg_saved_time));
    EXPECT_EQ(0u, mode->work_data.chg_run_time);
    // A second stop while paused tells the chargers again and stays paused.
    ASSERT_EQ(0, mode->DeviceIoControl(0, 12, "null\n"));
    // The second stop is sent to the chargers again, but adds nothing to the total because the run
    // time is already 0.
    EXPECT_EQ(2, writes(121, 52));
    EXPECT_EQ(CHG_PAUSE, mode->GetDeviceState());
    EXPECT_EQ(120u, by_value(mode->work_data.chg_saved_time));

    ASSERT_EQ(0, mode->DeviceIoControl(0, 13, settings()));
    EXPECT_EQ(CHG_RUN, mode->GetDeviceState());
    clock.advance(std::chrono::seconds(30));
    charger_frame(121, 48.0f, 10.0f);
    EXPECT_EQ(30u, mode->work_data.chg_run_time);
    EXPECT_EQ(120u, by_value(mode->work_data.chg_saved_time));
    // Both runs went into one test record.
    EXPECT_EQ(mode->run_work_id(), 1u);

    ASSERT_EQ(0, mode->DeviceIoControl(0, 14, "{\"reason_code\":0}"));
    EXPECT_EQ(STANDBY, mode->GetDeviceState());
    // The finish adds the 30 s of the second run to the saved 120 s.
    EXPECT_EQ(150u, by_value(mode->work_data.chg_saved_time));
    // A proceed restores the stored totals.
    ASSERT_EQ(0, mode->DeviceIoControl(0, 15, settings(",\"chg_total_time\":3000,\"chg_total_capacity\":12.5")));
    EXPECT_EQ(3000u, by_value(mode->work_data.chg_saved_time));
    EXPECT_FLOAT_EQ(12.5f, mode->work_data.chg_saved_capacity);
}

// A failed stop command is still a finished charge: the result is 8, but the state and the reason
// are set as for a normal finish and the pending test id is cleared.
TEST_F(ChargeMode, ChargersRefusingTheStopSwitchOffAndReturn8) {
    add_charger(121, 1);
    build();
    ASSERT_EQ(0, mode->DeviceIoControl(0, 11, settings()));
    // Set to a nonzero value so that the clearing below can be seen.
    manage_set_continue_test_id(1);
    // Only after the start, whose own writes to the charger have to succeed.
    host->set_write_result_for(121, -1);
    EXPECT_EQ(8, mode->DeviceIoControl(0, 14, "{\"reason_code\":3}"));
    EXPECT_EQ(CHG_DONE, mode->GetDeviceState());
    EXPECT_EQ(3u, mode->work_data.chg_stop_reason);
    EXPECT_EQ(0u, manage_get_continue_test_id());
    EXPECT_TRUE(logged("FinishCharge: 下发关机失败 RET:8"));
    EXPECT_FALSE(logged("停止充电通知网站"));
    EXPECT_EQ(1, mode->chg_phase);  // no totals, no phase reset on this path
}

// ---- display side ------------------------------------------------------------------------------------

TEST_F(ChargeMode, CommandResultsAndStopNoticesReachTheChargePage) {
    boost::asio::io_context display_ctx;
    DwinDisplay display(display_ctx);
    DwinDisplay* const previous_display = gDwin;
    // The display code reaches the display through this global pointer, so it must be set before
    // the application is initialised. It is put back at the end because the display is local to
    // this test.
    gDwin = &display;
    dwin_app_main();
    // Builds a result record as the controller side would send it and processes it at once. For a
    // charge command the state is the command code and the value its result; for an automatic stop
    // the value is the stop reason.
    auto post = [&](uint16_t data_id, uint16_t state, uint16_t value) {
        iface_process rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.source = 1;
        rec.key_reg = KEY_REG_CMD_RESULT;
        rec.key_val = value;
        rec.key_state = state;
        rec.data_id = data_id;
        ASSERT_EQ(0, display.dwin_interface_send(IFACE_ADDR_PROCESS, 1, &rec, sizeof(rec)));
        display.dwin_ui_process_pending();
    };
    post(DATA_ID_CHARGE, 11, 0);
    // The button text names the next possible action: pause while charging, continue while paused,
    // start after an exit.
    EXPECT_STREQ("暂停", gbk_chg_main_state);
    EXPECT_TRUE(logged("设备启动完成，正在充电中！！"));
    post(DATA_ID_CHARGE, 12, 0);
    EXPECT_STREQ("继续", gbk_chg_main_state);
    post(DATA_ID_CHARGE, 11, 5);
    EXPECT_TRUE(logged("启动失败，电压高于额定电压！"));
    // Stop reason 7 lights lamp 5; reason 15 has no lamp; reason 1 is not in the table.
    post(DATA_ID_AUTO_STOP, 1, 7);
    EXPECT_EQ(1, icon_chg_main_ctl[5]);
    EXPECT_TRUE(logged("单电压差高终止"));
    post(DATA_ID_AUTO_STOP, 1, 15);
    EXPECT_TRUE(logged("popup: 充电模块离线"));
    post(DATA_ID_AUTO_STOP, 1, 1);
    EXPECT_TRUE(logged("popup: 自动终止，退出码:1"));
    post(DATA_ID_CHARGE, 14, 0);
    EXPECT_STREQ("开始", gbk_chg_main_state);
    // A successful exit also puts out the lamp that the stop reason had lit.
    EXPECT_EQ(0, icon_chg_main_ctl[5]);
    EXPECT_TRUE(logged("popup: 退出充电成功"));
    gDwin = previous_display;
}

namespace {
// A QNR cell-monitor frame carrying `cells` (and the cell count in its factors).
std::vector<uint8_t> cell_frame(const std::vector<float>& cells) {
    // The cell voltages begin at byte 4 with four bytes each, and the count follows at byte 1929,
    // so at most 481 cells fit in front of it. The offsets at the end are odd, which is why the
    // values are copied and not assigned through a pointer.
    std::vector<uint8_t> f(1933, 0);
    for (size_t k = 0; k < cells.size(); ++k) std::memcpy(&f[4 + 4 * k], &cells[k], 4);
    const uint16_t n = static_cast<uint16_t>(cells.size()), one = 1;
    std::memcpy(&f[1929], &n, 2);
    std::memcpy(&f[1931], &one, 2);
    return f;
}
}  // namespace

// With the checks off, the high cells are still counted but do not stop the charge. On DC supply
// they are not counted at all. Minimum and maximum are kept in each case.
TEST_F(ChargeMode, CellsAtTheirLimitStopTheChargeOnlyWithTheCellChecksOn) {
    struct Case {
        const char* name;
        int check_switch;
        int work_mode;
        bool stops;
    };
    const Case cases[] = {{"checks on", 0, 0, true}, {"checks off", 1, 0, false}, {"DC supply", 0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mode.reset();
        devices.clear();
        host->clear_calls();
        add_charger(121, 1);
        add(103, "qnrmcc", "{\"addr\":1,\"param1\":0,\"param2\":0,\"param3\":0}");
        build();
        // Four cells, two of them at or above 2.4 V (one exactly at it); two of them end the charge.
        ASSERT_EQ(0, mode->DeviceIoControl(
                         0, 11,
                         settings(",\"battery_number\":4,\"battery_series_num\":1,\"max_battery_v\":2.4,"
                                  "\"charge_battery_number\":2,\"charge_battery_voltage_diff\":0.1,"
                                  "\"charge_battery_check_switch\":" +
                                  std::to_string(c.check_switch) + ",\"charge_work_mode\":" +
                                  std::to_string(c.work_mode))));
        const auto f = cell_frame({2.2f, 2.4f, 2.5f, 2.1f});
        EXPECT_EQ(1, mode->SendDeviceData(103, 2, 0, f.data(), static_cast<int>(f.size())));
        EXPECT_FLOAT_EQ(2.1f, mode->work_data.cell_min_voltage);
        EXPECT_FLOAT_EQ(2.5f, mode->work_data.cell_max_voltage);
        EXPECT_TRUE(logged("chg batt 1 voltage:2.400000 above setting:2.400000"));
        EXPECT_EQ(c.work_mode == 1 ? 0 : 2, mode->work_data.cell_high_count);
        EXPECT_EQ(c.stops ? CHG_DONE : CHG_RUN, mode->GetDeviceState());
        // Reason 6 is the cell limit. The spread of 0.4 V is also larger than the 0.1 V set as
        // difference, yet only one stop is reported.
        EXPECT_EQ(c.stops ? 6u : 255u, mode->work_data.chg_stop_reason);
        EXPECT_EQ(c.stops ? 1u : 0u, events("自动停止充电").size());
    }
}

// Without a controller every command counts as refused (busy), so the entry's path shows in its
// pop-ups and in the parameter record it built.
TEST_F(ChargeMode, EntryResumesAPendingTestWithItsStoredTemplateAndTotals) {
    // Row 4 is template index 3, the one named in the pending record. Its changed current of 70
    // tenths shows below as 7.0 A and proves which template was loaded.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file("KRVDevice_history.db").c_str(), &db));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(db, "UPDATE qnr_chg_event SET cha_cur = 70 WHERE id = 4;", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    manage_data rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.data_id = 2000;
    rec.work_id = 5;
    rec.temp_id = 3;
    rec.data_type = 1;
    rec.capacity = 12.5f;
    rec.test_time = 754;
    ASSERT_EQ(0, manage_db_add_data(&rec));
    // Links to the record by its work id. The entry uses the record's template, capacity and time
    // in place of the requested template: 754 s is shown as 12 min 34 s.
    manage_set_continue_test_id(5);

    chg_start_parm p;
    std::memset(&p, 0, sizeof(p));
    EXPECT_EQ(1, charger_ctrl(1, 0, &p));
    EXPECT_EQ(0, chg_mode_cnt);  // the requested index stays chosen
    EXPECT_EQ(3, p.charge_tmp_index);
    EXPECT_FLOAT_EQ(7.0f, p.charge_current);
    EXPECT_FLOAT_EQ(12.5f, p.chg_total_capacity);
    EXPECT_EQ(754u, p.chg_total_time);
    EXPECT_TRUE(logged("popup: 接续充电,模版ID:3,接续时间:12分34秒，接续容量12.500000Ah"));
    EXPECT_TRUE(logged("popup: 接续充电失败,设备繁忙"));
    // The resume failed as busy, so the pending id is kept and the test can be resumed later.
    EXPECT_EQ(5u, manage_get_continue_test_id());

    // A pending id whose record is gone is dropped and a fresh charge of the requested template starts.
    manage_set_continue_test_id(99);
    std::memset(&p, 0, sizeof(p));
    EXPECT_EQ(1, charger_ctrl(1, 1, &p));
    EXPECT_EQ(0u, manage_get_continue_test_id());
    EXPECT_EQ(1, p.charge_tmp_index);
    EXPECT_EQ(0u, p.chg_total_time);
    EXPECT_TRUE(logged("popup: 开始充电失败,设备繁忙"));
}
