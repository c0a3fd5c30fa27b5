/*
 * Replaces spdlog's default logger with one that feeds three sinks: a ring of bare messages, a
 * ring of the same messages behind their level, and the hook. The queries read a snapshot of a
 * ring, so they see only the lines it still holds.
 */
#include "support/LogCapture.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

// Hands each message to the hook; without a lock of its own, so that a hook may wait while other
// threads log.
class LogCapture::HookSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    void set(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::make_shared<std::function<void(const std::string&)>>(std::move(hook));
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::shared_ptr<std::function<void(const std::string&)>> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The shared pointer is copied under the lock and called after it, so a running hook
            // stays alive even when set puts another in its place.
            hook = hook_;
        }
        if (hook && *hook) (*hook)(std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    // Hides the base class's null mutex and guards only the hook pointer.
    std::mutex mutex_;
    std::shared_ptr<std::function<void(const std::string&)>> hook_;
};

LogCapture::LogCapture(const std::string& logger_name, size_t ring_lines)
    : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(ring_lines)),
      leveled_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(ring_lines)),
      hook_(std::make_shared<HookSink>()),
      previous_(spdlog::default_logger()) {
    sink_->set_pattern("%v");
    leveled_->set_pattern("%l|%v");
    // The hook sink comes last, so both rings already hold the line when the hook runs.
    auto logger = std::make_shared<spdlog::logger>(logger_name, spdlog::sinks_init_list{sink_, leveled_, hook_});
    // A new logger starts at info; without this, debug and trace lines would be dropped.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const { return sink_->last_formatted(); }

void LogCapture::on_line(std::function<void(const std::string&)> hook) { hook_->set(std::move(hook)); }

bool LogCapture::logged(const std::string& part, size_t from) const {
    const std::vector<std::string> all = lines();
    for (size_t k = from; k < all.size(); ++k)
        if (all[k].find(part) != std::string::npos) return true;
    return false;
}

bool LogCapture::logged_at(spdlog::level::level_enum level, const std::string& part, size_t from) const {
    const auto name = spdlog::level::to_string_view(level);
    // An info line reads "info|message". The text is searched for behind the prefix only, so a
    // part such as "info" cannot match the level name itself.
    const std::string prefix = std::string(name.data(), name.size()) + "|";
    const std::vector<std::string> all = leveled_->last_formatted();
    for (size_t k = from; k < all.size(); ++k)
        if (all[k].compare(0, prefix.size(), prefix) == 0 && all[k].find(part, prefix.size()) != std::string::npos) return true;
    return false;
}
