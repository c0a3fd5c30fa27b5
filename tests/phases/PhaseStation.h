// A station of the discharging and charging modules for the work modes under test in-process: the
// station databases in a temporary folder, the recording host (every module heard from), an I/O thread
// that runs the modes' timers, the captured log, and the module frames the modes take. A mode made on
// it is gone before the station is.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "workmode/Discharger.h"

// The relay board 101, voltage/current board 102, cell monitor 103, discharge units 111 and 112 and
// chargers 121 and 122.
void add_modules(std::vector<boost::shared_ptr<device>>& devices);

// Discharge settings of the example string (10 A from 50 V down to 43 V, cell checks off).
std::string discharge_settings();

// Settings of a model's charge (56 V, 10 A, window 40-60 V, cell checks off) and of a discharge that
// reaches no limit of its own (10 A down to 43 V for 100 h).
std::string charge_settings(int model);
std::string long_discharge_settings(int model);

// Frames of the voltage/current board and of a discharge unit or charger.
std::vector<uint8_t> board_frame(float v, float i);
std::vector<uint8_t> module_frame(float v, float i);
void send(Discharger& mode, uint32_t id, const std::vector<uint8_t>& f);

// Frames from a thread of their own: `round` runs every `period` until the feed is gone.
class FrameFeed {
public:
    FrameFeed(std::function<void()> round, std::chrono::milliseconds period);
    ~FrameFeed();
    // Waits until `rounds` more rounds have been sent.
    void wait_rounds(int rounds);

private:
    std::atomic<bool> done_{false};
    std::atomic<long> rounds_{0};
    std::thread thread_;
};

// Runs `step` on the station's I/O thread, where the modes' timer handlers run; drain_io waits until
// every step posted so far has run.
struct PhaseStation;
void on_io(PhaseStation& station, std::function<void()> step);
void drain_io(PhaseStation& station);

// A clock that runs `factor` times faster than the steady clock, from now on.
std::function<MonoTime()> fast_clock(int factor);

struct PhaseStation {
    explicit PhaseStation(const std::string& web_base = "http://127.0.0.1:9");
    ~PhaseStation();

    // A mode of the station's model with its switching pauses left out and a cool board.
    template <class Mode>
    std::unique_ptr<Discharger> make(int model) {
        std::unique_ptr<Discharger> mode = Discharger::Create(model, host, ctx, devices);
        EXPECT_NE(nullptr, dynamic_cast<Mode*>(mode.get()));
        mode->core.pause = [](std::chrono::milliseconds) {};
        mode->core.board_sensor = [](float& t, float& h) {
            t = 25.0f;
            h = 50.0f;
            return true;
        };
        return mode;
    }
    // The details of the host events with a title, in order.
    std::vector<std::string> events(const std::string& title) const;

    LogCapture capture{"phase_station", 65536};
    TempDir dir;
    ModeFolder folder;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
    std::thread io;
    std::vector<boost::shared_ptr<device>> devices;
};
