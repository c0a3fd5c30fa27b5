// The holding-register map served over Modbus TCP and RTU: block bases, the encodings of values in
// registers (32-bit values and floats high word first, texts two characters a register) and the
// packers that lay the status records, the system settings and the templates into their blocks.
//
// A register array here is always the whole table (index = register address) unless a function says
// it takes the first register of a block. Register values are host-order 16-bit words, as libmodbus
// holds them; libmodbus puts them on the wire high byte first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "controller/iface_db.h"
#include "remote/cache_records.h"

constexpr int MODBUS_REGISTER_COUNT = 0xF600;

// Block bases by device model (0 discharge, 1 cycle, 2 charge, 4 KWI, 5 Zephon, 11 KWO); 0 for a
// model without blocks.
uint16_t cache_block_base(uint8_t model);
uint16_t control_block_base(uint8_t model);
uint16_t template_block_base(uint8_t model);

constexpr uint16_t MODBUS_BASE_BLOCK = 0x0000;
constexpr uint16_t MODBUS_BASE_BLOCK_END = 0x0008;
constexpr uint16_t MODBUS_SYSTEM_BLOCK = 0x0100;
constexpr uint16_t MODBUS_SYSTEM_BLOCK_END = 0x0195;
constexpr uint16_t MODBUS_BATTERY_BLOCK = 0x6000;
constexpr uint16_t MODBUS_BATTERY_BLOCK_END = 0x67FF;
constexpr uint16_t MODBUS_TEMPLATE_SLOT = 0x100;  // registers a template slot spans
constexpr int MODBUS_TEMPLATE_SLOTS = 8;

// Two registers from `regs[0]`: the high word first.
void put_u32_registers(uint16_t* regs, uint32_t value);
uint32_t get_u32_registers(const uint16_t* regs);
// The IEEE-754 single-precision bit pattern in two registers, high word first (1.0 -> 0x3F80, 0x0000).
void put_float_registers(uint16_t* regs, float value);
float get_float_registers(const uint16_t* regs);
// A text of `chars` characters (even) in chars / 2 registers from `regs[0]`, the first character of
// each pair in the high byte; every character after the first zero character is sent as 0.
void put_text_registers(uint16_t* regs, const char* text, size_t chars);

// Status records into their blocks (the whole table).
void pack_base_block(uint16_t* table, const cache_bash_data_t& rec);
void pack_battery_block(uint16_t* table, const cache_bat_data_t& rec);
// The system settings block; the Wi-Fi pass phrase is never placed on the map.
void pack_system_snapshot(uint16_t* table, const set_system_param& rec);
// Device records from the first register of their block.
void pack_dsg_block(uint16_t* block, const cache_dsg_data_t& rec);
void pack_chg_block(uint16_t* block, const cache_chg_data_t& rec);
void pack_dsgchg_block(uint16_t* block, const cache_dsgchg_data_t& rec);
void pack_ups_block(uint16_t* block, const cache_ups_data_t& rec);

// The cycle template as one record: the cycle settings, then the discharge and charge templates of
// the same number, in slot order.
#pragma pack(push, 1)
struct cycle_template_record {
    cycle_set_mode cycle;
    dsg_set_mode dsg;
    chg_set_mode chg;
};
#pragma pack(pop)
static_assert(sizeof(cycle_template_record) == 124, "cycle_template_record is 124 bytes");

// How the record of a template kind lies in its slot: the register width (1 or 2) of each field in
// slot order, and how many leading registers (the stored ids) a write may not touch.
struct modbus_template_layout {
    uint16_t size;            // registers of the record
    uint16_t first_writable;  // registers before this one are read-only
    const uint8_t* widths;    // one entry per field
    uint16_t field_count;
    size_t record_size;       // bytes of the record
};
// The layout of the templates of a device model; null for a model without templates.
const modbus_template_layout* template_layout(uint8_t model);
// Whether slot register `reg` is the first (`start`) or one past the last (`end`) register of a field.
bool template_field_start(const modbus_template_layout& l, uint16_t reg);
bool template_field_end(const modbus_template_layout& l, uint16_t reg);
// Whether slot register `reg` belongs to a two-register field.
bool template_in_wide_field(const modbus_template_layout& l, uint16_t reg);

// Exchanges the two words of every 32-bit field of the model's template in `words` (size in bytes):
// slot registers become the record's words in memory order, and back.
void swap_template_words(uint16_t* words, size_t size_bytes, uint8_t model);
// Slot registers of the model's template into its record bytes (little-endian) and back.
void template_registers_to_record(const uint16_t* slot, uint8_t model, uint8_t* record);
void template_record_to_registers(const uint8_t* record, uint8_t model, uint16_t* slot);
