// The capacity integral of a running phase, and the test records and curve history of a test.
#include "workmode/DischargerCore.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "ground/Capacity.h"
#include "ground/cc_log.h"
#include "workmode/WorkModeHost.h"
#include "workmode/WorkModeServices.h"

std::atomic<uint8_t> DischargerCore::history_save_flag{1};

namespace {

// Elapsed whole microseconds from a to b (negative when b is earlier).
int64_t micros_between(MonoTime a, MonoTime b) {
    return std::chrono::duration_cast<std::chrono::microseconds>(b - a).count();
}

}  // namespace

void DischargerCore::update_capacity_integral(MonoTime now, bool force, bool charge) {
    std::lock_guard<std::mutex> lock(work_data_lock);
    update_capacity_integral_locked(now, force, charge);
}

void DischargerCore::update_capacity_integral_locked(MonoTime now, bool force, bool charge) {
    const float current = selected_current(charge ? 1 : 0);
    // The run capacities are unaligned members of the packed block: each is written by its own member
    // access, never through a reference or pointer (a misaligned float store faults on the board).
    auto store = [this, charge](float v) {
        if (charge)
            work_data.chg_run_capacity = v;
        else
            work_data.dsg_run_capacity = v;
    };
    if (!integral_running) {
        integral_last_time = now;
        integral_last_current = current;
        integral_running = 1;
        store(integral_capacity);
        return;
    }
    const int64_t delta = micros_between(integral_last_time, now);
    if (delta <= 0) {
        integral_last_time = now;
        integral_last_current = current;
        store(integral_capacity);
        return;
    }
    if (!force && delta < 2000000) {
        store(integral_capacity);
        return;
    }
    integral_capacity +=
        (integral_last_current + current) * 0.5f * (static_cast<float>(delta) / 1000000.0f) / 3600.0f;
    integral_last_time = now;
    integral_last_current = current;
    store(integral_capacity);
}

void DischargerCore::reset_capacity_integral() {
    integral_last_time = MonoTime();
    integral_capacity = 0.0f;
    integral_last_current = 0.0f;
    integral_running = 0;
}

bool DischargerCore::ShouldLogCurrentCapacity(MonoTime now, bool charge) {
    std::lock_guard<std::mutex> lock(capacity_log_mutex);
    MonoTime& stamp = charge ? chg_capacity_log_time : dsg_capacity_log_time;
    if (!mono_is_set(stamp) || micros_between(stamp, now) >= 3000000) {
        stamp = now;
        return true;
    }
    return false;
}

namespace {
// Header arguments out of range are logged and replaced by 0.
void check_header_args(uint8_t& kind, uint8_t& tmp_index) {
    if (static_cast<int8_t>(kind) > 1) {
        LOG_ERROR("tmp_type is error :%d", kind);
        kind = 0;
    }
    if (tmp_index > 7) {
        LOG_ERROR("tmp_index is error :%d", tmp_index);
        tmp_index = 0;
    }
}

int64_t epoch_now() { return static_cast<int64_t>(std::time(nullptr)); }

// The record of the continued test, else the newest one.
bool read_current_record(wm_services::TestRecord& rec) {
    const uint32_t id = wm_services::continue_test_id();
    return id != 0 ? wm_services::record_by_work_id(id, rec) : wm_services::record_last(rec);
}
}  // namespace

int DischargerCore::HistoryStartHeader(uint8_t kind, uint8_t tmp_index, uint16_t current) {
    check_header_args(kind, tmp_index);
    wm_services::TestRecord rec;
    LOG_INFO("HistoryStartHeader tmp_type:%d tmp_index:%d tmp_current:%d", kind, tmp_index, current);
    wm_services::record_last(rec);
    QBMS_F_Data_t snap;
    copy_work_data(snap);
    rec.data_id = 2000;
    rec.work_id = rec.work_id + 1;
    rec.dev_type = snap.device_model;
    rec.temp_id = tmp_index;
    rec.data_type = kind;
    rec.current = current;
    rec.capacity = 0.0f;
    rec.bat_num = snap.cell_count;
    rec.begin_time = epoch_now();
    rec.over_time = rec.begin_time;
    rec.test_time = 0;
    rec.stop_reason = 0;
    LOG_DEBUG("当前WORK ID:%d", rec.work_id);
    wm_services::record_add(rec);
    return 1;
}

