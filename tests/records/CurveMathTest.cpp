// The arithmetic of the trend curves: interpolation and windowed averages, the even choice of
// samples over a record longer than a curve may take, the scale and the axis labels.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/records/app_manage_curve_math.h"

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
    // Up to the cap every row is a sample.
    CurveSampler all(CURVE_SAMPLE_MAX);
    for (uint32_t i = 0; i < CURVE_SAMPLE_MAX; ++i) all.offer(static_cast<float>(i));
    EXPECT_EQ(CURVE_SAMPLE_MAX, all.samples().size());
    EXPECT_EQ(1u, all.stride());
    // Beyond it, every second (fourth...) row, over the whole record, never more than the cap.
    struct Case {
        uint32_t rows, stride;
    } cases[] = {{CURVE_SAMPLE_MAX + 1, 2}, {2 * CURVE_SAMPLE_MAX, 2}, {5 * CURVE_SAMPLE_MAX, 8}};
    for (const Case& c : cases) {
        CurveSampler s(CURVE_SAMPLE_MAX);
        for (uint32_t i = 0; i < c.rows; ++i) s.offer(static_cast<float>(i));
        EXPECT_EQ(c.stride, s.stride()) << c.rows;
        ASSERT_LE(s.samples().size(), CURVE_SAMPLE_MAX) << c.rows;
        EXPECT_GT(s.samples().size(), CURVE_SAMPLE_MAX / 2) << c.rows;
        for (size_t k = 0; k < s.samples().size(); k += 997)
            EXPECT_FLOAT_EQ(static_cast<float>(k * c.stride), s.samples()[k]) << c.rows << " " << k;
        EXPECT_GT(s.samples().back(), static_cast<float>(c.rows - c.stride - 1)) << "up to the last rows";
    }
    // A small cap shows the halving: rows 0..9 with a cap of 4 keep 0, 4, 8.
    CurveSampler small(4);
    for (int i = 0; i < 10; ++i) small.offer(static_cast<float>(i));
    EXPECT_EQ((std::vector<float>{0, 4, 8}), small.samples());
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
