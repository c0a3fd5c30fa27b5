#pragma once
// Periods that simulation runs and tests may shorten through the environment.
#include <chrono>

// The period named by the environment variable `name` in milliseconds (`lo_ms`-`hi_ms`), else
// `standard`; a value outside the range or not a plain number is logged and keeps `standard`.
std::chrono::milliseconds period_from_env(const char* name, std::chrono::milliseconds standard, long lo_ms,
                                          long hi_ms);
