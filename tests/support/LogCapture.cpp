#include "support/LogCapture.h"

LogCapture::LogCapture(const std::string& logger_name, size_t ring_lines)
    : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(ring_lines)),
      leveled_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(ring_lines)),
      previous_(spdlog::default_logger()) {
    sink_->set_pattern("%v");
    leveled_->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>(logger_name, spdlog::sinks_init_list{sink_, leveled_});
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

bool LogCapture::logged_at(spdlog::level::level_enum level, const std::string& part, size_t from) const {
    const auto name = spdlog::level::to_string_view(level);
    const std::string prefix = std::string(name.data(), name.size()) + "|";
    const std::vector<std::string> all = leveled_->last_formatted();
    for (size_t k = from; k < all.size(); ++k)
        if (all[k].compare(0, prefix.size(), prefix) == 0 && all[k].find(part, prefix.size()) != std::string::npos) return true;
    return false;
}