int DischargerCore::HistorySettingHeader(uint8_t kind, uint8_t tmp_index, uint16_t current) {
    check_header_args(kind, tmp_index);
    LOG_INFO("HistorySettingHeader tmp_type:%d tmp_index:%d tmp_current:%d", kind, tmp_index, current);
    wm_services::TestRecord rec;
    read_current_record(rec);
    LOG_DEBUG("当前WORK ID:%d", rec.work_id);
    QBMS_F_Data_t snap;
    copy_work_data(snap);
    rec.data_id = 2000;
    rec.dev_type = snap.device_model;
    rec.temp_id = tmp_index;
    rec.data_type = kind;
    rec.current = current;
    rec.capacity = 0.0f;
    rec.bat_num = snap.cell_count;
    rec.test_time = 0;
    rec.stop_reason = 0;
    wm_services::record_update(rec);
    return 1;
}

int DischargerCore::HistoryFinsishHeader(uint8_t kind, uint8_t tmp_index, uint16_t stop_reason, bool ran) {
    check_header_args(kind, tmp_index);
    LOG_INFO("HistoryFinsishHeader tmp_type:%d tmp_index:%d stop_reason:%d", kind, tmp_index, stop_reason);
    // Another process may hold the history file for a while: the last curve row, the rows still
    // waiting and the closing record are retried until they are written or the retry time is over.
    const auto deadline = std::chrono::steady_clock::now() + history_retry_limit;
    if (kind == 0 || kind == 1) HistorySaveData(kind == 0 ? 1 : 4, wm_services::continue_test_id());
    const bool rows_written = wm_services::history_flush(deadline);
    bool written = false, held = false;
    uint32_t work_id = 0;
    for (;;) {
        // A pass that met the held file (in its record read, the snapshots or the update) did not
        // see or store what the file holds, and runs again.
        const unsigned busy_before = wm_services::busy_failures();
        wm_services::TestRecord rec;
        const bool found = read_current_record(rec);
        LOG_DEBUG("当前WORK ID:%d", rec.work_id);
        work_id = rec.work_id;
        // With no stored record there is nothing to close: no record 0 is written.
        if (!found && wm_services::busy_failures() == busy_before) {
            LOG_WARN("HistoryFinsishHeader: no stored test record to close");
            break;
        }
        QBMS_F_Data_t snap;
        copy_work_data(snap);
        rec.data_id = 2000;
        rec.dev_type = snap.device_model;
        rec.bat_num = snap.cell_count;
        rec.temp_id = tmp_index;
        rec.data_type = kind;
        rec.over_time = epoch_now();
        if (!ran) {
            rec.test_time = 0;
            rec.capacity = 0.0f;
        } else if (kind == 0) {
            rec.test_time = static_cast<int64_t>(snap.dsg_saved_time) + snap.dsg_run_time;
            rec.capacity = snap.dsg_saved_capacity + snap.dsg_run_capacity;
        } else if (kind == 1) {
            rec.test_time = static_cast<int64_t>(snap.chg_saved_time) + snap.chg_run_time;
            rec.capacity = snap.chg_saved_capacity + snap.chg_run_capacity;
        }
        rec.stop_reason = static_cast<uint8_t>(stop_reason & 0xFF);
        const bool updated = wm_services::record_update(rec) == 0;
        held = wm_services::busy_failures() != busy_before;
        written = updated && !held;
        if (!held || std::chrono::steady_clock::now() >= deadline) break;
    }
    wm_services::set_continue_test_id(0);
    if (!written || !rows_written) {
        LOG_ERROR("HistoryFinsishHeader: the test record of work id %u was not closed%s", work_id,
                  held || !rows_written ? ": the history file stayed held by another process" : "");
        return 0;
    }
    return 1;
}

