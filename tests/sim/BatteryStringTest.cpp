// The battery string model: open-circuit voltage along the state of charge, internal resistance,
// spread between cells, discharge and charge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <json/reader.h>

#include "platform/sim/BatteryString.h"

namespace {
// A string of 24 cells and 1 Ah, so 10 A empties it in 360 s. With the default spread of 0 the
// cells are identical, and a test can work out the string voltage as 24 times one cell.
BatteryConfig lead_acid(double soc = 1.0, double spread = 0.0) {
    BatteryConfig c;
    c.cells = 24;
    c.chemistry = Chemistry::LeadAcid;
    c.capacity_ah = 1.0;
    c.resistance_ohm = 0.004;
    c.cell_spread = spread;
    c.initial_soc = soc;
    return c;
}
}  // namespace

TEST(BatteryString, VoltageFallsSteadilyWhileItDischargesAndCollapsesPastItsCapacity) {
    BatteryString b(lead_acid());
    // Sets the load without letting time pass, so the first voltage is that of a full string: 24 x
    // (2.13 - 0.04) = 50.16 V.
    b.set_current(10);
    double previous = b.terminal_voltage();
    EXPECT_NEAR(previous, 24 * (2.13 - 10 * 0.004), 1e-9);
    // 10 A from a 1 Ah string: 6 minutes to the rated capacity.
    for (int s = 0; s < 360; s += 10) {
        // Each step takes 10 A x 10 s = 0.0278 Ah; the 36 steps add up to the rated 1 Ah. The
        // small tolerance in the comparison only absorbs floating-point rounding.
        b.step(10, 10);
        const double v = b.terminal_voltage();
        EXPECT_LE(v, previous + 1e-9) << "after " << s + 10 << " s";
        previous = v;
    }
    EXPECT_NEAR(b.mean_soc(), 0.0, 1e-9);
    EXPECT_NEAR(b.discharged_ah(), 1.0, 1e-9);
    // Empty but still under load: 1.90 V open circuit less 0.04 V across the resistance, 44.64 V
    // for the string.
    EXPECT_NEAR(b.terminal_voltage(), 24 * (1.90 - 0.04), 1e-9);
    // The reserve beyond the rated capacity runs out quickly: below 1.75 V a cell within two minutes.
    b.step(10, 120);
    EXPECT_LT(b.terminal_voltage(), 24 * 1.75);
    // Another 120 s at 10 A asks for 0.333 Ah more; the state of charge goes below 0 but ends at
    // kMinSoc.
    EXPECT_NEAR(b.mean_soc(), BatteryString::kMinSoc, 1e-9);
}

TEST(BatteryString, VoltageRisesWhileItChargesWithTheChargeOverVoltageNearFull) {
    BatteryString b(lead_acid(0.3));
    // A negative current charges. Starting at 0.3 leaves 0.7 Ah to fill, which 5 A does in 504 s,
    // within the 600 s of the loop.
    b.set_current(-5);
    const double ocv = b.open_circuit_voltage();
    double previous = b.terminal_voltage();
    EXPECT_NEAR(previous, ocv + 24 * 5 * 0.004, 1e-9);  // the drop across the resistance adds while charging
    for (int s = 0; s < 600; s += 10) {
        b.step(-5, 10);
        EXPECT_GE(b.terminal_voltage(), previous - 1e-9);
        previous = b.terminal_voltage();
    }
    EXPECT_NEAR(b.mean_soc(), 1.0, 1e-9);  // 0.7 Ah needed, 0.83 Ah given: full, the rest is gassing
    // Full and still charging: open-circuit voltage, resistance drop and the full charge over-voltage.
    EXPECT_NEAR(b.terminal_voltage(), 24 * (2.13 + 5 * 0.004 + 0.30), 1e-9);
    // Without current both the resistance drop and the charge over-voltage vanish at once: 58.8 V
    // falls back to 51.12 V.
    b.set_current(0);
    EXPECT_NEAR(b.terminal_voltage(), 24 * 2.13, 1e-9);
}

TEST(BatteryString, CellsSpreadApartAsTheyDischargeAndTheSeedFixesTheSpread) {
    BatteryString even(lead_acid(1.0, 0.0));
    BatteryString spread(lead_acid(1.0, 0.05));
    // step() takes its own current, so set_current() is not needed first. 10 A for 300 s removes
    // 0.833 Ah, which leaves the even string at about 17 %.
    for (auto* b : {&even, &spread}) b->step(10, 300);
    auto range = [](const BatteryString& b) {
        // One local vector is kept so that both searches run over the same sequence.
        const auto v = b.cell_voltages();
        return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    };
    EXPECT_NEAR(range(even), 0.0, 1e-12);
    EXPECT_GT(range(spread), 0.01);
    // Cells of less capacity are emptier.
    std::size_t weakest = 0;
    for (std::size_t i = 1; i < spread.cells(); ++i)
        if (spread.soc(i) < spread.soc(weakest)) weakest = i;
    EXPECT_LT(spread.soc(weakest), even.soc(weakest));

    BatteryString same(lead_acid(1.0, 0.05));
    same.step(10, 300);
    // Exact equality is meant here: the same settings and seed must give the same cells bit for
    // bit, with no tolerance.
    EXPECT_EQ(same.cell_voltages(), spread.cell_voltages());
    BatteryConfig other = lead_acid(1.0, 0.05);
    other.seed = 2;
    BatteryString reseeded(other);
    reseeded.step(10, 300);
    EXPECT_NE(reseeded.cell_voltages(), spread.cell_voltages());
}

