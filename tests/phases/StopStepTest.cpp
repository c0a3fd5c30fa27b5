// The stop of a phase takes effect as one step that the frames cannot interleave with: once it is
// decided, frames still update the measured values and the published block, but they judge no stop and
// change no totals; the totals are folded once and the test record keeps what the block keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "phases/PhaseStation.h"
#include "support/Process.h"
#include "support/SqliteFile.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsg.h"
#include "workmode/DischargerDsgChg.h"
#include "workmode/DischargerOnline.h"

namespace {

// The totals of a side as the block holds them.
struct Totals {
    float saved_capacity, run_capacity;
    uint32_t saved_time, run_time;
};
Totals totals_of(Discharger& mode, bool charge) {
    std::lock_guard<std::mutex> lock(mode.work_data_mutex());
    const QBMS_F_Data_t& b = mode.work_data;
    if (charge) return {b.chg_saved_capacity, b.chg_run_capacity, b.chg_saved_time, b.chg_run_time};
    return {b.dsg_saved_capacity, b.dsg_run_capacity, b.dsg_saved_time, b.dsg_run_time};
}

// One mode and the side it tests: its model, its settings and its commands (base + 1 start, + 2 stop,
// + 3 continue, + 4 exit).
struct StopCase {
    const char* name;
    int model;
    bool charge;
    int base;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopUnderLoad : public ::testing::TestWithParam<StopCase> {};

std::unique_ptr<Discharger> make_mode(PhaseStation& station, int model) {
    if (model == 0) return station.make<DischargerDsg>(0);
    if (model == 2) return station.make<DischargerCharger>(2);
    if (model == 1) return station.make<DischargerDsgChg>(1);
    return station.make<DischargerOnline>(model);
}

}  // namespace

// Many short tests, each paused, continued and ended while the frames of every module arrive every
// two milliseconds on a clock that runs a thousand times faster than the wall clock: after every
// finish the run is in the saved totals and nowhere else, and the test record holds the saved totals.
TEST_P(StopUnderLoad, TheTotalsAreFoldedOnceAndTheRecordKeepsThem) {
    const StopCase& c = GetParam();
    PhaseStation station;
    auto made = make_mode(station, c.model);
    Discharger& mode = *made;
    mode.core.mono_clock = fast_clock(1000);
    FrameFeed frames(
        [&] {
            send(mode, 102, board_frame(50.0f, 10.0f));
            send(mode, c.charge ? 121 : 111, module_frame(50.0f, 5.0f));
            send(mode, c.charge ? 122 : 112, module_frame(50.0f, 5.0f));
        },
        std::chrono::milliseconds(2));
    frames.wait_rounds(2);
    const std::string settings = c.charge ? charge_settings(c.model) : long_discharge_settings(c.model);
    const std::string history = station.dir.file("KRVDevice_history.db");
    auto expect_folded = [&](const char* step, int round) {
        const Totals t = totals_of(mode, c.charge);
        EXPECT_EQ(0.0f, t.run_capacity) << step << " " << round;
        EXPECT_EQ(0u, t.run_time) << step << " " << round;
        const auto rows = sqlite_rows(history, "select capacity, test_time from qnr_data_management where work_id=" +
                                                   std::to_string(mode.run_work_id()));
        ASSERT_EQ(1u, rows.size()) << step << " " << round;
        // The record holds whole mAh.
        EXPECT_NEAR(t.saved_capacity * 1000.0, std::atof(rows[0][0].c_str()), 1.0) << step << " " << round;
        EXPECT_EQ(std::to_string(t.saved_time), rows[0][1]) << step << " " << round;
    };
    for (int round = 0; round < 12; ++round) {
        ASSERT_EQ(0, mode.DeviceIoControl(0, c.base + 1, settings)) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + round % 5));
        ASSERT_EQ(0, mode.DeviceIoControl(0, c.base + 2, ""));
        expect_folded("pause", round);
        ASSERT_EQ(0, mode.DeviceIoControl(0, c.base + 3, settings));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + round % 3));
        ASSERT_EQ(0, mode.DeviceIoControl(0, c.base + 4, "{\"reason_code\":0}"));
        expect_folded("exit", round);
        EXPECT_GT(totals_of(mode, c.charge).saved_time, 0u);
        station.host->clear_calls();
    }
    mode.end_notices().drain();
}

