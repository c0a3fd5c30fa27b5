// The cell monitor's layout follows the cell count a start names: the display lays the monitor out from
// its template at start-up, and a start from the host may carry another count. The checks judge the
// start's count, so every start lays the monitor out again, and a cell frame received before the new
// layout (its cells from the old one) is shown but not judged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/battery/BatteryQNR.h"
#include "phases/PhaseStation.h"
#include "workmode/DischargerDsg.h"

namespace {

// A discharge of `cells` cells in one group with the cell checks on: a stop when one cell is at or
// below 1.8 V, the spread allowed up to 5 V so that only the low-cell check speaks.
std::string cell_discharge(int cells) {
    return "{\"device_model\":0,\"discharge_current\":10,\"discharge_voltage\":43,\"discharge_duration\":6000,"
           "\"discharge_capacity\":1000,\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
           "\"discharge_start_max_group_current\":50,\"device_voltage_protect\":60,\"device_current_protect\":100,"
           "\"temperature_threshold\":60,\"discharge_module_num\":2,\"discharge_battery_check_switch\":0,"
           "\"battery_number\":" + std::to_string(cells) + ",\"battery_series_num\":1,\"min_battery_v\":1.8,"
           "\"discharge_battery_number\":1,\"discharge_battery_voltage_diff\":5}\n";
}

// A monitor frame whose first `live` cells read 2.05 V and the rest 0 V (cells it does not watch),
// with cell `low` (if any) at 1.7 V.
std::vector<uint8_t> cell_frame(int live, int low = -1) {
    std::vector<uint8_t> f(BatteryQNR::kFullFrameLength, 0);
    for (int k = 0; k < 480; ++k) {
        const float v = k == low ? 1.7f : k < live ? 2.05f : 0.0f;
        std::memcpy(&f[4 + 4 * k], &v, sizeof(v));
    }
    return f;
}

// The layouts sent to the monitor (command 68), in order.
std::vector<std::string> layouts(const PhaseStation& st) {
    std::vector<std::string> out;
    for (const auto& w : st.host->writes_to(103))
        if (w.code == 68) out.push_back(w.payload);
    return out;
}

// A member of a layout payload ({"direction":0,"number":2,"section":24}), 0 when it is missing.
int layout_member(const std::string& payload, const std::string& key) {
    const size_t at = payload.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::atoi(payload.c_str() + at + key.size() + 3);
}

struct LayoutCase {
    const char* name;
    int start_cells;  // the host start's count after the display's sync of 24
    int low;          // a low cell in the frames after the start, -1: none
    bool stops;
};

}  // namespace

// The display synced a template of 24 cells; the host then starts with its own count. Every start lays
// the monitor out again; a frame from before that layout (cells 25 to 48 at 0 V) stops nothing, and a
// low cell beyond the 24 synced ones stops the discharge.
TEST(CellLayout, AStartLaysTheMonitorOutForItsCountAndJudgesOnlyFramesOfThatLayout) {
    const LayoutCase cases[] = {
        {"same count", 24, -1, false},
        {"more cells, all good", 48, -1, false},
        {"more cells, cell 40 low", 48, 39, true},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        PhaseStation st;
        auto mode = st.make<DischargerDsg>(0);
        MonoTime now = MonoClock::now();
        mode->core.mono_clock = [&now] { return now; };
        ASSERT_EQ(0, mode->DeviceIoControl(0, 0, cell_discharge(24)));
        ASSERT_EQ(1u, layouts(st).size());
        send(*mode, 102, board_frame(50.0f, 0.0f));
        send(*mode, 121, module_frame(50.0f, 0.0f));

        const MonoTime before_start = now;
        now += std::chrono::seconds(1);
        ASSERT_EQ(0, mode->DeviceIoControl(0, 1, cell_discharge(c.start_cells)));
        ASSERT_EQ(DSG_RUN, mode->GetDeviceState());
        const std::vector<std::string> sent = layouts(st);
        ASSERT_EQ(2u, sent.size());
        EXPECT_NE(std::string::npos, sent.back().find("\"section\":24")) << sent.back();
        EXPECT_EQ(static_cast<uint16_t>(c.start_cells), mode->getBatteryDevice()->get_total_bat_num());

        // The monitor's frame from before the start: only the 24 synced cells are watched.
        const std::vector<uint8_t> old = cell_frame(24);
        mode->receive_frame(103, 2, 0, old.data(), static_cast<int>(old.size()), before_start);
        EXPECT_EQ(DSG_RUN, mode->GetDeviceState()) << "a frame of the old layout is not judged";

        now += std::chrono::seconds(1);
        send(*mode, 103, cell_frame(c.start_cells, c.low));
        EXPECT_EQ(c.stops, mode->GetDeviceState() != DSG_RUN);
        if (c.stops) {
            std::lock_guard<std::mutex> lock(mode->work_data_mutex());
            EXPECT_EQ(static_cast<uint32_t>(STOP_REASON_CELL_LOW), mode->work_data.dsg_stop_reason);
        }
        mode->end_notices().drain();
    }
}

