// Display status records of the live pages, posted by the device-data thread after each frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "app/dwin_app_main.h"
#include "plugin/Corvane.h"
#include "ground/cc_log.h"
#include "controller/iface_page.h"
#include "controller/util.h"
#include "ground/BoardPath.h"
#include "workmode/Discharger.h"

namespace {

// Goes through two tables: the selector picks an entry of the select table, and that entry is the
// channel number. An entry of 4 reads current_channel[4]; 13 or more gives 0 instead of a read
// past the channels. The selector itself is not checked, so callers must pass a valid one; those
// here use 0 to 3.
float current_of(const QBMS_F_Data_t& b, int selector) {
    const uint8_t ch = b.current_channel_select[selector];
    return ch < 13 ? b.current_channel[ch] : 0.0f;
}

// The same two-step lookup as current_of, over the voltage tables.
float voltage_of(const QBMS_F_Data_t& b, int selector) {
    const uint8_t ch = b.voltage_channel_select[selector];
    return ch < 13 ? b.voltage_channel[ch] : 0.0f;
}

// Capacity and seconds of a discharge or charge record: the saved totals while the direction is idle
// or paused, saved plus running while it runs (no capacity while the running capacity is 0), else none.
void totals(bool saved, bool running, float saved_capacity, uint32_t saved_time, float run_capacity,
            uint32_t run_time, float& capacity, uint32_t& seconds) {
    // Set first, so that a direction that is neither saved nor running reports zeros.
    capacity = 0.0f;
    seconds = 0;
    if (saved) {
        capacity = saved_capacity;
        seconds = saved_time;
    } else if (running) {
        // With 12.5 saved, a running capacity of 0.5 shows 13.0, but a running capacity of 0 shows
        // 0 rather than 12.5. The seconds are summed either way.
        capacity = run_capacity != 0.0f ? saved_capacity + run_capacity : 0.0f;
        seconds = saved_time + run_time;
    }
}

// Discharge capacity and seconds of the record by the work kind.
void dsg_totals(const QBMS_F_Data_t& b, float& capacity, uint32_t& seconds) {
    // Kinds 0 and 2 show the saved totals and kind 1 adds the running ones. The charge kinds 3 to
    // 5 match neither flag and give zeros.
    totals(b.work_kind == 0 || b.work_kind == 2, b.work_kind == 1, b.dsg_saved_capacity, b.dsg_saved_time,
           b.dsg_run_capacity, b.dsg_run_time, capacity, seconds);
}

// The charge counterpart of dsg_totals: kinds 3 and 5 are saved, 4 is running, and the discharge
// kinds 0 to 2 give zeros.
void chg_totals(const QBMS_F_Data_t& b, float& capacity, uint32_t& seconds) {
    totals(b.work_kind == 3 || b.work_kind == 5, b.work_kind == 4, b.chg_saved_capacity, b.chg_saved_time,
           b.chg_run_capacity, b.chg_run_time, capacity, seconds);
}

// Together with minutes_of splits seconds for the display: 7265 s gives 2 hours and 1 minute, and
// the remaining 5 seconds are dropped.
uint16_t hours_of(uint32_t t) { return static_cast<uint16_t>(t / 3600); }
uint16_t minutes_of(uint32_t t) { return static_cast<uint16_t>((t % 3600) / 60); }

// A 32-bit value in two words, the high word first.
void put32(uint16_t* w, double value) {
    // A scaled value of 70000 becomes the words 1 and 4464 (65536 + 4464). Callers must leave two
    // words free at w.
    const uint32_t v = page_scale_u32(value);
    w[0] = static_cast<uint16_t>(v >> 16);
    w[1] = static_cast<uint16_t>(v & 0xFFFF);
}

// The live cell voltages, copied out of the packed block.
void cell_values(const QBMS_F_Data_t& b, float (&out)[PAGE_CELL_TABLE]) {
    // A byte copy, because floats in a packed block may be misaligned. The parameter is a
    // reference to an array, so sizeof(out) is the whole table and not the size of a pointer.
    std::memcpy(out, reinterpret_cast<const uint8_t*>(&b) + offsetof(QBMS_F_Data_t, cell_voltage), sizeof(out));
}

// Reads one float from the cell table that starts at the byte offset given. An index past the
// table gives 0; this also catches the callers' cell - 1u for cell number 0, which wraps to the
// largest unsigned value.
float cell_at(const QBMS_F_Data_t& b, size_t offset, uint32_t index) {
    if (index >= static_cast<uint32_t>(PAGE_CELL_TABLE)) return 0.0f;
    float v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&b) + offset + index * sizeof(float), sizeof(v));
    return v;
}

