// The simulated modules against their frame layouts and command codes: every frame is decoded here
// byte by byte as the controller's drivers read it, and every command is written as the drivers
// write it (compact JSON with a line feed, or a 16-bit little-endian word).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/sim/SimFrames.h"
#include "platform/sim/SimInstrument.h"

using namespace simframe;

namespace {
const uint32_t kRelay = 101, kMeter = 102, kCells = 103, kUnit1 = 111, kUnit2 = 112, kCharger1 = 121,
               kCharger2 = 122;

std::vector<SimDeviceRow> instrument_rows() {
    return {
        {kRelay, "relay", "qnrkd", R"({"addr": 1})"},
        {kMeter, "meter", "qnrvolcur", R"({"addr": 2, "param1": 1, "param2": 10})"},
        {kCells, "cells", "qnrmcc", R"({"addr": 1})"},
        {kUnit1, "unit 1", "qnrchargerdsg", R"({"addr": 1, "param1": 50, "param2": 0})"},
        {kUnit2, "unit 2", "qnrchargerdsg", R"({"addr": "2", "param1": "50", "param2": "0"})"},
        {kCharger1, "charger 1", "qnrchargerdsg", R"({"addr": 1, "param1": 20, "param2": 1})"},
        {kCharger2, "charger 2", "qnrchargerdsg", R"({"addr": 2, "param1": 20, "param2": 1})"},
    };
}

SimConfig config(double soc = 1.0) {
    SimConfig c;
    c.battery.cells = 24;
    c.battery.capacity_ah = 1.0;
    c.battery.cell_spread = 0.03;
    c.battery.initial_soc = soc;
    return c;
}

std::string relay_word(unsigned word) {
    return "{\"SetValue\":" + std::to_string(word) + ",\"signal_id\":\"150800310010\"}\n";
}
std::string current_payload(unsigned centi_amps) {
    return "{\"discharge_current\":" + std::to_string(centi_amps) + "}\n";
}
const std::string kOn = "{\"signal_id\":\"140800280010\"}\n";
const std::string kOff = "{\"signal_id\":\"140800300010\"}\n";
std::string word(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

struct PowerFrame {
    float voltage, current, capacity, set_point;
    uint8_t status, fan;
    uint32_t error;
    float internal_voltage, external_voltage, internal_current, external_current;
};
PowerFrame decode_power(const std::vector<uint8_t>& f) {
    EXPECT_EQ(f.size(), 42u);
    const uint8_t* p = f.data();
    return {get_f32(p + 4),  get_f32(p + 8),  get_f32(p + 12), get_f32(p + 16), p[20], p[21],
            get_u32(p + 22), get_f32(p + 26), get_f32(p + 30), get_f32(p + 34), get_f32(p + 38)};
}

// Runs the simulation for `seconds` in steps of a tenth of a second.
void run_for(SimInstrument& sim, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) sim.advance(0.1);
}
}  // namespace

TEST(RelayBoardModel, TakesTheOutputWordAndReportsItAtBytes4And5) {
    SimInstrument sim(config(), instrument_rows());
    // Switching output 5 on from a word of 0.
    EXPECT_EQ(sim.command(kRelay, 310, relay_word(32), 3), 0);
    std::vector<uint8_t> f = sim.frame(kRelay);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(get_u16(f.data() + 4), 32);
    EXPECT_EQ(sim.command(kRelay, 310, relay_word(0x0021), 3), 0);
    f = sim.frame(kRelay);
    EXPECT_EQ(f[4], 0x21);
    EXPECT_EQ(f[5], 0x00);
    EXPECT_EQ(get_u32(f.data()), 1u);  // header: the frame's sequence number

    // What the board refuses: another code, another signal, a word beyond 16 bits, no JSON.
    const std::pair<int, std::string> refused[] = {
        {311, relay_word(1)},
        {310, "{\"SetValue\":1,\"signal_id\":\"150800310011\"}\n"},
        {310, relay_word(70000)},
        {310, "{\"SetValue\":-1,\"signal_id\":\"150800310010\"}\n"},
        {310, "SetValue=1"}};
    for (const auto& r : refused) EXPECT_EQ(sim.command(kRelay, r.first, r.second, 3), -1) << r.second;
    EXPECT_EQ(get_u16(sim.frame(kRelay).data() + 4), 0x21);
}

