// The services of other subsystems that the work-mode core calls: settings and channel keys of the
// databases, test records and curve history, the driver factories and the host's last-communication
// entries. They are gathered here so that the core reaches each through one narrow function.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KRVDeviceIoControl.h"

class ChargerBase;
class DischargerBase;
class RelayBase;
class GroupBase;
class BatteryBase;

namespace wm_services {

// Key/value "config" table of the history database (channel map, beep state).
std::string config_get(const std::string& key);
bool config_set(const std::string& key, const std::string& value);

// Stored discharge-unit protocol rows of a level (0 low, 1 high voltage) and the level's upper voltage.
int dsg_num(int level);
uint32_t dsg_upper_limit_voltage(int level);

// Fields of the stored system and back-end settings that the core uses.
uint32_t system_single_type_from();
uint16_t backend_device_type();

// The flat test record exchanged with the record layer (capacity in Ah, times in epoch seconds).
struct TestRecord {
    uint64_t id = 0;
    uint32_t data_id = 0;
    uint32_t work_id = 0;
    uint8_t dev_type = 0;
    uint8_t temp_id = 0;
    uint8_t data_type = 0;
    uint32_t current = 0;
    float capacity = 0.0f;
    uint32_t bat_num = 0;
    int64_t begin_time = 0;
    int64_t over_time = 0;
    int64_t test_time = 0;
    uint8_t stop_reason = 0;
};
// Newest test record; false (record untouched) when there is none.
bool record_last(TestRecord& out);
// Test record of a work id; false (record untouched) when there is none.
bool record_by_work_id(uint32_t work_id, TestRecord& out);
int record_add(const TestRecord& rec);
int record_update(const TestRecord& rec);

// What a curve-history save reports of the test record it wrote into.
struct RecordTotals {
    uint32_t id = 0;
    uint32_t data_id = 0;
    uint32_t work_id = 0;
    uint32_t temp_id = 0;
    uint32_t capacity_mah = 0;
    uint32_t bat_num = 0;
    uint64_t test_time = 0;
};
// One curve-history row and what it writes into its test record.
struct HistoryRow {
    uint32_t data_id = 0;  // the work model
    uint32_t work_id = 0;  // the record's work id; 0 for the newest record
    bool set_totals = false;
    uint32_t capacity_mah = 0;
    uint64_t test_time = 0;
    uint8_t stop_reason = 0;
    std::vector<uint8_t> bytes;
};
enum class HistorySave {
    stored,     // written, after every row that was waiting
    waiting,    // the history file is held by another process: the row waits and is written later
    no_record,  // no test record to write into: nothing stored
    failed,     // not stored (an error, logged; or the backlog was full and the row is lost)
};
// Rows that may wait for the history file, about five minutes of rows at the shortest save interval.
constexpr size_t kHistoryBacklogMax = 300;
// Stores a row and its record totals in one transaction. While another process holds the history
// file, rows wait in a backlog, in their order; each save first writes what waits, oldest first.
// When the backlog is full a new row is lost, and the loss is logged.
HistorySave history_save(const HistoryRow& row, RecordTotals& out);
// Writes what waits in the backlog, trying again until `deadline` while the file stays held.
// True when nothing waits any more.
bool history_flush(std::chrono::steady_clock::time_point deadline);
size_t history_backlog_size();
// How many facade operations of this thread have failed on a file held by another process.
unsigned busy_failures();

// Driver factories; each throws std::invalid_argument for a key it does not know.
std::unique_ptr<ChargerBase> create_charger(const std::string& key);
std::unique_ptr<DischargerBase> create_discharger(const std::string& key);
std::unique_ptr<RelayBase> create_relay(const std::string& key);
std::unique_ptr<GroupBase> create_group(const std::string& key);
std::unique_ptr<BatteryBase> create_battery(const std::string& key);

// 1 when the module's last communication is older than `limit_s`, 0 when recent, 5 when none recorded.
int device_comm_status(const std::shared_ptr<KRVDeviceIoControl>& io, int data_id, unsigned limit_s);

// Continued-test id of the record layer (0 none).
uint32_t continue_test_id();
void set_continue_test_id(uint32_t work_id);

}  // namespace wm_services
