// The UPS side of an online instrument: the bus board's readings with the mains present, in an outage
// (with the diode relay on and off) and with a short on the charge path, and what the chargers and the
// string do meanwhile.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <string>
#include <vector>

#include "platform/sim/SimFrames.h"
#include "platform/sim/SimInstrument.h"

using namespace simframe;

namespace {
// Both meter boards report through the same frame layout. What sets kBus apart is that
// online_config() names it as meter_id, which makes it the board that shows the UPS bus instead of
// the string.
const uint32_t kRelay = 101, kBattery = 102, kBus = 104, kCharger = 121;

std::vector<SimDeviceRow> rows() {
    // Both ratios of both meter boards are 1, so meter() can turn the raw words into volts and
    // amps without multiplying by a ratio.
    return {
        {kRelay, "relay", "qnrkd", R"({"addr": 1})"},
        {kBattery, "battery board", "qnrvolcur", R"({"addr": 2, "param1": 1, "param2": 1})"},
        {kBus, "bus board", "qnrvolcur", R"({"addr": 3, "param1": 1, "param2": 1})"},
        {kCharger, "charger", "qnrchargerdsg", R"({"addr": 1, "param1": 20, "param2": 1})"},
    };
}

// The charger limit of 54.0 V (2.25 V a cell) lies below the 55.2 V bus (2.3 V a cell), so a
// string found at 55.2 V must be tied to the bus, not held there by a charger. The diode output
// keeps its default, which has to agree with kDiode below.
SimConfig online_config(double soc = 0.9) {
    SimConfig c;
    c.battery.cells = 24;
    c.battery.capacity_ah = 1.0;
    c.battery.initial_soc = soc;
    c.charger_voltage_limit_v = 54.0;
    c.online.enabled = true;
    c.online.meter_id = kBus;
    c.online.voltage_v = 55.2;
    c.online.load_a = 3.0;
    return c;
}

std::string relay_word(unsigned word) {
    return "{\"SetValue\":" + std::to_string(word) + ",\"signal_id\":\"150800310010\"}\n";
}

struct Reading {
    double volts, amps;
};
Reading meter(SimInstrument& sim, uint32_t id) {
    const std::vector<uint8_t> f = sim.frame(id);
    EXPECT_EQ(f.size(), 12u);
    return {get_u16(f.data() + 4) * 0.01, get_u16(f.data() + 6) * 0.001};
}

// Sets the current in hundredths of an amp (500 is 5 A), then powers on with the charge code 58. A
// failed ASSERT here leaves only this helper, not the calling test.
void start_charger(SimInstrument& sim, unsigned centi_amps) {
    ASSERT_EQ(sim.command(kCharger, 54, "{\"discharge_current\":" + std::to_string(centi_amps) + "}\n", 3), 0);
    ASSERT_EQ(sim.command(kCharger, 58, "{\"signal_id\":\"140800280010\"}\n", 3), 0);
}

void run_for(SimInstrument& sim, double seconds) {
    // Adding 0.5 rounds the step count, so a product such as 359.999 still gives 360 steps instead
    // of 359.
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) sim.advance(0.1);
}

// Bit positions in the relay board's output word. A command replaces the whole word, so a test
// that drops one relay must send the other bit again: both on is 128 + 64 = 192.
constexpr unsigned kDiode = 1u << 7, kChargerSupply = 1u << 6;
}  // namespace

TEST(OnlineSide, TheBusBoardReportsTheMainsBusAndTheOtherBoardTheString) {
    SimInstrument sim(online_config(), rows());
    EXPECT_NEAR(meter(sim, kBus).volts, 55.2, 0.011);
    EXPECT_NEAR(meter(sim, kBus).amps, 0.0, 1e-9);
    EXPECT_NEAR(meter(sim, kBattery).volts, sim.battery().terminal_voltage(), 0.011);
    // The string stays well under the 55.2 V bus, so swapped boards could not pass.
    EXPECT_LT(meter(sim, kBattery).volts, 53.0);
}

TEST(OnlineSide, InAnOutageTheStringCarriesTheBusThroughTheDiodeAndTheChargersStop) {
    SimInstrument sim(online_config(), rows());
    ASSERT_EQ(sim.command(kRelay, 310, relay_word(kDiode | kChargerSupply), 3), 0);
    start_charger(sim, 500);
    run_for(sim, 2);
    EXPECT_NEAR(sim.module(kCharger).current, 5.0, 1e-6);

    std::string error;
    ASSERT_EQ(sim.online_control("outage", true, error), 0) << error;
    // Taken after the two seconds of charging, so the difference below holds the outage alone.
    const double before = sim.battery().discharged_ah();
    run_for(sim, 36);
    EXPECT_EQ(sim.module(kCharger).current, 0.0);
    // 3 A of UPS load for 36 s: 0.03 Ah out of the string.
    EXPECT_NEAR(sim.battery().discharged_ah() - before, 0.03, 1e-3);
    const Reading bus = meter(sim, kBus);
    EXPECT_NEAR(bus.volts, sim.battery().terminal_voltage(), 0.011);
    EXPECT_NEAR(bus.amps, 3.0, 0.002);

    // Without the diode relay nothing carries the bus.
    ASSERT_EQ(sim.command(kRelay, 310, relay_word(kChargerSupply), 3), 0);
    run_for(sim, 1);
    EXPECT_EQ(meter(sim, kBus).volts, 0.0);
    EXPECT_NEAR(sim.battery().current(), 0.0, 1e-9);

    // The charger gets no new command here: its set current and power-on outlast the outage, and 5
    // A flows again once the mains return.
    ASSERT_EQ(sim.online_control("outage", false, error), 0);
    ASSERT_EQ(sim.command(kRelay, 310, relay_word(kDiode | kChargerSupply), 3), 0);
    run_for(sim, 1);
    EXPECT_NEAR(meter(sim, kBus).volts, 55.2, 0.011);
    EXPECT_NEAR(sim.module(kCharger).current, 5.0, 1e-6);
}

