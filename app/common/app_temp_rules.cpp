/*
 * Checks records against tables of field rules and words the refusal. temp_rules_first_fault reads
 * each field through temp_rule_value, and hour rates are judged by hour_rate_table_index instead
 * of min and max.
 */
#include "app/common/app_temp_rules.h"

#include <cstdio>

int hour_rate_table_index(uint32_t hour_rate) {
    // Zero must be caught first: it also passes the steps-of-10 test and would get 1, the index of
    // rate 5.
    if (hour_rate == 0) return 0;
    if (hour_rate == 5) return 1;
    if (hour_rate % 10 == 0 && hour_rate <= 100) return static_cast<int>(hour_rate / 10 + 1);
    return -1;
}

uint32_t temp_rule_value(const temp_field_rule& rule, const void* record) {
    const uint8_t* p = static_cast<const uint8_t*>(record) + rule.offset;
    uint32_t v = 0;
    // Starts at the highest byte, so bytes 2C 01 give 0x012C, 300.
    for (int k = rule.width - 1; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

const temp_field_rule* temp_rules_first_fault(const temp_field_rule* rules, size_t count, const void* record) {
    for (size_t k = 0; k < count; ++k) {
        const temp_field_rule& r = rules[k];
        const uint32_t v = temp_rule_value(r, record);
        const bool ok = r.kind == TEMP_RULE_HOUR_RATE ? hour_rate_table_index(v) >= 0 : (v >= r.min && v <= r.max);
        if (!ok) return &r;
    }
    // An empty table ends here too.
    return nullptr;
}

std::string temp_rule_fault_text(const temp_field_rule& rule, uint32_t value) {
    char text[128];
    if (rule.kind == TEMP_RULE_HOUR_RATE)
        std::snprintf(text, sizeof(text), "%s=%u is not 0, 5 or 10-100 in steps of 10", rule.name, value);
    else
        std::snprintf(text, sizeof(text), "%s=%u out of range [%u,%u]", rule.name, value, rule.min, rule.max);
    return text;
}
