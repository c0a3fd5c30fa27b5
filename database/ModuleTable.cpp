// The module table "device" of the main file, and the queries over its module rows.
#include "database/Sqlite_db.h"

#include <string>
#include <vector>

#include "database/SqliteOps.h"
#include "database/ModuleParams.h"

using namespace sqlite_ops;

namespace {

// A module row: a "device" row whose protocol key begins with "qnrcharger", with its four
// parameters read from the JSON text the way atoi reads each member's text (atoi is atol narrowed
// to int).
struct ModuleRow {
    int addr;
    int param1;
    int param2;
    int param3;
};

bool parse_module_row(const qnr_device& row, ModuleRow& m) {
    // Only the first ten characters are compared, so "qnrcharger2" passes too; a shorter model
    // compares unequal.
    if (row.model.compare(0, 10, "qnrcharger") != 0) return false;
    ModuleParams p;
    // Text that is not a JSON object drops the whole row, whereas a missing member only reads as 0
    // and keeps it.
    if (!parse_module_params(row.extra_para, p)) return false;
    m.addr = static_cast<int>(p.addr);
    m.param1 = static_cast<int>(p.param1);
    m.param2 = static_cast<int>(p.param2);
    m.param3 = static_cast<int>(p.param3);
    return true;
}

// Level of a discharge module's address: 0 for 1-10, 1 for 11-20, none otherwise.
int address_level(int addr) {
    if (addr >= 1 && addr <= 10) return 0;
    if (addr >= 11 && addr <= 20) return 1;
    return -1;
}

// Reads the table afresh on each call. ProtocolGetList takes db_mutex itself, so the caller must
// not hold it. Rows come in id order, which makes the first match in the queries below the one
// with the lowest id.
std::vector<ModuleRow> module_rows(Sqlite_db& db) {
    std::vector<ModuleRow> rows;
    std::vector<boost::shared_ptr<qnr_device>> list = db.ProtocolGetList(0, 0xFFFF);
    size_t n = list.size() > 0xFFFF ? 0xFFFF : list.size();
    for (size_t i = 0; i < n; ++i) {
        ModuleRow m;
        if (list[i] && parse_module_row(*list[i], m)) rows.push_back(m);
    }
    return rows;
}

}  // namespace

uint64_t Sqlite_db::ProtocolAddEvent(qnr_device& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    if (!add4(main_db, obj, out("ProtocolAddEvent ", ":"))) return 0;
    // The id is assigned by the database when the row is added, so it is read only after add4
    // succeeded; 0 tells the caller that nothing was stored.
    return obj.id;
}

void Sqlite_db::ProtocolUpdateEvent(qnr_device& obj) {
    std::lock_guard<std::mutex> lock(db_mutex);
    update4(main_db, obj, out("ProtocolUpdateEvent ", ":"));
}

std::vector<boost::shared_ptr<qnr_device>> Sqlite_db::ProtocolGetList(int offset, int count) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_device> Q;
    typedef std::vector<boost::shared_ptr<qnr_device>> V;
    return run_read_logged<V>(main_db, "ProtocolGetList", V(), [&](database& d) {
        return all_of(d.query<qnr_device>(Q(page_clause("order by id limit ", offset, count))));
    });
}

bool Sqlite_db::ProtocolRemoveEvent(unsigned id) {
    std::lock_guard<std::mutex> lock(db_mutex);
    return remove_by_id<qnr_device>(main_db, id, out("ProtocolRemoveEvent: ", ""));
}

int Sqlite_db::ProtocolGetAllNum() {
    std::lock_guard<std::mutex> lock(db_mutex);
    return run_read_logged<int>(main_db, "ProtocolGetAllNum", 0,
                                [](database& d) { return static_cast<int>(d.query_value<protocol_count>().count); });
}

int Sqlite_db::ProtocolGetProtoNum(std::string model) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<protocol_count> Q;
    // Matches the whole model text, unlike module_rows, which accepts any model with the module
    // prefix.
    return run_read<int>(main_db, out("ProtocolGetProtoNum: ", ""), 0, [&](database& d, odb::transaction&) {
        return static_cast<int>(d.query_value<protocol_count>(Q::model == Q::_val(model)).count);
    });
}

std::vector<boost::shared_ptr<qnr_device>> Sqlite_db::ProtocolGetProtoData(std::string model) {
    std::lock_guard<std::mutex> lock(db_mutex);
    typedef odb::query<qnr_device> Q;
    return list_where<qnr_device>(main_db, "ProtocolGetProtoData ", [&] { return Q::model == Q::_val(model); });
}

