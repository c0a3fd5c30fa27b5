// The write side of the register map: functions 0x06 and 0x10 into template slots (the merged
// record's kind fields checked, then stored under the slot's number) and into the control block (checked, then run
// through the command entry points); writes into the live blocks are accepted and forgotten.
#include <cstring>
#include <string>

#include "app/charge/app_chg_temp.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/online/app_ups_temp.h"
#include "ground/cc_log.h"
#include "remote/ModbusControl.h"
#include "remote/ModbusRegisters.h"
#include "remote/ModbusReply.h"
#include "remote/ModbusServer.h"

namespace {

// The frame check sequence that follows the request on the serial line.
int checksum_length(int header_length) { return header_length == 1 ? 2 : 0; }

// The fields a template write checks, per kind and in the order they are checked; no other field
// (voltages, currents, times, capacities, cell counts) is checked on this path, and the limits of the
// channel group are left to the start (ModbusControl.h). Each field keeps the range of the template
// pages' rule table, so that the map accepts every value the pages store.
const char* const kDsgChecked[] = {"bat_group_type", "dis_mode", "bat_check", "bat_type", "hour_rate"};
const char* const kChgChecked[] = {"bat_group_type", "char_ratio", "work_mode", "bat_check", "bat_type"};
const char* const kUpsChecked[] = {"bat_group_type", "dis_mode",     "bat_check", "bat_type",
                                   "hour_rate",      "pow_out_flag", "work_mode"};

// The named fields of a record against the kind's rule table, with the log prefix of the kind; the
// first fault is logged at warning level.
template <size_t N>
bool fields_pass(const char* const (&names)[N], const temp_field_rule* rules, size_t count, const void* record,
                 const char* prefix) {
    for (const char* name : names) {
        const temp_field_rule* rule = nullptr;
        for (size_t k = 0; k < count && rule == nullptr; ++k)
            if (std::strcmp(rules[k].name, name) == 0) rule = &rules[k];
        if (rule == nullptr || temp_rules_first_fault(rule, 1, record) == nullptr) continue;
        LOG_WARN("%s validate: %s", prefix, temp_rule_fault_text(*rule, temp_rule_value(*rule, record)).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool ModbusServer::IsTemplateMultiRegisterField(uint8_t model, uint16_t byte_offset) const {
    const modbus_template_layout* l = template_layout(model);
    return l != nullptr && template_in_wide_field(*l, static_cast<uint16_t>(byte_offset / 2));
}

bool ModbusServer::IsAlignedWriteRange(uint8_t model, uint16_t byte_offset, uint16_t count) const {
    const modbus_template_layout* l = template_layout(model);
    if (l == nullptr) return false;
    const uint16_t r = static_cast<uint16_t>(byte_offset / 2);
    const uint16_t e = static_cast<uint16_t>(r + count);
    return r >= l->first_writable && e <= l->size && template_field_start(*l, r) && template_field_end(*l, e);
}

bool ModbusServer::ValidateDSGTemplate(const dsg_set_mode& t) const {
    return fields_pass(kDsgChecked, dsg_field_rules, dsg_field_rule_count, &t, "DSG");
}

bool ModbusServer::ValidateCHGTemplate(const chg_set_mode& t) const {
    return fields_pass(kChgChecked, chg_field_rules, chg_field_rule_count, &t, "CHG");
}

bool ModbusServer::ValidateUPSTemplate(const ups_set_mode& t) const {
    return fields_pass(kUpsChecked, ups_field_rules, ups_field_rule_count, &t, "UPS");
}

bool ModbusServer::ValidateTemplateRaw(const uint8_t* record, size_t size, uint8_t model) const {
    const modbus_template_layout* l = template_layout(model);
    if (l == nullptr || size < l->record_size) return false;
    switch (model) {
        case 0: {
            dsg_set_mode t;
            std::memcpy(&t, record, sizeof(t));
            return ValidateDSGTemplate(t);
        }
        case 2: {
            chg_set_mode t;
            std::memcpy(&t, record, sizeof(t));
            return ValidateCHGTemplate(t);
        }
        case 4:
        case 5:
        case 11: {
            ups_set_mode t;
            std::memcpy(&t, record, sizeof(t));
            return ValidateUPSTemplate(t);
        }
        case 1: {
            // The cycle settings part is not checked: its values are the cycle control's own.
            cycle_template_record t;
            std::memcpy(&t, record, sizeof(t));
            const dsg_set_mode dsg = t.dsg;
            const chg_set_mode chg = t.chg;
            return ValidateDSGTemplate(dsg) && ValidateCHGTemplate(chg);
        }
        default:
            return false;
    }
}

void ModbusServer::SyncTemplateToDB(const uint16_t* table, uint16_t base, int slot, uint8_t model) {
    const modbus_template_layout* l = template_layout(model);
    if (l == nullptr || slot < 0 || slot >= MODBUS_TEMPLATE_SLOTS) return;
    const uint8_t number = static_cast<uint8_t>(slot + 1);
    uint8_t record[sizeof(cycle_template_record)];
    std::memset(record, 0, sizeof(record));
    template_registers_to_record(table + base + slot * MODBUS_TEMPLATE_SLOT, model, record);
    switch (model) {
        case 0: {
            dsg_set_mode t;
            std::memcpy(&t, record, sizeof(t));
            iface_db_update_dsg_temp(number, &t);
            break;
        }
        case 2: {
            chg_set_mode t;
            std::memcpy(&t, record, sizeof(t));
            iface_db_update_chg_temp(number, &t);
            break;
        }
        case 4:
        case 5:
        case 11: {
            ups_set_mode t;
            std::memcpy(&t, record, sizeof(t));
            iface_db_update_ups_temp(number, &t);
            break;
        }
        case 1: {
            cycle_template_record t;
            std::memcpy(&t, record, sizeof(t));
            const cycle_set_mode cycle = t.cycle;
            const dsg_set_mode dsg = t.dsg;
            const chg_set_mode chg = t.chg;
            iface_db_update_cycle(&cycle);
            iface_db_update_dsg_temp(number, &dsg);
            iface_db_update_chg_temp(number, &chg);
            break;
        }
        default:
            break;
    }
}

bool ModbusServer::HandleWriteRegisters(modbus_t* ctx, modbus_mapping_t* map, const uint8_t* req, int req_len,
                                        int header_length, int* error) {
    const int hl = header_length;
    if (req_len <= hl + 2) return false;
    const uint8_t function = req[hl];
    if (function != MODBUS_FC_WRITE_SINGLE_REGISTER && function != MODBUS_FC_WRITE_MULTIPLE_REGISTERS) return false;
    if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS && req_len <= hl + 4) return false;
    const uint16_t addr = static_cast<uint16_t>((req[hl + 1] << 8) | req[hl + 2]);
    uint16_t n = 1;
    const uint8_t* values = req + hl + 3;
    // The request is checked whole before anything is looked up or stored: its values must be
    // there, as many as it says.
    if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        n = static_cast<uint16_t>((req[hl + 3] << 8) | req[hl + 4]);
        const int bytes = req_len > hl + 5 ? req[hl + 5] : -1;
        values = req + hl + 6;
        if (n < 1 || n > MODBUS_MAX_WRITE_REGISTERS || bytes != 2 * n ||
            req_len < hl + 6 + 2 * n + checksum_length(hl)) {
            LOG_WARN("Modbus Write: 0x10 of %u registers with %d data bytes in %d bytes refused", n, bytes, req_len);
            modbus_answer_exception(ctx, req, hl, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, error);
            return true;
        }
    } else if (req_len < hl + 5 + checksum_length(hl)) {
        LOG_WARN("Modbus Write: 0x06 request of %d bytes refused", req_len);
        modbus_answer_exception(ctx, req, hl, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, error);
        return true;
    }
    auto value = [&](int i) { return static_cast<uint16_t>((values[2 * i] << 8) | values[2 * i + 1]); };
    uint16_t* table = map->tab_registers;
    auto refuse = [&]() {
        modbus_answer_exception(ctx, req, hl, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, error);
        return true;
    };

    std::lock_guard<std::mutex> write_lock(write_mutex_);
    enum { LIVE, CONTROL, TEMPLATE } target = LIVE;
    uint8_t model = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        model = data_.device_model;
        if ((addr & 0xF000) == 0 || !ValidateRegisterRange(addr, n, model)) {
            LOG_WARN("Modbus Write: addr 0x%04X invalid for device %d, exception", addr, model);
            return refuse();
        }
        int slot = 0;
        if (GetControlBase(addr, model) != 0)
            target = CONTROL;
        else if (GetTemplateBase(addr, model, &slot) != 0)
            target = TEMPLATE;
        else
            PopulateCacheRegisters(table, data_, model);
    }

    const uint16_t k = control_block_base(model);
    int slot = 0;
    const uint16_t base = GetTemplateBase(addr, model, &slot);
    if (target == CONTROL) {
        const uint16_t m = model == 1 ? 6 : 2;
        if ((addr - k) + n > m) {
            LOG_WARN("Modbus Write: control write range exceeds block size");
            return refuse();
        }
        uint16_t block[6];
        std::memcpy(block, table + k, m * sizeof(uint16_t));
        for (int i = 0; i < n; ++i) block[addr - k + i] = value(i);
        if (!ValidateControlRegs(block, model)) {
            LOG_WARN("Modbus Write: control register validation FAILED, exception");
            return refuse();
        }
        std::memcpy(table + k, block, m * sizeof(uint16_t));
    } else if (target == TEMPLATE) {
        const modbus_template_layout& l = *template_layout(model);
        uint16_t* regs = table + base + slot * MODBUS_TEMPLATE_SLOT;
        const uint16_t r = static_cast<uint16_t>(addr - (base + slot * MODBUS_TEMPLATE_SLOT));
        // The registers the write leaves alone must hold the stored values.
        if (!PopulateTemplateRegisters(table, base, slot, model)) {
            LOG_WARN("Modbus Write: template %d of device %d is not stored, write refused", slot + 1, model);
            return refuse();
        }
        if (r + n > l.size) {
            LOG_WARN("Modbus Write: write range exceeds template size");
            return refuse();
        }
        if (function == MODBUS_FC_WRITE_SINGLE_REGISTER && IsTemplateMultiRegisterField(model, 2 * r)) {
            LOG_WARN("Modbus Write: 0x06 to multi-register field at offset %u (reg 0x%04X), use 0x10 with count>=2 "
                     "instead",
                     2 * r, addr);
            return refuse();
        }
        if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS && !IsAlignedWriteRange(model, 2 * r, n)) {
            LOG_WARN("Modbus Write: 0x10 range [%u-%u] misaligned with field boundaries", 2 * r, 2 * (r + n));
            return refuse();
        }
        uint16_t merged[64];
        std::memcpy(merged, regs, l.size * sizeof(uint16_t));
        for (int i = 0; i < n; ++i) merged[r + i] = value(i);
        uint8_t record[sizeof(cycle_template_record)];
        template_registers_to_record(merged, model, record);
        if (!ValidateTemplateRaw(record, l.record_size, model)) {
            LOG_WARN("Modbus Write: template validation FAILED, exception");
            return refuse();
        }
        std::memcpy(regs, merged, l.size * sizeof(uint16_t));
    }