// Full scale of the cell bars in millivolts. The battery type gives the base value, 2800 for types
// not listed, and a cell limit of 10 or more raises it to 14000.
uint16_t bar_scale_mv(const QBMS_F_Data_t& b) {
    uint16_t by_type;
    switch (b.battery_type) {
    case 1: by_type = 7000; break;
    case 2: by_type = 14000; break;
    case 3: by_type = 4000; break;
    case 4: by_type = 4500; break;
    default: by_type = 2800; break;
    }
    // Models 0 and 1 are judged by the low cell limit, model 2 by the high one; other models keep
    // the value of the battery type.
    if (b.device_model == 0 || b.device_model == 1) return b.cell_low_limit >= 10.0f ? 14000 : by_type;
    if (b.device_model == 2) return b.cell_high_limit >= 10.0f ? 14000 : by_type;
    return by_type;
}

// Scales so that the full scale comes out as 1000: 3.5 V on a 7000 mV scale gives 500.
uint16_t bar_height(float v, uint16_t full_scale) {
    return page_scale_u16(static_cast<double>(v) * 1000.0 / full_scale * 1000.0);
}

// The configured cell count; the command thread's syncs write its two factors under the block lock.
uint16_t total_cells() {
    // Before the work mode exists the count is 0, so callers must cope with having no cells.
    if (gControlDischarger == nullptr) return 0;
    std::lock_guard<std::mutex> lock(gControlDischarger->work_data_mutex());
    return gControlDischarger->getTotalBatteryNumber();
}

// Words 0-14 of the discharge and the charge main page: current and voltage of the channel pair
// `selector`, board temperature, uptime, capacity, time, power, the page's cell voltage, the
// voltage difference, the work kind, the blink toggle and the direction's start status.
void main_page_words(const QBMS_F_Data_t& b, int selector, float cap, uint32_t secs, float cell, bool toggle,
                     uint16_t start_status, uint16_t (&w)[16]) {
    int up_h = 0, up_m = 0;
    get_boot_time(&up_h, &up_m);
    const double i = current_of(b, selector), v = voltage_of(b, selector);
    w[0] = page_scale_u16(i * 10);
    // The temperature takes the signed scaling, since it can be below zero.
    w[1] = page_scale_signed(static_cast<double>(b.board_temperature) * 10);
    w[2] = static_cast<uint16_t>(up_h);
    w[3] = static_cast<uint16_t>(up_m);
    w[4] = page_scale_u16(v * 10);
    w[5] = page_scale_u16(static_cast<double>(cap) * 10);
    w[6] = hours_of(secs);
    w[7] = minutes_of(secs);
    // The product is divided by 100: 50 A at 48 V is 2400 W and gives 24, tenths of a kilowatt.
    w[8] = page_scale_u16(i * v / 100);
    w[9] = page_scale_u16(static_cast<double>(cell) * 100);
    w[10] = page_scale_u16(static_cast<double>(b.cell_voltage_diff) * 1000);
    w[12] = b.work_kind;
    // Word 11 is not written here and stays at the caller's zero, as does word 15, which the
    // charge page fills in afterwards.
    w[13] = toggle ? 1 : 0;
    w[14] = start_status;
}

