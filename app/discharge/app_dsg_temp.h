// Discharge templates and start parameters: the eight templates in memory, the hour-rate tables, the
// checks a template must pass before it is saved or used, and the start parameters built from a
// stored template, the system settings and the installed discharge modules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/app_temp_rules.h"
#include "controller/iface_start_parm.h"
#include "ground/cc_log.h"
#include "controller/iface_db.h"

enum e_dsg_mode { DSG_MODE_CC = 0, DSG_MODE_CR = 1, DSG_MODE_CP = 2 };

constexpr int DSG_TEMPLATE_COUNT = 8;
extern dsg_set_mode dsg_mode[DSG_TEMPLATE_COUNT];      // stored templates
extern dsg_set_mode mtmp[DSG_TEMPLATE_COUNT];          // edit copies of the template pages
extern dsg_set_mode dsg_template[DSG_TEMPLATE_COUNT];  // copies of the data-management pages
extern uint8_t dsg_mode_cnt;                           // selected template index 0-7

// Hour-rate tables: index 1 = 0.5 h, index k + 1 = k hours (k = 1-10); index 0 belongs to no rate.
extern const float dsg_hour_rate_capacity_factor[12];
extern const float dsg_hour_rate_current_factor[12];
extern const float dsg_hour_rate_end_voltage[12];

// Default cell end voltage (mV) of a battery type 0-4 (1800 for any other type).
uint16_t dsg_default_end_voltage(uint16_t bat_type);

// What an hour rate derives from a rated capacity (Ah): the capacity to discharge (0.1 Ah), the
// current (0.1 A) and the cell end voltage (mV), for the discharge and online templates alike.
struct hour_rate_values {
    uint32_t pre_size;
    uint32_t pre_cur;
    uint32_t bat_low;
};
// 1 derived into `out`, 0 no rate (hour rate 0, `out` untouched), -1 rate refused.
int hour_rate_derive(uint8_t hour_rate, uint32_t bat_size, hour_rate_values* out);
// The derivation applied to a discharge or online template: 0 done or nothing to do (rate 0), 1 rate
// refused (the template's hour_rate becomes 0, the other fields keep their values).
template <class Template>
int hour_rate_apply(uint8_t hour_rate, Template* t) {
    if (t == nullptr) return 1;
    LOG_INFO("hour_rate:%d bat size:%d \r\n", hour_rate, t->bat_size);
    hour_rate_values v;
    const int derived = hour_rate_derive(hour_rate, t->bat_size, &v);
    if (derived < 0) {
        t->hour_rate = 0;
        return 1;
    }
    if (derived > 0) {
        t->pre_size = static_cast<decltype(t->pre_size)>(v.pre_size);
        t->pre_cur = static_cast<decltype(t->pre_cur)>(v.pre_cur);
        t->bat_low = static_cast<decltype(t->bat_low)>(v.bat_low);
    }
    return 0;
}
// Derives pre_size, pre_cur and bat_low from the hour rate and bat_size: 0 done or nothing to do
// (rate 0), 1 rate refused (the template's hour_rate becomes 0).
int hour_rate_calculate(uint8_t hour_rate, dsg_set_mode* t);
// 1 when the current a setting implies is within `max_current`, else 0 with the refusal text in `why`
// ("" for a mode that is none of the three, which is only logged).
int dsg_current_limit_fault(e_dsg_mode mode, uint16_t value, uint16_t max_current, uint16_t voltage,
                            std::string* why);
// The hour rate entered on a current-mode edit page of a discharge or online template copy, the one
// rule of both kinds: the rate stored, the derived capacity, current and end voltage (a rate the tables
// do not hold is dropped, hour_rate 0, and leaves the other fields) and the duration the entered value
// sets (10 min for 0, 30 for 0.5 h, the rate's whole hours for 10-100, else 60). A derived current above
// the group's limit stands as derived: the template's check refuses it at the save, the confirm and the
// start.
template <class Template>
void hour_rate_take(Template& t, uint32_t value) {
    t.hour_rate = static_cast<decltype(t.hour_rate)>(value);
    hour_rate_apply(static_cast<uint8_t>(value & 0xFF), &t);
    t.pre_time = static_cast<decltype(t.pre_time)>(value == 0 ? 10 : value == 5 ? 30 : value >= 10 && value <= 100 ? value / 10 * 60 : 60);
}
// 1 when the current a setting implies is within `max_current`, else 0 after a pop-up.
int check_discharge_current_limit(e_dsg_mode mode, uint16_t value, uint16_t max_current, uint16_t voltage);
// 1 when the template may be saved or used, else 0 with the text naming the first fault in `why`.
int dsg_template_fault(const dsg_set_mode* t, std::string* why);
// 1 when the template may be saved or used, else 0 after a pop-up naming the first fault.
int check_discharge_template(const dsg_set_mode* t);
// The ranges of the fields that the pages offer a fixed choice for, in the order they are checked.
extern const temp_field_rule dsg_field_rules[];
extern const size_t dsg_field_rule_count;
void dsg_printf_save_print(uint8_t index, const dsg_set_mode* t);

// Picks the discharge modules that reach a group's upper voltage `vol_max`: the low-voltage kind when
// it does, else the high-voltage kind; with neither the voltage is logged as not supported and the
// fields are left as they are (false).
bool dsg_pick_modules(uint16_t vol_max, uint8_t* type, uint32_t* num, uint32_t* max_current);

// The edit copy of template `index` follows its stored row `row`: at once on the display thread, which
// owns the edit copies (app_page_thread.h); from another thread the display thread reloads it from the
// database.
void dsg_edit_follow(uint8_t index, const dsg_set_mode& row);

// Fills the start parameters from stored template `index` (0-7) and refreshes its edit copy.
// 0 filled; 1 when the template is not stored, DSG_SYNC_NO_MODULES when no discharge-module level
// reaches its group's upper voltage (the record is left as it was either way).
constexpr int DSG_SYNC_NO_MODULES = 2;
int dsg_data_sync(uint8_t index, dsg_start_parm* r);
// What stood in the way of a dsg_data_sync that did not fill its record (its result), for a pop-up.
const char* dsg_sync_fault_text(int code);
