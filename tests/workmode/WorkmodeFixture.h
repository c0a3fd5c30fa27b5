// Shared set-up of the work-mode tests: seeded station databases in a temporary folder opened by the
// database facade, the recording host, an I/O context, captured log lines and device-list helpers.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "device.h"
#include "workmode/DischargerCore.h"

class WorkmodeTest : public ::testing::Test {
protected:
    WorkmodeTest();
    ~WorkmodeTest() override;

    // One configured module; `params` is the extra-parameter JSON text.
    void add(uint32_t data_id, const std::string& protocol, const std::string& params);
    void add_unit(uint32_t data_id, const std::string& protocol, int addr, int type, int param1 = 50, int param3 = 0);
    std::unique_ptr<DischargerCore> make_core();

    // SQL on the history file (settings rows, records, curve rows).
    void history_sql(const std::string& sql);
    std::string history_text(const std::string& sql);
    long long history_int(const std::string& sql);
    std::string history_blob(const std::string& sql);

    // Log lines captured since the start of the test (or the last clear_log).
    std::vector<std::string> log_lines() const;
    bool logged(const std::string& needle) const;
    int count_logged(const std::string& needle) const;
    void clear_log();

    TempDir dir;
    std::shared_ptr<RecordingHost> host;
    boost::asio::io_context ctx;
    std::vector<boost::shared_ptr<device>> devices;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    std::shared_ptr<spdlog::logger> previous_logger;
};

// A clock the test moves by hand.
struct ManualClock {
    MonoTime now = MonoClock::now();
    void advance(std::chrono::milliseconds d) { now += d; }
    std::function<MonoTime()> fn() {
        return [this] { return now; };
    }
};
