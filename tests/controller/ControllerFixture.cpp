#include "ControllerFixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "KRV3rdController.h"
#include "StationDb.h"
#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "services/NetTiming.h"
#include "support/TempDir.h"
#include "utilities/dwin/DwinDisplay.h"

namespace {
// Keeps every formatted line until it is taken. A line holding the held text stops the thread that
// writes it until the hold is released; meanwhile the other threads log on (the hold takes no lock that
// the writing of a line takes).
class LineSink : public spdlog::sinks::sink {
public:
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    void hold(const std::string& part) {
        std::lock_guard<std::mutex> lock(hold_mutex_);
        held_ = part;
    }
    void release() {
        std::lock_guard<std::mutex> lock(hold_mutex_);
        held_.clear();
        released_.notify_all();
    }

    void log(const spdlog::details::log_msg& msg) override {
        {
            const std::string text(msg.payload.data(), msg.payload.size());
            std::unique_lock<std::mutex> lock(hold_mutex_);
            released_.wait(lock, [&] { return held_.empty() || text.find(held_) == std::string::npos; });
        }
        std::lock_guard<std::mutex> lock(mutex_);
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::string line(buf.data(), buf.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines_.push_back(line);
    }
    void flush() override {}
    void set_pattern(const std::string& pattern) override {
        set_formatter(std::unique_ptr<spdlog::formatter>(new spdlog::pattern_formatter(pattern)));
    }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        std::lock_guard<std::mutex> lock(mutex_);
        formatter_ = std::move(formatter);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<spdlog::formatter> formatter_{new spdlog::pattern_formatter()};
    std::vector<std::string> lines_;
    std::mutex hold_mutex_;
    std::condition_variable released_;
    std::string held_;
};

std::shared_ptr<LineSink>& log_sink() {
    static std::shared_ptr<LineSink> sink;
    return sink;
}
}  // namespace

Controller& Controller::get() {
    // Never destroyed, as on the instrument: the worker threads may outlive every test.
    static Controller* instance = new Controller();
    return *instance;
}

Controller::Controller() : host_(std::make_shared<RecordingHost>()) {
    log_sink() = std::make_shared<LineSink>();
    auto logger = std::make_shared<spdlog::logger>("test_logger", log_sink());
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("[%l] %v");
    spdlog::set_default_logger(logger);

    // The station databases the host would have created, with their stored templates (the command
    // entry points read them). The folder lives as long as the controller: to the end of the program.
    static TempDir* station = new TempDir();
    ensure_station_databases(station->path());
    // The network managers fix their board root and their waits when they are built: an empty board
    // root of the controller's own (the machine's network is never touched) and short waits.
    const char* old_root = std::getenv(kBoardRootEnv);
    const std::string previous_root = old_root ? old_root : "";
    ::setenv(kBoardRootEnv, (station->path() + "/board").c_str(), 1);
    ::setenv(kNetPeriodEnv, "100", 1);
    KRV3rdController* base = create(host_, ctx_, devices_);
    ::unsetenv(kNetPeriodEnv);
    if (old_root)
        ::setenv(kBoardRootEnv, previous_root.c_str(), 1);
    else
        ::unsetenv(kBoardRootEnv);
    SqliteDbHolder::Instance().Init(station->path());
    corvane_ = static_cast<Corvane*>(base);
    for (uint16_t iface : {0xF000, 0xF001, 0xF002, 0xF003, 0xF004, 0xF005, 0xF100, 0xF200, 0xF300, 0xF400, 0xF500,
                           0xF600, 0xF700, 0xF800}) {
        gDwin->register_interface(iface, [this](uint16_t id, const uint8_t* data, uint16_t len) {
            DisplayRecord r;
            r.iface = id;
            r.bytes.assign(data, data + len);
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(std::move(r));
        });
    }
}

void Controller::pump() { gDwin->dwin_ui_process_pending(); }

std::vector<DisplayRecord> Controller::take(uint16_t iface) {
    pump();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DisplayRecord> out, keep;
    for (auto& r : records_) (r.iface == iface ? out : keep).push_back(std::move(r));
    records_.swap(keep);
    return out;
}

std::vector<DisplayRecord> Controller::wait_for(uint16_t iface, int timeout_ms) {
    std::vector<DisplayRecord> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.empty() && std::chrono::steady_clock::now() < until) {
        out = take(iface);
        if (out.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
}

void Controller::clear() {
    pump();
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

void Controller::start_command_thread() {
    if (cmd_started_) return;
    cmd_started_ = true;
    std::thread(&Corvane::Thread_Cmd_Func, corvane_).detach();
}

void Controller::start_process_thread() {
    if (process_started_) return;
    process_started_ = true;
    std::thread(&Corvane::Thread_Process_Func, corvane_).detach();
}

bool Controller::wait_idle(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (corvane_->command_in_flight()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<std::string> Controller::take_log() { return log_sink()->take(); }

// The command thread logs this line as it takes a command, before it runs it.
void Controller::hold_commands() { log_sink()->hold("控制命令正在运行"); }
void Controller::release_commands() { log_sink()->release(); }

namespace {
// Before the process ends, let a queued command finish: the work mode must not run while the
// process's static objects are being destroyed.
class DrainCommands : public ::testing::Environment {
public:
    void TearDown() override {
        if (gCorvane != nullptr) Controller::get().wait_idle();
    }
};
const ::testing::Environment* const drain = ::testing::AddGlobalTestEnvironment(new DrainCommands);
}  // namespace
