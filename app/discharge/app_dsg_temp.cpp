/*
 * Keeps the discharge templates in memory, judges them against the back-end limits and turns a
 * stored one into the start parameters of a run. The fault functions decide and word a refusal,
 * and the check functions around them add the popup. dsg_data_sync reads its row afresh from the
 * database, updates the edit copy, picks a module level and only then fills the result, so a
 * failed call leaves the caller's parameters unchanged. Template values are scaled integers
 * throughout, and the conversion to amperes, volts and kilowatts happens where they are checked or
 * handed over.
 */
#include "app/discharge/app_dsg_temp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "app/common/app_popup.h"
#include "app/test_pages/app_page_thread.h"
#include "ground/cc_log.h"
#include "database/Sqlite_db.h"

// Stored rows, counted from 0, while the database counts templates from 1: element 0 belongs to
// template 1.
dsg_set_mode dsg_mode[DSG_TEMPLATE_COUNT];
// Edit copies that the page callbacks write to; an entry stays here until it is saved or the
// stored row is copied back.
dsg_set_mode mtmp[DSG_TEMPLATE_COUNT];
dsg_set_mode dsg_template[DSG_TEMPLATE_COUNT];
// Zero-based row chosen on the template list.
uint8_t dsg_mode_cnt = 0;

// The three hour rate tables share one index, with an unused zero entry in front. Capacity factor
// divided by current factor gives the discharge time in hours: 0.45 / 0.9 is 0.5 and 0.611 /
// 0.3055 is 2, up to 10 in the last entry. A changed factor in one table therefore needs its
// partner changed as well.
const float dsg_hour_rate_capacity_factor[12] = {0.0f,  0.45f,  0.55f,  0.611f, 0.75f, 0.8f,
                                                 0.876f, 0.917f, 0.93f, 0.944f, 0.974f, 1.0f};
const float dsg_hour_rate_current_factor[12] = {0.0f,    0.9f,    0.55f,   0.3055f, 0.25f,   0.2f,
                                                0.1752f, 0.1528f, 0.1328f, 0.118f,  0.1082f, 0.1f};
// End voltages per cell in millivolts, the unit of bat_low, so they can be copied into it without
// scaling.
const float dsg_hour_rate_end_voltage[12] = {0.0f,    1700.0f, 1750.0f, 1800.0f, 1800.0f, 1800.0f,
                                             1800.0f, 1800.0f, 1800.0f, 1800.0f, 1800.0f, 1800.0f};

// Default end voltage in millivolts by battery type. A type outside the table gets 1800, the same
// as type 0.
uint16_t dsg_default_end_voltage(uint16_t bat_type) {
    static const uint16_t v[5] = {1800, 5400, 10800, 2800, 3000};
    return bat_type < 5 ? v[bat_type] : 1800;
}

// Returns 1 with all three values set, 0 when no hour rate is in use and -1 for a rate that has no
// table entry. In the last two cases out is not touched, so the caller must look at the result
// before using it.
int hour_rate_derive(uint8_t hour_rate, uint32_t bat_size, hour_rate_values* out) {
    if (hour_rate == 0) {
        LOG_INFO("Not User hour_rate ...");
        return 0;
    }
    const int k = hour_rate_table_index(hour_rate);
    if (k < 0) {
        std::printf("[\033[32mdwin\033[0m] Error input hour_rate:%d\r\n", hour_rate);
        return -1;
    }
    const float size = static_cast<float>(bat_size);
    // Current and capacity are stored in tenths, hence the factor 10. For a size of 200 and table
    // entry 4 the capacity is 0.75 * 200 * 10 = 1500, meaning 150.0, and the current is 0.25 * 200
    // * 10 = 500, meaning 50.0 A. The casts cut off any remaining fraction.
    out->pre_size = static_cast<uint32_t>(dsg_hour_rate_capacity_factor[k] * size * 10.0f);
    out->pre_cur = static_cast<uint32_t>(dsg_hour_rate_current_factor[k] * size * 10.0f);
    out->bat_low = static_cast<uint32_t>(dsg_hour_rate_end_voltage[k]);
    LOG_INFO("pre_size:%d pre_cur:%d bat_low:%d \r\n", out->pre_size, out->pre_cur, out->bat_low);
    return 1;
}

