/*
 * Supplies what a work mode needs to run in-process: devices, settings strings, encoded frames,
 * and an I/O thread for its timers. Tests feed frames through send, directly or from a FrameFeed
 * thread, while posted steps and timer handlers run on the station's single I/O thread. Teardown
 * stops and joins that thread before the members it uses are destroyed.
 */
#include "phases/PhaseStation.h"

#include <cstring>
#include <future>

#include <boost/asio/post.hpp>

#include "support/Process.h"

void add_modules(std::vector<boost::shared_ptr<device>>& devices) {
    add_device(devices, 101, "qnrkd", "{\"addr\":1}");
    add_device(devices, 102, "qnrvolcur", "{\"addr\":2,\"param1\":1,\"param2\":1}");
    add_device(devices, 103, "qnrmcc", "{\"addr\":1}");
    add_device(devices, 111, "qnrchargerdsg", "{\"addr\":1,\"param1\":50,\"param2\":0}");
    add_device(devices, 112, "qnrchargerdsg", "{\"addr\":2,\"param1\":50,\"param2\":0}");
    add_device(devices, 121, "qnrchargerdsg", "{\"addr\":1,\"param1\":20,\"param2\":1}");
    add_device(devices, 122, "qnrchargerdsg", "{\"addr\":2,\"param1\":20,\"param2\":1}");
}

std::string discharge_settings() {
    return "{\"device_model\":0,\"discharge_current\":10,\"discharge_voltage\":43,\"discharge_duration\":600,"
           "\"discharge_capacity\":100,\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
           "\"discharge_start_max_group_current\":50,\"device_voltage_protect\":60,\"device_current_protect\":100,"
           "\"temperature_threshold\":60,\"discharge_battery_check_switch\":1,\"discharge_module_num\":2}\n";
}

std::string charge_settings(int model) {
    return "{\"device_model\":" + std::to_string(model) +
           ",\"charge_voltage\":56,\"charge_current\":10,\"charge_ratio\":10,\"charge_duration\":6000,"
           "\"charge_capacity\":1000,\"charge_floating_voltage\":54,\"charge_module_num\":2,"
           "\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
           "\"charge_start_max_group_current\":20,\"device_voltage_protect\":60,\"device_current_protect\":100,"
           "\"temperature_threshold\":60,\"charge_battery_check_switch\":1,\"data_save_time\":30}\n";
}

std::string long_discharge_settings(int model) {
    return "{\"device_model\":" + std::to_string(model) +
           ",\"discharge_current\":10,\"discharge_voltage\":43,\"discharge_duration\":6000,"
           "\"discharge_capacity\":1000,\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
           "\"discharge_start_max_group_current\":50,\"device_voltage_protect\":60,\"device_current_protect\":100,"
           "\"temperature_threshold\":60,\"discharge_battery_check_switch\":1,\"discharge_module_num\":2,"
           "\"data_save_time\":30}\n";
}

// Voltage goes out in hundredths and current in thousandths, truncated to 16 bits: 50 V becomes
// 5000. Inputs must therefore stay non-negative and below 655.36 V and 65.536 A.
std::vector<uint8_t> board_frame(float v, float i) {
    std::vector<uint8_t> f(12, 0);
    const uint16_t cv = static_cast<uint16_t>(v * 100), ci = static_cast<uint16_t>(i * 1000);
    std::memcpy(&f[4], &cv, 2);
    std::memcpy(&f[6], &ci, 2);
    return f;
}

// Unlike the board's scaled integers, both values are raw floats. The error word at byte 22 stays
// zero, so the frame reports no fault.
std::vector<uint8_t> module_frame(float v, float i) {
    std::vector<uint8_t> f(42, 0);
    std::memcpy(&f[4], &v, 4);
    std::memcpy(&f[8], &i, 4);
    f[20] = 1;
    return f;
}

void send(Discharger& mode, uint32_t id, const std::vector<uint8_t>& f) {
    mode.SendDeviceData(id, 2, 0, f.data(), static_cast<int>(f.size()));
}

PhaseStation::PhaseStation(const std::string& web_base)
    : folder(dir, web_base), io([this] { ctx.run(); }) {
    add_modules(devices);
}

PhaseStation::~PhaseStation() {
    guard.reset();
    // Makes run() return even with timers pending; otherwise the join would wait for them.
    ctx.stop();
    io.join();
}

std::vector<std::string> PhaseStation::events(const std::string& title) const {
    std::vector<std::string> out;
    for (const auto& e : host->events())
        if (e.title == title) out.push_back(e.detail);
    return out;
}

FrameFeed::FrameFeed(std::function<void()> round, std::chrono::milliseconds period)
    : thread_([this, round, period] {
          while (!done_) {
              round();
              // Counted after the round returns, so a counted round has been sent in full.
              ++rounds_;
              std::this_thread::sleep_for(period);
          }
      }) {}

FrameFeed::~FrameFeed() {
    done_ = true;
    thread_.join();
}

void FrameFeed::wait_rounds(int rounds) {
    // A round already under way counts as the first: from 5, waiting for 2 ends at 7, and only the
    // seventh surely began after the call.
    const long until = rounds_.load() + rounds;
    EXPECT_TRUE(wait_until(60000, [&] { return rounds_.load() >= until; }));
}

std::function<MonoTime()> fast_clock(int factor) {
    const MonoTime t0 = MonoClock::now();
    // With factor 600, one real second reads as ten minutes.
    return [t0, factor] { return t0 + (MonoClock::now() - t0) * factor; };
}

void on_io(PhaseStation& station, std::function<void()> step) { boost::asio::post(station.ctx, std::move(step)); }

// Must not be called on the I/O thread, which would block the marker it waits for. The promise is
// shared so that a marker running after the timeout still finds it alive.
void drain_io(PhaseStation& station) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    boost::asio::post(station.ctx, [done] { done->set_value(); });
    EXPECT_EQ(std::future_status::ready, ran.wait_for(std::chrono::seconds(30)));
}