INSTANTIATE_TEST_SUITE_P(EveryFinish, StopUnderLoad,
                         ::testing::Values(StopCase{"Discharge", 0, false, 0}, StopCase{"Charge", 2, true, 10},
                                           StopCase{"CycleDischarge", 1, false, 0},
                                           StopCase{"CycleCharge", 1, true, 10},
                                           StopCase{"OnlineDischarge", 5, false, 0},
                                           StopCase{"OnlineCharge", 5, true, 10}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// An operator's exit takes seconds of relay delays. Meanwhile the string falls below the end voltage:
// the frames go on being decoded and published, the block holds the run folded into the saved totals,
// and no second automatic stop is reported. The exit's delays last until the test has seen that.
TEST(StopStep, AnExitDuringItsRelayDelaysJudgesNoFramesAndKeepsTheFoldedTotals) {
    PhaseStation station;
    auto made = station.make<DischargerDsg>(0);
    auto& mode = dynamic_cast<DischargerDsg&>(*made);
    std::mutex pause_mutex;
    std::condition_variable pause_changed;
    bool hold_pauses = false;
    int held = 0;
    mode.core.pause = [&](std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(pause_mutex);
        if (!hold_pauses) {
            lock.unlock();
            std::this_thread::sleep_for(d);
            return;
        }
        ++held;
        pause_changed.notify_all();
        pause_changed.wait(lock, [&] { return !hold_pauses; });
    };
    const auto release_pauses = [&] {
        std::lock_guard<std::mutex> lock(pause_mutex);
        hold_pauses = false;
        pause_changed.notify_all();
    };
    std::atomic<float> voltage{50.0f};
    FrameFeed frames(
        [&] {
            send(mode, 102, board_frame(voltage.load(), 10.0f));
            send(mode, 111, module_frame(50.0f, 5.0f));
            send(mode, 112, module_frame(50.0f, 5.0f));
        },
        std::chrono::milliseconds(5));
    frames.wait_rounds(2);
    ASSERT_EQ(0, mode.DeviceIoControl(0, 1, discharge_settings()));
    ASSERT_EQ(DSG_RUN, mode.GetDeviceState());
    ASSERT_TRUE(wait_until(15000, [&] { return totals_of(mode, false).run_capacity > 0.0f; }));

    {
        std::lock_guard<std::mutex> lock(pause_mutex);
        hold_pauses = true;
    }
    std::atomic<bool> exited{false};
    std::thread exit([&] {
        EXPECT_EQ(0, mode.DeviceIoControl(0, 4, "{\"reason_code\":0}"));
        exited = true;
    });
    struct Join {
        std::thread& t;
        std::function<void()> release;
        ~Join() {
            release();
            t.join();
        }
    } join_exit{exit, release_pauses};
    // The exit is in its relay delays ...
    {
        std::unique_lock<std::mutex> lock(pause_mutex);
        ASSERT_TRUE(pause_changed.wait_for(lock, std::chrono::seconds(15), [&] { return held > 0; }));
    }
    voltage = 42.0f;
    station.host->clear_calls();
    // ... the frames are published meanwhile with the measured voltage, the run is in the saved totals ...
    const auto voltage_shown = [&] {
        std::lock_guard<std::mutex> lock(mode.work_data_mutex());
        return mode.work_data.group_voltage[0];
    };
    EXPECT_TRUE(wait_until(15000, [&] {
        return station.host->calls_of(RecordingHost::Kind::Publish).size() > 20u && voltage_shown() == 42.0f;
    }));
    ASSERT_FALSE(exited.load()) << "the exit was over before the frames were judged";
    const Totals t = totals_of(mode, false);
    EXPECT_EQ(0.0f, t.run_capacity);
    EXPECT_EQ(0u, t.run_time);
    EXPECT_GT(t.saved_capacity, 0.0f);
    release_pauses();
    ASSERT_TRUE(wait_until(15000, [&] { return exited.load(); }));
    // ... and the end voltage reached meanwhile stopped nothing a second time.
    EXPECT_TRUE(station.events("自动停止放电").empty());
    EXPECT_FALSE(station.capture.logged("自动停止放电, 当前电压"));
    EXPECT_EQ(STANDBY, mode.GetDeviceState());
    mode.end_notices().drain();
}