// Words 0-11 of the two KWI main pages: output voltage, capacity, group voltage, time, the current of
// `current_selector`, power and the page's cell voltage.
void kwi_main_page_words(const QBMS_F_Data_t& b, int current_selector, float cap, uint32_t secs, float cell,
                         uint16_t* w) {
    // The voltage comes from selector 0 whatever the current selector is, so the discharge and
    // charge pages share the group voltage and the power is computed from it.
    const double i = current_of(b, current_selector), v = voltage_of(b, 0);
    put32(&w[0], static_cast<double>(voltage_of(b, 3)) * 100);
    put32(&w[2], static_cast<double>(cap) * 100);
    put32(&w[4], v * 100);
    w[6] = hours_of(secs);
    w[7] = minutes_of(secs);
    put32(&w[8], i * 100);
    // Divided by 10 here, not by 100 as in main_page_words: 2400 W gives 240, hundredths of a
    // kilowatt.
    w[10] = page_scale_u16(i * v / 10);
    w[11] = page_scale_u16(static_cast<double>(cell) * 1000);
}

}  // namespace

void Corvane::display_page_write(uint32_t word) { page_word.store(word); }

// The page word carries four bytes, lowest first: page id, page count, page index, and the number
// of cells on the last page. 0x08020305 is page 5, the second of 3, with 8 cells on the last one.
// The main pages are handled first, by model; the page id then picks at most one detail page.
void Corvane::refresh_pages(uint32_t page, uint16_t dsg_status, uint16_t chg_status, uint8_t kind, uint8_t cycle) {
    const uint8_t page_id = static_cast<uint8_t>(page & 0xFF);
    const int model = device_model;
    if (model == 1) {
        // Posted while page 70 is open, or when one of the four values differs from its cached
        // copy. The copies must be updated together with the post, or the same change would be
        // posted again on the next pass. The two start statuses are shared with post_main below,
        // which compares them after this block.
        if (page_id == 70 || dsg_status != cache_dsg_start_status || chg_status != cache_chg_start_status ||
            kind != cache_work_kind || cycle != cache_cycle_state) {
            cache_dsg_start_status = dsg_status;
            cache_chg_start_status = chg_status;
            cache_work_kind = kind;
            cache_cycle_state = cycle;
            cycle_main_page_display();
        }
    }
    // A discharge or charge main page is posted while it is open and whenever its start status changed
    // since the last post.
    auto post_main = [this](bool open, uint16_t status, uint16_t& cached, int (Corvane::*display)()) {
        // The cached status is updated on posts for an open page too, so closing the page does not
        // cause a post for a change already shown.
        if (open || status != cached) {
            cached = status;
            (this->*display)();
        }
    };
    // Model 5 uses pages 77 and 78, models 4 and 11 use 80 and 81, and the remaining models 54 and
    // 63. The page id and the display function are chosen by the same flag and have to stay
    // paired.
    if (model == 5 || model == 4 || model == 11) {
        const bool ups = model == 5;
        post_main(page_id == (ups ? 77 : 80), dsg_status, cache_dsg_start_status,
                  ups ? &Corvane::ups_dsg_main_page_display : &Corvane::kwi_dsg_main_page_display);
        post_main(page_id == (ups ? 78 : 81), chg_status, cache_chg_start_status,
                  ups ? &Corvane::ups_chg_main_page_display : &Corvane::kwi_chg_main_page_display);
    } else {
        if (cycle != 0) cycle_main_page_display();
        post_main(page_id == 54, dsg_status, cache_dsg_start_status, &Corvane::dsg_main_page_display);
        post_main(page_id == 63, chg_status, cache_chg_start_status, &Corvane::chg_main_page_display);
    }
    // The bytes are unpacked as count, index, rest, but the unit pages take them as rest, index,
    // count. All three are uint8_t, so the compiler would not notice a swap.
    const uint8_t count = static_cast<uint8_t>((page >> 8) & 0xFF);
    const uint8_t index = static_cast<uint8_t>((page >> 16) & 0xFF);
    const uint8_t rest = static_cast<uint8_t>((page >> 24) & 0xFF);
    switch (page_id) {
    case 2: refreshWorkPage(); break;
    case 3: refreshUnitDataPage(rest, index, count); break;
    case 5: refreshUnitBarPage(rest, index, count); break;
    case 13: refreshCurveDataPage(); break;
    default: break;
    }
}

