// What the host receives from the frame path, byte for byte: a fixed sequence of frames through a
// discharge and a charge, on clocks the test sets, is recorded (every cache write and every host
// event, in order) and compared with the transcript kept in tests/phases/golden/. The frame path
// keeps its documents, texts and time stamps between frames to save work; whatever it keeps, the host
// must get what it got when everything was made afresh on every frame.
//
// The sequence crosses the layouts of the cell monitor (24 cells, then 480 or 48 at the start, then 24
// again), the wall clock's second boundaries (two frames in one second), a clock set back an hour and
// forward again, a warning rule and a stop rule firing, and the frames after the stop.
//
// CORVANE_WRITE_GOLDEN=1 writes the transcripts instead of comparing (after a change of what the host
// is meant to receive).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/battery/BatteryQNR.h"
#include "phases/PhaseStation.h"
#include "remote/StatusCache.h"
#include "support/FixedZone.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsg.h"

namespace {

std::string cells_part(int cells) {
    return ",\"battery_number\":" + std::to_string(cells) + ",\"battery_series_num\":1,\"battery_module_num\":1";
}

// A discharge of 10 A on two units that stops when a cell is at or below 1.8 V, at 60 V or at 3 kW; a
// spread of the cells above 0.1 V only warns.
std::string discharge_of(int cells) {
    return "{\"device_model\":0,\"discharge_current\":10,\"discharge_voltage\":43,\"discharge_duration\":6000,"
           "\"discharge_capacity\":1000,\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
           "\"discharge_start_max_group_current\":50,\"device_voltage_protect\":60,\"device_current_protect\":100,"
           "\"temperature_threshold\":60,\"discharge_module_num\":2,\"discharge_battery_check_switch\":0,"
           "\"min_battery_v\":1.8,\"discharge_battery_number\":1,\"discharge_battery_voltage_diff\":0.1,"
           "\"data_save_time\":600" +
           cells_part(cells) + "}\n";
}

// A charge of 10 A on two chargers up to 56 V that stops at 2.4 V a cell, at 60 V or at 50 A; a spread
// of the cells above 0.1 V only warns.
std::string charge_of(int cells) {
    return "{\"device_model\":2,\"charge_voltage\":56,\"charge_current\":10,\"charge_ratio\":10,"
           "\"charge_duration\":6000,\"charge_capacity\":1000,\"charge_floating_voltage\":54,\"charge_module_num\":2,"
           "\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
           "\"charge_start_max_group_current\":20,\"device_voltage_protect\":60,\"device_current_protect\":50,"
           "\"temperature_threshold\":60,\"charge_battery_check_switch\":0,\"max_battery_v\":2.4,"
           "\"charge_battery_number\":1,\"charge_battery_voltage_diff\":0.1,\"data_save_time\":600" +
           cells_part(cells) + "}\n";
}

// The monitor's frame: cell k at `base` and a few millivolts of its own; cell `odd` (if any) at `odd_v`.
std::vector<uint8_t> cell_frame(float base, int odd = -1, float odd_v = 0.0f) {
    std::vector<uint8_t> f(BatteryQNR::kFullFrameLength, 0);
    for (int k = 0; k < 480; ++k) {
        const float v = k == odd ? odd_v : base + 0.001f * static_cast<float>(k * 7 % 40);
        std::memcpy(&f[4 + 4 * k], &v, sizeof(v));
    }
    return f;
}

// One step of the sequence: what the clocks do before it, then the frames or the command.
struct Step {
    int wall_s;    // the wall clock moves by this (0: the same second again)
    int command;   // -1: a round of frames; else the action sent with `settings`
    int cells;     // the settings' cell count
    float group_v;
    float cell_v;
    int odd_cell = -1;
    float odd_v = 0.0f;
};

struct GoldenCase {
    const char* name;
    int model;
    int base;  // the mode's settings sync (base) and start (base + 1)
    std::string (*settings)(int cells);
    uint32_t first_module;  // the modules that run the phase: this and the next one
    std::vector<Step> steps;
};
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

const int kFrames = -1;
const int kSync = 0, kStart = 1;

std::vector<GoldenCase> golden_cases() {
    std::vector<Step> discharge = {
        {0, kSync, 24, 0, 0},           {1, kFrames, 24, 50.0f, 2.05f}, {0, kFrames, 24, 50.0f, 2.05f},
        {1, kFrames, 24, 50.0f, 2.05f}, {1, kStart, 480, 0, 0},         {1, kFrames, 480, 49.8f, 2.04f},
        {1, kFrames, 480, 49.7f, 2.04f}, {0, kFrames, 480, 49.7f, 2.04f}, {-3600, kFrames, 480, 49.6f, 2.04f},
        {1, kFrames, 480, 49.6f, 2.04f}, {3600, kFrames, 480, 49.5f, 2.04f},
        // A cell 0.15 V below the rest: the spread warns, nothing stops.
        {1, kFrames, 480, 49.4f, 2.04f, 100, 1.89f}, {1, kFrames, 480, 49.4f, 2.04f, 100, 1.89f},
        // 110 A: two rules of the unit frame's group checks stop in one pass.
        {1, kFrames, 480, 65.0f, 2.04f, 100, 1.89f}, {1, kFrames, 480, 49.3f, 2.04f, 100, 1.89f},
        {1, kSync, 24, 0, 0},           {1, kFrames, 24, 49.3f, 2.02f}, {1, kFrames, 24, 49.3f, 2.02f},
    };
    std::vector<Step> charge = {
        {0, kSync, 24, 0, 0},           {1, kFrames, 24, 50.0f, 2.1f},  {1, kStart, 48, 0, 0},
        {1, kFrames, 48, 50.2f, 2.1f},  {0, kFrames, 48, 50.3f, 2.11f}, {-3600, kFrames, 48, 50.4f, 2.12f},
        {3601, kFrames, 48, 50.5f, 2.13f},
        // A cell 0.15 V above the rest: the spread warns, nothing stops.
        {1, kFrames, 48, 50.6f, 2.14f, 7, 2.32f}, {1, kFrames, 48, 50.6f, 2.14f},
        // Above the voltage and the current protection: both reports of the pass carry its texts.
        {1, kFrames, 48, 65.0f, 2.14f}, {1, kFrames, 48, 50.6f, 2.14f}, {1, kSync, 24, 0, 0},
        {1, kFrames, 24, 50.6f, 2.14f},
    };
    return {{"discharge", 0, 0, discharge_of, 111, discharge}, {"charge", 2, 10, charge_of, 121, charge}};
}

std::string golden_path(const GoldenCase& c) {
    return std::string(CORVANE_SOURCE_DIR) + "/tests/phases/golden/cache_writes_" + c.name + ".txt";
}

// The recorded calls as text: "cache KEY LENGTH", a line feed and the bytes (a line feed after them),
// or "cache KEY same" for the bytes of the key's previous write; "event TITLE|DETAIL".
std::string transcript(const RecordingHost& host) {
    std::string out;
    std::map<std::string, std::string> last;
    for (const RecordingHost::Call& call : host.calls()) {
        if (call.kind == RecordingHost::Kind::Event) {
            out += "event " + call.title + "|" + call.detail + "\n";
        } else if (call.kind == RecordingHost::Kind::SetCache) {
            auto it = last.find(call.key);
            if (it != last.end() && it->second == call.payload) {
                out += "cache " + call.key + " same\n";
                continue;
            }
            out += "cache " + call.key + " " + std::to_string(call.payload.size()) + "\n" + call.payload + "\n";
            last[call.key] = call.payload;
        }
    }
    return out;
}

// The entries of a transcript, split where a line starts with "cache " or "event " after a payload.
std::vector<std::string> entries_of(const std::string& text) {
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
        const size_t eol = text.find('\n', at);
        const std::string head = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        size_t end = eol == std::string::npos ? text.size() : eol + 1;
        std::istringstream words(head);
        std::string kind, key, length;
        words >> kind >> key >> length;
        if (kind == "cache" && length != "same") end += std::strtoul(length.c_str(), nullptr, 10) + 1;
        if (end > text.size()) end = text.size();
        entries.push_back(text.substr(at, end - at));
        at = end;
    }
    return entries;
}

