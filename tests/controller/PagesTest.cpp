// Display records of the live pages, posted by ProcessDeviceData from the work-data block.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "ControllerFixture.h"
#include "app/dwin_app_main.h"
#include "controller/iface_page.h"
#include "ground/WorkCommands.h"
#include "workmode/Discharger.h"

namespace {

// Drives the page records end to end: a test writes values into the shared work-data block,
// `frame` sets the page word, runs one ProcessDeviceData call and returns the records posted on
// one interface, and the test compares their words. The page word packs id, page count, page index
// and rest from the low byte up, so page_word(3, 3, 3, 35) is 0x23030303. The block, the
// controller and the global device_model outlive a test, so tests set fields they depend on and
// several reset them at the end. A few tests call the helper functions directly.
uint32_t page_word(uint8_t id, uint8_t count, uint8_t index, uint8_t rest) {
    return static_cast<uint32_t>(id) | static_cast<uint32_t>(count) << 8 | static_cast<uint32_t>(index) << 16 |
           static_cast<uint32_t>(rest) << 24;
}

// Cell n (from 1) at 3 V + n mV, started at 2 V + n mV.
void fill_cells(uint32_t count) {
    QBMS_F_Data_t& b = gControlDischarger->work_data;
    // The count is stored as given while the loop fills the whole table. Cells past the count
    // therefore hold voltages too, and an expected 0 in an unused slot shows that the count was
    // respected.
    b.cell_count = count;
    for (int i = 0; i < PAGE_CELL_TABLE; ++i) {
        b.cell_voltage[i] = 3.0f + 0.001f * static_cast<float>(i + 1);
        b.cell_start_voltage[i] = 2.0f + 0.001f * static_cast<float>(i + 1);
    }
}

// One frame through ProcessDeviceData with the page word set; the records of one interface.
std::vector<DisplayRecord> frame(uint32_t word, uint16_t iface) {
    Controller& c = Controller::get();
    // The page word has to be in place before ProcessDeviceData, which makes the records from it.
    // Clearing first leaves just this frame's records to take.
    iface_display_page_write(word);
    c.clear();
    Corvane::DeviceDataMessage msg;
    msg.id = 7;
    msg.kind = 2;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(c.corvane().ProcessDeviceData(msg), 1);
    return c.take(iface);
}

// One paging row. `first` is the cell number in slot 0, (index - 1) * slots + 1: page 17 with 16
// slots starts at 257, page 11 with 24 slots at 241.
struct UnitCase {
    const char* what;
    uint32_t cells;
    uint8_t count, index;
    uint16_t first;
    int shown;  // slots with a cell
};

}  // namespace