int Corvane::dsg_main_page_display() {
    static bool toggle = false;
    // Static, so the blink word alternates from one post to the next and the record changes even
    // when the measurements do not.
    toggle = !toggle;
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[16] = {0};
    float cap;
    uint32_t secs;
    dsg_totals(b, cap, secs);
    // Discharge shows channel pair 0 and the lowest cell voltage; the charge page passes pair 1
    // and the highest.
    main_page_words(b, 0, cap, secs, b.cell_min_voltage, toggle, b.dsg_start_status, w);
    dwin_display.dwin_interface_send(IFACE_ADDR_DSG_MAIN, VP_DSG_MAIN, w, sizeof(w));
    return 0;
}

int Corvane::chg_main_page_display() {
    static bool toggle = false;
    toggle = !toggle;
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[16] = {0};
    float cap;
    uint32_t secs;
    chg_totals(b, cap, secs);
    main_page_words(b, 1, cap, secs, b.cell_max_voltage, toggle, b.chg_start_status, w);
    // The charge page shows the phase from a four-row table.
    const int phase = gControlDischarger != nullptr ? static_cast<int>(gControlDischarger->chg_phase) : 0;
    w[15] = phase >= 0 && phase <= 3 ? static_cast<uint16_t>(phase) : 0;
    dwin_display.dwin_interface_send(IFACE_ADDR_CHG_MAIN, VP_CHG_MAIN, w, sizeof(w));
    return 0;
}

int Corvane::cycle_main_page_display() {
    static bool toggle = false;
    toggle = !toggle;
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[4] = {0};
    w[0] = b.cycle_state;
    // Cycle mode 3 reports a total of 2 whatever cycle_total holds.
    w[1] = b.cycle_mode == 3 ? 2 : static_cast<uint16_t>(b.cycle_total);
    w[2] = static_cast<uint16_t>(b.cycle_current);
    w[3] = toggle ? 1 : 0;
    dwin_display.dwin_interface_send(IFACE_ADDR_CYCLE_MAIN, VP_CYCLE_MAIN, w, sizeof(w));
    return 0;
}

// The record has its own layout: values sent through put32 take two words, so later indexes shift
// against main_page_words. Words 16 and 20 are not written and stay 0.
int Corvane::ups_dsg_main_page_display() {
    static bool toggle = false;
    toggle = !toggle;
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[21] = {0};
    int up_h = 0, up_m = 0;
    get_boot_time(&up_h, &up_m);
    float cap;
    uint32_t secs;
    dsg_totals(b, cap, secs);
    const double i = current_of(b, 0), v = voltage_of(b, 0), vo = voltage_of(b, 3);
    put32(&w[0], i * 100);
    w[2] = page_scale_signed(static_cast<double>(b.board_temperature) * 10);
    w[3] = static_cast<uint16_t>(up_h);
    w[4] = static_cast<uint16_t>(up_m);
    put32(&w[5], v * 100);
    put32(&w[7], static_cast<double>(cap) * 100);
    w[9] = hours_of(secs);
    w[10] = minutes_of(secs);
    // Hundredths of a kilowatt, as in kwi_main_page_words.
    w[11] = page_scale_u16(i * v / 10);
    w[12] = page_scale_u16(static_cast<double>(b.cell_min_voltage) * 1000);
    w[13] = page_scale_u16(static_cast<double>(b.cell_voltage_diff) * 1000);
    put32(&w[14], vo * 100);
    w[17] = b.work_kind;
    w[18] = toggle ? 1 : 0;
    w[19] = b.dsg_start_status;
    dwin_display.dwin_interface_send(IFACE_ADDR_UPS_DSG_MAIN, VP_UPS_DSG_MAIN, w, sizeof(w));
    return 0;
}