TEST(BatteryString, EachChemistryHasItsOwnVoltageRange) {
    struct Case {
        Chemistry chemistry;
        unsigned cells;
        double full, empty;  // open-circuit string voltage at 100 % and 0 %
    };
    // The limits are cell voltage times cell count, for example 24 x 2.13 = 51.12 and 24 x 1.90 =
    // 45.6 for lead acid, or 16 x 3.5 = 56.0 for LiFePO4.
    const Case cases[] = {{Chemistry::LeadAcid, 24, 51.12, 45.6},
                          {Chemistry::LiFePO4, 16, 56.0, 44.8},
                          {Chemistry::NMC, 14, 58.52, 44.8}};
    for (const auto& c : cases) {
        BatteryConfig cfg;
        cfg.cells = c.cells;
        cfg.chemistry = c.chemistry;
        cfg.cell_spread = 0;
        BatteryString b(cfg);
        EXPECT_NEAR(b.open_circuit_voltage(), c.full, 1e-9) << chemistry_name(c.chemistry);
        // A current equal to the capacity, held for an hour, empties the string whatever the
        // default capacity is. The spread of 0 set above matters: with unequal cells they would
        // not all reach 0 % together.
        b.step(cfg.capacity_ah, 3600);
        EXPECT_NEAR(b.open_circuit_voltage(), c.empty, 1e-9) << chemistry_name(c.chemistry);
        EXPECT_NEAR(b.nominal_voltage(), chemistry_info(c.chemistry).nominal_v * c.cells, 1e-9);
    }
    // The sweep starts below 0 to include the reserve past the rated capacity. Each point is
    // compared with the next, -0.10 with -0.09 and so on; equal values pass, so flat stretches are
    // allowed.
    for (double soc = -0.1; soc < 1.0; soc += 0.01)
        for (Chemistry c : {Chemistry::LeadAcid, Chemistry::LiFePO4, Chemistry::NMC})
            EXPECT_LE(open_circuit_voltage(c, soc), open_circuit_voltage(c, soc + 0.01)) << soc;
}

TEST(SimConfig, ReadsTheStationSettingsAndRefusesValuesOutOfRange) {
    Json::Value doc;
    doc["cells"] = 16;
    doc["chemistry"] = "lithium";
    doc["capacity_ah"] = 0.5;
    doc["frame_period_s"] = 0.25;
    // Module settings are keyed by the device id as text; the parser turns "111" into the number
    // 111.
    doc["modules"]["111"]["period_s"] = 2;
    SimConfig c;
    std::string error;
    ASSERT_TRUE(parse_sim_config(doc, c, error)) << error;
    EXPECT_EQ(c.battery.cells, 16u);
    EXPECT_EQ(c.battery.chemistry, Chemistry::LiFePO4);
    EXPECT_DOUBLE_EQ(c.battery.capacity_ah, 0.5);
    EXPECT_DOUBLE_EQ(c.frame_period_s, 0.25);
    EXPECT_DOUBLE_EQ(c.module_period_s.at(111), 2.0);
    EXPECT_DOUBLE_EQ(c.battery.initial_soc, 1.0);  // defaults stay
    EXPECT_EQ(c.air_switch_output, 4u);

    // Each text breaks one rule: a value out of range, a wrong type, an unknown chemistry, a
    // module key that is no valid id, or a root that is no object. 4294967296 is one more than a
    // 32-bit id can hold.
    const char* bad[] = {R"({"cells": 0})",          R"({"cells": 481})",         R"({"cells": 2.5})",
                         R"({"chemistry": "nicd"})",  R"({"capacity_ah": 0})",     R"({"initial_soc": 1.5})",
                         R"({"frame_period_s": 0})",  R"({"cell_spread": "a"})",   R"({"modules": {"x1": {}}})",
                         R"({"modules": {"4294967296": {}}})", R"({"modules": {"-1": {}}})",
                         R"({"journal_frames": 1})",  R"({"usb_disk": "yes"})",     R"({"air_switch_output": 16})",
                         R"([1])"};
    for (const char* text : bad) {
        Json::Value v;
        Json::CharReaderBuilder rb;
        std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
        std::string errs;
        // The text must be valid JSON, so that the refusal below comes from the settings check and
        // not from the reader.
        ASSERT_TRUE(reader->parse(text, text + std::strlen(text), &v, &errs)) << text;
        SimConfig out;
        std::string e;
        EXPECT_FALSE(parse_sim_config(v, out, e)) << text;
        EXPECT_FALSE(e.empty()) << text;
    }
}

TEST(BatteryString, TheExampleStationEndsATenAmpDischargeInAboutSixMinutes) {
    SimConfig c;
    std::string error;
    ASSERT_TRUE(load_sim_config(std::string(CORVANE_SOURCE_DIR) + "/platform/station/sim.json", c, error)) << error;
    BatteryString b(c.battery);
    b.set_current(10);
    EXPECT_GT(b.terminal_voltage(), 24 * 2.08);
    int seconds = 0;
    // The 3600 s cap ends the loop if the voltage never falls to 44.4 V; the upper bound below
    // then fails the test instead of leaving it hanging.
    while (b.terminal_voltage() > 24 * 1.85 && seconds < 3600) {
        b.step(10, 1);
        ++seconds;
    }
    EXPECT_GE(seconds, 5 * 60);
    EXPECT_LE(seconds, 8 * 60);
    // By then the cells have drifted apart.
    const auto v = b.cell_voltages();
    EXPECT_GT(*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()), 0.02);
}
