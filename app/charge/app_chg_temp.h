// Charge templates and start parameters: the eight templates in memory, the checks a template must
// pass before it is saved or used, and the start parameters built from a stored template, the system
// settings, the back-end channel limits and the installed chargers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/app_temp_rules.h"
#include "controller/iface_start_parm.h"
#include "controller/iface_db.h"

constexpr int CHG_TEMPLATE_COUNT = 8;
extern chg_set_mode chg_mode[CHG_TEMPLATE_COUNT];      // stored templates
extern chg_set_mode ctmp[CHG_TEMPLATE_COUNT];          // edit copies of the template pages
extern chg_set_mode chg_template[CHG_TEMPLATE_COUNT];  // copies of the real-time curve page
extern uint8_t chg_mode_cnt;                           // selected template index 0-7

// Cell upper limit (mV) preset by a battery type 0-4 (2300 for any other type).
uint32_t chg_default_high_voltage(uint32_t bat_type);

// 1 when a charge current (0.1 A) is within `max_current` (A), else 0 with the refusal text in `why`.
int chg_current_limit_fault(uint16_t current, uint16_t max_current, std::string* why);
// 1 when a charge current (0.1 A) is within `max_current` (A), else 0 after a pop-up.
int check_charge_current_limit(uint16_t current, uint16_t max_current);
// 1 when the template may be saved or used against the limits of channel group `group` (0-5), else 0
// with the text naming the first fault in `why`.
int chg_template_fault(const chg_set_mode* t, uint32_t group, std::string* why);
// 1 when the template may be saved or used, else 0 after a pop-up naming the first fault. The group
// limits are those of the chosen edit copy's group (ctmp[chg_mode_cnt]).
int check_charge_template(const chg_set_mode* t);
// The ranges of the fields that the pages limit, in the order they are checked.
extern const temp_field_rule chg_field_rules[];
extern const size_t chg_field_rule_count;

// The edit copy of template `index` follows its stored row `row`: at once on the display thread, which
// owns the edit copies (app_page_thread.h); from another thread the display thread reloads it from the
// database.
void chg_edit_follow(uint8_t index, const chg_set_mode& row);

// Fills the start parameters from stored template `index` (0-7) and refreshes its edit copy.
// 0 filled; 1 when the index is out of range or the template is not stored (the record is left as it was).
int chg_data_sync(uint8_t index, chg_start_parm* p);
// What stood in the way of a chg_data_sync that did not fill its record (its result), for a pop-up.
const char* chg_sync_fault_text(int code);
