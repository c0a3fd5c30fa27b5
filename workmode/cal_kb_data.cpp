/*
 * Turns four pairs of shown and reference values into three straight lines, applies them to
 * values, and guards the table of sets with a lock. calculate_gain builds a set only from points
 * that validate_cal_data accepts. calibrate_with_set copies a set out under the lock and computes
 * on the copy, so the lock is not held during the arithmetic or its logging.
 */
#include "workmode/cal_kb_data.h"

#include <cmath>
#include <mutex>

#include "ground/cc_log.h"

cal_kb_data cal_parm[16];

namespace {
// Protects only accesses made through the functions below; code that uses cal_parm directly does
// not take it.
std::mutex& cal_parm_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

bool validate_cal_data(const cal_data* points) {
    if (points == nullptr) return false;
    for (int i = 0; i < 4; ++i) {
        // The order tests below would refuse NaN but let through an infinite first or last value.
        if (!std::isfinite(points->disp[i]) || !std::isfinite(points->real[i])) {
            LOG_WARN("Error: Invalid number detected in input data.\n");
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!(points->disp[i] < points->disp[i + 1])) {
            LOG_WARN("Error: disp[%d] (%.2f) must be < disp[%d] (%.2f)\n", i, points->disp[i], i + 1,
                     points->disp[i + 1]);
            return false;
        }
        // Segments are looked up by reference value, so the reference values must rise as well.
        if (!(points->real[i] < points->real[i + 1])) {
            LOG_WARN("Error: real[%d] (%.2f) must be < real[%d] (%.2f)\n", i, points->real[i], i + 1,
                     points->real[i + 1]);
            return false;
        }
    }
    return true;
}

bool calculate_gain(const cal_data* points, cal_kb_data* out) {
    if (out == nullptr || !validate_cal_data(points)) return false;
    cal_kb_data set;
    for (int i = 0; i < 3; ++i) {
        set.start[i] = points->real[i];
        set.end[i] = points->real[i + 1];
        const float divisor = points->disp[i + 1] - points->disp[i];
        // Shown 10 and 20 with references 10.5 and 21.5 give k = 11 / 10 = 1.1 and b = 10.5 - 11 =
        // -0.5, so an input of 15 becomes 16.
        set.k[i] = divisor != 0.0f ? (points->real[i + 1] - points->real[i]) / divisor : 0.0f;
        set.b[i] = points->real[i] - set.k[i] * points->disp[i];
    }
    *out = set;
    return true;
}

float calibrate_value(float x, const cal_kb_data* set) {
    if (set == nullptr) return x;
    float gain = 1.0f;
    float offset = 0.0f;
    for (int i = 0; i < 3; ++i) {
        // The upper end is exclusive: a shared boundary belongs to the higher segment, and the end
        // of the last one to none. A set still all zeros matches nothing, so the value passes
        // through unchanged.
        if (set->start[i] <= x && x < set->end[i]) {
            gain = set->k[i];
            offset = set->b[i];
            break;
        }
    }
    // An infinite gain is caught here too, while NaN compares false and falls to the next check.
    if (std::fabs(gain) >= 2.0f) {
        LOG_WARN("Error:(%.3f) exceeds the limit of ±2. Calibration failed.\n", gain);
        return x;
    }
    if (!std::isfinite(gain) || !std::isfinite(offset)) {
        LOG_WARN("Warning: Invalid gain values detected (k = %.3f, b = %.3f), using raw disp value.\n", gain, offset);
        return x;
    }
    return gain * x + offset;
}

bool cal_parm_load(int index, cal_kb_data* out) {
    if (index < 0 || index >= CAL_SET_COUNT || out == nullptr) return false;
    std::lock_guard<std::mutex> lock(cal_parm_mutex());
    *out = cal_parm[index];
    return true;
}

bool cal_parm_store(int index, const cal_kb_data& set) {
    if (index < 0 || index >= CAL_SET_COUNT) return false;
    std::lock_guard<std::mutex> lock(cal_parm_mutex());
    cal_parm[index] = set;
    return true;
}

float calibrate_with_set(int index, float x) {
    cal_kb_data set;
    if (!cal_parm_load(index, &set)) return x;
    return calibrate_value(x, &set);
}