TEST(RelayBoardModel, OutputsSwitchTheStringOntoTheUnitsAndTheChargers) {
    SimInstrument sim(config(), instrument_rows());
    struct Case {
        unsigned word;
        bool discharge, charge;
    } cases[] = {{0x0000, false, false},  // everything open
                 {0x0001, true, false},   // contactor of channel 0
                 {0x0008, true, false},   // contactor of channel 3
                 {0x0011, false, false},  // air switch tripped: nothing flows
                 {0x0020, false, false},  // the fan alone
                 {0x0040, false, true},   // charger relay
                 {0x0050, false, false},  // charger relay, air switch tripped
                 {0x0041, true, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(sim.command(kRelay, 310, relay_word(c.word), 3), 0);
        EXPECT_EQ(sim.discharge_path_closed(), c.discharge) << std::hex << c.word;
        EXPECT_EQ(sim.charge_path_closed(), c.charge) << std::hex << c.word;
    }
}

TEST(DischargeUnitModel, DrawsItsCurrentOnlyWhenSwitchedOnAndConnected) {
    SimInstrument sim(config(), instrument_rows());
    // The driver's start: current 20 A (2000 in 0.01 A), then power-on with code 56.
    EXPECT_EQ(sim.command(kUnit1, 54, current_payload(2000), 5), 0);
    EXPECT_EQ(sim.command(kUnit1, 56, kOn, 5), 0);
    run_for(sim, 1);
    PowerFrame f = decode_power(sim.frame(kUnit1));
    EXPECT_FLOAT_EQ(f.set_point, 20.0f);
    EXPECT_FLOAT_EQ(f.current, 0.0f) << "no current before the contactor closes";
    EXPECT_EQ(f.status, 1);
    EXPECT_FLOAT_EQ(f.internal_voltage, 0.0f);
    EXPECT_GT(f.external_voltage, 50.0f);
    EXPECT_FLOAT_EQ(f.voltage, f.external_voltage);

    ASSERT_EQ(sim.command(kRelay, 310, relay_word(0x0021), 3), 0);  // contactor 0 and fan
    const double before = sim.battery().terminal_voltage();
    run_for(sim, 36);
    f = decode_power(sim.frame(kUnit1));
    EXPECT_FLOAT_EQ(f.current, 20.0f);
    EXPECT_FLOAT_EQ(f.internal_current, 20.0f);
    EXPECT_FLOAT_EQ(f.external_current, 20.0f);
    EXPECT_NEAR(f.capacity, 0.2f, 1e-3f);  // 20 A for 36 s
    EXPECT_EQ(f.error, 0u);
    EXPECT_EQ(f.fan, 1);
    EXPECT_FLOAT_EQ(f.internal_voltage, f.external_voltage);
    EXPECT_LT(f.voltage, before - 20 * 24 * 0.004 * 0.9);  // the load drop at least
    EXPECT_NEAR(sim.battery().discharged_ah(), 0.2, 1e-3);
    // The second unit was never addressed: it stays idle.
    PowerFrame idle = decode_power(sim.frame(kUnit2));
    EXPECT_FLOAT_EQ(idle.current, 0.0f);
    EXPECT_EQ(idle.status, 0);

    // Change of current, then the stop.
    EXPECT_EQ(sim.command(kUnit1, 54, "{\"discharge_current\":1250,\"signal_id\":\"140800320010\"}\n", 5), 0);
    run_for(sim, 0.1);
    EXPECT_FLOAT_EQ(decode_power(sim.frame(kUnit1)).current, 12.5f);
    EXPECT_EQ(sim.command(kUnit1, 52, kOff, 5), 0);
    run_for(sim, 0.1);
    f = decode_power(sim.frame(kUnit1));
    EXPECT_FLOAT_EQ(f.current, 0.0f);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.fan, 0);
}

