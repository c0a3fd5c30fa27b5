/*
 * Drives the core's capacity bookkeeping with hand-set channel values and time stamps, then reads
 * the outcome from the work data and, by SQL, from the history database. Current is integrated
 * into the run capacity; saved plus run capacity goes into the test record as whole mAh and into
 * curve rows as float ampere-hours. A record must exist before a curve row can be stored, so those
 * tests call HistoryStartHeader first. The number of cells in a row follows from battery_number
 * and battery_series_num.
 */
#include <cstring>

#include "WorkmodeFixture.h"
#include "app/records/app_manage_continue.h"
#include "controller/manage_data.h"
#include "support/Packed.h"

namespace {
using std::chrono::milliseconds;

class CapacityHistory : public WorkmodeTest {
protected:
    void SetUp() override {
        core = make_core();
        // With the manual clock, time for the save interval moves only when a test advances it.
        core->mono_clock = clock.fn();
        auto& b = core->work_data;
        // Index 0 selects the discharge channels and index 1 the charge channels. Discharge
        // voltage and current use different numbers, 1 and 3, so mixing up the two selections
        // would read the wrong channel.
        b.voltage_channel_select[0] = 1;
        b.current_channel_select[0] = 3;
        b.voltage_channel_select[1] = 7;
        b.current_channel_select[1] = 7;
    }
    // Channels 3 and 7 are the ones SetUp selected; a change there must be followed here.
    void set_current(float dsg, float chg) {
        core->work_data.current_channel[3] = dsg;
        core->work_data.current_channel[7] = chg;
    }
    // Copies the bytes because the blob promises no float alignment. The caller keeps off + 4
    // within the blob.
    static float f32_at(const std::string& blob, size_t off) {
        float v;
        std::memcpy(&v, blob.data() + off, 4);
        return v;
    }
    long long rows() { return history_int("SELECT COUNT(*) FROM qnr_device_history_vector"); }
    ManualClock clock;
    std::unique_ptr<DischargerCore> core;
};
}  // namespace

TEST_F(CapacityHistory, TrapezoidIntegralWithTwoSecondSteps) {
    const MonoTime t0 = clock.now;
    set_current(10.0f, 0.0f);
    // A stale value that the first call has to overwrite with zero.
    core->work_data.dsg_run_capacity = 99.0f;
    core->update_capacity_integral(t0, false, false);
    // by_value hands over a copy, since the macro takes references and the packed field may be
    // unaligned.
    EXPECT_EQ(0.0f, by_value(core->work_data.dsg_run_capacity));  // first call only takes the sample
    set_current(20.0f, 0.0f);
    core->update_capacity_integral(t0 + milliseconds(1500), false, false);
    // A step under 2 s adds nothing and leaves the step start at t0, so the next call covers the
    // full 2.5 s.
    EXPECT_EQ(0.0f, core->integral_capacity);  // too short without force
    core->update_capacity_integral(t0 + milliseconds(2500), false, false);
    // The mean of 10 A and 20 A over 2.5 s is 37.5 As, about 0.0104 Ah.
    EXPECT_NEAR((10.0f + 20.0f) / 2 * 2.5f / 3600.0f, core->work_data.dsg_run_capacity, 1e-7);
    const float after_step = core->integral_capacity;
    // The step starts at 2500 ms, where the last one ended, and both ends carry 20 A.
    core->update_capacity_integral(t0 + milliseconds(3000), true, false);  // forced 0.5 s step
    EXPECT_NEAR(after_step + 20.0f * 0.5f / 3600.0f, core->integral_capacity, 1e-7);
    // A time stamp not later than the step start restarts the step and adds nothing.
    const float before = core->integral_capacity;
    core->update_capacity_integral(t0 + milliseconds(1000), true, false);
    EXPECT_EQ(before, core->integral_capacity);
    EXPECT_TRUE(core->integral_last_time == t0 + milliseconds(1000));
    // The charge direction writes the charge run capacity from the charge channel.
    set_current(0.0f, 5.0f);
    {
        std::lock_guard<std::mutex> lock(core->work_data_mutex());  // as frame processing holds it
        // The step began at 1000 ms after the restart, so 3.6 s have passed and no force is
        // needed.
        core->update_capacity_integral_locked(t0 + milliseconds(4600), false, true);
    }
    EXPECT_EQ(core->integral_capacity, by_value(core->work_data.chg_run_capacity));
    // Clearing the time stamp as well makes the next call a first sample again, so idle time isn't
    // integrated.
    core->reset_capacity_integral();
    EXPECT_EQ(0, core->integral_running);
    EXPECT_EQ(0.0f, core->integral_capacity);
    EXPECT_FALSE(mono_is_set(core->integral_last_time));
}