int hour_rate_calculate(uint8_t hour_rate, dsg_set_mode* t) { return hour_rate_apply(hour_rate, t); }

// Returns 1 if the setting keeps the current within max_current, with equality allowed, and 0
// otherwise. The unit of value depends on the mode: tenths of an ampere, tenths of an ohm or
// hundredths of a kilowatt. On success why is left as it was, so it is meaningful only after a 0.
int dsg_current_limit_fault(e_dsg_mode mode, uint16_t value, uint16_t max_current, uint16_t voltage,
                            std::string* why) {
    const int m = max_current;
    char text[256];
    switch (mode) {
        case DSG_MODE_CC: {
            // A value of 1205 is 120.5 A and is refused against a limit of 120 A, while 1200
            // passes.
            const float i = static_cast<float>(value / 10.0);
            if (i > static_cast<float>(m)) {
                LOG_WARN("预放电流:%f 大于后端最大放电电流:%d \r\n", i, m);
                std::snprintf(text, sizeof(text), "参数错误 预放电流:%.1f A 超过最大值:%d A", i, m);
                break;
            }
            LOG_INFO("预放电流:%f 最大放电电流:%d \r\n", i, m);
            return 1;
        }
        case DSG_MODE_CR: {
            // The current follows from the voltage passed in: 20 is 2.0 ohms, which at 240 V draws
            // 120 A. A smaller resistance draws more, so this check sets a lower bound on the
            // entry.
            const float r = static_cast<float>(value / 10.0);
            // A resistance of 0 implies an unbounded current.
            const float i = r > 0.0f ? static_cast<float>(voltage) / r : static_cast<float>(1e30);
            if (!(i <= static_cast<float>(m))) {
                LOG_WARN("预放电阻:%f 计算的电流:%f 大于后端最大放电流:%d \r\n", r, i, m);
                std::snprintf(text, sizeof(text), "参数错误 预放电阻:%.1f R 计算的电流:%.1f A 超过最大值:%d A", r, i, m);
                break;
            }
            LOG_INFO("预放电阻:%f 计算的电流:%f 最大放电电流:%d \r\n", r, i, m);
            return 1;
        }
        case DSG_MODE_CP: {
            // Converts hundredths of a kilowatt to watts: 2880 is 28.8 kW or 28800 W, which at 240
            // V is 120 A.
            const float p = static_cast<float>(value / 100.0 * 1000.0);
            // Without a group voltage a power implies an unbounded current, but a power of 0 none.
            const float i = voltage > 0 ? p / static_cast<float>(voltage) : p > 0.0f ? static_cast<float>(1e30) : 0.0f;
            if (!(i <= static_cast<float>(m))) {
                LOG_WARN("预放功率:%f KW 计算的电流:%f 大于后端最大放电流:%d \r\n", p / 1000.0f, i, m);
                std::snprintf(text, sizeof(text), "参数错误 预放功率:%.2f KW 计算的电流%.1fA 超过最大值:%d A",
                              p / 1000.0f, i, m);
                break;
            }
            LOG_INFO("预放功率:%f 计算的电流:%f 最大放电电流:%d \r\n", p, i, m);
            return 1;
        }
        default:
            LOG_ERROR("未知放电模式 \r\n");
            // An unknown mode is refused with an empty text, which the popup wrapper takes as
            // nothing to show.
            if (why) why->clear();
            return 0;
    }
    // Reached only through the break of a refusal, where text has just been written; the accepted
    // cases have already returned.
    if (why) *why = text;
    return 0;
}

int check_discharge_current_limit(e_dsg_mode mode, uint16_t value, uint16_t max_current, uint16_t voltage) {
    std::string why;
    const int ok = dsg_current_limit_fault(mode, value, max_current, voltage, &why);
    // The message goes in as an argument and not as the format, so a percent sign inside it would
    // not be interpreted.
    if (!ok && !why.empty()) windows_popup_info_print("%s", why.c_str());
    return ok;
}