TEST(DischargeUnitModel, RefusesWhatItsDriverNeverSendsAndReportsAnOverloadAsErrorWord64) {
    SimInstrument sim(config(), instrument_rows());
    const std::pair<int, std::string> refused[] = {
        {56, "{\"signal_id\":\"140800300010\"}\n"},                  // power-on with the stop signal
        {54, "{\"discharge_current\":-5}\n"},
        {54, "{\"discharge_current\":100,\"signal_id\":\"140800280010\"}\n"},
        {54, "{\"discharge_current\":\"100\"}\n"},
        {53, kOn},
        {54, std::string("\x10\x00", 2)}};
    for (const auto& r : refused) EXPECT_EQ(sim.command(kUnit1, r.first, r.second, 5), -1) << r.first << r.second;

    // 60 A asked of a 50 A unit: it runs at its rating and says so.
    ASSERT_EQ(sim.command(kRelay, 310, relay_word(0x0001), 3), 0);
    ASSERT_EQ(sim.command(kUnit1, 54, current_payload(6000), 5), 0);
    ASSERT_EQ(sim.command(kUnit1, 56, kOn, 5), 0);
    run_for(sim, 0.2);
    PowerFrame f = decode_power(sim.frame(kUnit1));
    EXPECT_FLOAT_EQ(f.current, 50.0f);
    EXPECT_EQ(f.error, 64u);
}

TEST(DischargeUnitModel, AFaultWordSwitchesItOffUntilClearedAndPoweredOnAgain) {
    SimInstrument sim(config(), instrument_rows());
    ASSERT_EQ(sim.command(kRelay, 310, relay_word(0x0001), 3), 0);
    ASSERT_EQ(sim.command(kUnit1, 54, current_payload(1000), 5), 0);
    ASSERT_EQ(sim.command(kUnit1, 56, kOn, 5), 0);
    run_for(sim, 0.2);
    std::string error;
    ASSERT_EQ(sim.control(kUnit1, "fault", 16, error), 0) << error;
    run_for(sim, 0.2);
    PowerFrame f = decode_power(sim.frame(kUnit1));
    EXPECT_EQ(f.error, 16u);
    EXPECT_EQ(f.status, 2);
    EXPECT_FLOAT_EQ(f.current, 0.0f);
    EXPECT_EQ(sim.command(kUnit1, 56, kOn, 5), -1);  // a faulted module stays off
    EXPECT_EQ(sim.command(kUnit1, 52, kOff, 5), 0);  // but takes the stop
    ASSERT_EQ(sim.control(kUnit1, "fault", 0, error), 0);
    EXPECT_EQ(decode_power(sim.frame(kUnit1)).error, 0u);
    EXPECT_EQ(sim.command(kUnit1, 56, kOn, 5), 0);
    run_for(sim, 0.2);
    EXPECT_FLOAT_EQ(decode_power(sim.frame(kUnit1)).current, 10.0f);

    // Boards without a fault word refuse the fault; unknown modules and operations are refused too.
    EXPECT_EQ(sim.control(kRelay, "fault", 1, error), -3);
    EXPECT_EQ(sim.control(kMeter, "fault", 1, error), -3);
    EXPECT_EQ(sim.control(kCells, "fault", 1, error), -3);
    EXPECT_EQ(sim.control(999, "silent", 0, error), -2);
    EXPECT_EQ(sim.control(kUnit1, "explode", 0, error), -4);
}

