/*
 * Builds the start parameters of a cycle and turns the results of cycle commands into pop-ups, the
 * cycle flag and a page change. cycle_data_sync reads both templates, the back-end limits and the
 * modules before it writes to the caller's record, so a refused call leaves that record as it was.
 * The order, rest and rounds stay the caller's to fill. handle_cycle_cmd_result looks the action
 * up in a small table and, after a good start, picks the page by cycle_started_order, which
 * therefore has to be set before the result is handled.
 */
#include "app/cycle/app_cycle_ctrl.h"

#include <cstring>

#include "app/charge/app_chg_temp.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "ground/cc_log.h"
#include "database/Sqlite_db.h"

cycle_set_mode cycle_data = {1, 2, 30, 1};
uint8_t cycle_model = 1;
uint8_t cycle_mode_flag = 0;
std::atomic<uint8_t> cycle_started_order{1};

namespace {
constexpr uint8_t kTemplateCount = 8;

// Divides as double and narrows last, so a stored 2205 with divisor 10.0 becomes 220.5.
float scaled(uint32_t value, double divisor) { return static_cast<float>(value / divisor); }
}  // namespace

// Each row reads two bytes at the field's offset, so a field of cycle_set_mode that changes its
// width needs its row changed as well.
const temp_field_rule cycle_field_rules[] = {
    {"work_mode", offsetof(cycle_set_mode, work_mode), 2, TEMP_RULE_RANGE, 1, 3},
    {"work_transition_time", offsetof(cycle_set_mode, work_transition_time), 2, TEMP_RULE_RANGE, 0, 30},
    {"loop_count", offsetof(cycle_set_mode, loop_count), 2, TEMP_RULE_RANGE, 1, 30},
};
const size_t cycle_field_rule_count = sizeof(cycle_field_rules) / sizeof(cycle_field_rules[0]);

