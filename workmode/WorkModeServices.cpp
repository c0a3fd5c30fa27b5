#include "workmode/WorkModeServices.h"

#include <cstring>

#include "controller/iface_db.h"
#include "controller/util.h"
#include "controller/manage_data.h"
#include "database/Sqlite_db.h"
#include "drivers/battery/BatteryFactory.h"
#include "drivers/charger/ChargerFactory.h"
#include "drivers/discharger/DischargerFactory.h"
#include "drivers/group/GroupFactory.h"
#include "drivers/relay/RelayFactory.h"
#include "app/app_manage_continue.h"

namespace wm_services {

namespace {
Sqlite_db& db() { return SqliteDbHolder::Instance(); }

void to_flat(const TestRecord& r, manage_data& m) {
    std::memset(&m, 0, sizeof(m));
    m.id = r.id;
    m.data_id = r.data_id;
    m.work_id = r.work_id;
    m.dev_type = r.dev_type;
    m.temp_id = r.temp_id;
    m.data_type = r.data_type;
    m.current = r.current;
    m.capacity = r.capacity;
    m.bat_num = r.bat_num;
    m.begin_time = r.begin_time;
    m.over_time = r.over_time;
    m.test_time = r.test_time < 0 ? 0 : static_cast<uint64_t>(r.test_time);
    m.stop_reason = r.stop_reason;
}

void from_flat(const manage_data& m, TestRecord& r) {
    r.id = m.id;
    r.data_id = m.data_id;
    r.work_id = m.work_id;
    r.dev_type = m.dev_type;
    r.temp_id = m.temp_id;
    r.data_type = m.data_type;
    r.current = m.current;
    r.capacity = m.capacity;
    r.bat_num = m.bat_num;
    r.begin_time = m.begin_time;
    r.over_time = m.over_time;
    r.test_time = static_cast<int64_t>(m.test_time);
    r.stop_reason = m.stop_reason;
}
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
    set_system_param sys;
    std::memset(&sys, 0, sizeof(sys));
    iface_db_read_system(&sys);
    return sys.single_type_from;
}

uint16_t backend_device_type() {
    set_backend_param backend;
    iface_db_read_backend(&backend);
    return backend.dev_type;
}

bool record_last(TestRecord& out) {
    manage_data m;
    std::memset(&m, 0, sizeof(m));
    const uint8_t r = manage_db_get_last_data(&m);
    if (r == 0 && m.id == 0) return false;
    from_flat(m, out);
    return true;
}

bool record_by_work_id(uint32_t work_id, TestRecord& out) {
    manage_data m;
    std::memset(&m, 0, sizeof(m));
    if (manage_db_read_work_id(static_cast<int>(work_id), &m) != 0) return false;
    from_flat(m, out);
    return true;
}

int record_add(const TestRecord& rec) {
    manage_data m;
    to_flat(rec, m);
    return manage_db_add_data(&m);
}

int record_update(const TestRecord& rec) {
    manage_data m;
    to_flat(rec, m);
    return manage_db_update_data(&m);
}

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
    return util_get_device_comm_status(io, data_id, limit_s);
}

uint32_t continue_test_id() { return manage_get_continue_test_id(); }
void set_continue_test_id(uint32_t work_id) { manage_set_continue_test_id(work_id); }

}  // namespace wm_services