TEST(ChargerModel, ChargesWithCode58ThroughTheChargerRelayAndTapersAtItsVoltageLimit) {
    SimInstrument sim(config(0.5), instrument_rows());
    ASSERT_EQ(sim.command(kCharger1, 54, current_payload(1000), 5), 0);
    ASSERT_EQ(sim.command(kCharger2, 54, current_payload(1000), 5), 0);
    ASSERT_EQ(sim.command(kCharger1, 58, kOn, 5), 0);
    ASSERT_EQ(sim.command(kCharger2, 58, kOn, 5), 0);
    run_for(sim, 1);
    EXPECT_FLOAT_EQ(decode_power(sim.frame(kCharger1)).current, 0.0f) << "charger relay still open";
    ASSERT_EQ(sim.command(kRelay, 310, relay_word(0x0040), 3), 0);
    const double soc = sim.battery().mean_soc();
    const double ocv = sim.battery().open_circuit_voltage();
    run_for(sim, 18);
    PowerFrame f = decode_power(sim.frame(kCharger1));
    EXPECT_FLOAT_EQ(f.current, 10.0f);
    EXPECT_NEAR(f.capacity, 0.05f, 1e-3f);
    EXPECT_GT(f.voltage, ocv);  // the charge current lifts the terminal voltage
    EXPECT_NEAR(sim.battery().mean_soc(), soc + 0.1, 0.002);  // 2 x 10 A for 18 s into 1 Ah
    EXPECT_NEAR(sim.battery().current(), -20.0, 1e-9);

    // Towards full the chargers hold the string at 24 x 2.35 V and their current falls away.
    run_for(sim, 400);
    f = decode_power(sim.frame(kCharger1));
    EXPECT_LT(f.current, 9.0f);
    EXPECT_LE(f.voltage, 24 * 2.35 + 0.05);
    EXPECT_GT(f.voltage, 24 * 2.25);
}

TEST(MeterBoardModel, ReportsTheStringThroughItsRatiosInHundredthsOfAVoltAndThousandthsOfAnAmp) {
    SimInstrument sim(config(), instrument_rows());
    ASSERT_EQ(sim.command(kRelay, 310, relay_word(0x0001), 3), 0);
    ASSERT_EQ(sim.command(kUnit1, 54, current_payload(3000), 5), 0);
    ASSERT_EQ(sim.command(kUnit1, 56, kOn, 5), 0);
    run_for(sim, 0.5);
    const std::vector<uint8_t> f = sim.frame(kMeter);
    ASSERT_EQ(f.size(), 12u);
    const double v = sim.battery().terminal_voltage();
    // Voltage ratio 1, current ratio 10 (param1, param2 of the board's device row).
    EXPECT_NEAR(get_u16(f.data() + 4) / 100.0 * 1, v, 0.006);
    EXPECT_NEAR(get_u16(f.data() + 6) / 1000.0 * 10, 30.0, 0.006);
    // The second pair (the board's second input, not wired) reads 0 V and 0 A.
    EXPECT_EQ(get_u16(f.data() + 8), 0);
    EXPECT_EQ(get_u16(f.data() + 10), 0);
    EXPECT_EQ(sim.command(kMeter, 1, word(0), 5), -1);  // the board takes no commands
}

TEST(CellMonitorModel, ReportsEveryCellAsFloatsWithItsWordsAndAnswersItsCommands) {
    SimInstrument sim(config(), instrument_rows());
    std::vector<uint8_t> f = sim.frame(kCells);
    ASSERT_EQ(f.size(), 1933u);
    const BatteryString battery = sim.battery();
    for (std::size_t k = 0; k < 24; ++k) EXPECT_FLOAT_EQ(get_f32(f.data() + 4 + 4 * k), battery.cell_voltage(k));
    for (std::size_t k = 24; k < 480; ++k) ASSERT_EQ(get_f32(f.data() + 4 + 4 * k), 0.0f);
    // Before any configuration: one module of all 24 cells; radio channel 80, 433.0 MHz.
    EXPECT_EQ(get_u16(f.data() + 1929) * get_u16(f.data() + 1931), 24);
    EXPECT_EQ(4250 + f[1927], 4330);
    EXPECT_EQ(f[1924] * 256 + f[1925], 1 * 256 + 24);

    // The driver's layout command: 3 modules of 8 cells.
    EXPECT_EQ(sim.command(kCells, 68, "{\"direction\":1,\"number\":3,\"section\":8}\n", 5), 0);
    f = sim.frame(kCells);
    EXPECT_EQ(get_u16(f.data() + 1929), 8);
    EXPECT_EQ(get_u16(f.data() + 1931), 3);
    // Two modules of 8 cells watch only the first 16 cells.
    EXPECT_EQ(sim.command(kCells, 68, "{\"direction\":0,\"number\":2,\"section\":8}\n", 5), 0);
    f = sim.frame(kCells);
    EXPECT_GT(get_f32(f.data() + 4 + 4 * 15), 2.0f);
    EXPECT_EQ(get_f32(f.data() + 4 + 4 * 16), 0.0f);

    // Band 10 is radio channel 90 (434.0 MHz); the read answers the channel, as the settings page expects.
    EXPECT_EQ(sim.command(kCells, 64, word(10), 5), 0);
    EXPECT_EQ(sim.command(kCells, 60, word(0), 2), 90);
    EXPECT_EQ(4250 + sim.frame(kCells)[1927], 4340);
    EXPECT_EQ(sim.command(kCells, 52, word(4), 5), 0);
    EXPECT_EQ(sim.command(kCells, 50, word(0), 2), 4);
    EXPECT_EQ(sim.command(kCells, 70, word(1), 5), 0);
    EXPECT_EQ(sim.command(kCells, 64, word(200), 5), -1);  // beyond the last channel
    EXPECT_EQ(sim.command(kCells, 68, "{\"number\":2}\n", 5), -1);
    EXPECT_EQ(sim.command(kCells, 99, word(0), 5), -1);
}