// Judges a whole template and stops at the first fault, so why names one reason only. Returns 1 if
// usable and 0 if not; a null template gives 0 with an empty why.
int dsg_template_fault(const dsg_set_mode* t, std::string* why) {
    if (why) why->clear();
    if (t == nullptr) return 0;
    char text[256];
    // Hands out the contents of text, so each caller must have formatted its message before
    // calling it.
    auto refuse = [&]() {
        if (why) *why = text;
        return 0;
    };
    // A group type outside the six groups of the back-end settings has no limits to check against.
    if (t->bat_group_type > 5) {
        std::snprintf(text, sizeof(text), "参数错误 电池组类型错误:%d", t->bat_group_type);
        return refuse();
    }
    set_backend_param b;
    // The limits are read from the database for every check, whereas the page's own field checks
    // use set_backend in memory.
    iface_db_read_backend(&b);
    const uint16_t m = backend_word(b, t->bat_group_type, BACKEND_MAX_DIS);
    const uint16_t v = backend_word(b, t->bat_group_type, BACKEND_VOL_MAX);
    // pre_val is in tenths of a volt: 2405 is 240.5 V and fails against a maximum of 240 V.
    if (t->pre_val / 10.0 > v) {
        std::snprintf(text, sizeof(text), "参数错误 预放电压:%.1fV 超过最大额定电压:%dV", t->pre_val / 10.0, v);
        return refuse();
    }
    if (t->bat_to_cn == 0) {
        std::snprintf(text, sizeof(text), "参数错误 电芯到节数设置不能为0");
        return refuse();
    }
    // Together with the zero test above this keeps bat_to_cn between 1 and bat_num. A template
    // with a bat_num of 0 cannot pass, as no value satisfies both tests.
    if (t->bat_to_cn > t->bat_num) {
        std::snprintf(text, sizeof(text), "参数错误 电芯到节数设置不能大于电芯数");
        return refuse();
    }
    switch (t->dis_mode) {
        case DSG_MODE_CC:
            // The limit function fills why itself, so its result is returned directly without
            // going through refuse.
            return dsg_current_limit_fault(DSG_MODE_CC, t->pre_cur, m, v, why);
        case DSG_MODE_CR:
            return dsg_current_limit_fault(DSG_MODE_CR, t->pre_res, m, v, why);
        case DSG_MODE_CP:
            return dsg_current_limit_fault(DSG_MODE_CP, t->pre_pwr, m, v, why);
        default:
            LOG_ERROR("放电模式错误:%d", t->dis_mode);
            std::snprintf(text, sizeof(text), "参数错误 放电模式错误:%d", t->dis_mode);
            return refuse();
    }
}

int check_discharge_template(const dsg_set_mode* t) {
    std::string why;
    const int ok = dsg_template_fault(t, &why);
    // A null template or one refused without a text gets no popup, only the 0 as result.
    if (!ok && !why.empty()) windows_popup_info_print("%s", why.c_str());
    return ok;
}

// Each rule finds its field by offset and a width of 2 bytes, so a member that changes its type
// needs its rule changed too. The last two numbers are the lowest and highest permitted value; the
// hour rate has a rule kind of its own and its zeros are not a range.
const temp_field_rule dsg_field_rules[] = {
    {"bat_group_type", offsetof(dsg_set_mode, bat_group_type), 2, TEMP_RULE_RANGE, 0, 5},
    {"dis_mode", offsetof(dsg_set_mode, dis_mode), 2, TEMP_RULE_RANGE, 0, 2},
    {"bat_check", offsetof(dsg_set_mode, bat_check), 2, TEMP_RULE_RANGE, 0, 1},
    {"bat_type", offsetof(dsg_set_mode, bat_type), 2, TEMP_RULE_RANGE, 0, 4},
    {"hour_rate", offsetof(dsg_set_mode, hour_rate), 2, TEMP_RULE_HOUR_RATE, 0, 0},
};
const size_t dsg_field_rule_count = sizeof(dsg_field_rules) / sizeof(dsg_field_rules[0]);

