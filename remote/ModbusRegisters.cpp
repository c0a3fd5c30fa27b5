/*
 * Defines where each value lies in the register map and converts between records and 16-bit
 * registers. The base lookups place a model's blocks, with 0 for a model that has none. The pack
 * functions fill those blocks through a few helpers that put the high word first. Templates go
 * both ways, driven by tables of field widths, which also tell whether a write would split a
 * field. No function checks the size of the buffer it is given, so the caller must supply room for
 * the whole block.
 */
#include "remote/ModbusRegisters.h"

#include <cstring>

// The records are stored and exchanged as little-endian bytes; the board and the development
// machines are little-endian, and the record structs are copied as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record layouts are little-endian");

// Models 4 and 11 share one block. The result 0 can stand for "no block" because page 0 belongs to
// the base and system blocks.
uint16_t cache_block_base(uint8_t model) {
    switch (model) {
        case 0: return 0x1000;
        case 1: return 0x3000;
        case 2: return 0x2000;
        case 4:
        case 11: return 0x5000;
        case 5: return 0x4000;
        default: return 0;
    }
}

// The third digit follows the page of the device block: 0x3000 goes with 0xF300 and 0x5000 with
// 0xF500.
uint16_t control_block_base(uint8_t model) {
    switch (model) {
        case 0: return 0xF100;
        case 1: return 0xF300;
        case 2: return 0xF200;
        case 4:
        case 11: return 0xF500;
        case 5: return 0xF400;
        default: return 0;
    }
}

uint16_t template_block_base(uint8_t model) {
    const uint16_t d = cache_block_base(model);
    // The 0 is passed on as it is; adding 0x100 to it would make an unknown model's templates
    // appear on page 0. Model 2 gets 0x2100.
    return d == 0 ? 0 : static_cast<uint16_t>(d + 0x100);
}

// High word first: 0x00012345 becomes 0x0001, 0x2345.
void put_u32_registers(uint16_t* regs, uint32_t value) {
    regs[0] = static_cast<uint16_t>(value >> 16);
    regs[1] = static_cast<uint16_t>(value & 0xFFFF);
}

uint32_t get_u32_registers(const uint16_t* regs) {
    return (static_cast<uint32_t>(regs[0]) << 16) | regs[1];
}

void put_float_registers(uint16_t* regs, float value) {
    uint32_t bits;
    // Copies the bit pattern, not the numeric value, and does so without breaking the aliasing
    // rules. 1.0 is 0x3F800000 and becomes 0x3F80, 0x0000.
    std::memcpy(&bits, &value, sizeof(bits));
    put_u32_registers(regs, bits);
}

