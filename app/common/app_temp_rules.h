// Field rules of the stored templates, shared by the template pages and the Modbus map so that both
// accept the same values: the range each field may take and the hour-rate rule, as a table per
// template kind (app_dsg_temp.h, app_chg_temp.h, app_ups_temp.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum temp_rule_kind {
    TEMP_RULE_RANGE = 0,      // min <= value <= max
    TEMP_RULE_HOUR_RATE = 1,  // a rate of the hour-rate tables, or 0 for none
};

struct temp_field_rule {
    const char* name;  // the field's name, as the logs give it
    size_t offset;     // byte offset of the field in its record
    uint8_t width;     // 2 or 4 bytes, little-endian
    temp_rule_kind kind;
    uint32_t min;
    uint32_t max;
};

// Index of an hour rate (0.1 h) in the hour-rate tables: 1 for 5 (0.5 h), h / 10 + 1 for 10-100 in
// steps of 10, 0 for 0 (no rate), -1 for any other value.
int hour_rate_table_index(uint32_t hour_rate);

// The value of a rule's field in a record.
uint32_t temp_rule_value(const temp_field_rule& rule, const void* record);
// The first rule of `rules` (checked in table order) that the record breaks; null when none.
const temp_field_rule* temp_rules_first_fault(const temp_field_rule* rules, size_t count, const void* record);
// The refusal text of a broken rule: "name=V out of range [min,max]", or for the hour rate
// "hour_rate=V is not 0, 5 or 10-100 in steps of 10".
std::string temp_rule_fault_text(const temp_field_rule& rule, uint32_t value);
