// The work modes against the simulated voltage/current boards: a board's record carries two
// voltage/current pairs, the simulated board the string in the first and 0 V / 0 A in the second (its
// second input is not wired), so a mode that read the second pair would show 0 V on that board.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/sim/SimFrames.h"
#include "platform/sim/SimInstrument.h"
#include "support/DeviceList.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "workmode/Discharger.h"

namespace {

struct Row {
    uint32_t id;
    const char* protocol;
    const char* params;
};
// Board 1 (addr 2) and board 2 (addr 3) with their own ratios, the cell monitor, a discharge unit and
// a charger.
const Row kRows[] = {
    {102, "qnrvolcur", R"({"addr":2,"param1":1,"param2":1})"},
    {104, "qnrvolcur", R"({"addr":3,"param1":2,"param2":1})"},
    {103, "qnrmcc", R"({"addr":1})"},
    {111, "qnrchargerdsg", R"({"addr":1,"param1":50,"param2":0})"},
    {121, "qnrchargerdsg", R"({"addr":1,"param1":20,"param2":1})"},
};

SimConfig sim_config() {
    SimConfig c;
    c.battery.cells = 24;
    c.battery.capacity_ah = 1.0;
    return c;
}

std::vector<SimDeviceRow> sim_rows() {
    std::vector<SimDeviceRow> rows;
    for (const Row& r : kRows) rows.push_back({r.id, r.protocol, r.protocol, r.params});
    return rows;
}

}  // namespace

// Discharge (0), cycle (1), charge (2) and the online models (4, 5, 11): both boards take the first
// pair of their record, board 2 through its own voltage ratio.
TEST(MeterPair, EveryModeReadsTheFirstPairOfBothBoards) {
    LogCapture capture{"meter_pair", 8192};
    SimInstrument sim(sim_config(), sim_rows());
    const std::vector<uint8_t> board1 = sim.frame(102), board2 = sim.frame(104);
    ASSERT_EQ(board2.size(), static_cast<size_t>(simframe::kMeterFrameLength));
    ASSERT_EQ(simframe::get_u16(board2.data() + 8), 0);  // the second pair is not wired
    const double v = sim.battery().terminal_voltage();
    ASSERT_GT(v, 40.0);

    for (int model : {0, 1, 2, 4, 5, 11}) {
        SCOPED_TRACE("device model " + std::to_string(model));
        TempDir dir;
        ModeFolder folder(dir, "http://127.0.0.1:9");
        auto host = std::make_shared<RecordingHost>();
        boost::asio::io_context ctx;
        std::vector<boost::shared_ptr<device>> devices;
        for (const Row& r : kRows) add_device(devices, r.id, r.protocol, r.params);
        std::unique_ptr<Discharger> mode = Discharger::Create(model, host, ctx, devices);
        ASSERT_NE(nullptr, mode);
        const MonoTime now = MonoClock::now();
        mode->receive_frame(102, 2, 0, board1.data(), static_cast<int>(board1.size()), now);
        mode->receive_frame(104, 2, 0, board2.data(), static_cast<int>(board2.size()), now);
        QBMS_F_Data_t block;
        mode->copy_work_data(block);
        // Board 2 divides by its ratio 2 on the wire; the mode multiplies it back.
        EXPECT_NEAR(block.group_voltage[0], v, 0.02);
        EXPECT_NEAR(block.group_voltage[1], v, 0.02);
        EXPECT_NEAR(block.voltage_channel[1], v, 0.02);
        EXPECT_NEAR(block.voltage_channel[2], v, 0.02);
    }
}