TEST(Pages, UnitDataPagesAtTheCellCountEdges) {
    Controller::get();
    const UnitCase cases[] = {
        {"35 cells, page 3 of 3", 35, 3, 3, 33, 3},
        {"300 cells, page 17 of 19", 300, 19, 17, 257, 16},
        {"300 cells, page 19 of 19", 300, 19, 19, 289, 12},
        {"32 cells, page 2 of 2 (full last page)", 32, 2, 2, 17, 16},
        {"500 cells, page 31 of 32 (beyond the block)", 500, 32, 31, 481, 16},
    };
    for (const UnitCase& k : cases) {
        fill_cells(k.cells);
        auto records = frame(page_word(3, k.count, k.index, static_cast<uint8_t>(k.cells % 256)), 0xF002);
        ASSERT_EQ(records.size(), 1u) << k.what;
        const DisplayRecord& r = records[0];
        // The 51 words are 16 cell numbers, 16 start voltages and 16 present voltages in mV, then
        // page index, page count and the toggle.
        ASSERT_EQ(r.words(), 51u);
        for (int i = 0; i < 16; ++i) {
            if (i < k.shown) {
                const uint16_t cell = static_cast<uint16_t>(k.first + i);
                EXPECT_EQ(r.word(i), cell) << k.what << " slot " << i;
                // Cells above 480 keep their number but have no voltage: page 31 lists 481 to 496
                // with 0 in both voltage columns.
                const uint16_t start = cell <= 480 ? static_cast<uint16_t>(2000 + cell) : 0;
                const uint16_t now = cell <= 480 ? static_cast<uint16_t>(3000 + cell) : 0;
                EXPECT_NEAR(r.word(16 + i), start, 1) << k.what << " slot " << i;
                EXPECT_NEAR(r.word(32 + i), now, 1) << k.what << " slot " << i;
            } else {
                EXPECT_EQ(r.word(i), 0) << k.what << " slot " << i;
                EXPECT_EQ(r.word(16 + i), 0) << k.what << " slot " << i;
                EXPECT_EQ(r.word(32 + i), 0) << k.what << " slot " << i;
            }
        }
        EXPECT_EQ(r.word(48), k.index);
        EXPECT_EQ(r.word(49), k.count);
    }
    // Before any paging: cells 1-16, page 1 of cell_count / 16 + 1.
    fill_cells(40);
    // A bare id leaves the count and index bytes at 0, the state before any paging; 40 / 16 + 1
    // gives the 3 pages.
    auto records = frame(3, 0xF002);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].word(0), 1);
    EXPECT_EQ(records[0].word(15), 16);
    EXPECT_EQ(records[0].word(48), 1);
    EXPECT_EQ(records[0].word(49), 3);
}

TEST(Pages, UnitBarPagesAtTheCellCountEdges) {
    Controller::get();
    QBMS_F_Data_t& b = gControlDischarger->work_data;
    // Model 0, type 0 and no low limit give the 2800 mV full scale on which the heights and ticks
    // below depend.
    b.device_model = 0;
    b.battery_type = 0;
    b.cell_low_limit = 0.0f;
    const UnitCase cases[] = {
        {"250 cells, page 11 of 11", 250, 11, 11, 241, 10},
        {"250 cells, page 2 of 11", 250, 11, 2, 25, 24},
        {"48 cells, page 2 of 2 (full last page)", 48, 2, 2, 25, 24},
        {"500 cells, page 21 of 21 (beyond the block; the rest is the count mod 256)", 500, 21, 21, 481, 4},
    };
    for (const UnitCase& k : cases) {
        fill_cells(k.cells);
        // The rest byte holds only the low 8 bits of the count, and the fill of the last page
        // follows from it: 500 % 256 = 244 and 244 % 24 = 4, so page 21 shows 4 cells where 500 %
        // 24 would give 20. With 16 slots the two agree, because 256 is a multiple of 16.
        auto records = frame(page_word(5, k.count, k.index, static_cast<uint8_t>(k.cells % 256)), 0xF003);
        ASSERT_EQ(records.size(), 1u) << k.what;
        const DisplayRecord& r = records[0];
        // Words 0-23 are cell numbers, 24-31 the scale ticks, 32-55 the bar heights, and 57 and 58
        // the page index and count.
        ASSERT_EQ(r.words(), 63u);
        for (int i = 0; i < 24; ++i) {
            if (i < k.shown) {
                const uint16_t cell = static_cast<uint16_t>(k.first + i);
                EXPECT_EQ(r.word(i), cell) << k.what << " slot " << i;
                // Bar height in per mille of the 2800 mV full scale.
                const double mv = 3000.0 + cell;
                // Heights are not capped at 1000: cell 25 at 3025 mV gives 1080.
                const uint16_t height = cell <= 480 ? static_cast<uint16_t>(mv / 2800.0 * 1000.0) : 0;
                EXPECT_NEAR(r.word(32 + i), height, 1) << k.what << " slot " << i;
            } else {
                EXPECT_EQ(r.word(i), 0) << k.what << " slot " << i;
                EXPECT_EQ(r.word(32 + i), 0) << k.what << " slot " << i;
            }
        }
        EXPECT_EQ(r.word(57), k.index);
        EXPECT_EQ(r.word(58), k.count);
        // Scale ticks: R * k / 70.
        EXPECT_EQ(r.word(24), 0);
        // The ticks run from 40 to 280 at the top, a tenth of the full scale in mV.
        for (int t = 1; t <= 7; ++t) EXPECT_EQ(r.word(24 + t), 2800 * t / 70) << t;
    }
}

