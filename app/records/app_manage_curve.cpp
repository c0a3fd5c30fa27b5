/*
 * Draws stored test histories as curves and keeps the curve selections of pages 6 and 37. The
 * history keys and the page-37 inputs start from the record selected in the list, while page 6
 * follows the continued or newest record. Both paths end in curves_display, which empties the
 * channels, has history_calculate_curve read the rows once for the whole set, and then sends
 * labels and points curve by curve. all_dsp and batv_dsp hold the operator's choices between
 * calls, so a redraw needs no arguments beyond them.
 */
#include "app/records/app_manage_curve.h"
#include "app/common/app_page_parts.h"

#include <cstring>
#include <vector>

#include "app/records/app_manage_continue.h"
#include "app/records/app_manage_curve_math.h"
#include "app/records/app_manage_list.h"
#include "app/records/app_manage_widgets.h"
#include "app/common/app_popup.h"
#include "controller/manage_data.h"
#include "database/Sqlite_db.h"
#include "utilities/dwin/basic/dwin_adapt.h"

// No kind is on at the start, so a page-6 redraw only empties the channels until the operator
// picks one; cells 1-5 are preset for channels 3-7.
uint16_t all_dsp[9] = {0, 1, 2, 3, 4, 5, 0, 0, 0};
// Page 37 starts switched on, so changing a single cell there draws without touching input 0
// first.
uint16_t batv_dsp[6] = {1, 1, 2, 3, 4, 5};