int Sqlite_db::ProtocolGetDsgNum(E_DSG_MODULE_LEVEL level) {
    int n = 0;
    // param2 is 0 for the modules counted here and 1 for those of ProtocolGetChgNum. With param2 0
    // at addresses 3, 12, 15 and 25, level 0 gives 1 and level 1 gives 2; address 25 belongs to
    // neither.
    for (const ModuleRow& m : module_rows(*this))
        if (m.param2 == 0 && address_level(m.addr) == static_cast<int>(level)) ++n;
    return n;
}

int Sqlite_db::ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL level) {
    for (const ModuleRow& m : module_rows(*this)) {
        LOG_INFO("ProtocolGetDsgProtocolMaxCur addr:%d param1:%d param2:%d param3:%d", m.addr, m.param1, m.param2,
                 m.param3);
        // Returns param1 of the first matching module, not the largest value among them; 0 means
        // that no module matched.
        if (m.param2 == 0 && address_level(m.addr) == static_cast<int>(level)) return m.param1;
    }
    return 0;
}

uint16_t Sqlite_db::ProtocolGetDsgProtocolUpperLimitVoltage(E_DSG_MODULE_LEVEL level) {
    int unit_type = 0;
    for (const ModuleRow& m : module_rows(*this)) {
        if (m.param2 == 0 && address_level(m.addr) == static_cast<int>(level)) {
            // Only the low eight bits of param3 count, so 257 reads as 1. The first matching
            // module decides, and without one the type stays 0.
            unit_type = static_cast<uint8_t>(m.param3);
            break;
        }
    }
    LOG_INFO("ProtocolGetDsgProtocolUpperLimitVoltage 获取放电机组类型编号为：%d", unit_type);

    // The back-end settings row; without one every limit reads 0.
    boost::shared_ptr<qnr_backend_event> row = BackendGetEvent(1);
    // A local copy, because the pointer tables below refer to its fields and need it until the
    // function returns.
    const qnr_backend_event backend = row ? *row : qnr_backend_event();
    const uint16_t* vol_max[6] = {&backend.ch1_vol_max, &backend.ch2_vol_max, &backend.ch3_vol_max,
                                  &backend.ch4_vol_max, &backend.ch5_vol_max, &backend.ch6_vol_max};
    const uint16_t* vol_min[6] = {&backend.ch1_vol_min, &backend.ch2_vol_min, &backend.ch3_vol_min,
                                  &backend.ch4_vol_min, &backend.ch5_vol_min, &backend.ch6_vol_min};
    int channel = 0;  // index 0-5
    if (unit_type >= 1 && unit_type <= 6) {
        // Types 1 to 6 name a channel directly: type 3 gives index 2, so ch3_vol_max. Types from 7
        // up use channel 1, and type 0 goes to the search below.
        channel = unit_type - 1;
    } else if (unit_type >= 7) {
        channel = 0;
    } else {
        // The last channel of the leading run of channels in use. With channel 1 unused no channel
        // is in use at all: the result is then 0, which no battery group's voltage stays under.
        channel = -1;
        // A limit of 0 marks an unused channel and stops the search. With maxima 60, 120, 0 and
        // 240 it ends at index 1 and the result is 120; the 240 after the gap is not looked at.
        for (int i = 0; i < 6 && *vol_max[i] != 0; ++i) {
            LOG_DEBUG("i :%d vol_max:%d vol_min:%d", i, *vol_max[i], *vol_min[i]);
            channel = i;
        }
    }
    // The index is -1 when the search found nothing, so it is tested before the table is read.
    const uint16_t result = channel >= 0 ? *vol_max[channel] : 0;
    LOG_INFO("ProtocolGetDsgProtocolUpperLimitVoltage 获取放电机组类型编号为：%d 上限电压为：%d", channel < 0 ? 0 : channel,
             result);
    return result;
}

int Sqlite_db::ProtocolGetChgNum() {
    int n = 0;
    for (const ModuleRow& m : module_rows(*this))
        if (m.param2 == 1) ++n;
    return n;
}

int Sqlite_db::ProtocolGetChgProtocolMaxCur() {
    // Only a module with address 1 and param2 1 is considered; other charge modules are counted by
    // ProtocolGetChgNum but never supply this value.
    for (const ModuleRow& m : module_rows(*this))
        if (m.addr == 1 && m.param2 == 1) return m.param1;
    return 0;
}