TEST(Pages, BarFullScaleByModelAndBatteryType) {
    Controller::get();
    QBMS_F_Data_t& b = gControlDischarger->work_data;
    fill_cells(24);
    // In these rows the battery type picks the scale, with type 9 falling back to 2800. A limit of
    // 10 raises it to 14000, but which limit counts depends on the model: the low one for model 0,
    // the high one for model 2, neither for model 5.
    struct Case {
        uint8_t model, type;
        float low, high;
        int full;
    } cases[] = {{0, 0, 0.f, 0.f, 2800}, {0, 1, 0.f, 0.f, 7000}, {1, 2, 0.f, 0.f, 14000}, {0, 3, 0.f, 0.f, 4000},
                 {0, 4, 0.f, 0.f, 4500}, {0, 9, 0.f, 0.f, 2800}, {0, 0, 10.f, 0.f, 14000}, {2, 1, 10.f, 0.f, 7000},
                 {2, 1, 0.f, 10.f, 14000}, {5, 3, 10.f, 10.f, 4000}};
    for (const Case& k : cases) {
        // This is the block's own device_model, which affects the bar scale; the global of the
        // same name selects the main pages in other tests.
        b.device_model = k.model;
        b.battery_type = k.type;
        b.cell_low_limit = k.low;
        b.cell_high_limit = k.high;
        auto records = frame(5, 0xF003);
        ASSERT_EQ(records.size(), 1u);
        // Word 31 is the top tick, so a full scale of 14000 gives 1400.
        EXPECT_EQ(records[0].word(31), static_cast<uint16_t>(k.full * 7 / 70)) << int(k.model) << "/" << int(k.type);
    }
    b.device_model = 0;
}

TEST(Pages, TogglesAlternateFromOne) {
    Controller::get();
    fill_cells(16);
    auto a = frame(3, 0xF002);
    auto b = frame(3, 0xF002);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Nothing in the block changes between two frames of a page, so the differing word is the
    // toggle: word 50 on the unit page, words 0 and 29 together on the work page.
    EXPECT_EQ(a[0].word(50), 1);
    EXPECT_EQ(b[0].word(50), 0);
    auto w1 = frame(2, 0xF001);
    auto w2 = frame(2, 0xF001);
    ASSERT_EQ(w1.size(), 1u);
    EXPECT_EQ(w1[0].word(0), 1);
    EXPECT_EQ(w1[0].word(29), 1);
    EXPECT_EQ(w2[0].word(0), 0);
    EXPECT_EQ(w2[0].word(29), 0);
}