int Corvane::ups_chg_main_page_display() {
    static bool toggle = false;
    toggle = !toggle;
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[23] = {0};
    int up_h = 0, up_m = 0;
    get_boot_time(&up_h, &up_m);
    float cap;
    uint32_t secs;
    chg_totals(b, cap, secs);
    w[0] = page_scale_signed(static_cast<double>(b.board_temperature) * 10);
    w[1] = static_cast<uint16_t>(up_h);
    w[2] = static_cast<uint16_t>(up_m);
    put32(&w[3], static_cast<double>(voltage_of(b, 3)) * 100);
    put32(&w[5], static_cast<double>(voltage_of(b, 0)) * 100);
    // Two currents are shown here, from selectors 2 and 3, instead of the single one of the other
    // main pages.
    put32(&w[7], static_cast<double>(current_of(b, 2)) * 100);
    put32(&w[9], static_cast<double>(current_of(b, 3)) * 100);
    w[11] = page_scale_u16(static_cast<double>(b.cell_max_voltage) * 1000);
    w[12] = hours_of(secs);
    w[13] = minutes_of(secs);
    // The capacities come from the block's positive and negative values. Of the chg_totals result
    // only the seconds are used on this page.
    put32(&w[14], static_cast<double>(b.positive_capacity) * 100);
    put32(&w[16], static_cast<double>(b.negative_capacity) * 100);
    w[19] = b.work_kind;
    w[20] = toggle ? 1 : 0;
    w[21] = b.chg_start_status;
    dwin_display.dwin_interface_send(IFACE_ADDR_UPS_CHG_MAIN, VP_UPS_CHG_MAIN, w, sizeof(w));
    return 0;
}

int Corvane::kwi_dsg_main_page_display() {
    // Static, so the lamp pattern carries on from post to post; kwi_led_flashing is given the
    // previous state each time.
    static uint16_t lamps[4] = {0, 0, 0, 0};
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[24] = {0};
    float cap;
    uint32_t secs;
    dsg_totals(b, cap, secs);
    kwi_main_page_words(b, 0, cap, secs, b.cell_min_voltage, w);
    // Inverted: the word is 0 while relay 7 reads 1, and 1 for any other state.
    w[12] = b.relay_state[7] == 1 ? 0 : 1;
    // Model 11 shows both words as 1 whatever relay 3 reads.
    w[13] = w[14] = (b.device_model == 11 || b.relay_state[3] == 1) ? 1 : 0;
    // Outside a running discharge the lamp words 15 to 18 stay 0, and the static pattern is left
    // as it was.
    if (b.work_kind == 1) {
        kwi_led_flashing(lamps, 4);
        for (int k = 0; k < 4; ++k) w[15 + k] = lamps[k];
    }
    w[20] = b.work_kind;
    w[22] = b.dsg_start_status;
    dwin_display.dwin_interface_send(IFACE_ADDR_KWI_DSG_MAIN, VP_KWI_DSG_MAIN, w, sizeof(w));
    return 0;
}

int Corvane::kwi_chg_main_page_display() {
    static uint16_t lamps[5] = {0, 0, 0, 0, 0};
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[25] = {0};
    float cap;
    uint32_t secs;
    chg_totals(b, cap, secs);
    if (b.work_kind == 4) {
        LOG_DEBUG("kwi_chg_main_page_display:充电容量:%d", static_cast<int>(page_scale_u32(static_cast<double>(cap) * 100)));
    } else if (b.work_kind != 3 && b.work_kind != 5) {
        LOG_ERROR("battery_state:%d", static_cast<int>(b.work_kind));
    }
    kwi_main_page_words(b, 1, cap, secs, b.cell_max_voltage, w);
    w[12] = b.relay_state[7] == 1 ? 0 : 1;
    w[13] = w[14] = b.relay_state[6] == 1 ? 1 : 0;
    // Five lamps fill words 15 to 19, one more than on the discharge page, so the work kind and
    // start status sit one word later here, at 21 and 23.
    if (b.work_kind == 4) {
        kwi_led_flashing(lamps, 5);
        for (int k = 0; k < 5; ++k) w[15 + k] = lamps[k];
    }
    w[21] = b.work_kind;
    w[23] = b.chg_start_status;
    dwin_display.dwin_interface_send(IFACE_ADDR_KWI_CHG_MAIN, VP_KWI_CHG_MAIN, w, sizeof(w));
    return 0;
}

