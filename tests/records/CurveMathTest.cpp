// The arithmetic of the trend curves: interpolation and windowed averages, the even choice of
// samples over a record longer than a curve may take, the scale and the axis labels.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/app_manage_curve_math.h"

namespace {
std::vector<float> curve_of(const std::vector<float>& in, int m = CURVE_POINTS) {
    std::vector<float> out(static_cast<size_t>(m), -1.0f);
    discretize_curve(in.data(), static_cast<int>(in.size()), out.data(), m, CURVE_JITTER);
    return out;
}
}  // namespace

TEST(CurveMath, FiveRowsAreInterpolatedOverTheWholeCurveWithoutOffsets) {
    const std::vector<float> in = {10, 20, 40, 30, 50};
    const std::vector<float> out = curve_of(in);
    EXPECT_FLOAT_EQ(10.0f, out[0]);
    EXPECT_FLOAT_EQ(50.0f, out[159]);
    // Point i lies at i x 4 / 159 between the rows.
    for (int i = 0; i < CURVE_POINTS; ++i) {
        const float p = static_cast<float>(i) * 4.0f / 159.0f;
        const int k = static_cast<int>(p);
        const float want = k < 4 ? in[k] * (1 - (p - k)) + in[k + 1] * (p - k) : in[4];
        EXPECT_NEAR(want, out[i], 1e-3) << i;
    }
    EXPECT_EQ(std::vector<float>(CURVE_POINTS, 7.0f), curve_of({7.0f})) << "one row fills the curve";
}

TEST(CurveMath, WindowsAverageTheirRowsWithinHalfAPercent) {
    // 1000 rows of one value: every point within +-0.5 %, and not all alike.
    const std::vector<float> out = curve_of(std::vector<float>(1000, 12.5f));
    int differ = 0;
    for (float v : out) {
        EXPECT_LE(std::fabs(v - 12.5f), 12.5f * 0.005f + 1e-5f);
        if (v != out[0]) ++differ;
    }
    EXPECT_GT(differ, 100);
    // A ramp: point j averages rows floor(j x 6.25) .. floor((j + 1) x 6.25).
    std::vector<float> ramp(1000);
    for (int i = 0; i < 1000; ++i) ramp[static_cast<size_t>(i)] = static_cast<float>(i);
    const std::vector<float> r = curve_of(ramp);
    for (int j : {0, 1, 80, 159}) {
        const int lo = static_cast<int>(j * 6.25f), hi = std::min(static_cast<int>((j + 1) * 6.25f), 999);
        const float avg = (lo + hi) / 2.0f;
        EXPECT_NEAR(avg, r[static_cast<size_t>(j)], avg * 0.005f + 1e-4f) << j;
    }
    // Nothing to read leaves the points as they were.
    std::vector<float> untouched(CURVE_POINTS, 3.0f);
    discretize_curve(nullptr, 5, untouched.data(), CURVE_POINTS, CURVE_JITTER);
    discretize_curve(ramp.data(), 0, untouched.data(), CURVE_POINTS, CURVE_JITTER);
    EXPECT_EQ(std::vector<float>(CURVE_POINTS, 3.0f), untouched);
}

TEST(CurveMath, ALongRecordIsSampledEvenlyOverAllItsRows) {
    // Twice the samples a curve takes: every second row is a sample, so the last window ends near
    // the last row instead of the record's middle.
    const uint32_t rows = 2 * CURVE_SAMPLE_MAX;
    std::vector<float> out(CURVE_POINTS, 0.0f);
    CurveSampler sampler(rows, CURVE_SAMPLE_MAX, out.data(), CURVE_POINTS, 0.0f);
    for (uint32_t i = 0; i < rows; ++i) sampler.offer(static_cast<float>(i));
    sampler.finish();
    EXPECT_EQ(CURVE_SAMPLE_MAX, sampler.samples());
    // The same as the curve of the even rows.
    std::vector<float> even(CURVE_SAMPLE_MAX);
    for (uint32_t s = 0; s < CURVE_SAMPLE_MAX; ++s) even[s] = static_cast<float>(2 * s);
    std::vector<float> want(CURVE_POINTS, 0.0f);
    CurveSampler reference(CURVE_SAMPLE_MAX, CURVE_SAMPLE_MAX, want.data(), CURVE_POINTS, 0.0f);
    for (float v : even) reference.offer(v);
    reference.finish();
    for (int j = 0; j < CURVE_POINTS; ++j) EXPECT_FLOAT_EQ(want[static_cast<size_t>(j)], out[static_cast<size_t>(j)]) << j;
    EXPECT_GT(out[159], static_cast<float>(rows) * 0.99f);
    EXPECT_LT(out[0], static_cast<float>(rows) / 160.0f);
    // Values offered beyond the rows announced are not taken.
    std::vector<float> few(4, 0.0f);
    CurveSampler short_one(2, CURVE_SAMPLE_MAX, few.data(), 4, 0.0f);
    for (float v : {1.0f, 3.0f, 100.0f}) short_one.offer(v);
    short_one.finish();
    EXPECT_EQ(2u, short_one.samples());
    EXPECT_FLOAT_EQ(3.0f, few[3]);
}

TEST(CurveMath, ScaleLabelsAndPoints) {
    EXPECT_FLOAT_EQ(59.0f, get_valid_max_value(53.2f * 1.1f));
    EXPECT_FLOAT_EQ(0.0f, get_valid_max_value(0.0f));
    EXPECT_FLOAT_EQ(1.5f, get_valid_max_value(1.01f));
    // A 120-minute history page: hours x 100 + minutes.
    float labels[8];
    manage_divide_time_into_eight_segments(curve_minutes_label_time(120), labels);
    EXPECT_EQ((std::vector<float>{15, 30, 45, 100, 115, 130, 145, 200}), std::vector<float>(labels, labels + 8));
    // A 12-hour record still reads hours x 100 + minutes (its minutes go in as seconds).
    manage_divide_time_into_eight_segments(curve_minutes_label_time(720), labels);
    EXPECT_EQ((std::vector<float>{130, 300, 430, 600, 730, 900, 1030, 1200}), std::vector<float>(labels, labels + 8));
    // Page 6's group voltage spans seconds: below 600 s minutes x 100 + seconds.
    manage_divide_time_into_eight_segments(480, labels);
    EXPECT_EQ((std::vector<float>{100, 200, 300, 400, 500, 600, 700, 800}), std::vector<float>(labels, labels + 8));
    EXPECT_EQ(500, curve_point(29.5f, 59.0f));
    EXPECT_EQ(0, curve_point(-1.0f, 59.0f));
    EXPECT_EQ(0, curve_point(3.0f, 0.0f));
}
