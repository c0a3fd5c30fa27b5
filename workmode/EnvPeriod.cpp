/*
 * Reads a period in milliseconds from an environment variable, keeping the caller's standard when
 * the variable is unset, empty, not a plain decimal number or outside the inclusive limits.
 */
#include "workmode/EnvPeriod.h"

#include <cstdlib>

#include "ground/cc_log.h"

std::chrono::milliseconds period_from_env(const char* name, std::chrono::milliseconds standard, long lo_ms,
                                          long hi_ms) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return standard;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // The number must reach the end of the text, so "500ms" is refused.
    if (end == nullptr || *end != '\0' || ms < lo_ms || ms > hi_ms) {
        LOG_WARN("%s:%s is not %ld-%ld, the period stays %lld ms", name, text, lo_ms, hi_ms,
                 static_cast<long long>(standard.count()));
        return standard;
    }
    return std::chrono::milliseconds(ms);
}
