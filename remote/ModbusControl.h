// The control blocks of the register map: the command family each device model's block accepts and
// the checks of the cycle block's order, rest and rounds.
#pragma once
#include <cstdint>

// The single-template families (every model but the cycle model).
struct control_family {
    uint8_t model;
    const char* name;  // as the logs name the family: "DSG", "CHG", "UPS", "KWI", "KWO"
    uint16_t first_code;
    uint16_t last_code;
    const char* code_warning;      // printf text of a refused control code
    const char* template_warning;  // printf text of a refused template number
};
// The family of a model; null for the cycle model and for a model without a control block.
const control_family* control_family_of(uint8_t model);

// Whether the order (1-3), rest (1-30 minutes) and rounds (1-30) of a cycle control block
// (registers +3 to +5) are in range; the first value out of range is logged.
bool cycle_control_values_ok(const uint16_t* regs);
