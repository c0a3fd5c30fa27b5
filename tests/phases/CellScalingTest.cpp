// Battery type 2 (12 V blocks behind cells read at a tenth) scales the cell readings by ten in the
// discharge, charge and cycle modes; the online modes take them as they come. Only the readings a frame
// really wrote are scaled: a frame the monitor driver refuses leaves the cells as the last good frame
// left them, in every mode that decodes cell frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/battery/BatteryQNR.h"
#include "phases/PhaseStation.h"

namespace {

// A monitor frame of `len` bytes whose cells read 1.2 V.
std::vector<uint8_t> cell_frame(size_t len = BatteryQNR::kFullFrameLength) {
    std::vector<uint8_t> f(len, 0);
    for (size_t k = 0; k < 480 && 8 + 4 * k <= len; ++k) {
        const float v = 1.2f;
        std::memcpy(&f[4 + 4 * k], &v, sizeof(v));
    }
    return f;
}

float cell(Discharger& mode, int k) {
    QBMS_F_Data_t block;
    mode.copy_work_data(block);
    float v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&block) + offsetof(QBMS_F_Data_t, cell_voltage) + 4 * k,
                sizeof(v));
    return v;
}

struct ModeCase {
    int model;
    int sync_action;  // the settings sync that lays the monitor out for 24 cells
    float shown;      // a cell read at 1.2 V as the mode shows it
};

}  // namespace

TEST(CellScaling, ARefusedCellFrameLeavesTheScaledCellsAsTheyWere) {
    const ModeCase modes[] = {{0, 0, 12.0f}, {1, 0, 12.0f}, {2, 10, 12.0f}, {4, 30, 1.2f}, {5, 30, 1.2f}, {11, 30, 1.2f}};
    // Frames the driver refuses: no header, too short for 24 cells.
    const int refused[] = {3, 50, 99};
    for (const ModeCase& m : modes) {
        SCOPED_TRACE("model " + std::to_string(m.model) + " sync " + std::to_string(m.sync_action));
        PhaseStation st;
        std::unique_ptr<Discharger> mode = Discharger::Create(m.model, st.host, st.ctx, st.devices);
        const std::string settings = "{\"device_model\":" + std::to_string(m.model) +
                                     ",\"battery_type\":2,\"battery_number\":24,\"battery_series_num\":1,"
                                     "\"min_battery_v\":10.5,\"max_battery_v\":14.4}\n";
        ASSERT_EQ(0, mode->DeviceIoControl(0, m.sync_action, settings));
        ASSERT_EQ(24, mode->getBatteryDevice()->get_total_bat_num());

        send(*mode, 103, cell_frame());
        ASSERT_FLOAT_EQ(m.shown, cell(*mode, 0));
        ASSERT_FLOAT_EQ(m.shown, cell(*mode, 23));
        for (int len : refused) {
            send(*mode, 103, cell_frame(static_cast<size_t>(len)));
            EXPECT_FLOAT_EQ(m.shown, cell(*mode, 0)) << len << " bytes";
            EXPECT_FLOAT_EQ(m.shown, cell(*mode, 23)) << len << " bytes";
        }
        send(*mode, 103, cell_frame());
        EXPECT_FLOAT_EQ(m.shown, cell(*mode, 0));
    }
}
