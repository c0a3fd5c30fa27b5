// What counts as a power module's report of a run: a frame a discharge unit or charger sent before it
// took the start may wait in the controller's queue and be decoded after the start; it is decoded and
// shown, but the checks that wait for every module's own current do not take it for the module's
// report of the run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "phases/PhaseStation.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsg.h"
#include "workmode/DischargerDsgChg.h"

namespace {

// The modes whose discharge phase judges the current window, with the command that starts it.
struct ModeCase {
    const char* name;
    int model;
    int start;
    std::string settings;
};

const std::string kCycleSettings =
    "{\"device_model\":1,\"operateOrder\":2,\"transfer_interval\":0,\"repeat_set\":1,\"discharge_current\":10,"
    "\"discharge_voltage\":43,\"discharge_duration\":6000,\"discharge_capacity\":1000,\"charge_voltage\":56,"
    "\"charge_current\":10,\"charge_ratio\":10,\"charge_duration\":600,\"charge_capacity\":100,"
    "\"charge_module_num\":2,\"discharge_module_num\":2,\"device_start_min_group_voltage\":40,"
    "\"device_start_max_group_voltage\":60,\"discharge_start_max_group_current\":50,"
    "\"charge_start_max_group_current\":20,\"device_voltage_protect\":60,\"device_current_protect\":100,"
    "\"temperature_threshold\":60,\"discharge_battery_check_switch\":1,\"charge_battery_check_switch\":1}\n";

std::unique_ptr<Discharger> make_mode(PhaseStation& st, const ModeCase& m) {
    if (m.model == 1) return st.make<DischargerDsgChg>(1);
    return st.make<DischargerDsg>(0);
}

// A unit's frame with its error word.
std::vector<uint8_t> unit_frame(float v, float i, uint8_t status, uint32_t error) {
    std::vector<uint8_t> f = module_frame(v, i);
    f[20] = status;
    std::memcpy(&f[22], &error, sizeof(error));
    return f;
}

// A mode of the case on a station of its own and a clock the test moves: the board and the chargers
// are heard, and a second later the test starts.
struct RunOfCase {
    explicit RunOfCase(const ModeCase& m) : mode(make_mode(st, m)) {
        mode->core.mono_clock = [this] { return now; };
        send(*mode, 102, board_frame(50.0f, 0.0f));
        send(*mode, 121, module_frame(50.0f, 0.0f));
        send(*mode, 122, module_frame(50.0f, 0.0f));
        before_start = now;
        now += std::chrono::seconds(1);
        started = mode->DeviceIoControl(0, m.start, m.settings) == 0 && mode->GetDeviceState() == DSG_RUN;
    }
    ~RunOfCase() { mode->end_notices().drain(); }
    // A unit's frame received before the start.
    void stale(uint32_t id, const std::vector<uint8_t>& f) {
        mode->receive_frame(id, 2, 0, f.data(), static_cast<int>(f.size()), before_start);
    }
    uint32_t stop_reason() {
        std::lock_guard<std::mutex> lock(mode->work_data_mutex());
        return mode->work_data.dsg_stop_reason;
    }

