// The curves of test records on the display's trend channels: the history curves of the record
// chosen in the list (pages 34-37) and the real-time curves of the running or continued test
// (page 6), drawn again whenever the running test stores a history row while page 6 is open.
//
// A redraw reads the record's history once for all the curves it draws, page by page by row id, and
// takes only the values a row holds (a value the row does not hold counts as 0). Everything here
// runs on the display thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utilities/dwin/DwinDisplay.h"

// Page 6: [0] cell curves on, [1]-[5] the cells of channels 3-7 (0 none), [6] group voltage,
// [7] group current, [8] capacity curve on; at most one of [0], [6], [7], [8] is on.
extern uint16_t all_dsp[9];
// Page 37: [0] cell curves on when 1, [1]-[5] the cells of channels 3-7 (0 none).
extern uint16_t batv_dsp[6];

// One curve read from a record's history: the source (ch_curve 0 group voltage, 1 group current,
// 2 capacity, 3-7 the voltage of cell ch_bat) and out_size samples; total (rows read), max (the
// largest value, at least 0) and min (the smallest value not 0, 9999999 when none) come back.
struct CurveRead {
    uint8_t ch_curve = 0;
    uint8_t ch_bat = 0;
    float* out = nullptr;
    uint32_t out_size = 0;
    uint32_t total = 0;
    float max = 0.0f;
    float min = 9999999.0f;
};
// Reads every history row of the work id once for all `count` curves.
void history_calculate_curve(uint32_t work_id, CurveRead* reads, size_t count);

// One curve to draw: its widget, its source and the time its labels span.
struct CurveDraw {
    dwin_curve* curve;
    uint8_t ch_curve;
    uint8_t ch_bat;
    float time;
};
// Draws the curves of one record, each scaled to its own maximum, and rewrites the labels of each
// curve's history page and of page 6 (the labels show the curve drawn last). The rows read.
int curves_display(uint32_t work_id, const CurveDraw* draws, size_t count);
int curve_display(dwin_curve* curve, uint32_t work_id, uint8_t ch_curve, uint8_t ch_bat, float time);
// The labels of the history page of a curve source / of page 6 for a time and a scale maximum.
void display_curve_xy_data(uint8_t ch_curve, float time, float max);
void display_curve_real_xy_data(float time, float max);

// Keys 9-12 of the record pages: the history curve of the selected record on channel 0, 1 or 2.
void manage_curve_history_key(uint8_t ch_curve);

// Prepares page 6 before it opens: the cell choices echoed, every channel emptied.
void manage_curve_clear();
// Marks one kind of curve on page 6: 1 cells, 2 group voltage, 3 group current, 4 capacity; 0 none.
void clear_page6_icon(uint8_t sel);
// The stored-row notices of page 6 (interface 0xF004): the page's curves are drawn again.
void iface_curve_callback(unsigned char* record, unsigned short length);
// The selections of page 6 and of page 37.
void num_input_curve_all_dsp_callback(unsigned int addr, unsigned int value);
void num_input_curve_batv_dsp_callback(unsigned int addr, unsigned int value);
