/*
 * Captures what the code under test logs by putting a recording sink behind spdlog's default
 * logger and restoring the previous logger on destruction. The sink turns each message into a
 * "level|text" line, and the queries work on a copy of those lines. Captures must end in reverse
 * order of creation.
 */
#include "DriverTestUtil.h"

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    // base_sink calls this with mutex_ already held, so it must not lock it again; snapshot() and
    // reset() take that same mutex.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string level;
        switch (msg.level) {
            case spdlog::level::trace: level = "trace"; break;
            case spdlog::level::debug: level = "debug"; break;
            case spdlog::level::info: level = "info"; break;
            case spdlog::level::warn: level = "warning"; break;
            case spdlog::level::err: level = "error"; break;
            case spdlog::level::critical: level = "critical"; break;
            default: level = "off"; break;
        }
        lines_.push_back(level + "|" + std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("drivers1_capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const {
    return sink_->snapshot();
}

size_t LogCapture::count(const std::string& text, const std::string& level) const {
    size_t n = 0;
    for (const auto& line : lines()) {
        auto bar = line.find('|');
        // Compares everything before the bar, so a level must match in full.
        if (!level.empty() && line.compare(0, bar, level) != 0) continue;
        if (line.find(text, bar + 1) != std::string::npos) ++n;
    }
    return n;
}

void LogCapture::clear() {
    sink_->reset();
}
