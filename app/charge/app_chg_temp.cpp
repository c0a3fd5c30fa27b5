/*
 * Judges charge templates against the back-end limits of their channel group and turns a stored
 * template into the start parameters of a charge. The checks come in two layers: a silent one that
 * returns 1 or 0 with a reason text, and a wrapper that shows that reason as a pop-up.
 * chg_data_sync reads the stored row afresh instead of using the arrays in memory, passes it on to
 * the edit copy, then merges it with system settings, group limits and charger counts. The checks
 * and the pages share ctmp and the selected index chg_mode_cnt.
 */
#include "app/charge/app_chg_temp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "app/common/app_popup.h"
#include "app/test_pages/app_page_thread.h"
#include "ground/cc_log.h"
#include "database/Sqlite_db.h"

chg_set_mode chg_mode[CHG_TEMPLATE_COUNT];
chg_set_mode ctmp[CHG_TEMPLATE_COUNT];
chg_set_mode chg_template[CHG_TEMPLATE_COUNT];
uint8_t chg_mode_cnt = 0;

uint32_t chg_default_high_voltage(uint32_t bat_type) {
    // Millivolts, indexed by battery type: type 3 gives 3650, and type 5 or above falls back to
    // 2300, the same value as type 0.
    static const uint32_t v[5] = {2300, 6900, 13800, 3650, 4200};
    return bat_type < 5 ? v[bat_type] : 2300;
}

// Despite the name, 1 means the current passes. `why` is written on a refusal only, so a caller
// that wants it empty on success must clear it first, as chg_template_fault does.
int chg_current_limit_fault(uint16_t current, uint16_t max_current, std::string* why) {
    const float i = static_cast<float>(current / 10.0);
    // The limit itself passes: with a maximum of 20 A, 200 gives 20.0 and is accepted, while 205
    // gives 20.5 and is refused.
    if (i > static_cast<float>(max_current)) {
        LOG_WARN("预充电流:%f 大于后端最大充电电流:%d \r\n", i, max_current);
        char text[256];
        std::snprintf(text, sizeof(text), "参数错误 预充电流:%.1f A 超过最大值:%d A", static_cast<double>(i),
                      max_current);
        if (why) *why = text;
        return 0;
    }
    LOG_INFO("预放电流:%f 最大放电电流:%d \r\n", i, max_current);
    return 1;
}

int check_charge_current_limit(uint16_t current, uint16_t max_current) {
    std::string why;
    const int ok = chg_current_limit_fault(current, max_current, &why);
    if (!ok) windows_popup_info_print("%s", why.c_str());
    return ok;
}

// The checks run in a fixed order (group, two voltages, cell counts, current) and stop at the
// first failure, so `why` carries one fault. A null template returns 0 with `why` left empty.
int chg_template_fault(const chg_set_mode* t, uint32_t group, std::string* why) {
    if (why) why->clear();
    if (t == nullptr) return 0;
    char text[256];
    // Every refusal formats `text` first and then returns through here, which copies it out if the
    // caller asked for it.
    auto refuse = [&]() {
        if (why) *why = text;
        return 0;
    };
    // A group type outside the six groups of the back-end settings has no limits to check against.
    if (group > 5) {
        std::snprintf(text, sizeof(text), "参数错误 电池组类型错误:%u", group);
        return refuse();
    }
    set_backend_param b;
    iface_db_read_backend(&b);
    // The group was limited to 0-5 above, so it is a valid selector for both limits read here.
    const uint16_t vol_max = backend_word(b, static_cast<int>(group), BACKEND_VOL_MAX);
    const uint16_t max_chg = backend_word(b, static_cast<int>(group), BACKEND_MAX_CHG);
    // The template holds 0.1 V and the limit whole volts: against 230 V, 2300 passes and 2301
    // (230.1 V) is refused.
    if (vol_max < t->cha_val / 10.0) {
        std::snprintf(text, sizeof(text), "均充电压:%.1fV 超过最大额定电压:%dV", t->cha_val / 10.0, vol_max);
        return refuse();
    }
    if (vol_max < t->equ_cha_val / 10.0) {
        std::snprintf(text, sizeof(text), "浮充电压:%.1fV 超过最大额定电压:%dV", t->equ_cha_val / 10.0, vol_max);
        return refuse();
    }
    if (t->bat_to_cn == 0) {
        std::snprintf(text, sizeof(text), "参数错误 电芯到节数设置不能为0");
        return refuse();
    }
    // Equal counts pass. As bat_to_cn is at least 1 here, a template with bat_num 0 is refused by
    // this test too.
    if (t->bat_num < t->bat_to_cn) {
        std::snprintf(text, sizeof(text), "参数错误 电芯到节数设置不能大于电芯数");
        return refuse();
    }
    // The current is entered in 0.1 A and held in 16 bits on the page; a larger stored value is
    // beyond any group's maximum.
    if (t->cha_cur > 0xFFFFu) {
        std::snprintf(text, sizeof(text), "参数错误 预充电流:%.1f A 超过最大值:%d A", t->cha_cur / 10.0, max_chg);
        return refuse();
    }
    // The cast loses nothing because larger values have already returned; without that test 65546
    // would wrap to 10 and pass as 1.0 A.
    return chg_current_limit_fault(static_cast<uint16_t>(t->cha_cur), max_chg, why);
}