int cycle_data_sync(uint8_t dsg_index, uint8_t chg_index, cycle_start_parm* r) {
    if (r == nullptr) return 1;
    if (dsg_index >= kTemplateCount || chg_index >= kTemplateCount) {
        LOG_ERROR("cycle_data_sync: template index out of range dsg:%d chg:%d", dsg_index, chg_index);
        return 1;
    }
    dsg_set_mode dt;
    chg_set_mode ct;
    // Zeroed so that a field the database read does not fill holds 0 and not stack contents.
    std::memset(&dt, 0, sizeof(dt));
    std::memset(&ct, 0, sizeof(ct));
    // Indexes count from 0 but stored templates from 1: index 0 reads template 1, index 7 template
    // 8.
    if (iface_db_read_dsg_temp(static_cast<uint8_t>(dsg_index + 1), &dt) != 0) {
        LOG_ERROR("cycle_data_sync: discharge template %d is not stored", dsg_index + 1);
        return 1;
    }
    if (iface_db_read_chg_temp(static_cast<uint8_t>(chg_index + 1), &ct) != 0) {
        LOG_ERROR("cycle_data_sync: charge template %d is not stored", chg_index + 1);
        return 1;
    }
    // The edit copies of the template pages follow the stored templates (on the display thread).
    dsg_edit_follow(dsg_index, dt);
    // This happens before the module check below, so the edit copies follow the templates even
    // when the call then ends with DSG_SYNC_NO_MODULES.
    chg_edit_follow(chg_index, ct);
    set_backend_param backend;
    iface_db_read_backend(&backend);
    // Without a discharge-module level that reaches the discharge group's upper voltage there is
    // nothing to start the cycle with.
    uint8_t module_type = 0;
    // The module choice lands in locals first, because the record must not change if no level
    // fits.
    uint32_t module_num = 0, module_max_current = 0;
    if (!dsg_pick_modules(backend_word(backend, dt.bat_group_type, BACKEND_VOL_MAX), &module_type, &module_num,
                          &module_max_current))
        return DSG_SYNC_NO_MODULES;
    set_system_param sys;
    std::memset(&sys, 0, sizeof(sys));
    // The system snapshot comes first; the stored system settings are read only when no snapshot
    // can be had.
    if (!iface_get_system_snapshot(&sys)) iface_db_read_system(&sys);

    // No return with an error follows from here on, which is what keeps the record either fully
    // filled or untouched.
    r->device_model = static_cast<uint8_t>(backend.dev_type & 0xFF);
    // Template voltages, currents and capacities are stored in tenths and the cell limits below in
    // thousandths: 2160 becomes 216.0, while a bat_low of 1800 becomes 1.8.
    r->discharge_voltage = scaled(dt.pre_val, 10.0);
    r->discharge_current = scaled(dt.pre_cur, 10.0);
    r->discharge_duration = dt.pre_time;
    r->discharge_capacity = scaled(dt.pre_size, 10.0);
    r->discharge_battery_check_switch = static_cast<int32_t>(dt.bat_check);
    r->discharge_battery_voltage_diff = scaled(dt.bat_pd, 1000.0);
    r->min_battery_v = scaled(dt.bat_low, 1000.0);
    r->discharge_battery_number = dt.bat_to_cn;
    r->charge_ratio = static_cast<uint16_t>(ct.char_ratio);
    r->charge_voltage = scaled(ct.cha_val, 10.0);
    r->charge_current = scaled(ct.cha_cur, 10.0);
    r->charge_duration = ct.cha_time;
    r->charge_capacity = scaled(ct.cha_size, 10.0);
    r->charge_floating_voltage = scaled(ct.equ_cha_val, 10.0);
    r->charge_work_mode = static_cast<uint16_t>(ct.work_mode);
    r->charge_battery_check_switch = static_cast<uint16_t>(ct.bat_check);
    // The battery count comes from the discharge template alone; the numbers for the two battery
    // checks come from each template's own bat_to_cn.
    r->battery_number = dt.bat_num;
    r->charge_battery_voltage_diff = scaled(ct.bat_pd, 1000.0);
    r->max_battery_v = scaled(ct.bat_high, 1000.0);
    r->charge_battery_number = ct.bat_to_cn;

    // The discharge limits follow the discharge template's group, the charge limit the charge
    // template's group.
    const int dg = dt.bat_group_type;
    const int cg = static_cast<int>(ct.bat_group_type);
    const uint16_t vol_max = backend_word(backend, dg, BACKEND_VOL_MAX);
    const uint16_t vol_min = backend_word(backend, dg, BACKEND_VOL_MIN);
    const uint16_t max_dis = backend_word(backend, dg, BACKEND_MAX_DIS);
    const uint16_t dis_ctl = backend_word(backend, dg, BACKEND_DIS_CTL);
    const uint16_t max_chg = backend_word(backend, cg, BACKEND_MAX_CHG);

    Sqlite_db& db = SqliteDbHolder::Instance();
    r->discharge_module_type = module_type;
    r->discharge_module_num = module_num;
    r->discharge_module_max_current = module_max_current;
    r->discharge_start_max_group_current = max_dis;
    // The totals of both phases start at zero, so nothing from an earlier cycle is carried over in
    // a reused record.
    r->dsg_total_capacity = 0.0f;
    r->dsg_total_time = 0;
    r->charge_module_num = static_cast<uint32_t>(db.ProtocolGetChgNum());
    r->charge_module_max_current = static_cast<uint32_t>(db.ProtocolGetChgProtocolMaxCur());
    r->charge_start_max_group_current = max_chg;
    r->chg_total_capacity = 0.0f;
    r->chg_total_time = 0;
    r->battery_module_num = sys.bat_unit_num;
    r->battery_series_num = sys.bat_num;
    r->device_start_min_group_voltage = vol_min;
    r->device_start_max_group_voltage = vol_max;
    r->device_voltage_protect = static_cast<uint16_t>(sys.vol_protect & 0xFFFF);
    r->device_current_protect = static_cast<uint16_t>(sys.cur_protect & 0xFFFF);
    r->data_save_time = static_cast<uint16_t>(sys.data_save_time & 0xFFFF);
    r->temperature_threshold = static_cast<float>(sys.env_temp_protect);
    r->battery_type = 0;
    r->relay_dsg_index = 4;
    r->relay_fan_index = 5;
    // Only the low byte holds the channel, and a value above 15 falls back to channel 0: 0x0107
    // gives 7, 0x0112 gives 0 because its low byte is 18.
    r->relay_dsg_channel = (dis_ctl & 0xFFu) <= 15 ? (dis_ctl & 0xFFu) : 0u;
    r->relay_chg_index = 6;
    r->storage_location = 0;
    LOG_INFO("........................SQLITE cycle_num:%d chg_max_cur:%d........................",
             r->charge_module_num, r->charge_module_max_current);
    return 0;
}

// An action outside the table with result 0 shows nothing; with another result it still gets the
// refusal text of that code.
void handle_cycle_cmd_result(int action, int result) {
    // The message window row of each action's success (0 none), its failure row (0: the refusal text
    // of the result code), and the main page a started cycle opens by its order.
    struct outcome {
        int action;
        int done_row;
        int failed_row;
    };
    // Only the exit, 24, has a failure row of its own (25); a failed 21, 22 or 23 is explained by
    // its result code.
    static const outcome kOutcomes[] = {{21, 15, 0}, {22, 18, 0}, {23, 21, 0}, {24, 24, 25}};
    const outcome* o = nullptr;
    for (const outcome& row : kOutcomes)
        if (row.action == action) o = &row;
    if (o == nullptr || result != 0) {
        if (o != nullptr && o->failed_row != 0)
            public_info_windows(1, 1, cycle_font_row(o->failed_row));
        else if (result != 0)
            public_info_window_message(g_public_page_from_flag.load(), result);
        return;
    }
    // Reached only on success, so a refused start or exit leaves the flag as it was. Actions 22
    // and 23 do not touch it.
    if (action == 21) cycle_mode_flag = 1;
    if (action == 24) cycle_mode_flag = 0;
    public_info_windows(1, 1, cycle_font_row(o->done_row));
    if (action != 21) return;
    // Orders 1 and 3 open the charge main page (63), order 2 the discharge main page (54); another
    // value leaves the page as it is.
    const uint8_t order = cycle_started_order.load();
    if (order == 1 || order == 3)
        page_jump(63);
    else if (order == 2)
        page_jump(54);
}