void dsg_printf_save_print(uint8_t index, const dsg_set_mode* t) {
    if (t == nullptr) return;
    const struct {
        const char* name;
        unsigned value;
    } rows[] = {{"id", t->id},           {"data_id", t->data_id},     {"bat_group_id", t->bat_group_id},
                {"bat_group_type", t->bat_group_type}, {"bat_size", t->bat_size}, {"dis_mode", t->dis_mode},
                {"pre_val", t->pre_val}, {"pre_res", t->pre_res},     {"pre_time", t->pre_time},
                {"pre_size", t->pre_size}, {"bat_check", t->bat_check}, {"bat_type", t->bat_type},
                {"bat_num", t->bat_num}, {"bat_pd", t->bat_pd},       {"bat_low", t->bat_low},
                {"bat_to_cn", t->bat_to_cn}, {"hour_rate", t->hour_rate}};
    for (const auto& r : rows) LOG_INFO(" dsg %d %-14s : %d   ", index, r.name, r.value);
}

// Tries the low level first and the high one only if low does not reach vol_max; an equal limit is
// enough. With limits of 300 and 800, a group of 300 takes low, 301 takes high and 801 finds none.
// The outputs are written only when true is returned.
bool dsg_pick_modules(uint16_t vol_max, uint8_t* type, uint32_t* num, uint32_t* max_current) {
    Sqlite_db& db = SqliteDbHolder::Instance();
    if (db.ProtocolGetDsgProtocolUpperLimitVoltage(E_DSG_MODULE_LEVEL_LOW) >= vol_max) {
        LOG_INFO("使用低压模块 group_vol_max:%d is use low vol module", vol_max);
        *type = 0;
        *num = static_cast<uint32_t>(db.ProtocolGetDsgNum(E_DSG_MODULE_LEVEL_LOW));
        *max_current = static_cast<uint32_t>(db.ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL_LOW));
    } else if (db.ProtocolGetDsgProtocolUpperLimitVoltage(E_DSG_MODULE_LEVEL_HIGH) >= vol_max) {
        LOG_INFO("使用高压模块 group_vol_max:%d is use high vol module", vol_max);
        *type = 1;
        *num = static_cast<uint32_t>(db.ProtocolGetDsgNum(E_DSG_MODULE_LEVEL_HIGH));
        *max_current = static_cast<uint32_t>(db.ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL_HIGH));
    } else {
        LOG_ERROR("group_vol_max:%d is not support", vol_max);
        return false;
    }
    return true;
}

// Passes a freshly read row on to the edit copies in mtmp, so that they do not lag behind what a
// run is started with.
void dsg_edit_follow(uint8_t index, const dsg_set_mode& row) {
    page_thread_copies<dsg_set_mode, mtmp, DSG_TEMPLATE_COUNT, iface_db_read_dsg_temp>::follow(index, row);
}

// Meant for a nonzero result of dsg_data_sync; every code but DSG_SYNC_NO_MODULES is worded as a
// missing template.
const char* dsg_sync_fault_text(int code) {
    return code == DSG_SYNC_NO_MODULES ? "组电压没有可用的放电模块" : "模版不存在";
}