namespace {

constexpr int kPageRows = 500;            // history rows per database page
constexpr uint32_t kFramePauseMs = 100;   // after each frame of points
// Must fit in a uint8_t, because send_points narrows it to that, and CURVE_POINTS must be even for
// two frames to cover it.
constexpr int kPointsPerFrame = CURVE_POINTS / 2;
// The page-6 inputs of the four kinds of curve (cells, group voltage, group current, capacity).
constexpr int kKindInput[4] = {0, 6, 7, 8};

// The index of a curve's value in a history row: voltage, current, capacity, then the cells.
uint32_t value_index(uint8_t ch_curve, uint8_t ch_bat) {
    // Cells are numbered from 1 and follow the three group values, hence the 2: cell 1 is value 3.
    // For cells the channel plays no part in the index.
    return ch_curve < 3 ? ch_curve : static_cast<uint32_t>(ch_bat) + 2u;
}

void clear_channel(int ch) {
    if (ch >= 0 && ch < MANAGE_CURVE_CHANNELS) manage_clear_curve(curve[ch]);
}

// A label, truncated to 16 bits.
void set_label(dwin_num* num, float v) {
    // The negated comparison also sends NaN to 0, and the upper limit is tested before the cast
    // because converting a float beyond the target's range is undefined.
    page_set_num(num, !(v > 0.0f) ? 0 : (v >= 65535.0f ? 65535 : static_cast<uint16_t>(v)));
}

void write_labels(dwin_num* const* nums, float time, float max) {
    // Scale labels carry one decimal as an integer. For a maximum of 20 the step is 40, so labels
    // 8-11 get 40, 80, 120 and 160 and label 12 gets 200; labels 0-7 are the times.
    const float step = max / 5.0f * 10.0f;
    for (int k = 1; k <= 4; ++k) set_label(nums[7 + k], step * static_cast<float>(k));
    set_label(nums[12], max * 10.0f);
    float labels[8];
    manage_divide_time_into_eight_segments(time, labels);
    for (int k = 0; k < 8; ++k) set_label(nums[k], labels[k]);
}

// Points on the scale, the newest sample first, in two frames with a pause after each.
void send_points(dwin_curve* c, const float* samples, float scale) {
    uint16_t points[CURVE_POINTS];
    for (int i = 0; i < CURVE_POINTS; ++i) points[CURVE_POINTS - 1 - i] = curve_point(samples[i], scale);
    if (gDwin == nullptr) return;
    for (int f = 0; f < 2; ++f) {
        gDwin->dwin_ui_curve_show(c, points + f * kPointsPerFrame, static_cast<uint8_t>(kPointsPerFrame));
        dwin_delay(kFramePauseMs);
    }
}

// The record page 6 follows: the continued test's, else the newest.
bool realtime_record(manage_data& rec) {
    std::memset(&rec, 0, sizeof(rec));
    const uint32_t id = manage_get_continue_test_id();
    // A continued id that cannot be read gives false; it does not fall back to the newest record.
    if (id != 0) return manage_db_read_work_id(static_cast<int>(id), &rec) == 0;
    // rec was zeroed above, so a non-zero id shows that a record was filled in whatever the return
    // value.
    return manage_db_get_last_data(&rec) != 0 || rec.id != 0;
}

// The record of the list's selection, as stored now; false (after telling the operator) when none.
bool selected_record(manage_data& rec) {
    const manage_data* selected = manage_selected_record();
    if (selected == nullptr) {
        windows_popup_info_print("未勾选任何数据...");
        return false;
    }
    // Read again by work id instead of using the list's copy, so the curve's time comes from the
    // record as stored now and a vanished record is reported.
    std::memset(&rec, 0, sizeof(rec));
    if (manage_db_read_work_id(static_cast<int>(selected->work_id), &rec) != 0) {
        windows_popup_info_print("数据不存在 ID:%u", selected->work_id);
        return false;
    }
    return true;
}

// Integer division drops the odd seconds: 5459 s counts as 90 minutes.
float minutes_time(const manage_data& rec) { return static_cast<float>(curve_minutes_label_time(rec.test_time / 60)); }

// Draws the cell curves of `cells` (1-5 the cells of channels 3-7, 0 an empty channel).
void draw_cells(const manage_data& rec, const uint16_t* cells) {
    // Collected into one batch so that five cells cost one pass over the history instead of five.
    // cells[0] is the on switch and is skipped; entry k belongs to channel k + 2.
    std::vector<CurveDraw> draws;
    for (int k = 1; k <= 5; ++k) {
        if (cells[k] == 0) {
            clear_channel(k + 2);
            continue;
        }
        draws.push_back({curve[k + 2], static_cast<uint8_t>(k + 2), static_cast<uint8_t>(cells[k] & 0xFF), minutes_time(rec)});
    }
    if (!draws.empty()) curves_display(rec.work_id, draws.data(), draws.size());
}

}  // namespace

void history_calculate_curve(uint32_t work_id, CurveRead* reads, size_t count) {
    if (reads == nullptr || count == 0) return;
    // The samplers bound the memory: a record of any length leaves at most CURVE_SAMPLE_MAX values
    // for each curve.
    std::vector<CurveSampler> samplers(count, CurveSampler(CURVE_SAMPLE_MAX));
    for (size_t k = 0; k < count; ++k) {
        MANAGE_ASSERT(reads[k].ch_curve < 8);
        reads[k].total = 0;
        reads[k].max = 0.0f;
        reads[k].min = 9999999.0f;
    }
    Sqlite_db& db = SqliteDbHolder::Instance();
    uint32_t read = 0;
    uint32_t after = 0;
    // Pages follow the row id, not an offset. A record of 1200 rows comes as 500, 500 and 200, and
    // the short page ends the loop; exactly 1000 rows take a third, empty read.
    for (;;) {
        const int got = db.HistoryVectorScanAfter(static_cast<int>(work_id), after, kPageRows, [&](const HistoryRowView& row) {
            // Moves the start of the next page behind this row; without it the same page would be
            // read again.
            after = row.id;
            ++read;
            for (size_t k = 0; k < count; ++k) {
                const uint32_t index = value_index(reads[k].ch_curve, reads[k].ch_bat);
                // A value the row lacks is still offered, as 0, so that each sampler sees every
                // row and the curves stay aligned in time.
                float v = 0.0f;
                // The whole float must lie inside the row: value 3, the first cell, needs at least
                // 16 bytes.
                if (row.data != nullptr && row.length >= (index + 1u) * 4u) {
                    // Copied bytewise because the row data need not be aligned for a float.
                    std::memcpy(&v, row.data + index * 4u, sizeof(v));
                    if (v > reads[k].max) reads[k].max = v;
                    if (v != 0.0f && v < reads[k].min) reads[k].min = v;
                }
                samplers[k].offer(v);
            }
        });
        if (got < kPageRows) break;  // the last page, or a failed read (reported by the facade)
    }
    for (size_t k = 0; k < count; ++k) {
        const std::vector<float>& s = samplers[k].samples();
        // Without rows the output buffer is left as the caller filled it.
        if (!s.empty()) discretize_curve(s.data(), static_cast<int>(s.size()), reads[k].out, static_cast<int>(reads[k].out_size), CURVE_JITTER);
        reads[k].total = read;
    }
}

