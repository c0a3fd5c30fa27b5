// The cycle mode on its own: a recording host service, the station databases in a temporary folder and
// an I/O context the test runs by hand, so the rest timer, the ignored events and the settling windows
// of the supervision can be shown one rule at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <spdlog/spdlog.h>

#include "app/records/app_manage_continue.h"
#include "controller/iface_control.h"
#include "cycle/CycleStation.h"
#include "database/Sqlite_db.h"
#include "platform/host/api/StationDb.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/RecordingHost.h"
#include "support/Packed.h"
#include "workmode/DischargerDsgChg.h"

namespace {

struct HandClock {
    MonoTime now = MonoClock::now();
    std::function<MonoTime()> fn() {
        return [this] { return now; };
    }
};

class CycleMode : public ::testing::Test {
public:
    LogCapture capture{"cycle_test", 8192};

    CycleMode() : host(std::make_shared<RecordingHost>()) {
        // The host's HTTP client reads the web service's address from host.json in its folder; nothing
        // listens there, so each notice fails at once and is logged.
        DischargerCore::over_temperature_count = 0;
        add(101, "qnrkd", "{\"addr\":1}");
        add(102, "qnrvolcur", "{\"addr\":2,\"param1\":1,\"param2\":1}");
        add(103, "qnrmcc", "{\"addr\":1}");
        add(111, "qnrchargerdsg", "{\"addr\":1,\"param1\":50,\"param2\":0}");
        add(112, "qnrchargerdsg", "{\"addr\":2,\"param1\":50,\"param2\":0}");
        add(121, "qnrchargerdsg", "{\"addr\":1,\"param1\":20,\"param2\":1}");
        add(122, "qnrchargerdsg", "{\"addr\":2,\"param1\":20,\"param2\":1}");
    }
    ~CycleMode() override {
        made.reset();
    }

    void add(uint32_t id, const std::string& protocol, const std::string& params) {
        add_device(devices, id, protocol, params);
    }

    DischargerDsgChg& mode() {
        if (!made) {
            made = Discharger::Create(1, host, ctx, devices);
            cyc = dynamic_cast<DischargerDsgChg*>(made.get());
            cyc->core.pause = [](std::chrono::milliseconds) {};
            cyc->core.board_sensor = [](float& t, float& h) {
                t = 25.0f;
                h = 50.0f;
                return true;
            };
            cyc->core.mono_clock = clock.fn();
            // The string at rest: 50 V on board 1 and on the chargers, nothing flowing.
            cyc->work_data.voltage_channel[1] = 50.0f;
            cyc->work_data.voltage_channel[7] = 50.0f;
        }
        return *cyc;
    }

    int command(int action, const cycle_start_parm& p) {
        return mode().DeviceIoControl(0, action, cycle_control_document(static_cast<uint8_t>(action), &p));
    }
    // Starts a cycle; the rest is set in seconds afterwards (the settings carry whole minutes).
    int start_cycle(int order, int repeats, int rest_seconds) {
        const int r = command(21, cycle_settings(order, 0, repeats));
        mode().core.transfer_interval = static_cast<int16_t>(rest_seconds);
        return r;
    }
    E_CYCLE_RUN_STATE state() { return mode().run_state(); }

    bool logged(const std::string& part, size_t from = 0) { return capture.logged(part, from); }
    size_t log_mark() { return capture.mark(); }
    std::vector<std::string> event_titles() {
        std::vector<std::string> out;
        for (const auto& c : host->events()) out.push_back(c.title);
        return out;
    }

    TempDir dir;
    ModeFolder folder{dir, "http://127.0.0.1:9"};
    std::shared_ptr<RecordingHost> host;
    boost::asio::io_context ctx;
    std::vector<boost::shared_ptr<device>> devices;
    std::unique_ptr<Discharger> made;
    DischargerDsgChg* cyc = nullptr;
    HandClock clock;
};

}  // namespace

