/*
 * Forwards the work modes' requests to the database facade, the installed host and the driver
 * factories. Only the curve-history saves have logic of their own: a row that the held file cannot
 * take waits in a queue in memory, and history_save and history_flush both drain it through
 * flush_once. No timer or thread here does so, so waiting rows are written only when one of these
 * two is called. One mutex covers the queue, the loss count and the retry time, and it stays
 * locked during the database writes, so a slow write also holds up other threads that save.
 */
#include "workmode/WorkModeServices.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "database/Sqlite_db.h"
#include "drivers/battery/BatteryFactory.h"
#include "drivers/charger/ChargerFactory.h"
#include "drivers/discharger/DischargerFactory.h"
#include "drivers/group/GroupFactory.h"
#include "drivers/relay/RelayFactory.h"
#include "ground/cc_log.h"
#include "workmode/WorkModeHost.h"

namespace wm_services {

namespace {
Sqlite_db& db() { return SqliteDbHolder::Instance(); }
}  // namespace

std::string config_get(const std::string& key) { return db().DsgConfigGetKey(key); }
bool config_set(const std::string& key, const std::string& value) { return db().DsgConfigSetKey(key, value); }

int dsg_num(int level) {
    // Any level other than 0 counts as high.
    return db().ProtocolGetDsgNum(level == 0 ? E_DSG_MODULE_LEVEL_LOW : E_DSG_MODULE_LEVEL_HIGH);
}

uint32_t dsg_upper_limit_voltage(int level) {
    return db().ProtocolGetDsgProtocolUpperLimitVoltage(level == 0 ? E_DSG_MODULE_LEVEL_LOW : E_DSG_MODULE_LEVEL_HIGH);
}

uint32_t system_single_type_from() {
    WorkSystemSettings sys;
    // A result of 0 can mean a stored 0 or that the host has no settings.
    return work_mode_host().system_settings(sys, false) ? sys.single_type_from : 0;
}

uint16_t backend_device_type() { return work_mode_host().backend_device_type(); }

bool record_last(TestRecord& out) { return work_mode_host().record_last(out); }
bool record_by_work_id(uint32_t work_id, TestRecord& out) { return work_mode_host().record_by_work_id(work_id, out); }
int record_add(const TestRecord& rec) { return work_mode_host().record_add(rec); }
int record_update(const TestRecord& rec) { return work_mode_host().record_update(rec); }

namespace {

// Rows waiting for the history file, oldest first, and the rows lost since the file was last free.
struct HistoryBacklog {
    std::mutex mutex;
    std::deque<HistoryRow> rows;
    // A copy of rows.size() that can be read without the mutex, so it must be stored again after
    // each change to the queue. During a pass of flush_once it lags until the pass ends.
    std::atomic<size_t> size{0};
    unsigned lost = 0;
    // While the file is held, a save tries it again at most once a second; the rows between wait.
    std::chrono::steady_clock::time_point next_try;
};
constexpr std::chrono::seconds kHistoryRetrySpacing(1);
HistoryBacklog& backlog() {
    static HistoryBacklog b;
    return b;
}

// Fills the output only when the row was stored; for the other results it stays as the caller
// passed it.
HistorySave store_row(const HistoryRow& row, RecordTotals& out) {
    HistoryRowTotals totals;
    totals.set = row.set_totals;
    totals.capacity_mah = row.capacity_mah;
    totals.test_time = row.test_time;
    totals.stop_reason = row.stop_reason;
    qnr_data_management rec;
    const int r = db().HistoryVectorSaveRow(row.data_id, row.work_id, totals, row.bytes.data(),
                                            static_cast<unsigned>(row.bytes.size()), &rec);
    switch (r) {
        case HISTORY_ROW_STORED:
            out.id = rec.id;
            out.data_id = rec.data_id;
            out.work_id = rec.work_id;
            out.temp_id = rec.temp_id;
            out.capacity_mah = rec.capacity;
            out.bat_num = rec.bat_num;
            out.test_time = rec.test_time;
            return HistorySave::stored;
        case HISTORY_ROW_BUSY: return HistorySave::waiting;
        case HISTORY_ROW_NO_RECORD: return HistorySave::no_record;
        default: return HistorySave::failed;
    }
}

// One pass over the backlog (the lock held): writes rows until the file is found held again.
void flush_once(HistoryBacklog& b) {
    const size_t before = b.rows.size();
    while (!b.rows.empty()) {
        RecordTotals ignored;
        const HistorySave r = store_row(b.rows.front(), ignored);
        // The row stays at the front and the pass ends, so no newer row can overtake it.
        if (r == HistorySave::waiting) {
            b.next_try = std::chrono::steady_clock::now() + kHistoryRetrySpacing;
            break;
        }
        if (r == HistorySave::no_record) LOG_WARN("WorkSaveHistory: a waiting curve row has no test record, dropped");
        // Reached for stored, recordless and failed rows alike: a row that can never be written
        // must not block those behind it.
        b.rows.pop_front();
    }
    b.size.store(b.rows.size());
    if (before != 0 && b.rows.empty()) {
        LOG_INFO("WorkSaveHistory: the history file is free again, %u waiting curve rows written",
                 static_cast<unsigned>(before));
        if (b.lost != 0)
            LOG_ERROR("WorkSaveHistory: %u curve rows were lost while the history file was held", b.lost);
        // Cleared only once the queue is empty, so the count covers one whole stretch of the file
        // being held.
        b.lost = 0;
    }
}

}  // namespace

HistorySave history_save(const HistoryRow& row, RecordTotals& out) {
    HistoryBacklog& b = backlog();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Between retries a save does not touch the file, which spares it the busy wait. If a save
    // finds the file held at 0 s, saves at 0.3 s and 0.7 s only queue their rows, and one at 1.0 s
    // or later drains the queue first.
    if (!b.rows.empty() && std::chrono::steady_clock::now() >= b.next_try) flush_once(b);
    // A row goes straight to the file only when nothing older waits. This also covers a queue that
    // the pass above has just emptied, so the new row follows the old ones at once.
    if (b.rows.empty()) {
        const HistorySave r = store_row(row, out);
        if (r != HistorySave::waiting) return r;
        b.next_try = std::chrono::steady_clock::now() + kHistoryRetrySpacing;
    }
    // The file is held: the row waits behind the older ones, or is lost when too many wait.
    if (b.rows.size() >= kHistoryBacklogMax) {
        // Logs the first loss only; flush_once reports the total later. With 300 rows waiting, the
        // next row is the first one lost.
        if (b.lost++ == 0)
            LOG_ERROR("WorkSaveHistory: the history file stays held by another process, %u curve rows wait; "
                      "newer rows are lost until it is free",
                      static_cast<unsigned>(b.rows.size()));
        return HistorySave::failed;
    }
    // Tested before the push, so the warning comes once, when the queue starts to fill.
    if (b.rows.empty()) LOG_WARN("WorkSaveHistory: the history file is held by another process, curve rows wait");
    b.rows.push_back(row);
    b.size.store(b.rows.size());
    return HistorySave::waiting;
}

// Ignores the one-second spacing and makes at least one pass when rows wait, even if the deadline
// has already passed. The mutex is held across all passes, so a save from another thread waits
// until this returns.
bool history_flush(std::chrono::steady_clock::time_point deadline) {
    HistoryBacklog& b = backlog();
    if (b.size.load() == 0) return true;
    std::lock_guard<std::mutex> lock(b.mutex);
    for (;;) {
        flush_once(b);
        // Each pass that finds the file held has waited the file's busy time already.
        if (b.rows.empty() || std::chrono::steady_clock::now() >= deadline) break;
    }
    return b.rows.empty();
}

size_t history_backlog_size() { return backlog().size.load(); }

unsigned busy_failures() { return Sqlite_db::BusyFailures(); }

std::unique_ptr<ChargerBase> create_charger(const std::string& key) { return ChargerFactory::create_charger(key); }
std::unique_ptr<DischargerBase> create_discharger(const std::string& key) {
    return DischargerFactory::create_discharger(key);
}
std::unique_ptr<RelayBase> create_relay(const std::string& key) { return RelayFactory::create_relay(key); }
std::unique_ptr<GroupBase> create_group(const std::string& key) { return GroupFactory::create_group(key); }
std::unique_ptr<BatteryBase> create_battery(const std::string& key) { return BatteryFactory::create_battery(key); }

int device_comm_status(const std::shared_ptr<KRVDeviceIoControl>& io, int data_id, unsigned limit_s) {
    return work_mode_host().device_comm_status(io, data_id, limit_s);
}

uint32_t continue_test_id() { return work_mode_host().continue_test_id(); }
void set_continue_test_id(uint32_t work_id) { work_mode_host().set_continue_test_id(work_id); }

}  // namespace wm_services