int curves_display(uint32_t work_id, const CurveDraw* draws, size_t count) {
    if (draws == nullptr || count == 0) return 0;
    // Prefilled with 0, so a record without history is drawn as a line at zero and not from
    // undefined values.
    std::vector<std::vector<float>> samples(count, std::vector<float>(CURVE_POINTS, 0.0f));
    std::vector<CurveRead> reads(count);
    for (size_t k = 0; k < count; ++k) {
        MANAGE_ASSERT(draws[k].ch_curve < 8);
        // Emptied before the database read, so the previous curve does not stand on the page while
        // a long history loads.
        manage_clear_curve(draws[k].curve);
        reads[k].ch_curve = draws[k].ch_curve;
        reads[k].ch_bat = draws[k].ch_bat;
        reads[k].out = samples[k].data();
        reads[k].out_size = CURVE_POINTS;
    }
    history_calculate_curve(work_id, reads.data(), count);
    // Drawing waits until the read is complete because the scale needs the final maximum: 3.65
    // becomes 4.015 with the tenth added and 4.5 after rounding.
    for (size_t k = 0; k < count; ++k) {
        // The scale: the largest value and a tenth, up to a multiple of 0.5; it starts at 0.
        const float scale = get_valid_max_value(reads[k].max * 1.1f);
        LOG_DEBUG("curve %d: %u rows, max %f min %f scale %f", draws[k].ch_curve, reads[k].total, reads[k].max,
                  reads[k].min, scale);
        display_curve_xy_data(draws[k].ch_curve, draws[k].time, scale);
        display_curve_real_xy_data(draws[k].time, scale);
        send_points(draws[k].curve, samples[k].data(), scale);
    }
    // Every curve was read from the same rows, so the first total holds for the set.
    return static_cast<int>(reads[0].total);
}

int curve_display(dwin_curve* c, uint32_t work_id, uint8_t ch_curve, uint8_t ch_bat, float time) {
    const CurveDraw draw = {c, ch_curve, ch_bat, time};
    return curves_display(work_id, &draw, 1);
}

// Sources 3-7 share the fourth label set, so cell curves drawn together leave the labels of the
// last one.
void display_curve_xy_data(uint8_t ch_curve, float time, float max) {
    write_labels(num_curve_xy_data[ch_curve < 3 ? ch_curve : 3], time, max);
}

void display_curve_real_xy_data(float time, float max) { write_labels(num_curve_real_xy_data, time, max); }

void manage_curve_history_key(uint8_t ch_curve) {
    manage_data rec;
    // Both checks come before the page jump, so a refused key leaves the operator on the present
    // page.
    if (manage_list_stale() || !selected_record(rec)) return;
    page_jump(static_cast<uint16_t>(34 + ch_curve));
    windows_popup_info_print_no_ok("读取数据库中......ID:%u", rec.work_id);
    // Channel and source have the same number here; the cell number 0 is ignored for sources 0-2.
    const int rows = curve_display(curve[ch_curve], rec.work_id, ch_curve, 0, minutes_time(rec));
    windows_popup_info_print("读取数据库完成 共有：%d 条数据", rows);
}

