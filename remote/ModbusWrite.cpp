// The write side of the register map: functions 0x06 and 0x10 into template slots (the merged
// record's kind fields checked, then stored under the slot's number) and into the control block (checked, then run
// through the command entry points); writes into the live blocks are accepted and forgotten.
#include <cstddef>
#include <cstring>

#include "app/common/app_temp_rules.h"
#include "ground/cc_log.h"
#include "remote/ModbusControl.h"
#include "remote/ModbusRegisters.h"
#include "remote/ModbusReply.h"
#include "remote/ModbusServer.h"

namespace {

// The frame check sequence that follows the request on the serial line.
int checksum_length(int header_length) { return header_length == 1 ? 2 : 0; }

// The fields a template write checks, per kind and in the order they are checked, each with its
// warning; no other field (voltages, currents, times, capacities, cell counts) is checked on this path,
// and the limits of the channel group are left to the start. The hour rate and the charge work mode
// take every value the template pages store, so that a template saved on the display can always be
// written again.
struct template_check {
    // The first initializer of a table entry. Its offsetof ties the check to the record's field,
    // so the rule follows the field if the struct is rearranged.
    temp_field_rule rule;
    // The bounds printed here are plain text that repeats those in the rule, so the two must be
    // changed together. checks_pass supplies exactly one value, which is why each text holds a
    // single %u.
    const char* warning;  // printf text of the refused value
};
// Order matters: checking stops at the first refused field, so a record with both dis_mode=3 and
// bat_type=9 is reported for dis_mode alone.
const template_check kDsgChecks[] = {
    {{"bat_group_type", offsetof(dsg_set_mode, bat_group_type), 2, TEMP_RULE_RANGE, 0, 5},
     "DSG validate: bat_group_type=%u out of range [0,5]"},
    {{"dis_mode", offsetof(dsg_set_mode, dis_mode), 2, TEMP_RULE_RANGE, 0, 2},
     "DSG validate: dis_mode=%u out of range [0,2]"},
    {{"bat_check", offsetof(dsg_set_mode, bat_check), 2, TEMP_RULE_RANGE, 0, 1},
     "DSG validate: bat_check=%u out of range [0,1]"},
    {{"bat_type", offsetof(dsg_set_mode, bat_type), 2, TEMP_RULE_RANGE, 0, 4},
     "DSG validate: bat_type=%u out of range [0,4]"},
    {{"hour_rate", offsetof(dsg_set_mode, hour_rate), 2, TEMP_RULE_HOUR_RATE, 0, 0},
     "DSG validate: hour_rate=%u is not 0, 5 or 10-100 in steps of 10"},
};
const template_check kChgChecks[] = {
    {{"bat_group_type", offsetof(chg_set_mode, bat_group_type), 4, TEMP_RULE_RANGE, 0, 5},
     "CHG validate: bat_group_type=%u out of range [0,5]"},
    {{"char_ratio", offsetof(chg_set_mode, char_ratio), 4, TEMP_RULE_RANGE, 0, 100},
     "CHG validate: char_ratio=%u out of range [0,100]"},
    {{"work_mode", offsetof(chg_set_mode, work_mode), 4, TEMP_RULE_RANGE, 0, 3},
     "CHG validate: work_mode=%u out of range [0,3]"},
    {{"bat_check", offsetof(chg_set_mode, bat_check), 4, TEMP_RULE_RANGE, 0, 1},
     "CHG validate: bat_check=%u out of range [0,1]"},
    {{"bat_type", offsetof(chg_set_mode, bat_type), 4, TEMP_RULE_RANGE, 0, 4},
     "CHG validate: bat_type=%u out of range [0,4]"},
};
// One table serves models 4, 5 and 11, which ValidateTemplateRaw reads as the same ups_set_mode
// record; a bound changed here changes for all three.
const template_check kUpsChecks[] = {
    {{"bat_group_type", offsetof(ups_set_mode, bat_group_type), 4, TEMP_RULE_RANGE, 0, 5},
     "UPS validate: bat_group_type=%u out of range [0,5]"},
    {{"dis_mode", offsetof(ups_set_mode, dis_mode), 4, TEMP_RULE_RANGE, 0, 2},
     "UPS validate: dis_mode=%u out of range [0,2]"},
    {{"bat_check", offsetof(ups_set_mode, bat_check), 4, TEMP_RULE_RANGE, 0, 1},
     "UPS validate: bat_check=%u out of range [0,1]"},
    {{"bat_type", offsetof(ups_set_mode, bat_type), 4, TEMP_RULE_RANGE, 0, 4},
     "UPS validate: bat_type=%u out of range [0,4]"},
    {{"hour_rate", offsetof(ups_set_mode, hour_rate), 4, TEMP_RULE_HOUR_RATE, 0, 0},
     "UPS validate: hour_rate=%u is not 0, 5 or 10-100 in steps of 10"},
    {{"pow_out_flag", offsetof(ups_set_mode, pow_out_flag), 4, TEMP_RULE_RANGE, 0, 1},
     "UPS validate: pow_out_flag=%u out of range [0,1]"},
    {{"work_mode", offsetof(ups_set_mode, work_mode), 4, TEMP_RULE_RANGE, 0, 1},
     "UPS validate: work_mode=%u out of range [0,1]"},
};

// The record against a kind's checks; the first refused field is logged at warning level.
template <size_t N>
bool checks_pass(const template_check (&checks)[N], const void* record) {
    for (const template_check& c : checks) {
        // Rules are handed over one at a time, so that the entry at fault, and with it its own
        // warning, is known here. A null result means the field passed.
        if (temp_rules_first_fault(&c.rule, 1, record) == nullptr) continue;
        LOG_WARN(c.warning, temp_rule_value(c.rule, record));
        return false;
    }
    return true;
}

}  // namespace

