#include "support/LogCapture.h"

LogCapture::LogCapture(const std::string& logger_name, size_t ring_lines)
    : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(ring_lines)), previous_(spdlog::default_logger()) {
    sink_->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>(logger_name, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const { return sink_->last_formatted(); }

bool LogCapture::logged(const std::string& part, size_t from) const {
    const std::vector<std::string> all = lines();
    for (size_t k = from; k < all.size(); ++k)
        if (all[k].find(part) != std::string::npos) return true;
    return false;
}