// Returns 0 with r filled, 1 for a null r or a template that cannot be read, and
// DSG_SYNC_NO_MODULES if no module level fits. It takes no lock itself; save_apply holds
// app_start_parm_mutex around the call because r is the shared dsg_start_data there.
int dsg_data_sync(uint8_t index, dsg_start_parm* r) {
    if (r == nullptr) return 1;
    dsg_set_mode t;
    std::memset(&t, 0, sizeof(t));
    // The range test comes first and keeps a bad index from reaching the database, where index 0
    // reads template 1.
    if (index >= DSG_TEMPLATE_COUNT || iface_db_read_dsg_temp(static_cast<uint8_t>(index + 1), &t) != 0) {
        LOG_ERROR("dsg_data_sync: discharge template %d is not stored", index + 1);
        return 1;
    }
    // Done before the modules are picked, so the edit copy is brought up to date even if the call
    // then fails for lack of modules.
    dsg_edit_follow(index, t);

    set_backend_param backend;
    iface_db_read_backend(&backend);
    // Without a module level that reaches the group's upper voltage there is nothing to start with.
    uint8_t module_type = 0;
    uint32_t module_num = 0, module_max_current = 0;
    if (!dsg_pick_modules(backend_word(backend, t.bat_group_type, BACKEND_VOL_MAX), &module_type, &module_num,
                          &module_max_current))
        return DSG_SYNC_NO_MODULES;
    set_system_param sys;
    std::memset(&sys, 0, sizeof(sys));
    // The snapshot is preferred and the database is read only when there is none.
    if (!iface_get_system_snapshot(&sys)) iface_db_read_system(&sys);

    r->device_model = static_cast<uint8_t>(backend.dev_type & 0xFF);
    r->discharge_tmp_index = index;
    r->battery_number = t.bat_num;
    // From here scaled integers become physical units: a pre_cur of 1205 becomes 120.5 A, and a
    // bat_low of 1800 becomes 1.8 V.
    r->discharge_current = static_cast<float>(t.pre_cur / 10.0);
    r->discharge_voltage = static_cast<float>(t.pre_val / 10.0);
    r->min_battery_v = static_cast<float>(t.bat_low / 1000.0);
    r->discharge_duration = t.pre_time;
    r->discharge_capacity = static_cast<float>(t.pre_size / 10.0);
    r->discharge_battery_number = t.bat_to_cn;
    r->battery_module_num = sys.bat_unit_num;
    r->battery_series_num = sys.bat_num;

    const int g = t.bat_group_type;
    const uint16_t vol_max = backend_word(backend, g, BACKEND_VOL_MAX);
    const uint16_t vol_min = backend_word(backend, g, BACKEND_VOL_MIN);
    const uint16_t max_dis = backend_word(backend, g, BACKEND_MAX_DIS);
    const uint16_t dis_ctl = backend_word(backend, g, BACKEND_DIS_CTL);

    r->discharge_module_type = module_type;
    r->discharge_module_num = module_num;
    r->discharge_module_max_current = module_max_current;
    LOG_INFO("........................SQLITE dsg_num:%d dsg_max_cur:%d........................",
             r->discharge_module_num, r->discharge_module_max_current);

    r->discharge_battery_check_switch = t.bat_check;
    r->discharge_mode_type = t.dis_mode;
    r->discharge_resistor = static_cast<float>(t.pre_res / 10.0);
    // Hundredths of a kilowatt, the same scale the power check uses: 2880 becomes 28.8.
    r->discharge_power = static_cast<float>(t.pre_pwr / 100.0);
    r->device_voltage_protect = static_cast<uint16_t>(sys.vol_protect & 0xFFFF);
    r->device_current_protect = static_cast<uint16_t>(sys.cur_protect & 0xFFFF);
    r->device_start_min_group_voltage = vol_min;
    r->device_start_max_group_voltage = vol_max;
    r->discharge_start_max_group_current = max_dis;
    // Millivolts to volts, so a bat_pd of 50 becomes 0.05.
    r->discharge_battery_voltage_diff = static_cast<float>(t.bat_pd / 1000.0);
    r->data_save_time = static_cast<uint16_t>(sys.data_save_time & 0xFFFF);
    r->relay_dsg_index = 4;
    r->relay_fan_index = 5;
    r->relay_chg_index = 6;
    // Only the low byte counts, and only 0 to 15 are taken as a channel: 0x0107 gives 7, while
    // 0x0010 is 16 and falls back to 0.
    r->relay_dsg_channel = (dis_ctl & 0xFFu) <= 15 ? (dis_ctl & 0xFFu) : 0u;
    r->battery_type = t.bat_type;
    r->temperature_threshold = static_cast<float>(sys.env_temp_protect);
    // Every successful call sets both totals back to zero, including the one save_apply makes
    // before continuing a discharge.
    r->dsg_total_capacity = 0.0f;
    r->dsg_total_time = 0;
    r->storage_location = sys.storage_location;
    return 0;
}
