// The cell monitor's layout follows the cell count a start names: the display lays the monitor out from
// its template at start-up, and a start from the host may carry another count. The checks judge the
// start's count, so the monitor and the decoder must cover the same cells, and a cell frame received
// before the new layout (its cells from the old one) is shown but not judged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

struct LayoutCase {
    const char* name;
    int start_cells;  // the host start's count after the display's sync of 24
    int low;          // a low cell in the frames after the start, -1: none
    bool stops;
};

}  // namespace

// The display synced a template of 24 cells; the host then starts with its own count. The monitor is
// laid out again only when the count differs; a frame from before that layout (cells 25 to 48 at 0 V)
// stops nothing, and a low cell beyond the 24 synced ones stops the discharge.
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
        ASSERT_EQ(c.start_cells == 24 ? 1u : 2u, sent.size());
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
