/*
 * Reduces a history of unknown length to a fixed number of display points and computes the labels
 * to go with them. CurveSampler first thins the incoming rows to a bounded set, discretize_curve
 * then averages or interpolates that set to the exact point count, and curve_point puts each
 * result on a scale rounded by get_valid_max_value. Label times pass through
 * curve_minutes_label_time before they are split into eight.
 */
#include "app/records/app_manage_curve_math.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "ground/cc_log.h"

namespace {
// A uniform number in [0, 1) from the standard generator, seeded once per process.
float unit_random() {
    static bool seeded = false;
    if (!seeded) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        seeded = true;
    }
    return static_cast<float>(static_cast<double>(std::rand()) / 2147483648.0);
}
}  // namespace

// A cap of 0 would match the size only while the vector is empty, and the limit would then never
// apply again.
CurveSampler::CurveSampler(uint32_t cap) : cap_(cap < 1 ? 1 : cap) {}

// Samples stay evenly spaced: with a cap of 4, rows 0-3 are stored, row 4 thins them to 0 and 2
// and joins them, and from then on only even rows count.
void CurveSampler::offer(float value) {
    const uint64_t row = offered_++;
    if (row % stride_ != 0) return;
    if (values_.size() == cap_) {
        // Full: keep every second sample and take every second row from now on.
        size_t kept = 0;
        for (size_t k = 0; k < values_.size(); k += 2) values_[kept++] = values_[k];
        values_.resize(kept);
        stride_ *= 2;
        // With an odd cap the row that found the vector full may not fit the doubled stride: at
        // cap 5, row 5 is dropped.
        if (row % stride_ != 0) return;
    }
    values_.push_back(value);
}

void discretize_curve(const float* in, int n, float* out, int m, float jitter) {
    if (in == nullptr || out == nullptr || n <= 0 || m <= 0) {
        LOG_WARN("discretize_curve: input or output is NULL or input_size or output_size is 0");
        return;
    }
    if (n > m) {
        // Window j: inputs floor(j x step) to floor((j + 1) x step), the last one capped.
        const float step = static_cast<float>(n) / static_cast<float>(m);
        // For 10 inputs and 4 outputs the step is 2.5 and the windows are 0-2, 2-5, 5-7 and 7-9,
        // so neighbours share their border sample.
        for (int j = 0; j < m; ++j) {
            const int lo = static_cast<int>(static_cast<float>(j) * step);
            int hi = static_cast<int>(static_cast<float>(j + 1) * step);
            if (hi > n - 1) hi = n - 1;
            double sum = 0.0;
            for (int k = lo; k <= hi; ++k) sum += in[k];
            const float avg = hi >= lo ? static_cast<float>(sum / (hi - lo + 1)) : 0.0f;
            // The jitter is proportional to the average, so a zero stays exactly zero.
            out[j] = avg + jitter * (2.0f * unit_random() - 1.0f) * std::fabs(avg);
        }
        return;
    }
    // Both ends are kept: 3 inputs on 5 outputs give a ratio of 0.5, so output 1 is the mean of
    // inputs 0 and 1, and output 4 is input 2. A single output gets ratio 0, which avoids dividing
    // by zero.
    const float ratio = m > 1 ? static_cast<float>(n - 1) / static_cast<float>(m - 1) : 0.0f;
    for (int i = 0; i < m; ++i) {
        const float p = static_cast<float>(i) * ratio;
        const int k = static_cast<int>(p);
        const float f = p - static_cast<float>(k);
        out[i] = k < n - 1 ? in[k] * (1.0f - f) + in[k + 1] * f : in[n - 1];
    }
}

// A multiple of 0.5 stays as it is, and 0 stays 0, which curve_point draws as 0.
float get_valid_max_value(float x) { return std::ceil(x * 2.0f) / 2.0f; }

// Labels are two numbers packed as hundreds and rest. From 600 up they are hours and minutes, so
// 36000 ends at 1000 and starts at 115; below that they are sixties and rest, so 90 ends at 130.
void manage_divide_time_into_eight_segments(double time, float labels[8]) {
    for (int k = 0; k < 8; ++k) {
        const double t = time * (k + 1) / 8.0;
        const int64_t whole = static_cast<int64_t>(std::floor(t));
        if (time >= 600)
            labels[k] = static_cast<float>(static_cast<int64_t>(std::floor(t / 3600)) * 100 + whole % 3600 / 60);
        else
            labels[k] = static_cast<float>(static_cast<int64_t>(std::floor(t / 60)) * 100 + whole % 60);
    }
}

// Switches to seconds where the label split changes its unit, so both ranges read as hours and
// minutes: 599 gives 959, and 600 becomes 36000 and gives 1000.
double curve_minutes_label_time(uint64_t minutes) {
    return minutes < 600 ? static_cast<double>(minutes) : static_cast<double>(minutes) * 60.0;
}

uint16_t curve_point(float sample, float scale) {
    // The negated tests also catch NaN, and a scale of 0 never reaches the division.
    if (!(scale > 0.0f) || !(sample > 0.0f)) return 0;
    // The scale maximum maps to 1000: 3.65 on a scale of 4.5 gives 811.
    const float p = sample / scale * 1000.0f;
    return p >= 65535.0f ? 65535 : static_cast<uint16_t>(p);
}
