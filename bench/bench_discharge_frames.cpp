// Frame processing of a running discharge at the full module count: 20 discharge units (10 low- and
// 10 high-voltage), 2 voltage/current boards, the relay board, a cell monitor of 480 cells and 4
// chargers, each sending one frame a second, from the simulated instrument into the discharge mode
// over a host service that keeps the cache and the published block in memory as the host does.
//
// Measured: processor time of the frame thread per frame and per second of instrument time, with the
// share of each step of the frame chain (decode, checks, status documents, publication, history).
// The controller may spend at most 1 % of one core on it; the exit status is 1 when it spends more.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/FullDischarge.h"

// The simulated instrument belongs to krv-host; its sources are compiled into this program.
#include "platform/sim/BatteryString.cpp"
#include "platform/sim/SimConfig.cpp"
#include "platform/sim/SimInstrument.cpp"

namespace {

uint64_t thread_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    bench::FullDischarge station("dsg");
    if (!station.ok()) return 2;
    const std::vector<SimDeviceRow>& rows = station.rows();
    SimInstrument& sim = station.sim();
    DischargerDsg* mode = station.mode();
    // Instrument time: one second per round of frames.
    MonoTime now = MonoClock::now();
    mode->core.mono_clock = [&now] { return now; };

    auto round = [&] {
        sim.advance(1.0);
        for (const SimDeviceRow& r : rows) {
            const std::vector<uint8_t> f = sim.frame(r.data_id);
            if (!f.empty()) mode->SendDeviceData(r.data_id, 2, 0, f.data(), static_cast<int>(f.size()));
        }
        now += std::chrono::seconds(1);
    };
    for (int k = 0; k < 3; ++k) round();

    if (!station.start()) return 2;
    for (int k = 0; k < 2; ++k) round();

    mode->set_step_timing(true);
    const DischargerDsg::StepTimes before = mode->step_times();
    uint64_t frame_ns = 0;
    uint64_t frames = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    for (int s = 0; s < seconds && mode->GetDeviceState() == DSG_RUN; ++s) {
        sim.advance(1.0);
        for (const SimDeviceRow& r : rows) {
            const std::vector<uint8_t> f = sim.frame(r.data_id);
            if (f.empty()) continue;
            const uint64_t t0 = thread_ns();
            mode->SendDeviceData(r.data_id, 2, 0, f.data(), static_cast<int>(f.size()));
            frame_ns += thread_ns() - t0;
            ++frames;
        }
        now += std::chrono::seconds(1);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const DischargerDsg::StepTimes after = mode->step_times();
    const bool still_running = mode->GetDeviceState() == DSG_RUN;

    const double per_frame_us = frames ? frame_ns / 1000.0 / frames : 0;
    const double instrument_s = frames / static_cast<double>(rows.size());
    const double share = instrument_s > 0 ? frame_ns / 1e9 / instrument_s * 100.0 : 0;
    const double steps[5] = {static_cast<double>(after.decode_ns - before.decode_ns),
                             static_cast<double>(after.checks_ns - before.checks_ns),
                             static_cast<double>(after.cache_ns - before.cache_ns),
                             static_cast<double>(after.publish_ns - before.publish_ns),
                             static_cast<double>(after.history_ns - before.history_ns)};
    const char* names[5] = {"decode", "checks", "status documents", "publication", "history"};
    double step_sum = 0;
    for (double v : steps) step_sum += v;

    std::printf("discharge frame processing, %zu modules at 1 Hz, %.0f s of instrument time (%.2f s wall)%s\n",
                rows.size(), instrument_s, wall, still_running ? "" : " -- the test ended early");
    std::printf("  frames:                 %llu\n", static_cast<unsigned long long>(frames));
    std::printf("  processor time / frame: %.1f us\n", per_frame_us);
    std::printf("  processor time / s:     %.3f ms  = %.3f %% of one core (limit 1 %%)\n",
                instrument_s > 0 ? frame_ns / 1e6 / instrument_s : 0.0, share);
    for (int k = 0; k < 5; ++k)
        std::printf("  %-17s %8.1f us/frame  %5.1f %%\n", names[k], frames ? steps[k] / 1000.0 / frames : 0.0,
                    step_sum > 0 ? steps[k] / step_sum * 100.0 : 0.0);

    return share <= 1.0 ? 0 : 1;
}
