// The controller's own module drivers against the simulated modules: the drivers' commands go to the
// simulation through a host service that hands them over, and the simulation's frames are decoded by
// the drivers into a work-data block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/battery/BatteryFactory.h"
#include "drivers/charger/ChargerFactory.h"
#include "drivers/discharger/DischargerFactory.h"
#include "drivers/group/GroupFactory.h"
#include "drivers/relay/RelayFactory.h"
#include "platform/sim/SimInstrument.h"
#include "ground/QBMS_F_Data_t.h"
#include "support/Packed.h"

namespace {
// The host's device-command service wired straight to the simulated instrument.
class SimBus final : public KRVDeviceIoControl {
public:
    // Only a reference is kept, so the instrument must outlive the bus and every driver that
    // shares it.
    explicit SimBus(SimInstrument& sim) : sim_(sim) {}
    int WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) override {
        ++writes;
        // The simulation's result goes back unchanged, which is how a driver learns that a unit
        // refused its command.
        return sim_.command(data_id, code, payload, n);
    }
    // The remaining services do nothing: reports and cache writes are accepted, and a cache lookup
    // finds nothing, so no driver starts from stored values.
    int SetDeviceBusy(uint32_t, int) override { return 0; }
    int ReportDeviceEvent(uint32_t, const std::string&, const std::string&) override { return 0; }
    int PublishDeviceData(uint32_t, uint32_t, const void*, int, int) override { return 0; }
    bool SetCache(const std::string&, const char*, int, int) override { return true; }
    bool GetCache(const std::string&, std::string&) override { return false; }
    int writes = 0;

private:
    SimInstrument& sim_;
};

// Holds the simulated instrument, the bus to it and the block the drivers decode into. The member
// order matters: sim is built before the bus that refers to it, and relay is destroyed before the
// block whose plain pointer it was given.
struct Instrument : ::testing::Test {
    Instrument() : sim(config(), rows()), bus(std::make_shared<SimBus>(sim)), block(new QBMS_F_Data_t()) {
        relay = RelayFactory::create_relay("qnrkd");
        relay->relay_init(101, bus, block.get());
    }
    static SimConfig config() {
        SimConfig c;
        c.battery.cells = 24;
        c.battery.capacity_ah = 1.0;
        // A start at 80 % leaves room both to discharge and to charge within a test.
        c.battery.initial_soc = 0.8;
        return c;
    }
    // The ids tie the tests to the modules. Addresses repeat between kinds, so 111 and 121 both
    // have address 1 and only the id tells them apart. The 50 and 20 in param1 are the same
    // figures the tests pass when they initialise the discharge and charge drivers.
    static std::vector<SimDeviceRow> rows() {
        return {{101, "relay", "qnrkd", R"({"addr": 1})"},
                {102, "meter", "qnrvolcur", R"({"addr": 2, "param1": 1, "param2": 10})"},
                {103, "cells", "qnrmcc", R"({"addr": 1})"},
                {111, "unit 1", "qnrchargerdsg", R"({"addr": 1, "param1": 50, "param2": 0})"},
                {112, "unit 2", "qnrchargerdsg", R"({"addr": 2, "param1": 50, "param2": 0})"},
                {121, "charger 1", "qnrchargerdsg", R"({"addr": 1, "param1": 20, "param2": 1})"},
                {122, "charger 2", "qnrchargerdsg", R"({"addr": 2, "param1": 20, "param2": 1})"}};
    }
    void run_for(double seconds) {
        // Time advances in steps of 0.1 s. Adding 0.5 rounds the step count, so a product that
        // lands just under a whole number does not lose a step: 0.2 s gives 2 steps and 18 s gives
        // 180.
        for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) sim.advance(0.1);
    }
    std::vector<uint8_t> frame(uint32_t id) { return sim.frame(id); }

    SimInstrument sim;
    std::shared_ptr<SimBus> bus;
    std::unique_ptr<QBMS_F_Data_t> block;
    std::unique_ptr<RelayBase> relay;
    // The array is longer than the two units in it; the rest is zero, and the count passed to the
    // driver says how many entries are used.
    uint32_t unit_ids[20] = {111, 112};
    uint32_t unit_versions[20] = {0, 0};
    uint32_t charger_ids[4] = {121, 122};
};
}  // namespace