// Registers hold two bytes, so byte offset 6 is register 3. A model without a template layout has
// no wide fields and gives false.
bool ModbusServer::IsTemplateMultiRegisterField(uint8_t model, uint16_t byte_offset) const {
    const modbus_template_layout* l = template_layout(model);
    return l != nullptr && template_in_wide_field(*l, static_cast<uint16_t>(byte_offset / 2));
}

// Keeps a multi-register write from cutting a field in two: the range must begin where a field
// begins and stop where one ends. With byte offset 8 and count 2, r is 4 and e is 6, the register
// just past the range.
bool ModbusServer::IsAlignedWriteRange(uint8_t model, uint16_t byte_offset, uint16_t count) const {
    const modbus_template_layout* l = template_layout(model);
    if (l == nullptr) return false;
    const uint16_t r = static_cast<uint16_t>(byte_offset / 2);
    const uint16_t e = static_cast<uint16_t>(r + count);
    // Since e is exclusive, a range that reaches the last register of the layout gives e == size
    // and is still accepted.
    return r >= l->first_writable && e <= l->size && template_field_start(*l, r) && template_field_end(*l, e);
}

bool ModbusServer::ValidateDSGTemplate(const dsg_set_mode& t) const {
    return checks_pass(kDsgChecks, &t);
}

bool ModbusServer::ValidateCHGTemplate(const chg_set_mode& t) const {
    return checks_pass(kChgChecks, &t);
}

bool ModbusServer::ValidateUPSTemplate(const ups_set_mode& t) const {
    return checks_pass(kUpsChecks, &t);
}

// Picks the record type from the model and checks a typed copy, so the byte buffer needs no
// particular alignment. A buffer shorter than the layout's record is refused before anything is
// read from it; a longer one is accepted.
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
            // The two halves are copied out so that the validators' references bind to ordinary
            // objects, wherever the members lie in the merged record.
            const dsg_set_mode dsg = t.dsg;
            const chg_set_mode chg = t.chg;
            // A refused discharge half ends the check, so a fault in the charge half is not logged
            // until the first one has been corrected.
            return ValidateDSGTemplate(dsg) && ValidateCHGTemplate(chg);
        }
        default:
            return false;
    }
}

