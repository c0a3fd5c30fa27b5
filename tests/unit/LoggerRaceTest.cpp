// The logger set-up replaces the default logger while other threads already log (the work mode's
// thread starts with the controller, before the set-up runs): no line may go to a logger that is
// being destroyed, and none may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "ground/cc_log.h"

namespace {
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    long count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg&) override { ++lines_; }
    void flush_() override {}

private:
    long lines_ = 0;
};
}  // namespace

TEST(Logger, DefaultLoggerReplacedWhileOtherThreadsLog) {
    const std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    auto sink = std::make_shared<CountingSink>();
    auto install = [&sink](int k) {
        auto logger = std::make_shared<spdlog::logger>("race_" + std::to_string(k), sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    };
    install(0);

    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            while (!stop.load()) {
                LOG_INFO("writer %d line %ld", t, written.load());
                written.fetch_add(1);
            }
        });
    }
    // Each replacement meets lines being written: the next one waits for a line written since this one
    // (however late a loaded machine lets the writers run).
    for (int k = 1; k <= 300; ++k) {
        const long before = written.load();
        install(k);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (written.load() <= before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (written.load() <= before) {
            ADD_FAILURE() << "no line written within 15 s of replacement " << k;
            break;
        }
    }
    stop.store(true);
    for (auto& w : writers) w.join();
    spdlog::set_default_logger(previous);

    EXPECT_GT(written.load(), 0);
    EXPECT_EQ(written.load(), sink->count());
}
