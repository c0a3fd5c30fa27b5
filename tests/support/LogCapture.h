// Captures what the code under test logs: while it lives, the default logger writes the bare messages
// (every level) into a ring of the newest lines; the logger before it is put back at the end.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

class LogCapture {
public:
    LogCapture(const std::string& logger_name, size_t ring_lines);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The captured lines, oldest first.
    std::vector<std::string> lines() const;
    // Whether a line from the `from`-th on holds `part`.
    bool logged(const std::string& part, size_t from = 0) const;
    // The same for a line logged at `level`.
    bool logged_at(spdlog::level::level_enum level, const std::string& part, size_t from = 0) const;
    // The number of lines so far, to look only at what comes after it.
    size_t mark() const { return lines().size(); }
    // Runs `hook` with every message logged from now on, on the thread that logs it and after the line
    // is captured, holding no lock of the capture (so that it may wait for another thread's line);
    // an empty hook ends it.
    void on_line(std::function<void(const std::string&)> hook);

private:
    class HookSink;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    // The same lines behind their level's name.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> leveled_;
    std::shared_ptr<HookSink> hook_;
    std::shared_ptr<spdlog::logger> previous_;
};