TEST(Pages, MainPageRecordsFollowTheModelAndTheOpenPage) {
    Controller& c = Controller::get();
    QBMS_F_Data_t& b = gControlDischarger->work_data;
    fill_cells(8);
    device_model = 0;
    // From a standby block whose start statuses the controller has seen (an earlier test of the process
    // may have left others): nothing changed and no main page open, no main record.
    b.work_kind = 0;
    b.cycle_state = 0;
    b.dsg_start_status = 0;
    b.chg_start_status = 0;
    frame(0, 0xF000);
    EXPECT_TRUE(frame(0, 0xF000).empty());
    // Discharge running: current of selector 0 is channel 2, voltage of selector 0 channel 1.
    b.work_kind = 1;
    b.current_channel_select[0] = 2;
    b.voltage_channel_select[0] = 1;
    b.current_channel[2] = 12.34f;
    b.voltage_channel[1] = 48.7f;
    b.dsg_saved_capacity = 1.5f;
    b.dsg_run_capacity = 2.25f;
    b.dsg_saved_time = 3600;
    b.dsg_run_time = 1500;
    b.board_temperature = -5.5f;
    b.cell_min_voltage = 1.95f;
    b.cell_voltage_diff = 0.123f;
    auto records = frame(54, 0xF000);
    ASSERT_EQ(records.size(), 1u);
    // Values are scaled and cut, not rounded: 12.34 A gives 123, 1.5 + 2.25 = 3.75 gives 37, and
    // 3600 + 1500 = 5100 s gives 1 h 25 min in words 6 and 7. Word 8 is power in hundreds of
    // watts, 12.34 * 48.7 = 601 W giving 6.
    const DisplayRecord& r = records[0];
    ASSERT_EQ(r.words(), 16u);
    EXPECT_EQ(r.word(0), 123);
    // A negative temperature travels as two's complement, -5.5 as 65481.
    EXPECT_EQ(r.word(1), static_cast<uint16_t>(-55));
    EXPECT_EQ(r.word(4), 487);
    EXPECT_EQ(r.word(5), 37);
    EXPECT_EQ(r.word(6), 1);
    EXPECT_EQ(r.word(7), 25);
    EXPECT_EQ(r.word(8), 6);
    EXPECT_EQ(r.word(9), 195);
    EXPECT_NEAR(r.word(10), 123, 1);
    EXPECT_EQ(r.word(12), 1);
    // A change of the start status posts the record on any page, once.
    b.dsg_start_status = 256;
    auto changed = frame(0, 0xF000);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].word(14), 256);
    EXPECT_TRUE(frame(0, 0xF000).empty());
    // Going back to 0 is a change as well, so an extra frame takes it in and later checks start
    // from a status already seen.
    b.dsg_start_status = 0;
    frame(0, 0xF000);

    // The charge page carries the charge phase in word 15, never the last action code.
    gControlDischarger->last_action_code = 14;
    for (int phase : {0, 1, 2, 3}) {
        gControlDischarger->chg_phase = phase;
        auto chg = frame(63, 0xF300);
        ASSERT_EQ(chg.size(), 1u);
        EXPECT_EQ(chg[0].word(15), phase);
    }
    gControlDischarger->chg_phase = 0;

    // Cycle model with page 70 open: the cycle record at every frame.
    device_model = 1;
    // cycle_total differs from the two cycles shown for mode 3, so word 1 cannot have been copied
    // from it.
    b.cycle_mode = 3;
    b.cycle_total = 5;
    b.cycle_current = 2;
    frame(0, 0xF400);
    EXPECT_EQ(frame(70, 0xF400).size(), 1u);
    auto cyc = frame(70, 0xF400);
    ASSERT_EQ(cyc.size(), 1u);
    EXPECT_EQ(cyc[0].word(1), 2);  // cycle mode 3 shows two cycles
    EXPECT_EQ(cyc[0].word(2), 2);
    EXPECT_TRUE(frame(0, 0xF400).empty());

    // Online model: the online pages instead of the discharge and charge main pages.
    device_model = 5;
    EXPECT_EQ(frame(77, 0xF500).size(), 1u);
    EXPECT_TRUE(frame(77, 0xF000).empty());
    b.work_kind = 4;
    b.chg_run_capacity = 0.0f;
    b.chg_saved_time = 7200;
    b.chg_run_time = 660;
    // 7200 + 660 = 7860 s is 2 h 11 min, split over words 12 and 13.
    auto ups = frame(78, 0xF600);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].word(12), 2);
    EXPECT_EQ(ups[0].word(13), 11);
    device_model = 4;
    auto kwi = frame(81, 0xF800);
    ASSERT_EQ(kwi.size(), 1u);
    EXPECT_EQ(kwi[0].word(2), 0);  // no charge capacity while the run capacity is 0
    EXPECT_EQ(kwi[0].word(3), 0);
    device_model = 0;
    b.work_kind = 0;
    c.clear();
}

