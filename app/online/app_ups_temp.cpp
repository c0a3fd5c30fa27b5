/*
 * Holds the online templates in memory and decides whether one may be saved or used. One template
 * function checks both the database record and the flat record, so the two forms are judged alike;
 * it compares the fields with the limits of the template's channel group and, for models 4 and 11,
 * also the load current with the discharge current. Callers either collect the refusal texts or
 * have them shown as pop-ups. The chosen index ups_mode_cnt selects the edit copy that is carried
 * over to the curve page.
 */
#include "app/online/app_ups_temp.h"

#include <cstdio>
#include <cstring>

#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_popup.h"
#include "app/common/app_display.h"
#include "ground/cc_log.h"

qnr_ups_event ups_mode[UPS_TEMPLATE_COUNT];
qnr_ups_event utmp[UPS_TEMPLATE_COUNT];
ups_set_mode ups_template[UPS_TEMPLATE_COUNT];
uint8_t ups_mode_cnt = 0;

int hour_rate_calculate(uint8_t hour_rate, qnr_ups_event* t) { return hour_rate_apply(hour_rate, t); }

// The online modes discharge as the discharge mode does: the same implied currents and texts.
int check_zephon_current_limit(e_ups_mode mode, uint16_t value, uint16_t max_current, uint16_t max_voltage) {
    // The cast keeps the number, so e_dsg_mode has to number current, resistance and power 0, 1
    // and 2 as e_ups_mode does.
    return check_discharge_current_limit(static_cast<e_dsg_mode>(mode), value, max_current, max_voltage);
}

bool ups_model_is_kwi_or_kwo(int model) { return model == 4 || model == 11; }

namespace {

// The setting of the template's discharge mode, as the pages hold it (16 bits).
template <class T>
uint16_t mode_setting(const T& t) {
    switch (t.dis_mode) {
        case UPS_MODE_CC: return static_cast<uint16_t>(t.pre_cur & 0xFFFF);
        case UPS_MODE_CR: return static_cast<uint16_t>(t.pre_res & 0xFFFF);
        default: return static_cast<uint16_t>(t.pre_pwr & 0xFFFF);
    }
}

// The discharge current (A) the load current of a KWI or KWO template must exceed.
template <class T>
double set_discharge_current(const T& t, uint16_t vol_max) {
    // Current and resistance are held in tenths: pre_cur 105 gives 10.5 A, and pre_res 20 at 480 V
    // gives 480 / 2.0 = 240 A. The power branch divides whole numbers and drops the fraction:
    // pre_pwr 500 at 480 V gives 5000 / 480 = 10. It tests for a zero voltage first because an
    // integer division by zero is undefined.
    switch (t.dis_mode) {
        case UPS_MODE_CC: return t.pre_cur / 10.0;
        case UPS_MODE_CR: return vol_max / (t.pre_res / 10.0);
        default: return vol_max == 0 ? 0.0 : static_cast<double>((t.pre_pwr * 10u) / vol_max);
    }
}

// Checks run from the group to the load, and each relies on the ones before it. A fault returns 0
// at once, except a current refusal, which is carried on in r. `why` may be null when the caller
// wants only the verdict.
template <class T>
int ups_fault(const T& t, int model, std::vector<std::string>* why) {
    char text[256];
    // The lambda refers to the buffer, so it must be called right after the snprintf that fills it
    // and before the next text overwrites it.
    auto note = [&]() {
        if (why) why->push_back(text);
    };
    // This comes first because the type is the group index for reading the backend limits below.
    if (t.bat_group_type > 5) {
        std::snprintf(text, sizeof(text), "参数错误 电池组类型错误:%u", t.bat_group_type);
        note();
        return 0;
    }
    set_backend_param b;
    iface_db_read_backend(&b);
    const int g = static_cast<int>(t.bat_group_type);
    const uint16_t vol_max = backend_word(b, g, BACKEND_VOL_MAX);
    const uint16_t max_dis = backend_word(b, g, BACKEND_MAX_DIS);
    // pre_val is in tenths of a volt while the limit is in whole volts: with a limit of 480, 4800
    // passes and 4805 (480.5 V) is refused.
    if (vol_max < t.pre_val / 10.0) {
        std::snprintf(text, sizeof(text), "参数错误 预放电压:%.1fV 超过最大额定电压:%dV", t.pre_val / 10.0, vol_max);
        note();
        return 0;
    }
    // With the cell check switched on the cell count to reach is not used.
    if (t.bat_check == 0) {
        if (t.bat_to_cn == 0) {
            std::snprintf(text, sizeof(text), "参数错误 电芯到节数设置不能为0");
            note();
            return 0;
        }
        if (t.bat_to_cn > t.bat_num) {
            std::snprintf(text, sizeof(text), "参数错误 电芯到节数设置不能大于电芯数");
            note();
            return 0;
        }
    }
    // An unknown mode has to be stopped here, since mode_setting and set_discharge_current would
    // both treat it as power in their default branch.
    if (t.dis_mode > UPS_MODE_CP) {
        std::snprintf(text, sizeof(text), "参数错误 放电模式错误:%u", t.dis_mode);
        note();
        return 0;
    }
    // A current refusal does not end the check: a KWI or KWO template also learns about its load.
    std::string limit;
    const int r = dsg_current_limit_fault(static_cast<e_dsg_mode>(t.dis_mode), mode_setting(t), max_dis, vol_max,
                                          &limit);
    // The limit check writes into its own string, so a text is added only when there was a refusal
    // and it left one.
    if (!r && !limit.empty() && why) why->push_back(limit);
    if (!ups_model_is_kwi_or_kwo(model)) return r;
    if (t.load_current == 0) {
        std::snprintf(text, sizeof(text), "参数错误 负载电流设置不能为0");
        note();
        return 0;
    }
    const double e = set_discharge_current(t, vol_max);
    // The load must be strictly greater: against 10.5 A a load of 11 passes and 10 is refused.
    // Returning r rather than 1 keeps an earlier current refusal in force even when the load is
    // good.
    if (t.load_current > e) return r;
    std::snprintf(text, sizeof(text), "参数错误 负荷电流:%u A 低于预放电流:%.1f A", t.load_current, e);
    note();
    return 0;
}

}  // namespace

