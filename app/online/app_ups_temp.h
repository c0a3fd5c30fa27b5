// Online templates (device models 5, 4 and 11): the eight templates in memory, the hour-rate
// derivation, the current-limit check and the whole-template check a template must pass before it is
// saved or used, the copy for the real-time curve page and the log print of a template. The records
// are rows 1-8 of qnr_ups_event; the flat form ups_set_mode is what the interface layer and the Modbus
// map carry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/app_temp_rules.h"
#include "controller/iface_db.h"
#include "database/PersistentRecords.h"

enum e_ups_mode { UPS_MODE_CC = 0, UPS_MODE_CR = 1, UPS_MODE_CP = 2 };

constexpr int UPS_TEMPLATE_COUNT = 8;
extern qnr_ups_event ups_mode[UPS_TEMPLATE_COUNT];     // stored copies
extern qnr_ups_event utmp[UPS_TEMPLATE_COUNT];         // edit copies of the template pages
extern ups_set_mode ups_template[UPS_TEMPLATE_COUNT];  // copies of the real-time curve page
extern uint8_t ups_mode_cnt;                           // chosen template index 0-7

// The KWI and KWO models (4, 11), whose pages differ from the Zephon's.
bool ups_model_is_kwi_or_kwo(int model);
// Derives pre_size, pre_cur and bat_low from the hour rate and bat_size with the discharge tables:
// 0 done or nothing to do (rate 0), 1 rate refused (the template's hour_rate becomes 0).
int hour_rate_calculate(uint8_t hour_rate, qnr_ups_event* t);

// 1 when the current a set value implies (at `max_voltage` for resistance and power) is within
// `max_current`, else 0 after the refusal pop-up (an unknown mode is only logged).
int check_zephon_current_limit(e_ups_mode mode, uint16_t value, uint16_t max_current, uint16_t max_voltage);

// The whole-template check for device model `model`: 1 valid, 0 refused with the refusal texts in
// `why`, in the order the checks found them (a KWI or KWO template can collect two).
int ups_template_fault(const qnr_ups_event& t, int model, std::vector<std::string>* why);
int ups_template_fault(const ups_set_mode& t, int model, std::vector<std::string>* why);
// The same for the configured device model, each refusal text shown as a pop-up.
int8_t check_ups_template(const qnr_ups_event* t);

// Copies fields id to work_mode of the chosen edit copy into its curve-page row (load_current and the
// name of that row are left as they are).
void ups_setting_swap();
// Logs every numeric field of a template, one line a field, with the index and the field's name.
void ups_printf_save_print(uint8_t index, const qnr_ups_event* t);

// The ranges of the fields that the pages offer a fixed choice for, in the order they are checked
// (offsets in ups_set_mode).
extern const temp_field_rule ups_field_rules[];
extern const size_t ups_field_rule_count;
