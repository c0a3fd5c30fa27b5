// The control blocks of the register map: the command family each device model's block accepts, and
// the template checks a start runs before it reaches its command entry point.
#pragma once
#include <cstdint>

// The single-template families (every model but the cycle model).
struct control_family {
    uint8_t model;
    const char* name;          // as the logs name the family: "DSG", "CHG", "UPS", "KWI", "KWO"
    const char* template_key;  // the template register's name
    uint16_t first_code;
    uint16_t last_code;
};
// The family of a model; null for the cycle model and for a model without a control block.
const control_family* control_family_of(uint8_t model);

// Whether the order, rest and rounds of a cycle control block (registers +3 to +5) lie in the ranges
// of the stored cycle settings, the rule table the cycle pages hold their inputs to (rest 0-30
// minutes); the first value out of range is logged under its register's name.
bool cycle_control_values_ok(const uint16_t* regs);

// Whether stored template `index` (0-7) passes the whole-template check its entry point's pages run
// before a start; a refusal is shown as a pop-up and logged. A template that is not stored passes
// here: its entry point refuses it with its own pop-up.
bool dsg_start_template_ok(uint32_t index);
bool chg_start_template_ok(uint32_t index);
bool ups_start_template_ok(uint32_t index, uint8_t model);
