// Three-segment calibration of measured values and current settings. The calibration page turns four
// point pairs (shown value, reference value) into one set of three segments; the work modes apply the
// sixteen sets of `cal_parm` to the values they publish.
#pragma once
#include <cstdint>

// The four points the calibration page collects for one channel.
struct cal_data {
    int8_t channel;  // 1-8, 0 none chosen
    float disp[4];   // values the instrument shows, strictly increasing
    float real[4];   // reference values at the same points, strictly increasing
};

// One calibration set: three segments; element i of each array belongs to segment i + 1.
struct cal_kb_data {
    float start[3];
    float end[3];
    float k[3];
    float b[3];
};

// The live calibration table: entry n - 1 holds calibration set n (1-16). The settings adapters load
// and store it; the work modes apply it.
extern cal_kb_data cal_parm[16];

constexpr int CAL_SET_COUNT = 16;
// Set indexes the work modes apply (voltage channel n is set n - 1, current channel n set n + 7).
constexpr int CAL_SET_BOARD1_VOLTAGE = 0;
constexpr int CAL_SET_BOARD2_VOLTAGE = 2;
constexpr int CAL_SET_CHARGER_VOLTAGE = 4;
constexpr int CAL_SET_LV_DSG_VOLTAGE = 5;
constexpr int CAL_SET_BOARD1_CURRENT = 8;
constexpr int CAL_SET_BOARD2_CURRENT = 9;
constexpr int CAL_SET_LV_DSG_CURRENT = 10;
constexpr int CAL_SET_HV_DSG_CURRENT = 11;
constexpr int CAL_SET_CHARGER_CURRENT = 12;
constexpr int CAL_SET_DISCHARGE_SETTING = 14;
constexpr int CAL_SET_CHARGE_SETTING = 15;

// Set n - 1 of `cal_parm` holds calibration record n. Writers that go through cal_parm_store and
// readers that use cal_parm_load / calibrate_with_set never see a half-copied set.

// True when the four points may be used: all eight values finite, shown and reference values strictly
// increasing. Logs a warning for the first fault.
bool validate_cal_data(const cal_data* points);
// Fills `out` from the points; false (out untouched) when validation fails or an argument is null.
bool calculate_gain(const cal_data* points, cal_kb_data* out);
// The calibrated value: gain x value + offset of the first segment holding the value; the value itself
// when no segment holds it, when |gain| >= 2 or when gain or offset is not finite (with a warning).
float calibrate_value(float x, const cal_kb_data* set);

// Copies set `index` (0-15) under the table lock; false for an index out of range.
bool cal_parm_load(int index, cal_kb_data* out);
// Replaces set `index` (0-15) under the table lock; false for an index out of range.
bool cal_parm_store(int index, const cal_kb_data& set);
// calibrate_value with a consistent copy of set `index`; the value unchanged for an index out of range.
float calibrate_with_set(int index, float x);
