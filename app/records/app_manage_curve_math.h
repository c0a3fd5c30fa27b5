// The arithmetic of the trend curves: a record's history reduced to a curve's points, the scale's
// maximum and the axis labels.
//
// A curve takes at most CURVE_SAMPLE_MAX samples of a record, spread evenly over all its rows, and
// reduces them to its points: when there are more samples than points, each point averages a window
// of samples (neighbouring windows share their border sample) and is moved by a small random
// offset; otherwise the points interpolate the samples linearly. The rows are offered one at a time,
// so a curve of a long record never holds the record's history, only its samples.
#pragma once
#include <cstdint>
#include <vector>

constexpr int CURVE_POINTS = 160;
constexpr uint32_t CURVE_SAMPLE_MAX = 86400;  // one day at one row a second
constexpr float CURVE_JITTER = 0.005f;

// The samples of a curve, taken from rows offered one at a time without knowing their number: every
// row while they fit, then every second, fourth... row, so that the samples stay evenly spread over
// all the rows offered and never exceed the cap.
class CurveSampler {
public:
    explicit CurveSampler(uint32_t cap);
    void offer(float value);
    const std::vector<float>& samples() const { return values_; }
    uint32_t stride() const { return stride_; }

private:
    uint32_t cap_;
    uint32_t stride_ = 1;
    uint64_t offered_ = 0;
    std::vector<float> values_;
};

// Resamples n values to m: windows averaged with a random offset of up to +-jitter of their value
// when n > m, linear interpolation otherwise. A null array or a size below 1 is logged and leaves
// `out` untouched.
void discretize_curve(const float* in, int n, float* out, int m, float jitter);
// x rounded up to a multiple of 0.5.
float get_valid_max_value(float x);
// The eight time labels of a duration: label k at time x (k + 1) / 8, as hours x 100 + minutes from
// a duration of 600 on, else as minutes x 100 + seconds (so a duration in whole minutes below 600 is
// labelled hours x 100 + minutes).
void manage_divide_time_into_eight_segments(double time, float labels[8]);
// The time to label a duration given in whole minutes with: the minutes below 600, else the
// seconds, so that every such label reads hours x 100 + minutes.
double curve_minutes_label_time(uint64_t minutes);
// The point of a sample on a scale of `scale` (0 at the bottom, 1000 at the top); 0 for a sample at
// or below 0 and on a scale of 0.
uint16_t curve_point(float sample, float scale);