int Corvane::refreshWorkPage() {
    static bool toggle = false;
    static bool toggle2 = false;
    toggle = !toggle;
    toggle2 = !toggle2;
    const QBMS_F_Data_t& b = page_block;
    public_work_page page;
    std::memset(&page, 0, sizeof(page));
    page.toggle = toggle ? 1 : 0;
    // Maps the six work kinds onto five display modes: the idle kinds 0 and 3 share mode 0, 1 and
    // 2 keep their number, 4 becomes 3 and 5 becomes 4. The test on the next line keeps kinds of 6
    // and above from reading past the table.
    static const uint16_t mode_index[6] = {0, 1, 2, 0, 3, 4};
    page.mode_index = b.work_kind < 6 ? mode_index[b.work_kind] : 0;
    // Discharge kinds use channel pair 0 and charge kinds pair 1. For a kind above 5, voltage and
    // current keep the 0 from the memset.
    if (b.work_kind <= 2) {
        page.voltage = page_scale_u16(static_cast<double>(voltage_of(b, 0)) * 10);
        page.current = page_scale_u16(static_cast<double>(current_of(b, 0)) * 10);
    } else if (b.work_kind <= 5) {
        page.voltage = page_scale_u16(static_cast<double>(voltage_of(b, 1)) * 10);
        page.current = page_scale_u16(static_cast<double>(current_of(b, 1)) * 10);
    }
    // Never more cells than the block holds, whatever the configured count.
    const uint16_t n = std::min<uint16_t>(total_cells(), PAGE_CELL_TABLE);
    float cells[PAGE_CELL_TABLE];
    cell_values(b, cells);
    // With no cells configured the average is set to 0 without calling the helper.
    page.average_voltage = n == 0 ? 0 : page_scale_u16(static_cast<double>(calculateAverageVoltage(cells, n)) * 1000);
    findMaxMinBattery(cells, n, &page);
    page.toggle2 = toggle2 ? 1 : 0;
    // Counts cells at the low limit during a running discharge and at the high limit during a
    // running charge; otherwise 0.
    page.limit_count = b.work_kind == 1 ? b.cell_low_count : (b.work_kind == 4 ? b.cell_high_count : 0);
    dwin_display.dwin_interface_send(IFACE_ADDR_WORK_STATE, VP_WORK_STATE, &page, sizeof(page));
    return 0;
}

// Sixteen cells per page in three runs of words: cell numbers from 0, start voltages from 16, live
// voltages from 32. The voltages are in millivolts.
int Corvane::refreshUnitDataPage(uint8_t rest, uint8_t index, uint8_t count) {
    static bool toggle = false;
    toggle = !toggle;
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[51] = {0};
    const bool unpaged = rest == 0 && index == 0 && count == 0;
    // Cell numbers start at 1, as does the page index: index 2 starts at cell 17. With all three
    // page bytes 0 there is no paging and the list starts at cell 1.
    const uint16_t first = unpaged ? 1 : static_cast<uint16_t>((index - 1) * 16 + 1);
    const int r = rest % 16;
    for (int i = 0; i < 16; ++i) {
        // On the last page the rows past the remainder stay 0: with rest 8, rows 8 to 15 are
        // skipped. A remainder of 0 means the last page is full, so nothing is skipped.
        if (!unpaged && r != 0 && i >= r && index == count) continue;
        const uint16_t cell = static_cast<uint16_t>(first + i);
        w[i] = cell;
        w[16 + i] = page_scale_u16(static_cast<double>(cell_at(b, offsetof(QBMS_F_Data_t, cell_start_voltage), cell - 1u)) * 1000);
        w[32 + i] = page_scale_u16(static_cast<double>(cell_at(b, offsetof(QBMS_F_Data_t, cell_voltage), cell - 1u)) * 1000);
    }
    if (unpaged) {
        w[48] = 1;
        w[49] = static_cast<uint16_t>(b.cell_count / 16 + 1);
    } else {
        w[48] = index;
        w[49] = count;
    }
    w[50] = toggle ? 1 : 0;
    dwin_display.dwin_interface_send(IFACE_ADDR_UNIT_DATA, VP_UNIT_DATA, w, sizeof(w));
    return 0;
}

