// Log lines that a flood of connections would repeat by the thousand (a connection taken, a client
// closed): the first line of a kind is logged as it stands, the ones after it are counted, and one line
// a minute gives the count, so that a flood cannot rotate the start-up lines out of the log files. A
// kind that stayed quiet for a whole minute logs its next line again.
#pragma once
#include <chrono>
#include <cstddef>
#include <vector>

#include <spdlog/spdlog.h>

class LogTally {
public:
    using Clock = std::chrono::steady_clock;
    struct Kind {
        spdlog::level::level_enum level;  // of the kind's lines and of its count line
        const char* what;                 // what the count line counts, e.g. "Modbus TCP clients closed"
    };
    LogTally(const Kind* kinds, size_t count, std::chrono::milliseconds window = std::chrono::minutes(1));

    // Whether a line of kind `k` is to be logged now; false when it is counted instead.
    bool Take(size_t k, Clock::time_point now);
    // Logs the count of every kind whose minute is over. Returns when the next count falls due
    // (Clock::time_point::max() when none is open).
    Clock::time_point Flush(Clock::time_point now);
    // Logs every open count at once (the lines' source ends).
    void FlushAll(Clock::time_point now);

private:
    struct State {
        bool open = false;  // a line was logged and the window after it runs
        Clock::time_point since;
        unsigned counted = 0;
    };
    void log_count(size_t k, const State& s, Clock::time_point now) const;

    std::vector<Kind> kinds_;
    std::vector<State> states_;
    std::chrono::milliseconds window_;
};