TEST(OnlineSide, AShortOnTheChargePathBypassesTheChargersAndTiesTheStringToTheBus) {
    SimInstrument sim(online_config(0.95), rows());
    ASSERT_EQ(sim.command(kRelay, 310, relay_word(kDiode | kChargerSupply), 3), 0);
    start_charger(sim, 500);
    std::string error;
    ASSERT_EQ(sim.online_control("short", true, error), 0);
    run_for(sim, 5);
    EXPECT_EQ(sim.module(kCharger).current, 0.0);
    const Reading bus = meter(sim, kBus);
    EXPECT_GT(bus.amps, 0.5);  // the bus drives the string through the short
    // The battery counts discharge as positive, so current driven into the string is negative
    // there and needs its sign turned to match the meter.
    EXPECT_NEAR(bus.amps, -sim.battery().current(), 0.002);
    EXPECT_NEAR(meter(sim, kBattery).volts, 55.2, 0.02);

    ASSERT_EQ(sim.online_control("short", false, error), 0);
    run_for(sim, 1);
    EXPECT_GT(sim.module(kCharger).current, 0.0);
    EXPECT_EQ(meter(sim, kBus).amps, 0.0);
}

TEST(OnlineSide, ControlsAndSettingsAreRefusedWhereTheyDoNotApply) {
    SimConfig plain = online_config();
    // A default OnlineConfig leaves the instrument without a UPS side, which refuses even a known
    // control with -3.
    plain.online = OnlineConfig();
    SimInstrument sim(plain, rows());
    std::string error;
    EXPECT_EQ(sim.online_control("outage", true, error), -3);
    EXPECT_NE(error.find("no UPS side"), std::string::npos);
    EXPECT_FALSE(sim.status().isMember("online"));

    SimInstrument online(online_config(), rows());
    // An unknown control name gets the same -3 as a missing UPS side, so the code alone does not
    // tell the two apart.
    EXPECT_EQ(online.online_control("flood", true, error), -3);
    EXPECT_TRUE(online.status()["online"]["meter_id"].asUInt() == kBus);

    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"online": {"meter_id": 104, "voltage_v": 55.2, "load_a": 2, "diode_output": 7}})", true},
        {R"({"online": {"voltage_v": 55.2}})", false},
        {R"({"online": {"meter_id": 0}})", false},
        {R"({"online": {"meter_id": 104, "voltage_v": -1}})", false},
        {R"({"online": {"meter_id": 104, "diode_output": 16}})", false},
        {R"({"online": 3})", false},
    };
    // Refused settings are a missing or zero meter_id, a negative voltage, a diode output past bit
    // 15 of the 16-bit relay word, and a value that is not an object.
    for (const Case& c : cases) {
        Json::Value root;
        ASSERT_TRUE(Json::Reader().parse(c.text, root)) << c.text;
        SimConfig out;
        std::string why;
        EXPECT_EQ(parse_sim_config(root, out, why), c.ok) << c.text << " " << why;
        if (c.ok) {
            EXPECT_TRUE(out.online.enabled && out.online.meter_id == 104 && out.online.load_a == 2.0);
        }
    }
}

// A QNR unit is one power stage for both directions: a discharge unit switched on with the charge
// power-on charges the string (the KWO charges through its first discharge unit).
TEST(OnlineSide, ADischargeUnitSwitchedOnAsAChargerChargesTheString) {
    // The bus board is absent although the configuration still names it as meter_id, so this test
    // reads the module and the battery directly. A param2 of 0 marks the row as a discharge unit;
    // the chargers' rows carry 1.
    std::vector<SimDeviceRow> devices = {{kRelay, "relay", "qnrkd", R"({"addr": 1})"},
                                         {111, "unit", "qnrchargerdsg", R"({"addr": 1, "param1": 50, "param2": 0})"}};
    SimInstrument sim(online_config(0.5), devices);
    ASSERT_EQ(sim.command(kRelay, 310, relay_word(kDiode | kChargerSupply), 3), 0);
    ASSERT_EQ(sim.command(111, 54, "{\"discharge_current\":800}\n", 3), 0);
    // Code 58 chooses the charging direction; 56 would make the same unit discharge.
    ASSERT_EQ(sim.command(111, 58, "{\"signal_id\":\"140800280010\"}\n", 3), 0);
    const double before = sim.battery().discharged_ah();
    run_for(sim, 36);
    EXPECT_NEAR(sim.module(111).current, 8.0, 1e-6);
    // The module reports its charge current as positive while the discharged total falls: 8 A x 36
    // s / 3600 = 0.08 Ah.
    EXPECT_NEAR(sim.battery().discharged_ah() - before, -0.08, 1e-3) << "8 A into the string for 36 s";
}