// Twenty-four bars per page, with cell numbers from word 0, seven scale marks at 25 to 31 and bar
// heights from word 32. Paging follows refreshUnitDataPage, but with 24 cells: index 2 starts at
// cell 25.
int Corvane::refreshUnitBarPage(uint8_t rest, uint8_t index, uint8_t count) {
    static bool toggle = false;
    toggle = !toggle;
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[63] = {0};
    const uint16_t full = bar_scale_mv(b);
    const bool unpaged = rest == 0 && index == 0 && count == 0;
    const uint16_t first = unpaged ? 1 : static_cast<uint16_t>(index * 24 - 23);
    const int r = rest % 24;
    for (int i = 0; i < 24; ++i) {
        if (!unpaged && r != 0 && i >= r && index == count) continue;
        const uint16_t cell = static_cast<uint16_t>(first + i);
        w[i] = cell;
        w[32 + i] = bar_height(cell_at(b, offsetof(QBMS_F_Data_t, cell_voltage), cell - 1u), full);
    }
    w[24] = 0;
    // The marks split the full scale into sevenths, in hundredths of a volt: a 7000 mV scale gives
    // 100, 200 and so on up to 700.
    for (int k = 1; k <= 7; ++k) w[24 + k] = page_scale_u16(static_cast<double>(full) * k / 70.0);
    w[56] = toggle ? 1 : 0;
    if (!unpaged) {
        w[57] = index;
        w[58] = count;
    }
    float cells[PAGE_CELL_TABLE];
    cell_values(b, cells);
    float max = 0.0f, min = 0.0f;
    int max_index = 0, min_index = 0;
    // The configured count is not clamped here, so the table size is passed along with it.
    findMinMax(cells, total_cells(), PAGE_CELL_TABLE, &max, &min, &max_index, &min_index);
    // The index found counts from 0: cell index 30 lies on page 2 (30 / 24 + 1) at bar 6. On other
    // pages the word is 0xFFFF, while the height in the next word is sent regardless.
    w[59] = index == max_index / 24 + 1 ? static_cast<uint16_t>(max_index % 24) : 0xFFFF;
    w[60] = bar_height(max, full);
    w[61] = index == min_index / 24 + 1 ? static_cast<uint16_t>(min_index % 24) : 0xFFFF;
    w[62] = bar_height(min, full);
    LOG_DEBUG("max_batv_vol = %f, min_batv_vol = %f, max_batv_id = %d, min_batv_id = %d", max, min, max_index,
              min_index);
    dwin_display.dwin_interface_send(IFACE_ADDR_UNIT_BAR, VP_UNIT_BAR, w, sizeof(w));
    return 0;
}

// Charge kinds 3 to 5 show channel pair 1, any other kind pair 0. Current and voltage go into
// words 1 and 3, scaled by 1000; words 0 and 2 stay 0.
int Corvane::refreshCurveDataPage() {
    const QBMS_F_Data_t& b = page_block;
    uint16_t w[4] = {0};
    const bool charge = b.work_kind >= 3 && b.work_kind <= 5;
    w[1] = page_scale_u16(static_cast<double>(current_of(b, charge ? 1 : 0)) * 1000);
    w[3] = page_scale_u16(static_cast<double>(voltage_of(b, charge ? 1 : 0)) * 1000);
    dwin_display.dwin_interface_send(IFACE_ADDR_CAL, VP_CAL, w, sizeof(w));
    return 0;
}