// Pairs of state and event that the table does not name change nothing and count as done.
TEST_F(CycleMode, EventsOutsideTheTableAreIgnored) {
    struct Case {
        E_CYCLE_RUN_STATE state;
        E_CYCLE_EVENT event;
    };
    const Case cases[] = {
        {CYC_CHG_RUN, EV_DSG_LIMIT},    {CYC_DSG_RUN, EV_CHG_LIMIT},   {CYC_DSG_PAUSE, EV_DSG_LIMIT},
        {CYC_CHG_PAUSE, EV_CHG_LIMIT},  {CYC_DSG_RUN, EV_CYCLE_START}, {CYC_WAIT, EV_CYCLE_START},
        {CYC_CHG_DONE, EV_CYCLE_START}, {CYC_CHG_PAUSE, EV_DSG_START}, {CYC_DSG_PAUSE, EV_CHG_START},
        {CYC_DSG_DONE, EV_CHG_EXIT},    {CYC_WAIT, EV_DSG_STOP},       {CYC_STANDBY, EV_DSG_EXIT},
        {CYC_STANDBY, EV_WAIT_TIMEOUT}, {CYC_ALL_DONE, EV_DSG_LIMIT},  {CYC_CHG_FAULT, EV_DSG_START},
    };
    for (const Case& c : cases) {
        mode().FsmSetState(c.state);
        host->clear_calls();
        EXPECT_EQ(0, mode().FsmOnEvent(c.event, STOP_REASON_CAPACITY, 1)) << c.state << "/" << int(c.event);
        EXPECT_EQ(c.state, state()) << c.state << "/" << int(c.event);
        EXPECT_TRUE(host->writes().empty()) << c.state << "/" << int(c.event);
    }
    // The rest's end with no next phase leaves the mode resting.
    mode().FsmSetState(CYC_WAIT);
    mode().work_data.cycle_next_step = 0;
    EXPECT_EQ(0, mode().FsmOnEvent(EV_WAIT_TIMEOUT, 0, 1));
    EXPECT_EQ(CYC_WAIT, state());
}

TEST_F(CycleMode, ACycleStartNeedsAKnownOrder) {
    for (int order : {0, 4}) {
        EXPECT_EQ(3, command(21, cycle_settings(order, 0, 1))) << order;
        EXPECT_EQ(CYC_STANDBY, state());
        // The settings were read, so the cell monitor follows their cell count; no power module is
        // commanded.
        for (const auto& w : host->writes()) EXPECT_EQ(103u, w.data_id) << w.code;
    }
    // From ALL_DONE a cycle starts again, and a charge start starts a charge.
    mode().FsmSetState(CYC_ALL_DONE);
    EXPECT_EQ(0, command(21, cycle_settings(1, 0, 1)));
    EXPECT_EQ(CYC_CHG_RUN, state());
    EXPECT_EQ(4, mode().work_data.cycle_state);
}

// The rest is kept by the core's rest timer on the host's I/O context; its end starts the next phase.
TEST_F(CycleMode, TheRestTimerStartsTheNextPhase) {
    ASSERT_EQ(0, start_cycle(2, 2, 1));
    EXPECT_EQ(CYC_DSG_RUN, state());
    EXPECT_EQ(3, mode().work_data.cycle_state);
    const auto rest_began = std::chrono::steady_clock::now();
    EXPECT_EQ(0, mode().FsmOnEvent(EV_DSG_LIMIT, STOP_REASON_CAPACITY, 1));
    EXPECT_EQ(CYC_WAIT, state());
    EXPECT_EQ(5, mode().work_data.cycle_state);
    EXPECT_EQ(2, by_value(mode().work_data.cycle_next_step));
    EXPECT_EQ(0, mode().work_data.work_kind);
    EXPECT_EQ(0, mode().core.cycle_counter);  // order 2 counts at the end of each charge
    const std::vector<std::string> titles = event_titles();
    EXPECT_EQ(1, std::count(titles.begin(), titles.end(), "循环 0 自动放电到充电"));

    // The rest's end starts the charge, never before its second is over (however slow the machine is
    // meanwhile).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (state() == CYC_WAIT && std::chrono::steady_clock::now() < deadline) {
        ctx.restart();
        ctx.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - rest_began, std::chrono::seconds(1)) << "the rest lasts its second";
    EXPECT_EQ(CYC_CHG_RUN, state());
    EXPECT_EQ(4, mode().work_data.cycle_state);

    // The charge ends the first repeat: no rest event after a charge, a discharge follows.
    host->clear_calls();
    EXPECT_EQ(0, mode().FsmOnEvent(EV_CHG_LIMIT, STOP_REASON_CAPACITY, 1));
    EXPECT_EQ(CYC_WAIT, state());
    EXPECT_EQ(1, mode().core.cycle_counter);
    EXPECT_EQ(1, by_value(mode().work_data.cycle_current));
    EXPECT_EQ(1, by_value(mode().work_data.cycle_next_step));
    EXPECT_EQ(3, mode().work_data.work_kind);
    for (const std::string& t : event_titles()) EXPECT_EQ(std::string::npos, t.find("循环 ")) << t;
}