TEST_F(Instrument, RelayDriverSwitchesTheBoardAndReadsItsWordBack) {
    ASSERT_TRUE(relay->relay_set(5, 1));
    ASSERT_TRUE(relay->relay_set(0, 1));
    EXPECT_TRUE(sim.discharge_path_closed());
    std::vector<uint8_t> f = frame(101);
    ASSERT_EQ(relay->relay_get_data(101 & 0xFF, f.data(), static_cast<int>(f.size())), 0);
    // Output n is bit n of the word: outputs 5 and 0 give 0x20 + 0x01 = 0x21.
    EXPECT_EQ(relay->get_relay_value(), 0x21);
    const uint8_t expected[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    for (int n = 0; n < 8; ++n) EXPECT_EQ(block->relay_state[n], expected[n]) << n;
    EXPECT_EQ(block->fan_state, 1);
    // The air-switch trip output opens the string again.
    ASSERT_TRUE(relay->relay_set(4, 1));
    EXPECT_FALSE(sim.discharge_path_closed());
    ASSERT_TRUE(relay->relay_set(4, 0));
    EXPECT_TRUE(sim.discharge_path_closed());
}

TEST_F(Instrument, MeterDriverReadsTheStringVoltageAndCurrent) {
    auto group = GroupFactory::create_group("qnrvolcur");
    const uint32_t ids[2] = {102, 0};
    ASSERT_TRUE(group->group_init(ids, 2));
    auto unit = DischargerFactory::create_discharger("qnrchargerdsg");
    ASSERT_EQ(unit->discharger_init(unit_ids, unit_versions, 2, 50, bus, block.get()), 0);
    // Output 0 must close the discharge path before the unit can draw current from the string.
    ASSERT_TRUE(relay->relay_set(0, 1));
    ASSERT_EQ(unit->discharger_start_cc(30, 50, 60), 0);
    // The simulation has to advance before a frame can show the effect of a command.
    run_for(1);
    GroupData g;
    std::vector<uint8_t> f = frame(102);
    ASSERT_EQ(group->group_get_data(102, f.data(), static_cast<int>(f.size()), g), 0);
    // The driver finds the board by its place in the id list, and 102 comes first.
    EXPECT_EQ(g.index, 0);
    // The work modes multiply by the board's ratios: param1 1 for the voltage, param2 10 for the current.
    EXPECT_NEAR(g.voltage1 * 1, sim.battery().terminal_voltage(), 0.006);
    // The frame carries 30 A divided by the ratio 10, so the driver decodes about 3 A.
    EXPECT_NEAR(g.current1 * 10, 30.0, 0.006);
}

TEST_F(Instrument, CellMonitorDriverConfiguresTheMonitorAndCopiesEveryCell) {
    auto monitor = BatteryFactory::create_battery("qnrmcc");
    monitor->battery_set_driver(103, bus, block.get());
    // Before any layout the driver counts the cells from the frame's two factors.
    std::vector<uint8_t> f = frame(103);
    EXPECT_EQ(monitor->battery_get_data(0, f.data(), static_cast<int>(f.size())), 24);
    EXPECT_EQ(block->cell_monitor_frequency, 4330u);
    // From here on the layout comes from this call, and its 2 x 12 cells must match the 24 of the
    // simulated string.
    ASSERT_EQ(monitor->battery_init(12, 2, 12, 1, 0, 0), 0);  // two modules of twelve cells
    f = frame(103);
    ASSERT_EQ(monitor->battery_get_data(0, f.data(), static_cast<int>(f.size())), 24);
    const BatteryString battery = sim.battery();
    for (std::size_t k = 0; k < 24; ++k) EXPECT_FLOAT_EQ(block->cell_voltage[k], battery.cell_voltage(k)) << k;
    // The module count sits above the low byte and the cells per module in it: 2 x 256 + 12 = 524.
    EXPECT_EQ(block->cell_monitor_info, 2u * 256 + 12);
    // A setting is written under one code and read under another: 3 sent with 52 comes back as 3
    // from 50, while 12 sent with 64 reads as 92 from 60.
    EXPECT_EQ(monitor->battery_set_info(64, 12, 0, 0), 0);
    EXPECT_EQ(monitor->battery_get_info(60, 0), 92);
    EXPECT_EQ(monitor->battery_set_info(52, 3, 0, 0), 0);
    EXPECT_EQ(monitor->battery_get_info(50, 0), 3);
}

TEST_F(Instrument, DischargeDriverStartsChangesAndStopsTheUnitAndDecodesItsFrames) {
    auto unit = DischargerFactory::create_discharger("qnrchargerdsg");
    ASSERT_EQ(unit->discharger_init(unit_ids, unit_versions, 2, 50, bus, block.get()), 0);
    ASSERT_TRUE(relay->relay_set(0, 1));
    const float v = static_cast<float>(sim.battery().terminal_voltage());
    ASSERT_EQ(unit->discharger_start_cc(20, v, 60), 0);
    // 20 A for 18 s is 360 As, or the 0.1 Ah checked below.
    run_for(18);
    std::vector<uint8_t> f = frame(111);
    ASSERT_EQ(unit->discharger_get_data(0, f.data(), static_cast<int>(f.size())), 0);
    EXPECT_FLOAT_EQ(block->dsg_module_current[0], 20.0f);
    EXPECT_NEAR(block->dsg_module_capacity[0], 0.1f, 1e-3f);
    EXPECT_EQ(block->dsg_module_status[0], 1);
    // The voltage under load lies below the one measured before the start, because of the drop
    // across the resistance and the charge taken out.
    EXPECT_LT(block->dsg_module_voltage[0], v);
    EXPECT_FLOAT_EQ(block->internal_voltage, block->dsg_module_voltage[0]);
    EXPECT_FLOAT_EQ(block->external_current, 20.0f);
    f = frame(112);
    ASSERT_EQ(unit->discharger_get_data(1, f.data(), static_cast<int>(f.size())), 0);
    EXPECT_FLOAT_EQ(block->dsg_module_current[1], 0.0f) << "commands go to the first unit only";

    // Constant resistance: 5 ohm at the measured voltage.
    const float now_v = block->dsg_module_voltage[0];
    ASSERT_EQ(unit->discharger_start_cr(5, now_v, 60), 0);
    run_for(0.2);
    f = frame(111);
    ASSERT_EQ(unit->discharger_get_data(0, f.data(), static_cast<int>(f.size())), 0);
    EXPECT_NEAR(block->dsg_module_current[0], now_v / 5, 0.01);
    ASSERT_EQ(unit->discharger_set_current(12.345f, now_v), 0);
    run_for(0.2);
    f = frame(111);
    unit->discharger_get_data(0, f.data(), static_cast<int>(f.size()));
    // The current has a resolution of 0.01 A, and the third decimal is cut, not rounded up: 12.345
    // comes back as 12.34.
    EXPECT_FLOAT_EQ(block->dsg_module_current[0], 12.34f);

    // A fault word comes back as the decoder's result; the stop switches the unit off.
    std::string error;
    ASSERT_EQ(sim.control(111, "fault", 32, error), 0);
    f = frame(111);
    EXPECT_EQ(unit->discharger_get_data(0, f.data(), static_cast<int>(f.size())), 32);
    // The fault is cleared before the stop, since the decoder would otherwise keep returning 32
    // and the check for 0 below would fail.
    ASSERT_EQ(sim.control(111, "fault", 0, error), 0);
    EXPECT_EQ(unit->discharger_finish(), 0);
    run_for(0.2);
    f = frame(111);
    ASSERT_EQ(unit->discharger_get_data(0, f.data(), static_cast<int>(f.size())), 0);
    EXPECT_FLOAT_EQ(block->dsg_module_current[0], 0.0f);
    EXPECT_EQ(block->dsg_module_status[0], 0);

    // An offline unit refuses the commands: the driver gives up after its tries.
    ASSERT_EQ(sim.control(111, "offline", 0, error), 0);
    // Start and stop report a refusal with different non-zero results, 10 and 8, so a caller
    // should test for 0 and not for one fixed error value.
    EXPECT_EQ(unit->discharger_start_cc(10, now_v, 60), 10);
    EXPECT_EQ(unit->discharger_finish(), 8);
}

TEST_F(Instrument, ChargerDriverChargesTheStringThroughTheChargerRelay) {
    auto charger = ChargerFactory::create_charger("qnrchargerdsg");
    ASSERT_EQ(charger->charge_init(charger_ids, 2, 20, bus, block.get()), 0);
    // Charging runs over output 6, not over output 0 as the discharge tests do.
    ASSERT_TRUE(relay->relay_set(6, 1));
    const double soc = sim.battery().mean_soc();
    ASSERT_EQ(charger->charge_start_eq(10, 56), 0);
    // 10 A for 36 s is 0.1 Ah, a tenth of the 1 Ah string, so the state of charge rises from 0.8
    // to about 0.9.
    run_for(36);
    std::vector<uint8_t> f = frame(121);
    ASSERT_EQ(charger->charge_get_data(0, f.data(), static_cast<int>(f.size())), 0);
    EXPECT_FLOAT_EQ(block->chg_module_current[0], 10.0f);
    EXPECT_EQ(block->chg_module_status[0], 1);
    EXPECT_NEAR(block->chg_module_capacity[0], 0.1f, 1e-3f);
    EXPECT_NEAR(sim.battery().mean_soc(), soc + 0.1, 0.002);
    // While charging, the module has to stand above the open-circuit voltage to push current into
    // the string.
    EXPECT_GT(by_value(block->chg_module_voltage[0]), sim.battery().open_circuit_voltage());
    // The charger is stopped and seen at 0 A before a second driver takes over the same module.
    ASSERT_EQ(charger->charge_finish(), 0);
    run_for(0.2);
    f = frame(121);
    ASSERT_EQ(charger->charge_get_data(0, f.data(), static_cast<int>(f.size())), 0);
    EXPECT_FLOAT_EQ(block->chg_module_current[0], 0.0f);
    // A QNR unit is one power stage for both directions: the discharge driver's power-on makes the
    // charger draw from the string.
    auto as_unit = DischargerFactory::create_discharger("qnrchargerdsg");
    uint32_t ids[20] = {121};
    ASSERT_EQ(as_unit->discharger_init(ids, unit_versions, 1, 20, bus, block.get()), 0);
    EXPECT_EQ(as_unit->discharger_start_cc(10, 50, 60), 0);
    // The state is read from the simulated module itself: it is on, but no longer in the charging
    // direction.
    EXPECT_TRUE(sim.module(121).on);
    EXPECT_FALSE(sim.module(121).charging);
}