// The monitor did not take the layout of a host start (busy three times): the next start with the same
// count lays it out again rather than taking the driver's count for the monitor's.
TEST(CellLayout, AStartLaysTheMonitorOutAgainWhenItDidNotTakeTheLastLayout) {
    PhaseStation st;
    auto mode = st.make<DischargerDsg>(0);
    MonoTime now = MonoClock::now();
    mode->core.mono_clock = [&now] { return now; };
    ASSERT_EQ(0, mode->DeviceIoControl(0, 0, cell_discharge(24)));
    send(*mode, 102, board_frame(50.0f, 0.0f));
    send(*mode, 121, module_frame(50.0f, 0.0f));

    st.host->script_writes_to(103, {-1, -1, -1});
    now += std::chrono::seconds(1);
    ASSERT_EQ(0, mode->DeviceIoControl(0, 1, cell_discharge(48)));
    ASSERT_EQ(DSG_RUN, mode->GetDeviceState());
    ASSERT_EQ(0, mode->DeviceIoControl(0, 2, "{}"));  // stopped before a cell frame came
    mode->end_notices().drain();
    ASSERT_EQ(4u, layouts(st).size());  // the sync's, then three refused tries

    now += std::chrono::seconds(1);
    ASSERT_EQ(0, mode->DeviceIoControl(0, 1, cell_discharge(48)));
    ASSERT_EQ(DSG_RUN, mode->GetDeviceState());
    ASSERT_EQ(5u, layouts(st).size()) << "the layout of 48 cells is sent again";
    now += std::chrono::seconds(1);
    send(*mode, 103, cell_frame(48));
    EXPECT_EQ(DSG_RUN, mode->GetDeviceState());
    mode->end_notices().drain();
}

// A running discharge gets continues that change its cell count again and again while the monitor
// sends a frame every millisecond of the layout it was last told (the cells past it at 0 V). A frame
// decoded while the settings and the layout change, or received before the layout was sent, carries
// the old layout and is not judged: the discharge never stops on a cell the monitor does not watch.
TEST(CellLayout, FramesOfTheOldLayoutAreNotJudgedWhileAContinueLaysTheMonitorOut) {
    PhaseStation st;
    auto mode = st.make<DischargerDsg>(0);
    std::atomic<int> watched{24};  // the cells of the layout the monitor took
    st.host->set_write_handler([&watched](const RecordingHost::Call& c, int&) {
        if (c.data_id == 103 && c.code == 68) {
            // A monitor slow to answer, which takes the new layout as it answers.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            watched = layout_member(c.payload, "number") * layout_member(c.payload, "section");
        }
        return false;
    });
    ASSERT_EQ(0, mode->DeviceIoControl(0, 0, cell_discharge(24)));
    send(*mode, 102, board_frame(50.0f, 0.0f));
    send(*mode, 121, module_frame(50.0f, 0.0f));
    ASSERT_EQ(0, mode->DeviceIoControl(0, 1, cell_discharge(24)));
    ASSERT_EQ(DSG_RUN, mode->GetDeviceState());
    {
        FrameFeed monitor(
            [&] {
                const MonoTime received = mode->core.mono_clock();
                const std::vector<uint8_t> f = cell_frame(watched.load());
                mode->receive_frame(103, 2, 0, f.data(), static_cast<int>(f.size()), received);
            },
            std::chrono::milliseconds(1));
        monitor.wait_rounds(3);
        for (int k = 0; k < 40 && mode->GetDeviceState() == DSG_RUN; ++k) {
            ASSERT_EQ(0, mode->DeviceIoControl(0, 3, cell_discharge(k % 2 == 0 ? 48 : 24)));
            monitor.wait_rounds(2);
        }
    }
    EXPECT_EQ(DSG_RUN, mode->GetDeviceState());
    EXPECT_TRUE(st.events("自动停止放电").empty());
    mode->end_notices().drain();
}

// Every command that starts or continues a test, in every mode (the cycle's own start and continue,
// the online start, continue, proceed and online charge among them), lays the monitor out after a good
// parse of its settings, whatever its event then does; an unreadable settings text lays nothing out.
TEST(CellLayout, EveryStartOfEveryModeLaysTheMonitorOutAfterAGoodParse) {
    struct Case {
        int model;
        int sync;  // the settings sync before
        std::vector<int> starts;
    } cases[] = {
        {0, 0, {1, 3, 5}},
        {2, 10, {11, 13, 15}},
        {1, 0, {1, 3, 5, 11, 13, 15, 21, 23}},
        {5, 30, {31, 33, 35, 36, 1, 11, 21}},
        {4, 30, {31, 33, 35, 36}},
        {11, 30, {31, 33, 35, 36}},
    };
    for (const Case& c : cases) {
        PhaseStation st;
        std::unique_ptr<Discharger> mode = Discharger::Create(c.model, st.host, st.ctx, st.devices);
        mode->core.pause = [](std::chrono::milliseconds) {};
        const std::string settings = "{\"device_model\":" + std::to_string(c.model) +
                                     ",\"battery_number\":24,\"battery_series_num\":1,\"operateOrder\":1}\n";
        mode->DeviceIoControl(0, c.sync, settings);
        for (int action : c.starts) {
            SCOPED_TRACE("model " + std::to_string(c.model) + " action " + std::to_string(action));
            const size_t before = layouts(st).size();
            mode->DeviceIoControl(0, action, "not a settings text");
            EXPECT_EQ(before, layouts(st).size()) << "an unreadable text lays nothing out";
            mode->DeviceIoControl(0, action, settings);
            EXPECT_EQ(before + 1, layouts(st).size());
        }
        mode->end_notices().drain();
    }
}