TEST_F(CycleMode, AnExitDuringTheRestEndsTheCycleWithoutAFinish) {
    ASSERT_EQ(0, start_cycle(2, 3, 60));
    ASSERT_EQ(0, mode().FsmOnEvent(EV_DSG_LIMIT, STOP_REASON_CAPACITY, 1));
    ASSERT_EQ(CYC_WAIT, state());
    mode().core.cycle_counter = 1;  // as after an earlier repeat
    // A discharge exit and a cycle stop during the rest do nothing; only the cycle exit ends it.
    EXPECT_EQ(0, mode().DeviceIoControl(0, 4, "{\"reason_code\":0}"));
    EXPECT_EQ(0, mode().DeviceIoControl(0, 22, "null"));
    EXPECT_EQ(CYC_WAIT, state());
    const size_t mark = log_mark();
    EXPECT_EQ(0, mode().DeviceIoControl(0, 24, "{\"reason_code\":0}"));
    EXPECT_EQ(CYC_STANDBY, state());
    EXPECT_EQ(0, mode().core.repeat_set);
    EXPECT_EQ(0, by_value(mode().work_data.cycle_total));
    EXPECT_EQ(0, mode().core.next_step);
    EXPECT_EQ(0, by_value(mode().work_data.cycle_next_step));
    EXPECT_EQ(0, mode().work_data.cycle_state);
    EXPECT_EQ(1, mode().core.cycle_counter);
    EXPECT_FALSE(logged("FinishDischarge:Into", mark));
    EXPECT_FALSE(logged("FinishCharge", mark));
    // The cancelled rest timer reports its abort (its handler is ready at once).
    ctx.restart();
    EXPECT_GE(ctx.poll(), 1u);
    EXPECT_TRUE(logged("终止定时任务 TransToCharge error == boost::asio::error::operation_aborted"));
    EXPECT_EQ(CYC_STANDBY, state());
}

// An exit during the rest cancels the rest timer; a new cycle starts before the I/O thread runs the
// cancelled handler, which then leaves the new cycle's state alone.
TEST_F(CycleMode, ALateCancelledRestKeepsTheNextCyclesState) {
    ASSERT_EQ(0, start_cycle(2, 3, 60));
    ASSERT_EQ(0, mode().FsmOnEvent(EV_DSG_LIMIT, STOP_REASON_CAPACITY, 1));
    ASSERT_EQ(CYC_WAIT, state());
    ASSERT_EQ(0, mode().DeviceIoControl(0, 24, "{\"reason_code\":0}"));
    ASSERT_EQ(CYC_STANDBY, state());
    ASSERT_EQ(0, start_cycle(2, 3, 60));
    ASSERT_EQ(CYC_DSG_RUN, state());
    ASSERT_EQ(3, mode().work_data.cycle_state);
    const size_t mark = log_mark();
    ctx.restart();
    ctx.poll();  // the cancelled handler is ready at once
    EXPECT_TRUE(logged("终止定时任务 TransToCharge error == boost::asio::error::operation_aborted", mark));
    EXPECT_EQ(3, mode().work_data.cycle_state);
    EXPECT_EQ(CYC_DSG_RUN, state());
}

TEST_F(CycleMode, CommandsOutsideTheirStatesAreDoneWithoutEffect) {
    for (int action : {2, 12, 22, 4, 14, 24}) {
        EXPECT_EQ(0, mode().DeviceIoControl(0, action, "{\"reason_code\":0}")) << action;
        EXPECT_EQ(CYC_STANDBY, state()) << action;
    }
    EXPECT_TRUE(host->writes().empty());
    EXPECT_EQ(3, mode().DeviceIoControl(0, 25, "{}"));
    EXPECT_TRUE(logged("DeviceIoControl unknow cmd:25"));
    EXPECT_EQ(3, mode().DeviceIoControl(0, 21, "not json"));
    // A cycle continue outside a phase takes its settings and does nothing else.
    EXPECT_EQ(0, command(23, cycle_settings(3, 2, 5)));
    EXPECT_EQ(CYC_STANDBY, state());
    EXPECT_EQ(3, mode().core.operateOrder);
    EXPECT_EQ(120, mode().core.transfer_interval);
}

