// What this machine charges for the frame path's thread hand-offs alone, with no frame processed:
// the frames of a station (28 modules, one frame a second each, 20 ms apart as the simulated
// instrument sends them) pushed through the controller's queue type to a consumer that only takes
// them, and a thread that sleeps and wakes on the period of each of the plug-in's periodic threads.
// It is the floor under bench_frame_path's figures: the processor time of a wake-up (the kernel's,
// on this machine a virtual one) is outside the plug-in's control.
//
//   bench_wake_floor [SECONDS]     (default 20)
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "controller/UtilsQueue.h"
#include "plugin/Corvane.h"

namespace {

uint64_t thread_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int modules = 28;
    const std::vector<uint8_t> frame(1000, 0x5A);  // about the cell monitor's frame

    UtilsQueue<Corvane::DeviceDataMessage> queue;
    std::atomic<uint64_t> taker_ns{0}, taken{0};
    std::thread taker([&] {
        const uint64_t t0 = thread_ns();
        Corvane::DeviceDataMessage msg;
        while (queue.pop(msg)) {
            msg = Corvane::DeviceDataMessage();
            ++taken;
            taker_ns.store(thread_ns() - t0);
        }
    });
    // One sleeper per period of the plug-in's own periodic threads (tick 1 s, sensor 500 ms).
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sleeper_ns{0}, sleeper_wakes{0};
    std::thread sleeper([&] {
        const uint64_t t0 = thread_ns();
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ++sleeper_wakes;
            sleeper_ns.store(thread_ns() - t0);
        }
    });

    uint64_t push_ns = 0, pushes = 0;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    for (int k = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds); ++k) {
        next += std::chrono::milliseconds(1000 / modules);
        std::this_thread::sleep_until(next);
        Corvane::DeviceDataMessage msg;
        const uint64_t t0 = thread_ns();
        msg.id = static_cast<uint32_t>(100 + k % modules);
        msg.kind = 2;
        msg.data.assign(frame.begin(), frame.end());
        queue.push(std::move(msg));
        push_ns += thread_ns() - t0;
        ++pushes;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    queue.stop();
    taker.join();
    stop.store(true);
    sleeper.join();

    const double per_frame_us = (push_ns + taker_ns.load()) / 1e3 / static_cast<double>(pushes);
    std::printf("hand-off of %llu frames in %.0f s (%.1f frames/s), no frame processed:\n",
                static_cast<unsigned long long>(pushes), s, pushes / s);
    std::printf("  push (copy, queue, wake the taker)  %6.1f us a frame\n", push_ns / 1e3 / pushes);
    std::printf("  taker (woken, takes the frame)      %6.1f us a frame\n",
                taker_ns.load() / 1e3 / static_cast<double>(taken.load()));
    std::printf("  together at 28 frames/s             %6.3f ms/s = %.3f %% of one core\n", per_frame_us * 28 / 1e3,
                per_frame_us * 28 / 1e4);
    std::printf("a sleeping thread's wake-up           %6.1f us (%llu wake-ups)\n",
                sleeper_ns.load() / 1e3 / static_cast<double>(sleeper_wakes.load()),
                static_cast<unsigned long long>(sleeper_wakes.load()));
    return 0;
}