// Each direction keeps its own 3 s limit. The refused call at 2900 ms doesn't move the start, so
// 3000 ms after the first line the next one passes, and the charge line in between doesn't hold it
// back.
TEST_F(CapacityHistory, CapacityLogThrottlePerDirection) {
    const MonoTime t0 = clock.now;
    EXPECT_TRUE(core->ShouldLogCurrentCapacity(t0, false));
    EXPECT_FALSE(core->ShouldLogCurrentCapacity(t0 + milliseconds(2900), false));
    EXPECT_TRUE(core->ShouldLogCurrentCapacity(t0 + milliseconds(2900), true));
    EXPECT_TRUE(core->ShouldLogCurrentCapacity(t0 + milliseconds(3000), false));
}

TEST_F(CapacityHistory, HeadersCreateContinueAndCloseTheTestRecord) {
    core->work_data.device_model = 0;
    core->work_data.cell_count = 24;
    EXPECT_EQ(1, core->HistoryStartHeader(0, 2, 50));
    EXPECT_EQ(1, history_int("SELECT work_id FROM qnr_data_management ORDER BY id DESC LIMIT 1"));
    // Index 9 is reported as an error, but the record is still created, with temp_id 0 in its
    // place.
    EXPECT_EQ(1, core->HistoryStartHeader(0, 9, 40));
    EXPECT_TRUE(logged("tmp_index is error :9"));
    EXPECT_EQ(2, history_int("SELECT work_id FROM qnr_data_management ORDER BY id DESC LIMIT 1"));
    EXPECT_EQ(0, history_int("SELECT temp_id FROM qnr_data_management WHERE work_id=2"));
    EXPECT_EQ(40, history_int("SELECT current FROM qnr_data_management WHERE work_id=2"));
    EXPECT_EQ(2000, history_int("SELECT data_id FROM qnr_data_management WHERE work_id=2"));
    EXPECT_EQ(24, history_int("SELECT bat_num FROM qnr_data_management WHERE work_id=2"));

    // Continue test 1, then close it after 3,600 s and 10 Ah.
    manage_set_continue_test_id(1);
    // The continue id directs the change to record 1 although record 2 is the newest.
    EXPECT_EQ(1, core->HistorySettingHeader(0, 3, 45));
    EXPECT_EQ(3, history_int("SELECT temp_id FROM qnr_data_management WHERE work_id=1"));
    EXPECT_EQ(45, history_int("SELECT current FROM qnr_data_management WHERE work_id=1"));
    auto& b = core->work_data;
    // Saved and run parts add up: 1000 + 2600 = 3600 s, and 4 + 6 = 10 Ah, stored as 10,000 mAh.
    b.dsg_saved_time = 1000;
    b.dsg_run_time = 2600;
    b.dsg_saved_capacity = 4.0f;
    b.dsg_run_capacity = 6.0f;
    core->battery_number = 24;
    core->battery_series_num = 1;
    // Only the low byte of the reason is stored, so 0x0103 becomes 3.
    EXPECT_EQ(1, core->HistoryFinsishHeader(0, 3, 0x0103));
    EXPECT_EQ(3600, history_int("SELECT test_time FROM qnr_data_management WHERE work_id=1"));
    EXPECT_EQ(10000, history_int("SELECT capacity FROM qnr_data_management WHERE work_id=1"));
    EXPECT_EQ(3, history_int("SELECT stop_reason FROM qnr_data_management WHERE work_id=1"));
    // Closing clears the continue id, so it has to be set again before another record is continued
    // and closed.
    EXPECT_EQ(0u, manage_get_continue_test_id());
    EXPECT_EQ(1, history_int("SELECT COUNT(*) FROM qnr_device_history_vector WHERE work_id=1"));
    // Work id 2 is untouched by the closing of test 1.
    EXPECT_EQ(0, history_int("SELECT test_time FROM qnr_data_management WHERE work_id=2"));
}