// A plain discharge start during a cycle's charge phase: its settings end the cycle set-up, the state
// machine ignores the start and the charge goes on.
TEST_F(CycleMode, APlainDischargeStartDuringAChargePhaseIsIgnored) {
    ASSERT_EQ(0, start_cycle(1, 2, 0));
    ASSERT_EQ(CYC_CHG_RUN, state());
    const std::string dsg = "{\"device_model\":1,\"discharge_current\":10,\"discharge_voltage\":43.2,"
                            "\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
                            "\"discharge_start_max_group_current\":50,\"temperature_threshold\":60}\n";
    EXPECT_EQ(0, mode().DeviceIoControl(0, 1, dsg));
    EXPECT_EQ(CYC_CHG_RUN, state());
    EXPECT_EQ(0, mode().core.repeat_set);
    EXPECT_EQ(1, mode().work_data.cycle_state);
}

// A pause of a cycle phase counts nothing and arms no rest; the continue resumes the same phase.
TEST_F(CycleMode, APauseKeepsTheCycleAndFoldsTheRunIntoTheTotals) {
    ASSERT_EQ(0, start_cycle(2, 2, 0));
    mode().work_data.dsg_run_capacity = 0.5f;
    mode().work_data.dsg_run_time = 30;
    EXPECT_EQ(0, mode().DeviceIoControl(0, 22, "null"));
    EXPECT_EQ(CYC_DSG_PAUSE, state());
    EXPECT_EQ(3, mode().work_data.cycle_state);
    EXPECT_EQ(2, mode().core.repeat_set);
    EXPECT_EQ(0, mode().core.cycle_counter);
    EXPECT_FLOAT_EQ(0.5f, mode().work_data.dsg_saved_capacity);
    EXPECT_EQ(30u, by_value(mode().work_data.dsg_saved_time));
    EXPECT_FLOAT_EQ(0.0f, mode().work_data.dsg_run_capacity);
    EXPECT_EQ(0u, by_value(mode().work_data.dsg_run_time));
    EXPECT_EQ(0, command(23, cycle_settings(2, 0, 2)));
    EXPECT_EQ(CYC_DSG_RUN, state());
    EXPECT_FLOAT_EQ(0.5f, mode().work_data.dsg_saved_capacity) << "a continue keeps the saved totals";
}

// An exit or a lost module gives the cycle up; a temperature stop in a cycle rests and goes on.
TEST_F(CycleMode, ReasonsThatEndTheCycleAndReasonsThatRest) {
    struct Case {
        uint8_t reason;
        E_CYCLE_RUN_STATE after;
        int16_t repeat_set_after;
    };
    for (const Case& c : {Case{STOP_REASON_MANUAL_EXIT, CYC_STANDBY, 0}, Case{STOP_REASON_DSG_MODULE, CYC_DSG_FAULT, 0},
                          Case{STOP_REASON_CELL_COMM, CYC_DSG_FAULT, 0}, Case{STOP_REASON_TEMPERATURE, CYC_WAIT, 2}}) {
        mode().FsmSetState(CYC_STANDBY);
        ASSERT_EQ(0, start_cycle(2, 2, 60)) << int(c.reason);
        EXPECT_EQ(0, mode().FsmOnEvent(EV_DSG_EXIT, c.reason, 1)) << int(c.reason);
        EXPECT_EQ(c.after, state()) << int(c.reason);
        EXPECT_EQ(c.repeat_set_after, mode().core.repeat_set) << int(c.reason);
        EXPECT_EQ(c.after == CYC_WAIT ? 5 : 0, mode().work_data.cycle_state) << int(c.reason);
        mode().core.rest_timer.cancel();
        ctx.restart();
        ctx.poll();
    }
    // A module lost in a cycle's charge phase: CHG_FAULT, the cycle given up, the charge path opened.
    mode().FsmSetState(CYC_STANDBY);
    ASSERT_EQ(0, start_cycle(1, 2, 0));
    ASSERT_EQ(CYC_CHG_RUN, state());
    host->clear_calls();
    EXPECT_EQ(0, mode().DeviceIoControl(0, 24, "{\"reason_code\":15}"));
    EXPECT_EQ(CYC_CHG_FAULT, state());
    EXPECT_EQ(0, mode().core.repeat_set);
    EXPECT_EQ(0, mode().work_data.cycle_state);
    EXPECT_EQ(15u, mode().work_data.chg_stop_reason);
    EXPECT_FALSE(host->writes_to(101).empty());
    // An exit in ALL_DONE clears the cycle state whatever the state machine answers.
    mode().FsmSetState(CYC_ALL_DONE);
    mode().work_data.cycle_state = 5;
    EXPECT_EQ(0, mode().DeviceIoControl(0, 24, "null"));
    EXPECT_EQ(CYC_STANDBY, state());
    EXPECT_EQ(0, mode().work_data.cycle_state);
}