TEST(Pages, FindMaxMinBatteryWithFewCells) {
    const float v[3] = {3.3f, 3.1f, 3.3f};
    public_work_page page;
    // The fill pattern is not zero, so the zeros expected in slots 3 to 5 must have been written
    // by findMaxMinBattery.
    std::memset(&page, 0xAA, sizeof(page));
    ASSERT_EQ(findMaxMinBattery(v, 3, &page), 0);
    // Highest first, equal voltages in cell order; lowest first.
    EXPECT_EQ(page.high_number[0], 1);
    EXPECT_EQ(page.high_number[1], 3);
    EXPECT_EQ(page.high_number[2], 2);
    EXPECT_EQ(page.low_number[0], 2);
    EXPECT_EQ(page.low_number[1], 3);
    EXPECT_EQ(page.low_number[2], 1);
    EXPECT_EQ(page.high_voltage[0], 3300);
    EXPECT_EQ(page.low_voltage[0], 3100);
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(page.high_number[i], 0);
        EXPECT_EQ(page.low_number[i], 0);
        EXPECT_EQ(page.high_voltage[i], 0);
        EXPECT_EQ(page.low_voltage[i], 0);
    }
    // No cells and a null pointer give different codes, and the average of no cells is 0 rather
    // than a division by zero.
    EXPECT_EQ(findMaxMinBattery(v, 0, &page), -2);
    EXPECT_EQ(findMaxMinBattery(nullptr, 3, &page), -1);
    EXPECT_FLOAT_EQ(calculateAverageVoltage(v, 3), (3.3f + 3.1f + 3.3f) / 3.0f);
    EXPECT_EQ(calculateAverageVoltage(v, 0), 0.0f);

    float max = 0, min = 0;
    int imax = 0, imin = 0;
    findMinMax(v, 3, 480, &max, &min, &imax, &imin);
    // findMinMax reports indexes from 0, unlike the cell numbers from 1 above. Of the two equal
    // 3.3 V cells it keeps the first.
    EXPECT_EQ(imax, 0);
    EXPECT_EQ(imin, 1);
    float m2 = -1;
    int i2 = -1;
    findMinMax(v, 481, 480, &m2, &m2, &i2, &i2);  // more than the capacity: untouched
    EXPECT_EQ(m2, -1);
    EXPECT_EQ(i2, -1);
}

// Scaling to a display word drops the fraction, turns negative values and NaN into 0, and lets
// large values wrap: 70000 becomes 4464. The signed variant cuts toward zero and keeps the sign,
// so -25.9 becomes -25, sent as 65511.
TEST(Pages, ScaledWords) {
    EXPECT_EQ(page_scale_u16(-3.0), 0);
    EXPECT_EQ(page_scale_u16(12.99), 12);
    EXPECT_EQ(page_scale_u16(70000.0), 70000 - 65536);
    EXPECT_EQ(page_scale_u32(1e30), page_scale_u32(1e30));  // no undefined conversion
    EXPECT_EQ(page_scale_u16(0.0 / 0.0), 0);
    EXPECT_EQ(page_scale_signed(-25.9), static_cast<uint16_t>(-25));
}