int DischargerCore::HistorySaveData(uint8_t kind, uint32_t work_id) {
    uint8_t row[CORE_HISTORY_ROW_MAX];
    std::memset(row, 0, sizeof(row));
    // The cell count is a setting, written by the settings syncs under the block lock.
    uint32_t n = 0;

    float voltage = 0.0f, current = 0.0f, capacity = 0.0f;
    uint64_t test_time = 0;
    uint16_t start_status = 0;
    {
        std::lock_guard<std::mutex> lock(work_data_lock);
        n = bounded_cell_number();
        const QBMS_F_Data_t& b = work_data;
        if (kind == 1 || kind == 4) {
            const int dir = kind == 1 ? 0 : 1;
            const uint8_t vs = b.voltage_channel_select[dir];
            const uint8_t cs = b.current_channel_select[dir];
            voltage = vs < 13 ? b.voltage_channel[vs] : 0.0f;
            current = cs < 13 ? b.current_channel[cs] : 0.0f;
            if (kind == 1) {
                capacity = b.dsg_saved_capacity + b.dsg_run_capacity;
                test_time = static_cast<uint64_t>(b.dsg_saved_time) + b.dsg_run_time;
                start_status = b.dsg_start_status;
            } else {
                capacity = b.chg_saved_capacity + b.chg_run_capacity;
                test_time = static_cast<uint64_t>(b.chg_saved_time) + b.chg_run_time;
                start_status = b.chg_start_status;
            }
            std::memcpy(row + 0, &voltage, 4);
            std::memcpy(row + 4, &current, 4);
            std::memcpy(row + 8, &capacity, 4);
        }
        std::memcpy(row + 12, b.cell_voltage, n * 4);
    }

    wm_services::HistoryRow save;
    save.data_id = static_cast<uint32_t>(work_model);
    save.work_id = work_id;
    save.set_totals = kind == 1 || kind == 4;
    save.capacity_mah = ah_to_whole_mah(capacity);
    save.test_time = test_time;
    save.stop_reason = static_cast<uint8_t>(start_status & 0xFF);
    save.bytes.assign(row, row + (n + 3) * 4);
    wm_services::RecordTotals rec;
    const wm_services::HistorySave saved = wm_services::history_save(save, rec);
    if (saved == wm_services::HistorySave::no_record) {
        LOG_WARN("WorkSaveHistory ManageGetLastEvent is null");
        return 0;
    }
    if (saved == wm_services::HistorySave::stored)
        LOG_DEBUG("++++++ id:%u data_id:%u work_id:%u temp_id:%u capacity:%u bat_num:%u voltage:%f current:%f "
                  "test_time:%llu ++++++",
                  rec.id, rec.data_id, rec.work_id, rec.temp_id, rec.capacity_mah, n, voltage, current,
                  static_cast<unsigned long long>(rec.test_time));
    if (saved == wm_services::HistorySave::failed) return 0;

    // A row that waits for the file is on its way: the curve page may look for it.
    const uint16_t flag = static_cast<uint16_t>(history_save_flag.fetch_xor(1) ^ 1);
    work_mode_host().post_display_record(0xF004, 0x560D, &flag, sizeof(flag));
    return saved == wm_services::HistorySave::stored ? 1 : 0;
}

int DischargerCore::WorkSaveHistory(uint16_t interval, uint8_t kind) {
    // Rows that wait for the history file are tried once a save interval, paused or not.
    if (wm_services::history_backlog_size() != 0 && kind != 1 && kind != 4) {
        const MonoTime now = mono_clock();
        if (!mono_is_set(history_save_time) ||
            std::chrono::duration_cast<std::chrono::seconds>(now - history_save_time).count() >= interval) {
            history_save_time = now;
            wm_services::history_flush(std::chrono::steady_clock::now());
        }
    }
    if (kind != 1 && kind != 4) return 1;
    const MonoTime now = mono_clock();
    if (mono_is_set(history_save_time)) {
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - history_save_time).count();
        if (elapsed < interval) return 1;
    }
    history_save_time = now;
    HistorySaveData(kind, wm_services::continue_test_id());
    LOG_INFO("WorkSaveHistory is runing save time:%d ......", interval);
    return 1;
}