TEST_F(CycleMode, ASecondFinishOfOneDirectionIsRefused) {
    ASSERT_EQ(0, start_cycle(2, 1, 0));
    std::unique_lock<std::mutex> held(mode().core.FinishDischargeMutex);
    host->clear_calls();
    EXPECT_EQ(3, mode().FinishDischarge(STOP_REASON_CAPACITY));
    EXPECT_EQ(CYC_DSG_RUN, state());
    EXPECT_TRUE(host->writes().empty());
    EXPECT_TRUE(logged("FinishDischargeMutex 加锁失败......"));
    held.unlock();
    // A finish from outside the state machine acts only on the running phase of its direction.
    mode().FsmSetState(CYC_CHG_RUN);
    std::unique_lock<std::mutex> held_chg(mode().core.FinishChargeMutex);
    EXPECT_EQ(3, mode().FinishCharge(STOP_REASON_CAPACITY));
    EXPECT_TRUE(logged("FinishChargeMutex 加锁失败......"));
}

// The supervision probes the units only outside the charge states and the chargers only in them, and
// neither during the first 30 s of its running state.
TEST_F(CycleMode, SupervisionSettlesThirtySecondsIntoEachRunningPhase) {
    const uint32_t units = device_comm::DischargerModule(0) | device_comm::DischargerModule(1);
    const uint32_t chargers = device_comm::ChargerModule(0) | device_comm::ChargerModule(1);
    // No module has reported: every probed module counts as lost.
    auto probed = [&](uint32_t bits) { return mode().CheckDeviceCommunication() & bits; };
    EXPECT_EQ(units, probed(units));
    EXPECT_EQ(0u, probed(chargers));

    mode().FsmSetState(CYC_DSG_RUN);
    EXPECT_EQ(0u, probed(units | chargers));
    clock.now += std::chrono::seconds(29);
    EXPECT_EQ(0u, probed(units | chargers));
    clock.now += std::chrono::seconds(1);
    EXPECT_EQ(units, probed(units | chargers));

    mode().FsmSetState(CYC_CHG_RUN);
    EXPECT_EQ(0u, probed(units | chargers));
    clock.now += std::chrono::seconds(30);
    EXPECT_EQ(chargers, probed(units | chargers));
    mode().FsmSetState(CYC_CHG_PAUSE);
    EXPECT_EQ(chargers, probed(units | chargers));
    for (E_CYCLE_RUN_STATE s : {CYC_WAIT, CYC_ALL_DONE}) {
        mode().FsmSetState(s);
        EXPECT_EQ(units, probed(units | chargers)) << s;
    }
}

