/*
 * Fits a series of measured values to a fixed number of curve points and scales values and time
 * labels for display. CurveSampler receives rows one at a time through offer, keeps an evenly
 * spread subset through take and writes the points in finish: window averages when there are more
 * samples than points, linear interpolation otherwise. discretize_curve runs that sequence over an
 * array.
 */
#include "app/app_manage_curve_math.h"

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

CurveSampler::CurveSampler(uint32_t rows, uint32_t cap, float* out, int m, float jitter)
    : rows_(rows), samples_(rows < cap ? rows : cap), out_(out), m_(m < 0 ? 0 : m), jitter_(jitter) {
    reduce_ = samples_ > static_cast<uint32_t>(m_);
    if (reduce_) {
        step_ = static_cast<float>(samples_) / static_cast<float>(m_);
        sums_.assign(static_cast<size_t>(m_), 0.0);
        counts_.assign(static_cast<size_t>(m_), 0);
    } else {
        values_.reserve(samples_);
    }
}

int CurveSampler::window_low(int j) const { return static_cast<int>(static_cast<float>(j) * step_); }

// Windows include both ends, so neighbours share a sample: 10 samples on 4 points give a step of
// 2.5 and windows 0-2, 2-5, 5-7 and 7-9, the last clamped from 10.
int CurveSampler::window_high(int j) const {
    const int hi = static_cast<int>(static_cast<float>(j + 1) * step_);
    return hi < static_cast<int>(samples_) - 1 ? hi : static_cast<int>(samples_) - 1;
}

// Skipped rows are counted too. With 10 rows and 4 samples, rows 0, 2, 5 and 7 are taken.
void CurveSampler::offer(float value) {
    if (offered_ >= rows_) return;
    const uint32_t row = offered_++;
    if (taken_ >= samples_ || row != next_row_) return;
    take(value);
    // Sample s is row floor(s x rows / samples): evenly spread over every row.
    next_row_ = static_cast<uint32_t>(static_cast<uint64_t>(taken_) * rows_ / samples_);
}

// Samples arrive in order, so bin_ moves forward past finished windows, and a sample on a shared
// border is added to both.
void CurveSampler::take(float value) {
    const int s = static_cast<int>(taken_++);
    if (!reduce_) {
        values_.push_back(value);
        return;
    }
    while (bin_ < m_ && window_high(bin_) < s) ++bin_;
    for (int j = bin_; j < m_ && window_low(j) <= s; ++j) {
        if (s > window_high(j)) continue;
        sums_[static_cast<size_t>(j)] += value;
        ++counts_[static_cast<size_t>(j)];
    }
}

void CurveSampler::finish() {
    if (out_ == nullptr || m_ < 1 || taken_ == 0) return;
    if (reduce_) {
        for (int j = 0; j < m_; ++j) {
            const uint32_t c = counts_[static_cast<size_t>(j)];
            const float avg = c > 0 ? static_cast<float>(sums_[static_cast<size_t>(j)] / c) : 0.0f;
            // A jitter of 0.02 moves an average of 50 by up to 1 either way.
            out_[j] = avg + jitter_ * (2.0f * unit_random() - 1.0f) * std::fabs(avg);
        }
        return;
    }
    const int n = static_cast<int>(values_.size());
    const float ratio = m_ > 1 ? static_cast<float>(n - 1) / static_cast<float>(m_ - 1) : 0.0f;
    for (int i = 0; i < m_; ++i) {
        // Three values on five points give a ratio of 0.5, so point 1 is the mean of values 0 and
        // 1.
        const float p = static_cast<float>(i) * ratio;
        const int k = static_cast<int>(p);
        const float f = p - static_cast<float>(k);
        out_[i] = k < n - 1 ? values_[static_cast<size_t>(k)] * (1.0f - f) + values_[static_cast<size_t>(k + 1)] * f
                            : values_[static_cast<size_t>(n - 1)];
    }
}

void discretize_curve(const float* in, int n, float* out, int m, float jitter) {
    if (in == nullptr || out == nullptr || n <= 0 || m <= 0) {
        LOG_WARN("discretize_curve: input or output is NULL or input_size or output_size is 0");
        return;
    }
    CurveSampler sampler(static_cast<uint32_t>(n), static_cast<uint32_t>(n), out, m, jitter);
    for (int i = 0; i < n; ++i) sampler.offer(in[i]);
    sampler.finish();
}

// Rounds up to a multiple of one half: 3.2 becomes 3.5, and 3.5 stays.
float get_valid_max_value(float x) { return std::ceil(x * 2.0f) / 2.0f; }

// A label packs two clock parts as first x 100 + second. A time of 3600 takes the hour and minute
// branch, so its first label is 7 (0:07) and its last 100 (1:00).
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

// Below 600 the minutes stay unscaled, so the label split by 60 yields hours and minutes: 90 ends
// at 130, that is 1:30. From 600 on, seconds suit the other branch.
double curve_minutes_label_time(uint64_t minutes) {
    return minutes < 600 ? static_cast<double>(minutes) : static_cast<double>(minutes) * 60.0;
}

// A sample of 5 on a scale of 20 gives 250. The negated comparisons also turn NaN into 0.
uint16_t curve_point(float sample, float scale) {
    if (!(scale > 0.0f) || !(sample > 0.0f)) return 0;
    const float p = sample / scale * 1000.0f;
    return p >= 65535.0f ? 65535 : static_cast<uint16_t>(p);
}