    modbus_answer(ctx, req, req_len, hl, map, error);

    // The write lock stays held: the stored row follows the registers another write refills from.
    if (target == CONTROL) {
        if (addr == k) ExecuteControlCommand(k, table + k, model);
    } else if (target == TEMPLATE) {
        SyncTemplateToDB(table, base, slot, model);
    } else {
        LOG_WARN("Modbus Write: addr 0x%04X+%d accepted but NOT synced to master data", addr, n);
    }
    return true;
}

bool ModbusServer::ValidateControlRegs(const uint16_t* regs, uint8_t model) const {
    const uint16_t cmd = regs[0];
    auto in = [](uint16_t v, uint16_t lo, uint16_t hi) { return v >= lo && v <= hi; };
    switch (model) {
        case 0:
        case 2:
        case 4:
        case 5:
        case 11: {
            const control_family& f = *control_family_of(model);
            if (!in(cmd, f.first_code, f.last_code)) {
                LOG_WARN("Control %s: control_cmd=%u out of range [%u,%u]", f.name, cmd, f.first_code, f.last_code);
                return false;
            }
            if (!in(regs[1], 1, 8)) {
                LOG_WARN("Control %s: %s=%u out of range [1,8]", f.name, f.template_key, regs[1]);
                return false;
            }
            return true;
        }
        case 1: {
            const bool dsg = in(cmd, 201, 204), chg = in(cmd, 211, 214), cycle = in(cmd, 221, 224);
            if (!dsg && !chg && !cycle) {
                LOG_WARN("Control CYCLE: control_cmd=%u not in valid action list", cmd);
                return false;
            }
            if ((dsg || cycle) && !in(regs[1], 1, 8)) {
                LOG_WARN("Control CYCLE: dsg_template_id=%u out of range [1,8]", regs[1]);
                return false;
            }
            if ((chg || cycle) && !in(regs[2], 1, 8)) {
                LOG_WARN("Control CYCLE: chg_template_id=%u out of range [1,8]", regs[2]);
                return false;
            }
            return !cycle || cycle_control_values_ok(regs);
        }
        default:
            return false;
    }
}