// A resumed test takes its record's whole mAh as float ampere-hours (the nearest float, which may lie
// just below them); saved back, by a curve row and by the record's close, every value keeps its mAh.
TEST_F(CapacityHistory, AResumedRecordKeepsEveryWholeMilliampereHour) {
    core->HistoryStartHeader(0, 0, 50);
    core->battery_number = 2;
    core->battery_series_num = 1;
    auto& b = core->work_data;
    // The loop covers the thousand mAh fractions of one ampere-hour. For example 9 mAh as the
    // nearest float is 0.00899999961 Ah; times 1000 that is just below 9, and cutting off the
    // fraction would store 8.
    for (int mah = 0; mah < 1000; ++mah) {
        history_sql("UPDATE qnr_data_management SET capacity=" + std::to_string(mah) + " WHERE work_id=1");
        manage_data rec;
        std::memset(&rec, 0, sizeof(rec));
        ASSERT_EQ(0, manage_db_read_work_id(1, &rec));
        b.dsg_saved_capacity = rec.capacity;  // as the continued start takes it
        // With nothing added in the run, the sum must give back exactly the mAh that were read.
        b.dsg_run_capacity = 0.0f;
        ASSERT_EQ(1, core->HistorySaveData(1, 1));
        ASSERT_EQ(mah, history_int("SELECT capacity FROM qnr_data_management WHERE work_id=1")) << "curve row";
        // Needed in each pass, because the close of the previous pass cleared the id.
        manage_set_continue_test_id(1);
        ASSERT_EQ(1, core->HistoryFinsishHeader(0, 0, 3));
        ASSERT_EQ(mah, history_int("SELECT capacity FROM qnr_data_management WHERE work_id=1")) << "close";
    }
}

