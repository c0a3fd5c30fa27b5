/*
 * Checks how four calibration points become three linear segments and how a value is corrected
 * with them. calculate_gain derives a gain and an offset per segment, calibrate_value applies the
 * segment that holds the value, and the table functions do the same for a set stored under an
 * index. Where no usable segment applies, the value comes back unchanged.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <gtest/gtest.h>

#include "workmode/cal_kb_data.h"

namespace {
cal_data points(float d0, float d1, float d2, float d3, float r0, float r1, float r2, float r3) {
    cal_data c;
    c.channel = 1;
    c.disp[0] = d0, c.disp[1] = d1, c.disp[2] = d2, c.disp[3] = d3;
    c.real[0] = r0, c.real[1] = r1, c.real[2] = r2, c.real[3] = r3;
    return c;
}
// The other segments stay zero, hence empty, so only the first one can match.
cal_kb_data single_segment(float start, float end, float k, float b) {
    cal_kb_data s = {};
    s.start[0] = start, s.end[0] = end, s.k[0] = k, s.b[0] = b;
    return s;
}
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(Calibration, FourPointsGiveThreeSegmentsByReferenceValue) {
    const cal_data c = points(0, 10, 20, 30, 0, 10.1f, 20.2f, 30.3f);
    cal_kb_data set;
    ASSERT_TRUE(calculate_gain(&c, &set));
    const float bounds[4] = {0, 10.1f, 20.2f, 30.3f};
    // Segment i joins points i and i + 1. For the second, k = (20.2 - 10.1) / (20 - 10) = 1.01 and
    // b = 10.1 - 1.01 * 10 = 0. The bounds are reference values, not shown ones.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(set.start[i], bounds[i]);
        EXPECT_FLOAT_EQ(set.end[i], bounds[i + 1]);
        EXPECT_NEAR(set.k[i], 1.01f, 1e-5);
        EXPECT_NEAR(set.b[i], 0.0f, 1e-4);
    }
    // 15 lies between 10.1 and 20.2, so the second segment gives 15 * 1.01 = 15.15.
    EXPECT_NEAR(calibrate_value(15.0f, &set), 15.15f, 1e-4);
    // Had the last segment matched, the result would be 30.3 * 1.01 = 30.603.
    EXPECT_FLOAT_EQ(calibrate_value(30.3f, &set), 30.3f);  // end bound is exclusive
    EXPECT_FLOAT_EQ(calibrate_value(-1.0f, &set), -1.0f);  // below every segment
    EXPECT_TRUE(std::isnan(calibrate_value(kNaN, &set)));
}

TEST(Calibration, RefusedPointsLeaveTheSetUntouched) {
    struct Case {
        const char* what;
        cal_data c;
    };
    const Case cases[] = {
        {"equal neighbouring shown values", points(1, 2, 2, 3, 1, 2, 3, 4)},
        {"falling shown values", points(3, 2, 4, 5, 1, 2, 3, 4)},
        {"NaN in the fourth shown value", points(0, 1, 2, kNaN, 0, 1, 2, 3)},
        {"infinite fourth reference value", points(0, 1, 2, 3, 0, 1, 2, kInf)},
        {"NaN first reference value", points(0, 1, 2, 3, kNaN, 1, 2, 3)},
        {"falling reference values", points(0, 1, 2, 3, 0, 2, 1, 3)},
    };
    for (const Case& k : cases) {
        cal_kb_data set;
        // The fill pattern exposes partial writes: with a bad fourth point the first two segments
        // could be computed, yet nothing may be stored before all points are accepted.
        std::memset(&set, 0x5A, sizeof(set));
        cal_kb_data before = set;
        EXPECT_FALSE(calculate_gain(&k.c, &set)) << k.what;
        EXPECT_EQ(0, std::memcmp(&set, &before, sizeof(set))) << k.what;
    }
    cal_kb_data set;
    EXPECT_FALSE(calculate_gain(nullptr, &set));
}

TEST(Calibration, GainLimitAndNonFiniteSegments) {
    struct Case {
        cal_kb_data set;
        float x;
        float expected;
    };
    // A gain of magnitude 2 or more disables the segment, so 10 stays 10 instead of becoming 20 or
    // -20, while 1.999 still gives 19.99. In the empty segment the start equals the end, so 10
    // can't lie inside.
    const Case cases[] = {
        {single_segment(0, 100, 2.0f, 0), 10, 10},        // limit inclusive
        {single_segment(0, 100, -2.0f, 0), 10, 10},       // also for a negative gain
        {single_segment(0, 100, 1.999f, 0), 10, 19.99f},  // just inside the limit
        {single_segment(0, 100, 1.0f, kInf), 10, 10},     // offset not finite
        {single_segment(0, 100, kNaN, 0), 10, 10},        // gain not finite
        {single_segment(0, 0, 1.5f, 3), 10, 10},          // empty segment
    };
    for (const Case& k : cases) EXPECT_NEAR(calibrate_value(k.x, &k.set), k.expected, 1e-4);
    // A zeroed set has only empty segments and so acts as no calibration.
    cal_kb_data zero = {};
    EXPECT_FLOAT_EQ(calibrate_value(42.0f, &zero), 42.0f);
    EXPECT_FLOAT_EQ(calibrate_value(42.0f, nullptr), 42.0f);
}

TEST(Calibration, TableAccessIsBoundedAndConsistent) {
    const cal_kb_data set = single_segment(0, 100, 1.5f, 1.0f);
    ASSERT_TRUE(cal_parm_store(14, set));
    // 1.5 * 10 + 1 = 16, so the stored set is the one in use.
    EXPECT_FLOAT_EQ(calibrate_with_set(14, 10.0f), 16.0f);
    EXPECT_FALSE(cal_parm_store(16, set));
    EXPECT_FALSE(cal_parm_store(-1, set));
    // Reading with a refused index gives the value back unchanged.
    EXPECT_FLOAT_EQ(calibrate_with_set(16, 10.0f), 10.0f);
    // The table outlives this test, so the entry is cleared for tests that follow in the same
    // process.
    cal_parm_store(14, cal_kb_data{});
}