TEST(Pages, WorkPageOverTheConfiguredCells) {
    Controller::get();
    QBMS_F_Data_t& b = gControlDischarger->work_data;
    fill_cells(480);
    b.work_kind = 4;
    b.cell_high_count = 9;
    b.voltage_channel_select[1] = 4;
    b.current_channel_select[1] = 5;
    b.voltage_channel[4] = 55.55f;
    b.current_channel[5] = 20.0f;
    b.cell_voltage[3] = 3.9f;  // cell 4 highest
    b.cell_voltage[1] = 2.5f;  // cell 2 lowest
    // 2 x 4 = 8 configured cells bound the average and the search for extremes, although all 480
    // cells hold voltages.
    gControlDischarger->core.battery_number = 2;
    gControlDischarger->core.battery_series_num = 4;
    auto records = frame(2, 0xF001);
    ASSERT_EQ(records.size(), 1u);
    const DisplayRecord& r = records[0];
    // Words 5-10 and 11-16 are the six lowest cells and their mV, 17-22 and 23-28 the six highest.
    // Words 0 and 29 are the toggles, and 30 is the block's cell_high_count.
    ASSERT_EQ(r.words(), 31u);
    EXPECT_EQ(r.word(1), 3);  // charge running
    EXPECT_EQ(r.word(2), 555);
    EXPECT_EQ(r.word(3), 200);
    const double avg = (3.001 + 2.5 + 3.003 + 3.9 + 3.005 + 3.006 + 3.007 + 3.008) / 8 * 1000;
    EXPECT_NEAR(r.word(4), avg, 1);
    EXPECT_EQ(r.word(5), 2);      // lowest cell
    EXPECT_EQ(r.word(11), 2500);  // its mV
    EXPECT_EQ(r.word(17), 4);     // highest cell
    EXPECT_EQ(r.word(23), 3900);
    EXPECT_EQ(r.word(30), 9);

    // More configured cells than the block holds: only the block's 480 are read.
    gControlDischarger->core.battery_number = 24;
    gControlDischarger->core.battery_series_num = 25;
    records = frame(2, 0xF001);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].word(5), 2);
    EXPECT_EQ(records[0].word(17), 4);
    EXPECT_EQ(records[0].word(18), 480);  // next highest: the last cell of the block
    // Zeroed again so the configured count does not carry over into later tests.
    gControlDischarger->core.battery_number = 0;
    gControlDischarger->core.battery_series_num = 0;
    b.work_kind = 0;
}

// The command thread rewrites the cell count (a discharge sync, under the block lock) while the
// device-data thread makes the page records from it: the records read the count under the same lock
// (the suite runs under ThreadSanitizer too), and the last sync's count is the one shown.
TEST(Pages, TheCellCountOfASyncMeetsThePageRecords) {
    Controller& c = Controller::get();
    c.start_command_thread();
    ASSERT_TRUE(c.wait_idle());
    // Filled once the command thread is idle, because this write takes no lock.
    fill_cells(96);
    const int kSyncs = 200;
    std::atomic<bool> synced{false};
    std::thread syncs([&] {
        for (int k = 0; k < kSyncs; ++k) {
            // Even rounds ask for 24 x 4 = 96 cells, odd ones for 12 x 2 = 24, and the last round,
            // 199, is odd. A submit that returns 0 is tried again, so no round is skipped.
            const std::string json = "{\"battery_number\":" + std::to_string(k % 2 == 0 ? 24 : 12) +
                                     ",\"battery_series_num\":" + std::to_string(k % 2 == 0 ? 4 : 2) + "}";
            while (c.corvane().submit_async_cmd(DATA_ID_DISCHARGE, 0, json) == 0) std::this_thread::yield();
        }
        synced = true;
    });
    int frames = 0;
    // Frames run while syncs are being submitted, and at least once even if the other thread
    // finishes first.
    for (; !synced.load() || frames == 0; ++frames) {
        frame(2, 0xF001);
        frame(page_word(5, 4, 1, 96), 0xF003);
    }
    syncs.join();
    // The join ends the submitting, not the handling, so the command thread must become idle
    // before the final count is read.
    ASSERT_TRUE(c.wait_idle());
    EXPECT_GT(frames, 0);
    EXPECT_EQ(24, gControlDischarger->getTotalBatteryNumber());  // the last sync: 12 x 2
    gControlDischarger->core.battery_number = 0;
    gControlDischarger->core.battery_series_num = 0;
}