int check_charge_template(const chg_set_mode* t) {
    if (t == nullptr) return 0;
    // An index outside 0-7 falls back to edit copy 0, which keeps the read of ctmp inside the
    // array.
    const uint8_t sel = chg_mode_cnt < CHG_TEMPLATE_COUNT ? chg_mode_cnt : 0;
    std::string why;
    const int ok = chg_template_fault(t, ctmp[sel].bat_group_type, &why);
    if (!ok) windows_popup_info_print("%s", why.c_str());
    return ok;
}

// Rows find their field by byte offset, so a field that moves within chg_set_mode needs no edit
// here. bat_to_cn is the one row that starts at 1, in line with the zero refusal in
// chg_template_fault.
const temp_field_rule chg_field_rules[] = {
    {"bat_group_type", offsetof(chg_set_mode, bat_group_type), 4, TEMP_RULE_RANGE, 0, 5},
    {"char_ratio", offsetof(chg_set_mode, char_ratio), 4, TEMP_RULE_RANGE, 0, 100},
    {"work_mode", offsetof(chg_set_mode, work_mode), 4, TEMP_RULE_RANGE, 0, 3},
    {"bat_check", offsetof(chg_set_mode, bat_check), 4, TEMP_RULE_RANGE, 0, 1},
    {"bat_type", offsetof(chg_set_mode, bat_type), 4, TEMP_RULE_RANGE, 0, 4},
    {"bat_num", offsetof(chg_set_mode, bat_num), 4, TEMP_RULE_RANGE, 0, 240},
    {"bat_pd", offsetof(chg_set_mode, bat_pd), 4, TEMP_RULE_RANGE, 0, 30000},
    {"bat_to_cn", offsetof(chg_set_mode, bat_to_cn), 4, TEMP_RULE_RANGE, 1, 500},
};
// Computed here because the header declares the array without a size, so other files cannot take
// its sizeof.
const size_t chg_field_rule_count = sizeof(chg_field_rules) / sizeof(chg_field_rules[0]);

void chg_edit_follow(uint8_t index, const chg_set_mode& row) {
    page_thread_copies<chg_set_mode, ctmp, CHG_TEMPLATE_COUNT, iface_db_read_chg_temp>::follow(index, row);
}

// The code is ignored: one text serves every result.
const char* chg_sync_fault_text(int) { return "模版不存在"; }

