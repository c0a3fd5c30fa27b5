#include "workmode/WorkModeServices.h"

#include "database/Sqlite_db.h"
#include "drivers/battery/BatteryFactory.h"
#include "drivers/charger/ChargerFactory.h"
#include "drivers/discharger/DischargerFactory.h"
#include "drivers/group/GroupFactory.h"
#include "drivers/relay/RelayFactory.h"
#include "workmode/WorkModeHost.h"

namespace wm_services {

namespace {
Sqlite_db& db() { return SqliteDbHolder::Instance(); }
}  // namespace

std::string config_get(const std::string& key) { return db().DsgConfigGetKey(key); }
bool config_set(const std::string& key, const std::string& value) { return db().DsgConfigSetKey(key, value); }

int dsg_num(int level) {
    return db().ProtocolGetDsgNum(level == 0 ? E_DSG_MODULE_LEVEL_LOW : E_DSG_MODULE_LEVEL_HIGH);
}

uint32_t dsg_upper_limit_voltage(int level) {
    return db().ProtocolGetDsgProtocolUpperLimitVoltage(level == 0 ? E_DSG_MODULE_LEVEL_LOW : E_DSG_MODULE_LEVEL_HIGH);
}

uint32_t system_single_type_from() {
    WorkSystemSettings sys;
    return work_mode_host().system_settings(sys, false) ? sys.single_type_from : 0;
}

uint16_t backend_device_type() { return work_mode_host().backend_device_type(); }

bool record_last(TestRecord& out) { return work_mode_host().record_last(out); }
bool record_by_work_id(uint32_t work_id, TestRecord& out) { return work_mode_host().record_by_work_id(work_id, out); }
int record_add(const TestRecord& rec) { return work_mode_host().record_add(rec); }
int record_update(const TestRecord& rec) { return work_mode_host().record_update(rec); }

bool record_store_totals(uint32_t work_id, bool set_totals, uint32_t capacity_mah, uint64_t test_time,
                         uint8_t stop_reason, RecordTotals& out) {
    boost::shared_ptr<qnr_data_management> row =
        work_id != 0 ? db().ManageGetWorkId(static_cast<int>(work_id)) : db().ManageGetLastEvent();
    if (!row) return false;
    if (set_totals) {
        row->capacity = capacity_mah;
        row->test_time = test_time;
        row->stop_reason = stop_reason;
    }
    out.id = row->id;
    out.data_id = row->data_id;
    out.work_id = row->work_id;
    out.temp_id = row->temp_id;
    out.capacity_mah = row->capacity;
    out.bat_num = row->bat_num;
    out.test_time = row->test_time;
    db().ManageUpdateEvent(*row);
    return true;
}

int history_row_save(uint32_t data_id, uint32_t work_id, const uint8_t* bytes, uint32_t length) {
    return db().HistoryVectorSaveData(data_id, work_id, bytes, length);
}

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
