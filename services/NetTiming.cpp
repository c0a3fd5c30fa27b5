/*
 * Takes the period from the environment and scales board waits by it, with a lower bound on each
 * result.
 */
#include "services/NetTiming.h"

#include <cerrno>
#include <cstdlib>

NetTiming NetTiming::from_environment() {
    NetTiming t;
    const char* text = std::getenv(kNetPeriodEnv);
    if (text == nullptr || *text == '\0') return t;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno == 0 && *end == '\0' && v >= 100 && v <= 5000) t.period_ms = static_cast<int>(v);
    return t;
}

int NetTiming::scaled(int board_ms) const {
    // A period of 100 turns 3000 into 60; the wide product cannot overflow.
    const long long v = static_cast<long long>(board_ms) * period_ms / 5000;
    return v < 1 ? 1 : static_cast<int>(v);
}

int NetTiming::program_limit(int board_ms) const {
    const int v = scaled(board_ms);
    return v < 2000 ? 2000 : v;
}