    PhaseStation st;
    MonoTime now = MonoClock::now();
    std::unique_ptr<Discharger> mode;
    MonoTime before_start{};
    bool started = false;
};

const ModeCase kWindowModes[] = {{"discharge", 0, 1, long_discharge_settings(0)}, {"cycle", 1, 21, kCycleSettings}};

bool any_has(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

// Ten minutes into the run, unit 2's idle frame from before the start is decoded after it, and then
// unit 1 reports its output limit (8 A of the 10 A set, error word 64). Taken for unit 2's report, the
// stale frame would make 8 A the units' current, below the window, and the window would win over the
// fault; it is no report of the run, so the units' current is not judged yet and the fault stops.
TEST(ModuleReports, AFrameReceivedBeforeTheStartIsNoReportOfTheRun) {
    for (const ModeCase& m : kWindowModes) {
        SCOPED_TRACE(m.name);
        RunOfCase run(m);
        ASSERT_TRUE(run.started);
        run.now += std::chrono::seconds(600);

        run.stale(112, unit_frame(50.5f, 0.0f, 0, 0));
        {
            std::lock_guard<std::mutex> lock(run.mode->work_data_mutex());
            EXPECT_FLOAT_EQ(50.5f, run.mode->work_data.dsg_module_voltage[1]) << "the frame is decoded and shown";
        }
        EXPECT_EQ(DSG_RUN, run.mode->GetDeviceState());

        send(*run.mode, 111, unit_frame(50.0f, 8.0f, 1, 64));
        const auto stops = run.st.events("自动停止放电");
        EXPECT_TRUE(any_has(stops, "QNR模块故障：64:输出能力不足")) << ::testing::PrintToString(stops);
        EXPECT_FALSE(any_has(stops, "10分钟")) << ::testing::PrintToString(stops);
        EXPECT_EQ(static_cast<uint32_t>(STOP_REASON_DSG_MODULE), run.stop_reason());
    }
}

// A unit's frame from before the start carries the fault word of the unit's last run; decoded after the
// start, it stops nothing. The same fault in a frame of the run stops the discharge.
TEST(ModuleReports, AFaultWordInAFrameFromBeforeTheStartStopsNothing) {
    for (const ModeCase& m : kWindowModes) {
        SCOPED_TRACE(m.name);
        RunOfCase run(m);
        ASSERT_TRUE(run.started);
        const std::vector<uint8_t> faulted = unit_frame(50.0f, 0.0f, 1, 64);
        run.stale(112, faulted);
        EXPECT_EQ(DSG_RUN, run.mode->GetDeviceState());
        EXPECT_TRUE(run.st.events("自动停止放电").empty());

        run.now += std::chrono::seconds(1);
        send(*run.mode, 112, faulted);
        EXPECT_NE(DSG_RUN, run.mode->GetDeviceState());
        EXPECT_EQ(static_cast<uint32_t>(STOP_REASON_DSG_MODULE), run.stop_reason());
    }
}

// The float check of a charge waits for every charger's own current: charger 2's frame from before the
// start, decoded after it, is not its report, so charger 1's low current alone turns nothing to float.
TEST(ModuleReports, AChargerFrameReceivedBeforeTheStartIsNoReportOfTheCharge) {
    PhaseStation st;
    auto made = st.make<DischargerCharger>(2);
    auto& mode = dynamic_cast<DischargerCharger&>(*made);
    MonoTime now = MonoClock::now();
    mode.core.mono_clock = [&now] { return now; };
    send(mode, 102, board_frame(56.0f, 0.0f));
    send(mode, 121, module_frame(56.0f, 0.0f));
    send(mode, 122, module_frame(56.0f, 0.0f));

    const MonoTime before_start = now;
    now += std::chrono::seconds(1);
    ASSERT_EQ(0, mode.DeviceIoControl(0, 11, charge_settings(2)));
    ASSERT_EQ(1, mode.chg_phase);
    mode.ChgStartFlag(boost::system::error_code());  // the float check is due

    // At the charge voltage, a quarter ampere each: below the transfer current (10 A x 10 %).
    const std::vector<uint8_t> stale = module_frame(56.0f, 0.25f);
    mode.receive_frame(122, 2, 0, stale.data(), static_cast<int>(stale.size()), before_start);
    send(mode, 121, module_frame(56.0f, 0.25f));
    EXPECT_TRUE(st.events("进入浮充模式").empty());
    EXPECT_EQ(1, mode.chg_phase);
    send(mode, 122, module_frame(56.0f, 0.25f));
    EXPECT_EQ(1u, st.events("进入浮充模式").size());
    EXPECT_EQ(2, mode.chg_phase);
    mode.DeviceIoControl(0, 14, "{\"reason_code\":0}");
    mode.end_notices().drain();
}
