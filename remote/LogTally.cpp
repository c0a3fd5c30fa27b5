/*
 * Decides line by line whether a repeated log line is written or only counted. Take opens a window
 * with the first line of a kind, and Flush, which Take also runs, reports or closes windows that
 * are over. There is no lock, so calls must not overlap.
 */
#include "remote/LogTally.h"

#include "ground/cc_log.h"

LogTally::LogTally(const Kind* kinds, size_t count, std::chrono::milliseconds window)
    : kinds_(kinds, kinds + count), states_(count), window_(window) {}

bool LogTally::Take(size_t k, Clock::time_point now) {
    // Flushing first closes a quiet window that is over, so this line is logged and not counted.
    Flush(now);
    State& s = states_[k];
    if (s.open) {
        ++s.counted;
        return false;
    }
    s.open = true;
    s.since = now;
    s.counted = 0;
    return true;
}

LogTally::Clock::time_point LogTally::Flush(Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    for (size_t k = 0; k < states_.size(); ++k) {
        State& s = states_[k];
        if (!s.open) continue;
        if (now - s.since >= window_) {
            // A minute with lines counted gives its count and counts on; a quiet one closes.
            if (s.counted == 0) {
                s.open = false;
                continue;
            }
            log_count(k, s, now);
            // With one-minute windows, two lines counted by 60 s are reported then, and the next
            // window runs to 120 s.
            s.since = now;
            s.counted = 0;
        }
        if (s.since + window_ < next) next = s.since + window_;
    }
    return next;
}

void LogTally::FlushAll(Clock::time_point now) {
    for (size_t k = 0; k < states_.size(); ++k) {
        State& s = states_[k];
        if (s.open && s.counted > 0) log_count(k, s, now);
        s = State();
    }
}

void LogTally::log_count(size_t k, const State& s, Clock::time_point now) const {
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - s.since).count());
    cc::log(kinds_[k].level, "%s: %u more in the last %ld s", kinds_[k].what, s.counted, seconds);
}