float get_float_registers(const uint16_t* regs) {
    const uint32_t bits = get_u32_registers(regs);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Packs two characters into a register, the first in the high byte: "192" becomes 0x3139, 0x3200
// and then zeros. The text needs no terminator if it fills the field. The count must be even,
// since characters are read in pairs.
void put_text_registers(uint16_t* regs, const char* text, size_t chars) {
    bool ended = false;
    for (size_t k = 0; k < chars; k += 2) {
        uint8_t pair[2] = {0, 0};
        for (size_t j = 0; j < 2; ++j) {
            // After the first terminator nothing more is read from the text, so bytes left behind
            // it do not reach the map.
            const char c = ended ? '\0' : text[k + j];
            if (c == '\0') ended = true;
            pair[j] = static_cast<uint8_t>(c);
        }
        regs[k / 2] = static_cast<uint16_t>((pair[0] << 8) | pair[1]);
    }
}

void pack_base_block(uint16_t* table, const cache_bash_data_t& rec) {
    uint16_t* r = table + MODBUS_BASE_BLOCK;
    // Two byte fields share this register, the marker in the low byte.
    r[0] = static_cast<uint16_t>(rec.base_marker | (rec.base_reserved << 8));
    r[1] = rec.sw_year;
    r[2] = rec.sw_month;
    r[3] = rec.sw_day;
    r[4] = rec.sw_hour;
    r[5] = rec.sw_minute;
    r[6] = rec.sw_second;
    r[7] = rec.fan_state;
    r[8] = rec.fan_countdown;
}

void pack_battery_block(uint16_t* table, const cache_bat_data_t& rec) {
    uint16_t* r = table + MODBUS_BATTERY_BLOCK;
    put_u32_registers(r, rec.cell_count);
    // All 480 cells are written whatever cell_count says. At two registers each, the voltages take
    // 0x0002 to 0x03C1 and the start voltages 0x03C2 to 0x0781.
    for (int i = 0; i < 480; ++i) {
        put_float_registers(r + 0x0002 + 2 * i, rec.cell_voltage[i]);
        put_float_registers(r + 0x03C2 + 2 * i, rec.cell_start_voltage[i]);
    }
}

void pack_system_snapshot(uint16_t* table, const set_system_param& rec) {
    uint16_t* r = table + MODBUS_SYSTEM_BLOCK;
    // The order of this list is the register layout: entry k lands at +2k. The 15 entries fill
    // 0x00 to 0x1D, just up to eth_enable at 0x1E, so another entry would be overwritten by the
    // fields that follow.
    const uint32_t words[15] = {rec.id,
                                rec.data_id,
                                rec.data_save_time,
                                rec.single_type_from,
                                rec.single_num_seq,
                                rec.single_band,
                                rec.module_addr,
                                static_cast<uint32_t>(rec.env_temp_protect),
                                rec.vol_protect,
                                rec.cur_protect,
                                rec.bat_num,
                                rec.bat_unit_num,
                                rec.set_band,
                                rec.set_addr,
                                rec.storage_location};
    for (int k = 0; k < 15; ++k) put_u32_registers(r + 2 * k, words[k]);
    r[0x1E] = rec.eth_enable;
    r[0x1F] = rec.eth_dhcp;
    r[0x20] = rec.wifi_enable;
    r[0x21] = rec.lte_enable;
    // Each 32-character text takes 16 registers, which is why the offsets from here on step by
    // 0x10.
    put_text_registers(r + 0x22, rec.wifi_ssid, 32);
    std::memset(r + 0x32, 0, 16 * sizeof(uint16_t));  // the pass phrase stays off the map
    put_text_registers(r + 0x42, rec.eth_ip, 32);
    put_text_registers(r + 0x52, rec.eth_mask, 32);
    put_text_registers(r + 0x62, rec.eth_gw, 32);
    put_text_registers(r + 0x72, rec.bak_ip, 32);
    put_text_registers(r + 0x82, rec.eth_port, 32);
    std::memset(r + 0x92, 0, 4 * sizeof(uint16_t));
}

namespace {
// The discharge and charge records share their register offsets; only the cell voltage at +0x0F
// differs in meaning (lowest cell for discharge, highest for charge).
template <class R>
void pack_side(uint16_t* b, const R& rec, float cell_voltage) {
    // Fills 21 registers, +0x00 to +0x14. The combined block relies on this length for the gaps it
    // clears.
    put_u32_registers(b + 0x00, rec.update_time);
    b[0x02] = rec.work_kind;
    put_float_registers(b + 0x03, rec.current);
    put_float_registers(b + 0x05, rec.temperature);
    put_float_registers(b + 0x07, rec.voltage);
    put_float_registers(b + 0x09, rec.capacity);
    put_u32_registers(b + 0x0B, rec.duration);
    put_float_registers(b + 0x0D, rec.power);
    put_float_registers(b + 0x0F, cell_voltage);
    put_float_registers(b + 0x11, rec.cell_voltage_diff);
    b[0x13] = rec.stop_reason;
    b[0x14] = rec.device_state;
}
}  // namespace

void pack_dsg_block(uint16_t* block, const cache_dsg_data_t& rec) { pack_side(block, rec, rec.cell_min_voltage); }

void pack_chg_block(uint16_t* block, const cache_chg_data_t& rec) { pack_side(block, rec, rec.cell_max_voltage); }

// Puts the cycle's progress first, the discharge side at +0x20 and the charge side at +0x60, each
// laid out as in its own block. The gaps between them are zeroed so that no older values are read
// there.
void pack_dsgchg_block(uint16_t* block, const cache_dsgchg_data_t& rec) {
    put_u32_registers(block + 0x00, rec.update_time);
    block[0x02] = rec.work_kind;
    block[0x03] = rec.cycle_mode;
    block[0x04] = rec.cycle_total;
    block[0x05] = rec.cycle_number;
    std::memset(block + 0x06, 0, (0x20 - 0x06) * sizeof(uint16_t));
    const cache_dsg_data_t dsg = rec.dsg;
    const cache_chg_data_t chg = rec.chg;
    pack_dsg_block(block + 0x20, dsg);
    // The discharge side ends at 0x20 + 0x14 = 0x34, so the gap runs from 0x35 to 0x5F.
    std::memset(block + 0x35, 0, (0x60 - 0x35) * sizeof(uint16_t));
    pack_chg_block(block + 0x60, chg);
}

// Up to +0x12 the layout is that of the discharge block. From +0x13 on it differs: the stop
// reasons and the device state come last, at +0x25 to +0x27.
void pack_ups_block(uint16_t* block, const cache_ups_data_t& rec) {
    put_u32_registers(block + 0x00, rec.update_time);
    block[0x02] = rec.work_kind;
    put_float_registers(block + 0x03, rec.dsg_current);
    put_float_registers(block + 0x05, rec.temperature);
    put_float_registers(block + 0x07, rec.dsg_voltage);
    put_float_registers(block + 0x09, rec.dsg_capacity);
    put_u32_registers(block + 0x0B, rec.dsg_duration);
    put_float_registers(block + 0x0D, rec.dsg_power);
    put_float_registers(block + 0x0F, rec.cell_min_voltage);
    put_float_registers(block + 0x11, rec.cell_voltage_diff);
    put_float_registers(block + 0x13, rec.dsg_online_voltage);
    put_float_registers(block + 0x15, rec.chg_online_voltage);
    put_float_registers(block + 0x17, rec.terminal_voltage);
    put_float_registers(block + 0x19, rec.positive_current);
    put_float_registers(block + 0x1B, rec.negative_current);
    put_float_registers(block + 0x1D, rec.cell_max_voltage);
    put_u32_registers(block + 0x1F, rec.chg_duration);
    put_float_registers(block + 0x21, rec.positive_capacity);
    put_float_registers(block + 0x23, rec.negative_capacity);
    block[0x25] = rec.dsg_stop_reason;
    block[0x26] = rec.chg_stop_reason;
    block[0x27] = rec.device_state;
}

// ---- templates ---------------------------------------------------------------------------------

namespace {

// Register widths of the fields, in slot order.
const uint8_t kDsgWidths[] = {2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// The widths of a table must add up to the size in its layout: here 18 fields of 2 make 36. The
// cycle table repeats the discharge and charge widths after its own 5 registers, 5 + 21 + 36 = 62,
// so a change to either has to be made there as well.
const uint8_t kChgWidths[] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
// 25 words, then the group name as four 32-bit words.
const uint8_t kUpsWidths[] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
// Cycle settings (id, order, rest, rounds), then the discharge and the charge template.
const uint8_t kCycleWidths[] = {2, 1, 1, 1,                                                     //
                                2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,        //
                                2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

// Takes the length from the array's type, so the field count follows the table; a plain pointer
// would not compile.
template <size_t N>
constexpr uint16_t count_of(const uint8_t (&)[N]) {
    return static_cast<uint16_t>(N);
}

const modbus_template_layout kDsgLayout = {21, 4, kDsgWidths, count_of(kDsgWidths), sizeof(dsg_set_mode)};
const modbus_template_layout kChgLayout = {36, 4, kChgWidths, count_of(kChgWidths), sizeof(chg_set_mode)};
const modbus_template_layout kUpsLayout = {58, 4, kUpsWidths, count_of(kUpsWidths), sizeof(ups_set_mode)};
const modbus_template_layout kCycleLayout = {62, 2, kCycleWidths, count_of(kCycleWidths),
                                             sizeof(cycle_template_record)};

}  // namespace

const modbus_template_layout* template_layout(uint8_t model) {
    switch (model) {
        case 0: return &kDsgLayout;
        case 1: return &kCycleLayout;
        case 2: return &kChgLayout;
        case 4:
        case 5:
        case 11: return &kUpsLayout;
        default: return nullptr;
    }
}

// Whether a field begins at this register of the slot. In the discharge layout 0, 2, 4 and 5 are
// starts, while 1 and 3 are the second halves of wide fields. A register past the last field is no
// start.
bool template_field_start(const modbus_template_layout& l, uint16_t reg) {
    uint16_t at = 0;
    for (uint16_t f = 0; f < l.field_count && at <= reg; at = static_cast<uint16_t>(at + l.widths[f++]))
        if (at == reg) return true;
    return false;
}

// Here reg is the first register after a range, not its last one. In the discharge layout 2, 4, 5
// and 21 are ends; 3 is not, because the sum goes from 2 to 4. A range holds whole fields when its
// start passes template_field_start and its end passes this.
bool template_field_end(const modbus_template_layout& l, uint16_t reg) {
    uint16_t at = 0;
    for (uint16_t f = 0; f < l.field_count; ++f) {
        at = static_cast<uint16_t>(at + l.widths[f]);
        if (at == reg) return true;
        if (at > reg) return false;
    }
    return false;
}

bool template_in_wide_field(const modbus_template_layout& l, uint16_t reg) {
    uint16_t at = 0;
    for (uint16_t f = 0; f < l.field_count; ++f) {
        // The first field whose end lies beyond reg is the one that contains it. In the discharge
        // layout registers 0 to 3 give true and 4 gives false.
        if (reg < at + l.widths[f]) return l.widths[f] == 2;
        at = static_cast<uint16_t>(at + l.widths[f]);
    }
    return false;
}

// Swaps the two words of each wide field in place, as registers hold the high word first and
// records the low word first. Running it twice restores the input, so both directions use it.
// Single-word fields stay as they are.
void swap_template_words(uint16_t* words, size_t size_bytes, uint8_t model) {
    const modbus_template_layout* l = template_layout(model);
    if (l == nullptr) return;
    const size_t n = size_bytes / 2;
    size_t at = 0;
    for (uint16_t f = 0; f < l->field_count && at < n; at += l->widths[f++]) {
        // A wide field that size_bytes cuts in half is left alone, since its second word would lie
        // outside the buffer.
        if (l->widths[f] == 2 && at + 1 < n) {
            const uint16_t w = words[at];
            words[at] = words[at + 1];
            words[at + 1] = w;
        }
    }
}

// Turns a slot's registers into the stored record. The value 0x00010002 comes in as 0x0001,
// 0x0002, is swapped to 0x0002, 0x0001 and is stored as the bytes 02 00 01 00. The record needs
// room for two bytes per register, 124 for the cycle layout; an unknown model leaves it untouched.
void template_registers_to_record(const uint16_t* slot, uint8_t model, uint8_t* record) {
    const modbus_template_layout* l = template_layout(model);
    if (l == nullptr) return;
    uint16_t words[64];
    // The swap works on a copy because the caller's registers must stay as they are. The 64 words
    // hold the longest layout, 62; a longer one would need a larger array here and in the reverse
    // function.
    std::memcpy(words, slot, l->size * sizeof(uint16_t));
    swap_template_words(words, l->record_size, model);
    for (uint16_t k = 0; k < l->size; ++k) {
        record[2 * k] = static_cast<uint8_t>(words[k] & 0xFF);
        record[2 * k + 1] = static_cast<uint8_t>(words[k] >> 8);
    }
}

// The reverse path: bytes are joined into words first and the wide fields swapped afterwards. Only
// the layout's registers are written, so the rest of the slot keeps its content, and an unknown
// model changes nothing.
void template_record_to_registers(const uint8_t* record, uint8_t model, uint16_t* slot) {
    const modbus_template_layout* l = template_layout(model);
    if (l == nullptr) return;
    uint16_t words[64];
    for (uint16_t k = 0; k < l->size; ++k)
        words[k] = static_cast<uint16_t>(record[2 * k] | (record[2 * k + 1] << 8));
    swap_template_words(words, l->record_size, model);
    std::memcpy(slot, words, l->size * sizeof(uint16_t));
}
