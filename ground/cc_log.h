// The printf-style logging helper: formats the text and hands it to the default logger.
// A format that cannot be applied is logged as "[FMT_ERR] <reason> | raw: <format>".
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <fmt/printf.h>
#include <spdlog/spdlog.h>

namespace cc {

// Arguments are taken by value, so a static constexpr member can be logged without an out-of-class definition.
// The default logger is taken as a shared pointer under the registry's lock: the logger set-up replaces
// it while the work mode's thread, started before it, already logs, and the old logger must outlive
// every line that is being written through it.
template <typename... Args>
void log(spdlog::level::level_enum level, const char* format, Args... args) {
    const std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
    if (!logger->should_log(level)) return;
    try {
        logger->log(level, "{}", fmt::sprintf(format, args...));
    } catch (const std::exception& e) {
        logger->log(level >= spdlog::level::err ? spdlog::level::critical : spdlog::level::err,
                    "[FMT_ERR] {} | raw: {}", e.what(), format);
    }
}

}  // namespace cc

#define LOG_TRACE(...) ::cc::log(spdlog::level::trace, __VA_ARGS__)
#define LOG_DEBUG(...) ::cc::log(spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(...) ::cc::log(spdlog::level::info, __VA_ARGS__)
#define LOG_WARN(...) ::cc::log(spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(...) ::cc::log(spdlog::level::err, __VA_ARGS__)
#define LOG_CRITICAL(...) ::cc::log(spdlog::level::critical, __VA_ARGS__)