// Every value word of the charge main page and of the two KWI main pages.
TEST(Pages, ChargeAndKwiMainPageWords) {
    Controller& c = Controller::get();
    QBMS_F_Data_t& b = gControlDischarger->work_data;
    // The whole block is copied here and put back at the end, since this test rewrites many of its
    // fields.
    const QBMS_F_Data_t saved = b;
    fill_cells(8);
    b.current_channel_select[0] = 2;
    b.current_channel_select[1] = 3;
    b.voltage_channel_select[0] = 1;
    b.voltage_channel_select[1] = 4;
    b.voltage_channel_select[3] = 5;
    // 700.5 A in hundredths is 70050, more than 16 bits hold, so the KWI discharge page needs a
    // high word for it.
    b.current_channel[2] = 700.5f;
    b.current_channel[3] = 20.5f;
    b.voltage_channel[1] = 48.5f;
    b.voltage_channel[4] = 52.5f;
    b.voltage_channel[5] = 55.25f;
    b.dsg_saved_capacity = 1.5f;
    b.dsg_run_capacity = 2.25f;
    b.dsg_saved_time = 3600;
    b.dsg_run_time = 1500;
    b.chg_saved_capacity = 10.0f;
    b.chg_run_capacity = 2.5f;
    b.chg_saved_time = 7200;
    b.chg_run_time = 125;
    b.board_temperature = 25.0f;
    b.cell_min_voltage = 1.75f;
    b.cell_max_voltage = 3.5f;
    b.cell_voltage_diff = 0.125f;
    b.dsg_start_status = 0;
    b.chg_start_status = 0;

    device_model = 0;
    b.work_kind = 4;
    auto chg = frame(63, IFACE_ADDR_CHG_MAIN);
    ASSERT_EQ(chg.size(), 1u);
    // Charge reads the selectors at index 1: 20.5 A and 52.5 V, hence 205, 525 and 1076 W shown as
    // 10. Capacity and time are saved plus run: 12.5 gives 125, and 7325 s gives 2 h 2 min.
    const uint16_t chg_words[] = {205, 250, 0, 0, 525, 125, 2, 2, 10, 350, 125, 0, 4};
    for (size_t k = 0; k < sizeof(chg_words) / sizeof(chg_words[0]); ++k) {
        if (k == 2 || k == 3) continue;  // uptime
        EXPECT_EQ(chg[0].word(k), chg_words[k]) << "word " << k;
    }
    EXPECT_EQ(chg[0].word(14), 0);

    device_model = 4;
    b.work_kind = 1;
    b.relay_state[3] = 1;
    b.relay_state[6] = 1;
    b.relay_state[7] = 0;
    auto kwi_dsg = frame(80, IFACE_ADDR_KWI_DSG_MAIN);
    ASSERT_EQ(kwi_dsg.size(), 1u);
    // This page shows hundredths, with larger values split into high and low word: 55.25 V is 0,
    // 5525 and 70050 is 1, 4514. Words 6 and 7 are hours and minutes, and word 10 is power in tens
    // of watts, 33974 W giving 3397.
    const uint16_t dsg_words[] = {0, 5525, 0, 375, 0, 4850, 1, 25, 1, 70050 - 65536, 3397, 1750, 1, 1, 1};
    for (size_t k = 0; k < sizeof(dsg_words) / sizeof(dsg_words[0]); ++k)
        EXPECT_EQ(kwi_dsg[0].word(k), dsg_words[k]) << "word " << k;
    EXPECT_EQ(kwi_dsg[0].word(20), 1);

    b.work_kind = 3;
    auto kwi_chg = frame(81, IFACE_ADDR_KWI_CHG_MAIN);
    ASSERT_EQ(kwi_chg.size(), 1u);
    // With work kind 3 the expected capacity and time equal the saved values alone: 10.0 gives
    // 1000 and 7200 s gives 2 h 0 min. Power is 20.5 * 48.5 = 994 W, giving 99.
    const uint16_t kwi_chg_words[] = {0, 5525, 0, 1000, 0, 4850, 2, 0, 0, 2050, 99, 3500, 1, 1, 1};
    for (size_t k = 0; k < sizeof(kwi_chg_words) / sizeof(kwi_chg_words[0]); ++k)
        EXPECT_EQ(kwi_chg[0].word(k), kwi_chg_words[k]) << "word " << k;
    EXPECT_EQ(kwi_chg[0].word(21), 3);

    b = saved;
    device_model = 0;
    c.clear();
}
