// The online modes on their own for the tests of their ends and their lines: a recording host service,
// the station databases in a temporary folder, a local web service that takes the end-of-test notices,
// an I/O thread for the modes' timers and the captured log, with the frames and the settings documents
// of an online test.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "ground/WorkCommands.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/Packed.h"
#include "support/RecordingHost.h"
#include "support/SqliteFile.h"
#include "support/Station.h"
#include "workmode/DischargerOnline.h"


// The online start document of model `model`: 10 A from 50 V down to 43 V, online (`work_mode` 0) or
// offline mode, the online voltage watched against 40 V (policy 1), one discharge unit and `chargers`
// chargers.
inline std::string online_settings(int model, int work_mode = 0, int chargers = 1) {
    return "{\"device_model\":" + std::to_string(model) + ",\"zephon_work_mode\":" + std::to_string(work_mode) +
           ",\"discharge_current\":10,\"discharge_voltage\":43,\"discharge_duration\":6000,"
           "\"discharge_capacity\":1000,\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
           "\"discharge_start_max_group_current\":50,\"device_voltage_protect\":60,\"device_current_protect\":100,"
           "\"temperature_threshold\":60,\"discharge_battery_check_switch\":1,\"discharge_module_num\":1,"
           "\"discharge_module_type\":0,\"discharge_mode_type\":0,\"online_threshold\":40,"
           "\"power_outage_flag\":1,\"short_circuit_current\":0,\"charge_current\":5,"
           "\"charge_start_max_group_current\":20,\"charge_module_num\":" +
           std::to_string(chargers) + ",\"data_save_time\":30}\n";
}

inline std::vector<uint8_t> board_frame(float v) {
    std::vector<uint8_t> f(12, 0);
    const uint16_t cv = static_cast<uint16_t>(v * 100);
    std::memcpy(&f[4], &cv, 2);
    return f;
}

// A discharge unit's or charger's frame: voltage, current, capacity, switched on.
inline std::vector<uint8_t> module_frame(float v, float i, float ah = 0.0f) {
    std::vector<uint8_t> f(42, 0);
    std::memcpy(&f[4], &v, 4);
    std::memcpy(&f[8], &i, 4);
    std::memcpy(&f[12], &ah, 4);
    f[20] = 1;
    return f;
}

constexpr int kModels[] = {5, 4, 11};

// An online mode made for a test: its switching pauses left out and a cool board.
inline DischargerOnline* quiet_mode(Discharger* made) {
    DischargerOnline* online = dynamic_cast<DischargerOnline*>(made);
    online->core.pause = [](std::chrono::milliseconds) {};
    online->core.board_sensor = [](float& t, float& h) {
        t = 25.0f;
        h = 50.0f;
        return true;
    };
    return online;
}

class OnlineEnds : public ::testing::Test {
public:
    LogCapture capture{"online_ends", 65536};

    OnlineEnds() : host(std::make_shared<RecordingHost>()), io([this] { ctx.run(); }) {
        add_device(devices, 101, "qnrkd", "{\"addr\":1}");
        add_device(devices, 102, "qnrvolcur", "{\"addr\":2,\"param1\":1,\"param2\":1}");
        add_device(devices, 104, "qnrvolcur", "{\"addr\":3,\"param1\":1,\"param2\":1}");
        add_device(devices, 111, "qnrchargerdsg", "{\"addr\":1,\"param1\":50,\"param2\":0}");
        add_device(devices, 121, "qnrchargerdsg", "{\"addr\":1,\"param1\":20,\"param2\":1}");
        add_device(devices, 122, "qnrchargerdsg", "{\"addr\":2,\"param1\":20,\"param2\":1}");
    }
    ~OnlineEnds() override {
        made.reset();
        guard.reset();
        ctx.stop();
        io.join();
        ::unsetenv("CORVANE_ONLINE_WAIT_MS");
    }

    // The mode of `model` (the backend type is the model, so a KWO drives its first discharge unit as
    // its charger 0), its switching pauses left out, a cool board and the waits before an online charge
    // of `wait_ms`.
    DischargerOnline& mode(int model, int wait_ms = 100) {
        made.reset();
        ::setenv("CORVANE_ONLINE_WAIT_MS", std::to_string(wait_ms).c_str(), 1);
        EXPECT_TRUE(sqlite_exec(dir.file("KRVDevice_history.db"),
                                "update qnr_backend_event set dev_type=" + std::to_string(model) + ";"));
        made = Discharger::Create(model, host, ctx, devices);
        online = quiet_mode(made.get());
        host->clear_calls();
        return *online;
    }
    void send(uint32_t id, const std::vector<uint8_t>& f) {
        online->SendDeviceData(id, 2, 0, f.data(), static_cast<int>(f.size()));
    }
    // The string at 50 V on the battery board, the chargers and the unit; the UPS bus at 55 V.
    void hear_string() {
        send(102, board_frame(50.0f));
        send(104, board_frame(55.0f));
        send(111, module_frame(50.0f, 0.0f));
        send(121, module_frame(50.0f, 0.0f));
        send(122, module_frame(50.0f, 0.0f));
    }
    // An online discharge that runs (command 31).
    void run_discharge(int model, int work_mode = 0) {
        hear_string();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_START, online_settings(model, work_mode)));
        ASSERT_EQ(ZEPHON_DSG_RUN, online->run_state());
    }
    // An online charge that runs: the online charge command and its (shortened) wait.
    void run_charge(int model, int chargers = 1) {
        hear_string();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_CHARGE, online_settings(model, 0, chargers)));
        ASSERT_TRUE(wait_for([&] { return online->run_state() == ZEPHON_CHG_RUN; })) << online->StateName();
    }
    static bool wait_for(const std::function<bool()>& done) {
        for (int k = 0; k < 750; ++k) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    // The host events with a title, their details in order.
    std::vector<std::string> events(const std::string& title) const {
        std::vector<std::string> out;
        for (const auto& e : host->events())
            if (e.title == title) out.push_back(e.detail);
        return out;
    }
    std::vector<uint32_t> event_ids(const std::string& title) const {
        std::vector<uint32_t> out;
        for (const auto& e : host->events())
            if (e.title == title) out.push_back(e.data_id);
        return out;
    }

    TempDir dir;
    HttpListener web;  // the web service that takes the end-of-test notices
    ModeFolder folder{dir, "http://127.0.0.1:" + std::to_string(web.port())};
    std::shared_ptr<RecordingHost> host;
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
    std::vector<boost::shared_ptr<device>> devices;
    std::unique_ptr<Discharger> made;
    DischargerOnline* online = nullptr;
    std::thread io;
};

constexpr const char* kEndTitles[] = {"手动停止放电", "手动退出放电", "条件退出放电", "手动停止充电", "手动退出充电", "条件退出充电"};

// Exactly one end event, the expected one: no other end title was reported.
inline void expect_one_end_event(const OnlineEnds& t, const std::string& title, const std::string& detail, uint32_t data_id) {
    for (const char* other : kEndTitles) {
        const std::vector<std::string> got = t.events(other);
        if (title == other) {
            ASSERT_EQ(1u, got.size()) << other;
            EXPECT_EQ(detail, got[0]);
            EXPECT_EQ(std::vector<uint32_t>{data_id}, t.event_ids(other));
        } else {
            EXPECT_TRUE(got.empty()) << other << ": " << (got.empty() ? "" : got[0]);
        }
    }
}