class CacheWrites : public ::testing::TestWithParam<GoldenCase> {};

}  // namespace

TEST_P(CacheWrites, TheHostGetsTheSameBytesAsTheGoldenTranscript) {
    const GoldenCase& c = GetParam();
    FixedZone zone;  // the transcripts' local times: UTC+8
    PhaseStation st;
    std::unique_ptr<Discharger> mode = c.model == 0 ? st.make<DischargerDsg>(0) : st.make<DischargerCharger>(2);
    MonoTime now = MonoClock::now();
    std::time_t wall = 1717200000;  // 2024-06-01 08:00:00 in the transcripts' zone
    mode->core.mono_clock = [&now] { return now; };
    mode->core.wall_clock = [&wall] { return wall; };
    st.host->clear_calls();

    for (const Step& s : c.steps) {
        now += std::chrono::seconds(1);
        wall += s.wall_s;
        if (s.command != kFrames) {
            ASSERT_EQ(0, mode->DeviceIoControl(0, c.base + s.command, c.settings(s.cells)));
            continue;
        }
        const bool running = mode->GetDeviceState() == DSG_RUN || mode->GetDeviceState() == CHG_RUN;
        // Above 60 V the modules run at 55 A each (the board shows at most 60 A).
        const float unit_i = running ? (s.group_v > 60.0f ? 55.0f : 5.0f) : 0.0f;
        send(*mode, c.first_module, module_frame(s.group_v, unit_i));
        send(*mode, c.first_module + 1, module_frame(s.group_v, unit_i));
        send(*mode, 102, board_frame(s.group_v, std::min(2.0f * unit_i, 60.0f)));
        send(*mode, 103, cell_frame(s.cell_v, s.odd_cell, s.odd_v));
    }
    drain_io(st);
    mode->end_notices().drain();
    const std::string got = transcript(*st.host);

    if (std::getenv("CORVANE_WRITE_GOLDEN") != nullptr) {
        std::ofstream(golden_path(c), std::ios::binary) << got;
        GTEST_SKIP() << "wrote " << golden_path(c);
    }
    std::ifstream in(golden_path(c), std::ios::binary);
    ASSERT_TRUE(in.good()) << "no transcript at " << golden_path(c);
    std::ostringstream kept;
    kept << in.rdbuf();
    const std::vector<std::string> want = entries_of(kept.str()), have = entries_of(got);
    for (size_t k = 0; k < want.size() && k < have.size(); ++k)
        ASSERT_EQ(want[k], have[k]) << "entry " << k << " of the transcript";
    EXPECT_EQ(want.size(), have.size()) << "entries in the transcript";
}

INSTANTIATE_TEST_SUITE_P(FramePath, CacheWrites, ::testing::ValuesIn(golden_cases()));
