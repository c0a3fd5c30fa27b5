// Where the threads of a work mode meet: commands, module frames, the timers on the I/O thread and the
// work thread's temperature stop all pass the one state-machine lock; the end-of-test notice goes out
// after it, so a web service that does not answer holds up no command.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "ground/WorkCommands.h"
#include "phases/PhaseStation.h"
#include "support/Process.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsg.h"
#include "workmode/DischargerDsgChg.h"

namespace {

// A web service that takes each request and answers only when released.
class SilentWeb {
public:
    SilentWeb() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        EXPECT_EQ(0, ::listen(fd_, 8));
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentWeb() {
        release();
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int taken() const { return taken_.load(); }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cond_.notify_all();
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[1024];
            while (::recv(c, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
            }
            ++taken_;
            std::unique_lock<std::mutex> lock(mutex_);
            cond_.wait(lock, [this] { return released_; });
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (::send(c, reply, sizeof(reply) - 1, MSG_NOSIGNAL) < 0) {
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> taken_{0};
    std::mutex mutex_;
    std::condition_variable cond_;
    bool released_ = false;
    std::thread thread_;
};

// One meeting: `frames` rounds of frames from one thread, the temperature stop every `stop_every`
// from another, and from this one commands picked from `actions` (`stop_action` with a reason, the
// rest with `settings`) until the frames are sent; then the stop command until the mode is back in
// standby. Where the meeting must have reached some states (`reached`), the frames go on past
// `frames` until it has, or for at most two minutes: on a loaded machine fewer frames fall between
// the commands and the temperature stops, so the same number of them reaches fewer states.
struct Meeting {
    int frames;
    std::function<bool()> reached;
    std::function<void(int)> frame;
    std::function<void()> temperature_stop;
    std::chrono::milliseconds stop_every;
    unsigned seed;
    std::vector<int> actions;
    int stop_action;
    std::string settings;
    std::function<bool()> standby;
};
bool all_logged(const LogCapture& capture, const std::vector<std::string>& wanted) {
    for (const std::string& line : wanted)
        if (!capture.logged(line)) return false;
    return true;
}

void meet(Discharger& mode, const Meeting& m) {
    std::atomic<bool> done{false};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    auto more = [&](int k) {
        if (k < m.frames) return true;
        if (!m.reached || std::chrono::steady_clock::now() > give_up) return false;
        return k % 100 != 0 || !m.reached();
    };
    std::thread frames([&] {
        for (int k = 0; more(k); ++k) {
            m.frame(k);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done = true;
    });
    std::thread temperature([&] {
        while (!done) {
            m.temperature_stop();
            std::this_thread::sleep_for(m.stop_every);
        }
    });
    std::mt19937 pick(m.seed);
    const std::string reason = "{\"reason_code\":0}";
    while (!done) {
        const int action = m.actions[pick() % m.actions.size()];
        mode.DeviceIoControl(0, action, action == m.stop_action ? reason : m.settings);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    frames.join();
    temperature.join();
    EXPECT_TRUE(wait_until(30000, [&] {
        mode.DeviceIoControl(0, m.stop_action, reason);
        return m.standby();
    }));
}

}  // namespace

TEST(Notices, AWebServiceThatDoesNotAnswerHoldsUpNoCommand) {
    SilentWeb web;
    PhaseStation station(web.base());
    LogCapture& capture = station.capture;
    auto made = station.make<DischargerDsg>(0);
    auto& mode = dynamic_cast<DischargerDsg&>(*made);
    {
        std::lock_guard<std::mutex> lock(mode.work_data_mutex());
        mode.work_data.voltage_channel[1] = 50.0f;
    }
    ASSERT_EQ(0, mode.DeviceIoControl(0, 1, discharge_settings()));
    ASSERT_EQ(DSG_RUN, mode.GetDeviceState());
    ASSERT_EQ(0, mode.DeviceIoControl(0, 4, "{\"reason_code\":0}"));
    EXPECT_EQ(STANDBY, mode.GetDeviceState());
    // The notice is taken by the web service and not answered ...
    ASSERT_TRUE(wait_until(15000, [&] { return web.taken() == 1; }));
    EXPECT_FALSE(capture.logged("停止放电通知网站"));
    // ... while the next commands run to their ends.
    EXPECT_EQ(0, mode.DeviceIoControl(0, 1, discharge_settings()));
    EXPECT_EQ(DSG_RUN, mode.GetDeviceState());
    EXPECT_EQ(0, mode.DeviceIoControl(0, 2, ""));
    EXPECT_EQ(DSG_PAUSE, mode.GetDeviceState());
    EXPECT_FALSE(capture.logged("停止放电通知网站"));
    web.release();
    // The two notices go out in their order.
    ASSERT_TRUE(wait_until(15000, [&] { return web.taken() == 2; }));
    mode.end_notices().drain();
    EXPECT_TRUE(capture.logged("停止放电通知网站"));
}

// Frames that stop and start the phases, commands of every kind, the rest timer (0 s) on the I/O
// thread and the temperature stop of the work thread, all at once: nothing deadlocks, and an exit
// brings the cycle back to standby.
TEST(Meetings, TheThreadsOfTheCycleModeMeetAtItsLock) {
    PhaseStation station;
    auto made = station.make<DischargerDsgChg>(1);
    auto& mode = dynamic_cast<DischargerDsgChg&>(*made);
    Meeting m;
    m.frames = 3000;
    m.frame = [&](int k) {
        // Now and then the string falls below the end voltage, or the chargers exceed their limit.
        send(mode, 102, board_frame(k % 40 == 39 ? 42.0f : 50.0f, 10.0f));
        send(mode, 111, module_frame(50.0f, 5.0f));
        send(mode, 112, module_frame(50.0f, 5.0f));
        send(mode, 121, module_frame(k % 55 == 54 ? 61.0f : 50.0f, 1.0f));
        // The float-check timer's handler runs on the I/O thread, beside the frame step.
        if (k % 200 == 0) on_io(station, [&mode] { mode.ChgStartFlag(boost::system::error_code()); });
    };
    m.temperature_stop = [&] {
        mode.FinishDischarge(STOP_REASON_TEMPERATURE);
        mode.FinishCharge(STOP_REASON_TEMPERATURE);
    };
    m.stop_every = std::chrono::milliseconds(37);
    m.seed = 7;
    m.actions = {21, 21, 22, 23, 24, 1, 11, 2, 12, 3, 13};
    m.stop_action = 24;
    m.settings =
        "{\"device_model\":1,\"operateOrder\":2,\"transfer_interval\":0,\"repeat_set\":30,\"discharge_current\":10,"
        "\"discharge_voltage\":43,\"discharge_duration\":600,\"discharge_capacity\":100,\"charge_voltage\":56,"
        "\"charge_current\":10,\"charge_ratio\":10,\"charge_duration\":600,\"charge_capacity\":100,"
        "\"charge_module_num\":2,\"discharge_module_num\":2,\"device_start_min_group_voltage\":40,"
        "\"device_start_max_group_voltage\":60,\"discharge_start_max_group_current\":50,"
        "\"charge_start_max_group_current\":20,\"device_voltage_protect\":60,\"device_current_protect\":100,"
        "\"temperature_threshold\":60,\"discharge_battery_check_switch\":1,\"charge_battery_check_switch\":1}\n";
    m.standby = [&] { return mode.run_state() == CYC_STANDBY; };
    const std::vector<std::string> wanted = {"循环状态机 -> 循环等待(WAIT)", "循环状态机 -> 充电运行(CHG_RUN)"};
    m.reached = [&] { return all_logged(station.capture, wanted); };
    meet(mode, m);
    drain_io(station);
    EXPECT_EQ(0, mode.work_data.work_kind);
    EXPECT_EQ(0, mode.work_data.cycle_state);
    mode.end_notices().drain();
    // Both phases ran and rested meanwhile. Whether their frames also reached an automatic stop in
    // the meeting's time depends on the machine's load, so it is not asserted here: the stops
    // themselves are the stop-step and cycle end-to-end tests' work.
    for (const std::string& line : wanted) EXPECT_TRUE(station.capture.logged(line)) << line;
}

// The charge mode: frames that trim and turn the charge to float (under the state machine's lock),
// frames that stop it, commands and the temperature stop, which takes the lock from outside.
TEST(Meetings, TheThreadsOfTheChargeModeMeetAtItsLock) {
    PhaseStation station;
    auto made = station.make<DischargerCharger>(2);
    auto& mode = dynamic_cast<DischargerCharger&>(*made);
    Meeting m;
    m.frames = 3000;
    m.frame = [&](int k) {
        // Mostly below the equalising voltage (a trim), now and then at it (the float) or above the
        // protection (a stop).
        send(mode, 121, module_frame(k % 60 == 59 ? 61.0f : k % 7 == 3 ? 57.0f : 50.0f, 1.0f));
        send(mode, 122, module_frame(50.0f, 1.0f));
        // The float-check timer's handler runs on the I/O thread, beside the frame step.
        if (k % 20 == 0 || k % 7 == 2) on_io(station, [&mode] { mode.ChgStartFlag(boost::system::error_code()); });
    };
    m.temperature_stop = [&] { mode.FinishCharge(STOP_REASON_TEMPERATURE); };
    m.stop_every = std::chrono::milliseconds(41);
    m.seed = 11;
    m.actions = {11, 11, 12, 13, 14, 15};
    m.stop_action = 14;
    m.settings =
        "{\"device_model\":2,\"charge_voltage\":56,\"charge_current\":10,\"charge_ratio\":110,"
        "\"charge_duration\":600,\"charge_capacity\":100,\"charge_floating_voltage\":54,\"charge_module_num\":2,"
        "\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
        "\"charge_start_max_group_current\":20,\"device_voltage_protect\":60,\"device_current_protect\":100,"
        "\"temperature_threshold\":60,\"charge_battery_check_switch\":1}\n";
    m.standby = [&] { return mode.chg_state() == CHG_STATE_STANDBY; };
    // The charge is trimmed, turned to float and stopped by its frames meanwhile.
    const std::vector<std::string> wanted = {"StartCharge:开始充电：浮充模式成功---",
                                             "自动停止充电, 当前电压:61.000000",
                                             "FinishCharge:其他原因终止 reason = 8"};
    m.reached = [&] { return all_logged(station.capture, wanted); };
    meet(mode, m);
    drain_io(station);
    EXPECT_EQ(3, mode.work_data.work_kind);
    mode.end_notices().drain();
    for (const std::string& line : wanted) EXPECT_TRUE(station.capture.logged(line)) << line;
}

std::string stop_lines(const PhaseStation& station) {
    std::string out;
    for (const std::string& line : station.capture.lines())
        if (line.find("自动停止") != std::string::npos || line.find("FinishDischarge") != std::string::npos)
            out += "\n" + line;
    return out;
}

// A continue while a discharge past its first ten minutes runs hands the units a new set current while
// they report: the units hold each current from the moment they are told, their frames at the old or
// the new current arrive on either side of each change, and none of them stops the test; once the
// units have settled the window judges the new current.
TEST(Meetings, SetCurrentChangesWhileTheUnitsReportStopNothing) {
    PhaseStation station;
    auto made = station.make<DischargerDsg>(0);
    auto& mode = dynamic_cast<DischargerDsg&>(*made);
    // The mode's clock moves one second with each round of frames and stands still between them: ten
    // minutes pass in 600 rounds, and a round held up by a loaded machine is not judged as if the
    // units had been late (as with a clock that runs on meanwhile).
    auto seconds = std::make_shared<std::atomic<long>>(0);
    const MonoTime t0 = MonoClock::now();
    mode.core.mono_clock = [t0, seconds] { return t0 + std::chrono::seconds(seconds->load()); };
    std::atomic<float> held{0.0f};  // the current discharge unit 111 holds: the last one it was set to
    station.host->set_write_handler([&](const RecordingHost::Call& c, int&) {
        const std::string key = "\"discharge_current\":";
        const size_t at = c.payload.find(key);
        if (c.data_id == 111 && c.code == 54 && at != std::string::npos)
            held = static_cast<float>(std::strtol(c.payload.c_str() + at + key.size(), nullptr, 10)) / 100.0f;
        return false;
    });
    FrameFeed frames(
        [&] {
            seconds->fetch_add(1);
            const float i = held.load();
            send(mode, 102, board_frame(50.0f, i));
            send(mode, 111, module_frame(50.0f, i));
            send(mode, 112, module_frame(50.0f, 0.0f));
        },
        std::chrono::milliseconds(1));
    frames.wait_rounds(2);
    auto settings = [](int amps) {
        std::string s = long_discharge_settings(0);
        const std::string key = "\"discharge_current\":10";
        s.replace(s.find(key), key.size(),
                  "\"discharge_current\":" + std::to_string(amps) + ",\"dsg_total_time\":1200,\"dsg_total_capacity\":1");
        return s;
    };
    // A resumed test: the current window judges from the units' first frames.
    ASSERT_EQ(0, mode.DeviceIoControl(0, STATUS_DISCHARGE_PROCEED, settings(10)));
    ASSERT_EQ(DSG_STATE_RUNNING, mode.run_state());
    std::mt19937 pick(5);
    for (int change = 0; change < 16; ++change) {
        // Each change meets units settled on the one before: 650 to 750 s of rounds after it.
        frames.wait_rounds(static_cast<int>(650 + pick() % 100));
        ASSERT_EQ(DSG_STATE_RUNNING, mode.run_state()) << "before change " << change << stop_lines(station);
        ASSERT_EQ(0, mode.DeviceIoControl(0, STATUS_DISCHARGE_CONTINUE, settings(change % 2 == 0 ? 20 : 10)));
    }
    // Settled on the last current (10 A): a unit that falls short of it is stopped by the window.
    frames.wait_rounds(700);
    EXPECT_EQ(DSG_STATE_RUNNING, mode.run_state()) << stop_lines(station);
    EXPECT_FALSE(station.capture.logged("自动停止放电"));
    held = 5.0f;
    EXPECT_TRUE(wait_until(15000, [&] { return mode.run_state() != DSG_STATE_RUNNING; }));
    EXPECT_TRUE(station.capture.logged("高于或低于设置值:10A的20% 上下限"));
    mode.end_notices().drain();
}