int ups_template_fault(const qnr_ups_event& t, int model, std::vector<std::string>* why) {
    return ups_fault(t, model, why);
}

int ups_template_fault(const ups_set_mode& t, int model, std::vector<std::string>* why) {
    return ups_fault(t, model, why);
}

// A null template counts as refused, without a pop-up. Otherwise the texts are gathered first and
// shown in the order they were found, so a model 4 or 11 template can raise two pop-ups.
int8_t check_ups_template(const qnr_ups_event* t) {
    if (t == nullptr) return 0;
    std::vector<std::string> why;
    const int ok = ups_template_fault(*t, device_model, &why);
    for (const std::string& text : why) windows_popup_info_print("%s", text.c_str());
    return static_cast<int8_t>(ok);
}

void ups_setting_swap() {
    // An index outside 0-7 falls back to the first template, so neither array is read or written
    // beyond its end.
    const uint8_t n = ups_mode_cnt < UPS_TEMPLATE_COUNT ? ups_mode_cnt : 0;
    const qnr_ups_event& from = utmp[n];
    ups_set_mode& to = ups_template[n];
    to.id = from.id;
    to.data_id = from.data_id;
    // The fields shared with the discharge templates are copied by the common helper and the
    // online ones by hand below; a new online field needs its own line here.
    copy_discharge_fields(from, to);
    to.pow_out_flag = from.pow_out_flag;
    to.online_thr = from.online_thr;
    to.short_circuit_volt = from.short_circuit_volt;
    to.charge_curr = from.charge_curr;
    to.work_mode = from.work_mode;
}

void ups_printf_save_print(uint8_t index, const qnr_ups_event* t) {
    if (t == nullptr) return;
    // The names and values are paired in one table, so a field added to the record appears in the
    // log only once it has a row here.
    const struct {
        const char* name;
        unsigned value;
    } rows[] = {{"id", t->id},
                {"data_id", t->data_id},
                {"bat_group_id", t->bat_group_id},
                {"bat_group_type", t->bat_group_type},
                {"bat_size", t->bat_size},
                {"dis_mode", t->dis_mode},
                {"pre_val", t->pre_val},
                {"pre_cur", t->pre_cur},
                {"pre_pwr", t->pre_pwr},
                {"pre_res", t->pre_res},
                {"pre_time", t->pre_time},
                {"pre_size", t->pre_size},
                {"bat_check", t->bat_check},
                {"bat_type", t->bat_type},
                {"bat_num", t->bat_num},
                {"bat_pd", t->bat_pd},
                {"bat_low", t->bat_low},
                {"bat_to_cn", t->bat_to_cn},
                {"hour_rate", t->hour_rate},
                {"pow_out_flag", t->pow_out_flag},
                {"online_thr", t->online_thr},
                {"short_circuit_volt", t->short_circuit_volt},
                {"charge_curr", t->charge_curr},
                {"work_mode", t->work_mode},
                {"load_current", t->load_current}};
    for (const auto& r : rows) LOG_INFO(" ups %d %-18s : %d   ", index, r.name, r.value);
}

// The offsets are those of the flat record, so a qnr_ups_event must be flattened before these
// rules are applied to it. Both bounds are allowed values: bat_group_type 0-5 and dis_mode 0-2
// agree with the refusals in ups_fault. The hour rate has a rule kind of its own, and its two
// zeros are not a range.
const temp_field_rule ups_field_rules[] = {
    {"bat_group_type", offsetof(ups_set_mode, bat_group_type), 4, TEMP_RULE_RANGE, 0, 5},
    {"dis_mode", offsetof(ups_set_mode, dis_mode), 4, TEMP_RULE_RANGE, 0, 2},
    {"bat_check", offsetof(ups_set_mode, bat_check), 4, TEMP_RULE_RANGE, 0, 1},
    {"bat_type", offsetof(ups_set_mode, bat_type), 4, TEMP_RULE_RANGE, 0, 4},
    {"hour_rate", offsetof(ups_set_mode, hour_rate), 4, TEMP_RULE_HOUR_RATE, 0, 0},
    {"pow_out_flag", offsetof(ups_set_mode, pow_out_flag), 4, TEMP_RULE_RANGE, 0, 1},
    {"work_mode", offsetof(ups_set_mode, work_mode), 4, TEMP_RULE_RANGE, 0, 1},
};
// Computed here because the header declares the array without a size, which leaves sizeof unusable
// for other users of it.
const size_t ups_field_rule_count = sizeof(ups_field_rules) / sizeof(ups_field_rules[0]);