int chg_data_sync(uint8_t index, chg_start_parm* p) {
    if (p == nullptr) return 1;
    chg_set_mode t;
    std::memset(&t, 0, sizeof(t));
    // Stored rows are numbered from 1, so index 0 reads row 1 and index 7 reads row 8. The range
    // test comes first and spares the database a bad number. Nothing has been written to `p` yet,
    // which is what leaves it intact on failure.
    if (index >= CHG_TEMPLATE_COUNT || iface_db_read_chg_temp(static_cast<uint8_t>(index + 1), &t) != 0) {
        LOG_ERROR("chg_data_sync: charge template %d is not stored", index + 1);
        return 1;
    }
    chg_edit_follow(index, t);

    set_backend_param backend;
    iface_db_read_backend(&backend);
    set_system_param sys;
    std::memset(&sys, 0, sizeof(sys));
    // The snapshot is preferred; the database is read when there is none.
    if (!iface_get_system_snapshot(&sys)) iface_db_read_system(&sys);

    const int g = static_cast<int>(t.bat_group_type);
    const uint16_t vol_max = backend_word(backend, g, BACKEND_VOL_MAX);
    const uint16_t vol_min = backend_word(backend, g, BACKEND_VOL_MIN);
    const uint16_t max_chg = backend_word(backend, g, BACKEND_MAX_CHG);
    const uint16_t dis_ctl = backend_word(backend, g, BACKEND_DIS_CTL);

    Sqlite_db& db = SqliteDbHolder::Instance();
    p->device_model = static_cast<uint8_t>(backend.dev_type & 0xFF);
    p->charge_tmp_index = index;
    p->charge_ratio = static_cast<uint16_t>(t.char_ratio & 0xFFFF);
    // Stored integers become physical units: tenths for voltage, current and capacity (2350
    // becomes 235.0), thousandths for the cell voltages below (3650 becomes 3.65).
    p->charge_voltage = static_cast<float>(t.cha_val / 10.0);
    p->charge_current = static_cast<float>(t.cha_cur / 10.0);
    p->charge_duration = t.cha_time;
    p->charge_capacity = static_cast<float>(t.cha_size / 10.0);
    p->charge_floating_voltage = static_cast<float>(t.equ_cha_val / 10.0);
    p->charge_work_mode = static_cast<uint16_t>(t.work_mode & 0xFFFF);
    p->charge_battery_check_switch = static_cast<uint16_t>(t.bat_check & 0xFFFF);
    p->battery_number = t.bat_num;
    p->charge_battery_voltage_diff = static_cast<float>(t.bat_pd / 1000.0);
    p->max_battery_v = static_cast<float>(t.bat_high / 1000.0);
    p->charge_battery_number = t.bat_to_cn;
    p->battery_type = t.bat_type;
    p->charge_module_num = static_cast<uint32_t>(db.ProtocolGetChgNum());
    p->charge_module_max_current = static_cast<uint32_t>(db.ProtocolGetChgProtocolMaxCur());
    p->battery_module_num = sys.bat_unit_num;
    p->battery_series_num = sys.bat_num;
    p->device_start_min_group_voltage = vol_min;
    p->device_start_max_group_voltage = vol_max;
    p->charge_start_max_group_current = max_chg;
    p->device_voltage_protect = static_cast<uint16_t>(sys.vol_protect & 0xFFFF);
    p->device_current_protect = static_cast<uint16_t>(sys.cur_protect & 0xFFFF);
    p->data_save_time = static_cast<uint16_t>(sys.data_save_time & 0xFFFF);
    p->temperature_threshold = static_cast<float>(sys.env_temp_protect);
    // A new test counts from zero. charger_ctrl overwrites both totals after this call when it
    // resumes an earlier test.
    p->chg_total_capacity = 0.0f;
    p->chg_total_time = 0;
    p->relay_dsg_index = 4;
    p->relay_fan_index = 5;
    p->relay_chg_index = 6;
    // The low byte is the channel, accepted up to 15: 0x0103 gives 3, while 0x0112 gives 18 and
    // falls back to 0.
    p->relay_dsg_channel = (dis_ctl & 0xFFu) <= 15 ? (dis_ctl & 0xFFu) : 0u;
    p->storage_location = sys.storage_location;
    LOG_INFO("........................SQLITE chg_num:%d chg_max_cur:%d........................",
             p->charge_module_num, p->charge_module_max_current);
    return 0;
}