TEST(SimInstrument, SilentModulesSendNothingAndOfflineModulesRefuseCommands) {
    SimConfig c = config();
    c.frame_period_s = 1.0;
    c.module_period_s[kCells] = 2.0;
    SimInstrument sim(c, instrument_rows());
    auto ids = [](const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& frames) {
        std::vector<uint32_t> out;
        for (const auto& f : frames) out.push_back(f.first);
        return out;
    };
    const std::vector<uint32_t> all = {kRelay, kMeter, kCells, kUnit1, kUnit2, kCharger1, kCharger2};
    EXPECT_TRUE(sim.due_frames(0.1).empty());
    EXPECT_EQ(ids(sim.due_frames(0.5)), all);
    EXPECT_TRUE(sim.due_frames(0.9).empty());
    std::string error;
    ASSERT_EQ(sim.control(kUnit1, "silent", 0, error), 0);
    ASSERT_EQ(sim.control(kMeter, "offline", 0, error), 0);
    // At 1.5 s every module with a 1 s period is due again; the cell monitor only every 2 s.
    EXPECT_EQ(ids(sim.due_frames(1.5)), (std::vector<uint32_t>{kRelay, kUnit2, kCharger1, kCharger2}));
    EXPECT_EQ(sim.command(kUnit1, 54, current_payload(100), 5), 0);  // silent, but still listening
    EXPECT_EQ(sim.command(kMeter, 1, word(0), 5), -1);
    ASSERT_EQ(sim.control(kUnit1, "offline", 0, error), 0);
    EXPECT_EQ(sim.command(kUnit1, 54, current_payload(100), 5), -1);
    ASSERT_EQ(sim.control(kUnit1, "resume", 0, error), 0);
    EXPECT_EQ(sim.command(kUnit1, 54, current_payload(100), 5), 0);
    EXPECT_EQ(ids(sim.due_frames(2.5)),
              (std::vector<uint32_t>{kRelay, kCells, kUnit1, kUnit2, kCharger1, kCharger2}));
    EXPECT_EQ(sim.module(kUnit1).frames, 2u);
}

TEST(SimInstrument, TellsWhichDevicesItDoesNotSimulate) {
    std::vector<SimDeviceRow> rows = instrument_rows();
    rows.push_back({201, "fsb unit", "qnrcharger2", R"({"addr": 3, "param2": 0})"});
    rows.push_back({202, "huasu", "qnrmcccm02n600a0", "{}"});
    rows.push_back({203, "meter at 1", "qnrvolcur", R"({"addr": 1})"});
    SimInstrument sim(config(), rows);
    ASSERT_EQ(sim.notes().size(), 3u);
    EXPECT_NE(sim.notes()[0].find("201 (qnrcharger2) is not simulated"), std::string::npos);
    EXPECT_NE(sim.notes()[2].find("addr 1"), std::string::npos);
    EXPECT_FALSE(sim.simulates(201));
    EXPECT_TRUE(sim.simulates(203));
    // A configured device that is not simulated takes its commands; an unknown data id does not.
    EXPECT_EQ(sim.command(201, 1, "x", 5), 0);
    EXPECT_EQ(sim.command(4711, 1, "x", 5), -1);
}