// High-voltage units: their frames land in their own slots and fill channels 5 and 6 (unit 0 and 1).
TEST_F(CycleMode, HighVoltageUnitFramesFillTheirChannels) {
    add(811, "qnrchargerdsg", "{\"addr\":11,\"param1\":50,\"param2\":0,\"param3\":11}");
    add(812, "qnrchargerdsg", "{\"addr\":12,\"param1\":50,\"param2\":0,\"param3\":11}");
    ASSERT_EQ(0, mode().DeviceIoControl(0, 0, "{\"device_model\":1,\"discharge_module_type\":1,"
                                              "\"discharge_module_num\":2}\n"));
    auto frame = [](float v, float i) {
        std::vector<uint8_t> f(42, 0);
        std::memcpy(&f[4], &v, 4);
        std::memcpy(&f[8], &i, 4);
        f[20] = 1;
        return f;
    };
    const auto a = frame(380.0f, 20.0f), b = frame(381.0f, 21.0f);
    EXPECT_EQ(1, mode().SendDeviceData(811, 2, 0, a.data(), static_cast<int>(a.size())));
    EXPECT_EQ(1, mode().SendDeviceData(812, 2, 0, b.data(), static_cast<int>(b.size())));
    EXPECT_FLOAT_EQ(380.0f, mode().work_data.dsg_module_voltage[10]);
    EXPECT_FLOAT_EQ(380.0f, mode().work_data.voltage_channel[5]);
    EXPECT_FLOAT_EQ(381.0f, mode().work_data.voltage_channel[6]);
    EXPECT_FLOAT_EQ(41.0f, mode().work_data.current_channel[5]);
    // A frame of a kind the mode does not act on, or of its own block's id, is not decoded.
    EXPECT_EQ(1, mode().SendDeviceData(811, 1, 0, b.data(), static_cast<int>(b.size())));
    EXPECT_EQ(1, mode().SendDeviceData(5220, 2, 0, b.data(), static_cast<int>(b.size())));
    EXPECT_FLOAT_EQ(380.0f, mode().work_data.dsg_module_voltage[10]);
}

// In a cycle's charge phase the equalising voltage is trimmed by 0.2 V a check up to 1.4 V, and then
// the charge turns to float charge without leaving CHG_RUN.
TEST_F(CycleMode, TheChargePhaseTrimsUpAndTurnsToFloat) {
    ASSERT_EQ(0, start_cycle(1, 2, 0));
    ASSERT_EQ(CYC_CHG_RUN, state());
    EXPECT_EQ(1, mode().core.chg_phase);
    // The chargers report once since the start, so that the current in the block is theirs.
    for (uint32_t id : {121u, 122u}) {
        uint8_t f[42] = {};
        const float v = 50.0f, i = 0.25f;
        std::memcpy(f + 4, &v, 4);
        std::memcpy(f + 8, &i, 4);
        f[20] = 1;
        ASSERT_EQ(1, mode().SendDeviceData(id, 2, 0, f, sizeof(f)));
    }
    // Below the equalising voltage with a current under the transfer current (10 A x 10 %).
    mode().work_data.voltage_channel[7] = 50.0f;
    mode().work_data.current_channel[7] = 0.5f;
    for (int k = 1; k <= 6; ++k) {
        mode().ChgStartFlag(boost::system::error_code());  // the charge-start timer expires
        host->clear_calls();
        mode().process_charge_data(0);
        EXPECT_NEAR(0.2f * k, mode().core.chg_trim_voltage, 1e-4) << k;
        ASSERT_EQ(1u, host->events().size()) << k;
        EXPECT_EQ("微调均充电压", host->events()[0].title);
        EXPECT_EQ(121u, host->events()[0].data_id);
        EXPECT_EQ(0, mode().core.float_check_enabled) << "the next check waits for the charge-start timer";
    }
    mode().ChgStartFlag(boost::system::error_code());
    host->clear_calls();
    mode().process_charge_data(0);
    EXPECT_TRUE(logged("警告：设置充电电压超出最大电压范围:578"));
    const std::vector<std::string> titles = event_titles();
    ASSERT_EQ(2u, titles.size());
    EXPECT_EQ("微调均充电压", titles[0]);
    EXPECT_EQ("进入浮充模式", titles[1]);
    EXPECT_EQ(2, mode().core.chg_phase);
    EXPECT_FLOAT_EQ(0.0f, mode().core.chg_trim_voltage);
    EXPECT_EQ(CYC_CHG_RUN, state());

    // Outside CHG_RUN no transfer is checked.
    mode().FsmSetState(CYC_CHG_PAUSE);
    mode().ChgStartFlag(boost::system::error_code());
    host->clear_calls();
    mode().process_charge_data(0);
    EXPECT_TRUE(host->events().empty());
    EXPECT_EQ(1, mode().core.float_check_enabled);
}