TEST_F(CapacityHistory, CurveRowHoldsGroupValuesCapacityAndCells) {
    core->HistoryStartHeader(0, 0, 50);
    core->work_model = 0;
    core->battery_number = 24;
    core->battery_series_num = 1;
    auto& b = core->work_data;
    b.voltage_channel[1] = 48.5f;
    b.current_channel[3] = 20.25f;
    // 1.5 + 0.25 = 1.75 Ah goes into the row and, as 1750 mAh, into the record; the times give 60
    // + 30 = 90 s.
    b.dsg_saved_capacity = 1.5f;
    b.dsg_run_capacity = 0.25f;
    b.dsg_saved_time = 60;
    b.dsg_run_time = 30;
    b.dsg_start_status = 0x0112;
    // Neighbouring cells differ by 1 mV, so a shifted or repeated cell shows up in the comparison.
    for (int i = 0; i < 480; ++i) b.cell_voltage[i] = 2.0f + 0.001f * static_cast<float>(i);
    const uint8_t flag_before = DischargerCore::history_save_flag;
    // Work id 0 stands for the newest record; later calls name record 1 directly.
    EXPECT_EQ(1, core->HistorySaveData(1, 0));
    EXPECT_NE(flag_before, DischargerCore::history_save_flag.load());
    const std::string blob = history_blob("SELECT original_data FROM qnr_device_history_vector ORDER BY id DESC");
    // The row is a plain run of floats: voltage, current and capacity in the first 12 bytes, then
    // the cells.
    ASSERT_EQ(108u, blob.size());  // 4 x (3 + 24)
    EXPECT_FLOAT_EQ(48.5f, f32_at(blob, 0));
    EXPECT_FLOAT_EQ(20.25f, f32_at(blob, 4));
    EXPECT_FLOAT_EQ(1.75f, f32_at(blob, 8));
    for (int i = 0; i < 24; ++i) EXPECT_FLOAT_EQ(b.cell_voltage[i], f32_at(blob, 12 + 4 * i));
    EXPECT_EQ(1750, history_int("SELECT capacity FROM qnr_data_management WHERE work_id=1"));
    EXPECT_EQ(90, history_int("SELECT test_time FROM qnr_data_management WHERE work_id=1"));
    // As at the close, only the low byte of 0x0112 is kept.
    EXPECT_EQ(0x12, history_int("SELECT stop_reason FROM qnr_data_management WHERE work_id=1"));
    EXPECT_EQ(0, history_int("SELECT data_id FROM qnr_device_history_vector ORDER BY id DESC"));

    // Charge rows take the charge channels; another kind leaves the first 12 bytes zero.
    b.voltage_channel[7] = 55.0f;
    b.current_channel[7] = 9.5f;
    b.chg_saved_capacity = 2.0f;
    EXPECT_EQ(1, core->HistorySaveData(4, 1));
    std::string chg = history_blob("SELECT original_data FROM qnr_device_history_vector ORDER BY id DESC");
    EXPECT_FLOAT_EQ(55.0f, f32_at(chg, 0));
    EXPECT_FLOAT_EQ(9.5f, f32_at(chg, 4));
    EXPECT_FLOAT_EQ(2.0f, f32_at(chg, 8));
    EXPECT_EQ(1, core->HistorySaveData(2, 1));
    std::string other = history_blob("SELECT original_data FROM qnr_device_history_vector ORDER BY id DESC");
    // The explicit length is needed, as a literal of zero bytes would end at its first byte.
    EXPECT_EQ(std::string(12, '\0'), other.substr(0, 12));

    // Cell counts beyond the block's 480 cells are bounded: the row is at most 1,932 bytes.
    core->battery_number = 300;
    // 300 * 300 asks for 90,000 cells; without the bound the copy would run past the block's
    // array. The limit comes from 4 * (3 + 480).
    core->battery_series_num = 300;
    EXPECT_EQ(1, core->HistorySaveData(1, 1));
    EXPECT_EQ(1932u, history_blob("SELECT original_data FROM qnr_device_history_vector ORDER BY id DESC").size());
}

TEST_F(CapacityHistory, NoRecordStoresNoRow) {
    // With no record at all, the newest one can't be found: the call logs this and returns 0.
    EXPECT_EQ(0, core->HistorySaveData(1, 0));
    EXPECT_TRUE(logged("WorkSaveHistory ManageGetLastEvent is null"));
    EXPECT_EQ(0, rows());
    EXPECT_EQ(0, core->HistorySaveData(1, 77));  // unknown work id
    EXPECT_EQ(0, rows());
}

TEST_F(CapacityHistory, SaveIntervalRunsOnTheMonotonicClock) {
    core->HistoryStartHeader(0, 0, 50);
    core->battery_number = 2;
    core->battery_series_num = 1;
    // State 2 stores nothing and doesn't start the interval either, as the first save below still
    // comes at once.
    EXPECT_EQ(1, core->WorkSaveHistory(10, 2));  // paused: nothing
    EXPECT_EQ(0, rows());
    EXPECT_EQ(1, core->WorkSaveHistory(10, 1));  // first save at once
    EXPECT_EQ(1, rows());
    clock.advance(milliseconds(9000));
    core->WorkSaveHistory(10, 1);
    EXPECT_EQ(1, rows());
    // Together with the 9 s before, this makes exactly 10 s since the last save, which is enough.
    // The call that came too early didn't restart the interval, and the change from state 1 to 4
    // doesn't either.
    clock.advance(milliseconds(1000));
    core->WorkSaveHistory(10, 4);
    EXPECT_EQ(2, rows());
    EXPECT_TRUE(logged("WorkSaveHistory is runing save time:10 ......"));
}