void manage_curve_clear() {
    for (int k = 1; k <= 5; ++k) page_set_num(num_curve_all_dsp[k], all_dsp[k]);
    for (int ch = 0; ch < MANAGE_CURVE_CHANNELS; ++ch) clear_channel(ch);
}

// Touches only the display, not all_dsp. Kind 2 marks input 6, and a sel of 0 matches no kind and
// so clears the four marks.
void clear_page6_icon(uint8_t sel) {
    for (int kind = 1; kind <= 4; ++kind) {
        const int input = kKindInput[kind - 1];
        const uint16_t on = sel == kind ? 1 : 0;
        page_set_num(num_curve_all_dsp[input], on);
        manage_set_input(num_input_curve_all_dsp[input], on);
    }
}

void iface_curve_callback(unsigned char*, unsigned short) {
    // Emptied before the record is looked up, so a curve just switched off disappears even when
    // nothing is drawn after it.
    for (int ch = 0; ch < MANAGE_CURVE_CHANNELS; ++ch) clear_channel(ch);
    manage_data rec;
    if (!realtime_record(rec)) return;
    if (all_dsp[0] != 0) {
        draw_cells(rec, all_dsp);
        return;
    }
    // k serves as offset in all_dsp, channel and source at once; the first kind that is on is
    // drawn and ends the call.
    for (int k = 0; k < 3; ++k) {
        if (all_dsp[6 + k] == 0) continue;
        // The group voltage spans the record's seconds, the other two its whole minutes.
        const float time = k == 0 ? static_cast<float>(rec.test_time) : minutes_time(rec);
        curve_display(curve[k], rec.work_id, static_cast<uint8_t>(k), 0, time);
        return;
    }
}

void num_input_curve_all_dsp_callback(unsigned int addr, unsigned int value) {
    const unsigned i = addr & 0x0F;
    const uint16_t v = static_cast<uint16_t>(value & 0x0F);
    if (i >= MANAGE_ALL_DSP) return;
    all_dsp[i] = v;
    if (i == 0 || i >= 6) {
        // Maps inputs 0, 6, 7 and 8 to kinds 1, 2, 3 and 4.
        const uint8_t kind = static_cast<uint8_t>(i == 0 ? 1 : i - 4);
        if (v != 0) {
            // Switching one kind on switches the others off and stores exactly 1, whatever
            // non-zero value came in.
            for (int input : kKindInput) all_dsp[input] = 0;
            all_dsp[i] = 1;
            clear_page6_icon(kind);
        } else {
            clear_page6_icon(0);
        }
    } else {
        page_set_num(num_curve_all_dsp[i], v);
    }
    // Redraws through the same path as a stored-row notice; the callback ignores its arguments, so
    // null is fine here.
    iface_curve_callback(nullptr, 0);
}

void num_input_curve_batv_dsp_callback(unsigned int addr, unsigned int value) {
    const unsigned i = addr & 0x0F;
    if (i >= MANAGE_BATV_DSP) return;
    batv_dsp[i] = static_cast<uint16_t>(value & 0x0F);
    // The switch, on or off, echoes the stored cells and empties channels 3-7; only a value of 1
    // goes on to draw.
    if (i == 0) {
        for (int k = 1; k <= 5; ++k) manage_set_input(num_input_curve_batv_dsp[k], batv_dsp[k]);
        for (int ch = 3; ch < MANAGE_CURVE_CHANNELS; ++ch) clear_channel(ch);
    }
    if (batv_dsp[0] != 1) return;
    manage_data rec;
    if (manage_list_stale() || !selected_record(rec)) return;
    // Changing one cell redraws the whole set, since the cells are read in one pass.
    draw_cells(rec, batv_dsp);
}