// Stores a whole slot as it now stands in the register table, not just the registers of the
// request. The caller must therefore have merged and checked the values first, and must hold the
// write lock. Slots count from 0 and database numbers from 1, so slot 2 is stored as template 3.
void ModbusServer::SyncTemplateToDB(const uint16_t* table, uint16_t base, int slot, uint8_t model) {
    const modbus_template_layout* l = template_layout(model);
    if (l == nullptr || slot < 0 || slot >= MODBUS_TEMPLATE_SLOTS) return;
    const uint8_t number = static_cast<uint8_t>(slot + 1);
    uint8_t record[sizeof(cycle_template_record)];
    // Cleared first, so that a byte the conversion does not fill is stored as 0 and not as stack
    // content.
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
            // The cycle settings go in without a slot number, unlike the two halves after them:
            // whichever slot was written, the same call receives them.
            iface_db_update_cycle(&cycle);
            iface_db_update_dsg_temp(number, &dsg);
            iface_db_update_chg_temp(number, &chg);
            break;
        }
        default:
            break;
    }
}

// Returns false, with nothing answered, when the request is no register write or is too short to
// tell; the caller still has to deal with it. True means an answer was given, be it success or an
// exception. The path is length checks, choice of target, merge into a copy, validation, store in
// the table, answer, and only then the command or the database.
bool ModbusServer::HandleWriteRegisters(modbus_t* ctx, modbus_mapping_t* map, const uint8_t* req, int req_len,
                                        int header_length, int* error) {
    const int hl = header_length;
    // The function code sits at hl and the address in the two bytes after it, so at least hl + 3
    // bytes are needed before either may be read.
    if (req_len <= hl + 2) return false;
    const uint8_t function = req[hl];
    if (function != MODBUS_FC_WRITE_SINGLE_REGISTER && function != MODBUS_FC_WRITE_MULTIPLE_REGISTERS) return false;
    if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS && req_len <= hl + 4) return false;
    // Registers and addresses travel high byte first: 0x12 0x34 is 0x1234.
    const uint16_t addr = static_cast<uint16_t>((req[hl + 1] << 8) | req[hl + 2]);
    uint16_t n = 1;
    const uint8_t* values = req + hl + 3;
    // The request is checked whole before anything is looked up or stored: its values must be
    // there, as many as it says.
    if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        n = static_cast<uint16_t>((req[hl + 3] << 8) | req[hl + 4]);
        // A missing byte count becomes -1, which can never equal 2 * n, so the check below refuses
        // it without a case of its own.
        const int bytes = req_len > hl + 5 ? req[hl + 5] : -1;
        values = req + hl + 6;
        // Two registers on the serial line (hl = 1) need a byte count of 4 and 1 + 6 + 4 + 2 = 13
        // bytes in all. The count is also bounded here because the merge loops further down rely
        // on it.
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
    // Reads the i-th register of the request. It may be called for i below n only, which the
    // length checks above have shown to be present.
    auto value = [&](int i) { return static_cast<uint16_t>((values[2 * i] << 8) | values[2 * i + 1]); };
    uint16_t* table = map->tab_registers;
    auto refuse = [&]() {
        modbus_answer_exception(ctx, req, hl, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, error);
        return true;
    };

    // Held until the function returns, so one write's merge, answer and database update finish
    // before the next begins. Where both locks are needed, this one is taken before mutex_.
    std::lock_guard<std::mutex> write_lock(write_mutex_);
    enum { LIVE, CONTROL, TEMPLATE } target = LIVE;
    uint8_t model = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock and used from here on, so the whole request is judged against one
        // model even if the shared data changes meanwhile.
        model = data_.device_model;
        // Addresses below 0x1000 have an empty top digit and are refused before the model's ranges
        // are consulted.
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
        // The sum is offset plus count: a two-register write at k + 1 gives 3, too much for a
        // block of 2. This also keeps the merge inside block.
        if ((addr - k) + n > m) {
            LOG_WARN("Modbus Write: control write range exceeds block size");
            return refuse();
        }
        uint16_t block[6];
        std::memcpy(block, table + k, m * sizeof(uint16_t));
        // The new values are laid over a copy of the current block, so a write of the template
        // number alone is checked together with the command code already in the table.
        for (int i = 0; i < n; ++i) block[addr - k + i] = value(i);
        if (!ValidateControlRegs(block, model)) {
            LOG_WARN("Modbus Write: control register validation FAILED, exception");
            return refuse();
        }
        // The table changes only after the check, so a refused control write leaves the earlier
        // values in place.
        std::memcpy(table + k, block, m * sizeof(uint16_t));
    } else if (target == TEMPLATE) {
        const modbus_template_layout& l = *template_layout(model);
        uint16_t* regs = table + base + slot * MODBUS_TEMPLATE_SLOT;
        const uint16_t r = static_cast<uint16_t>(addr - (base + slot * MODBUS_TEMPLATE_SLOT));
        // The registers the write leaves alone must hold the values the database holds now.
        const TemplateRead read = PopulateTemplateRegisters(table, base, slot, model, true);
        // Busy has an exception code of its own, which tells the client that the same request may
        // succeed later; a template that is not stored is answered as an illegal address.
        if (read == TemplateRead::BUSY) {
            LOG_WARN("Modbus Write: template %d of device %d not readable, the database is busy", slot + 1, model);
            modbus_answer_exception(ctx, req, hl, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, error);
            return true;
        }
        if (read == TemplateRead::NOT_STORED) {
            LOG_WARN("Modbus Write: template %d of device %d is not stored, write refused", slot + 1, model);
            return refuse();
        }
        // Must come before the merge, which writes merged[r] to merged[r + n - 1].
        if (r + n > l.size) {
            LOG_WARN("Modbus Write: write range exceeds template size");
            return refuse();
        }
        // A single register would replace only part of a wide value and leave the rest from the
        // old one.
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
        // Room for 64 registers, so no layout's size may exceed that.
        uint16_t merged[64];
        std::memcpy(merged, regs, l.size * sizeof(uint16_t));
        for (int i = 0; i < n; ++i) merged[r + i] = value(i);
        uint8_t record[sizeof(cycle_template_record)];
        template_registers_to_record(merged, model, record);
        // The merged record is checked as a whole, so an out-of-range value already stored in
        // another checked field refuses the write too.
        if (!ValidateTemplateRaw(record, l.record_size, model)) {
            LOG_WARN("Modbus Write: template validation FAILED, exception");
            return refuse();
        }
        std::memcpy(regs, merged, l.size * sizeof(uint16_t));
    }

    // Sent before the command runs or the database is updated, so the client is not kept waiting
    // for either; success tells it that the values were accepted, not how the later step ended.
    modbus_answer(ctx, req, req_len, hl, map, error);

    // The write lock stays held: the stored row follows the registers another write refills from.
    if (target == CONTROL) {
        // Only a write that starts at the command register runs a command. One starting at k + 1
        // just stores its values for a later command, while writing the same code to k again runs
        // it again.
        if (addr == k) ExecuteControlCommand(k, table + k, model);
    } else if (target == TEMPLATE) {
        SyncTemplateToDB(table, base, slot, model);
    } else {
        LOG_WARN("Modbus Write: addr 0x%04X+%d accepted but NOT synced to master data", addr, n);
    }
    return true;
}

// Expects the block from its command register on: 2 registers, or 6 for model 1. The command code
// decides which of the others are checked.
bool ModbusServer::ValidateControlRegs(const uint16_t* regs, uint8_t model) const {
    const uint16_t cmd = regs[0];
    auto in = [](uint16_t v, uint16_t lo, uint16_t hi) { return v >= lo && v <= hi; };
    switch (model) {
        case 0:
        case 2:
        case 4:
        case 5:
        case 11: {
            // These five models share the logic and differ only in the code range and warning
            // texts of their family.
            const control_family& f = *control_family_of(model);
            if (!in(cmd, f.first_code, f.last_code)) {
                LOG_WARN(f.code_warning, cmd);
                return false;
            }
            if (!in(regs[1], 1, 8)) {
                LOG_WARN(f.template_warning, regs[1]);
                return false;
            }
            return true;
        }
        case 1: {
            // The code's group decides which template numbers count: 212 needs regs[2] within 1 to
            // 8 and ignores regs[1], 202 the reverse, and 222 needs both.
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
            // Discharge and charge commands are done at this point; only the cycle codes 221 to
            // 224 have further values to check.
            return !cycle || cycle_control_values_ok(regs);
        }
        default:
            return false;
    }
}
