// The per-model status records: small, fixed pictures of the work-data block for the host status
// documents and the Modbus register map, and the converters that fill them from the block.
//
// Every record is packed, little-endian, with the layout checked below: the Modbus map lays the fields
// into registers by their byte offsets, so the layout is an exchanged format. The converters only read
// the block; the values the block carries only for publishing (selected channels, shown totals, fan
// countdown, device state) are derived into it beforehand by cache_device_data_sync (StatusCache.h).
//
// The converters take no lock: the caller hands in a block that no other thread writes meanwhile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ground/QBMS_F_Data_t.h"

#pragma pack(push, 1)
// Common part: a marker word, the plug-in's build date and time, the fan state.
struct cache_bash_data_t {
    uint8_t base_marker;     // 0   always 2
    uint8_t base_reserved;   // 1   always 0
    uint16_t sw_year;        // 2   build year modulo 100
    uint16_t sw_month;       // 4   1-12
    uint16_t sw_day;         // 6   1-31
    uint16_t sw_hour;        // 8   0-23
    uint16_t sw_minute;      // 10  0-59
    uint16_t sw_second;      // 12  0-59
    uint16_t fan_state;      // 14  low 16 bits of the block's fan_state (1 = on)
    uint16_t fan_countdown;  // 16  low 16 bits of the block's fan_countdown, s
};

// Discharge model.
struct cache_dsg_data_t {
    uint32_t update_time;     // 0   time stamp as seconds since 1970-01-01 00:00:00
    uint16_t work_kind;       // 4
    float current;            // 6   A   dsg_current
    float temperature;        // 10  degC board_temperature
    float voltage;            // 14  V   dsg_voltage
    float capacity;           // 18  Ah  dsg_capacity
    uint32_t duration;        // 22  s   dsg_time
    float power;              // 26  W   dsg_current x dsg_voltage
    float cell_min_voltage;   // 30  V
    float cell_voltage_diff;  // 34  V
    uint16_t stop_reason;     // 38  low 16 bits of dsg_stop_reason
    uint16_t device_state;    // 40  low 16 bits of device_state
};

// Charge model: the discharge layout with the charge sources and the highest cell voltage.
struct cache_chg_data_t {
    uint32_t update_time;     // 0
    uint16_t work_kind;       // 4
    float current;            // 6   A   chg_current
    float temperature;        // 10  degC
    float voltage;            // 14  V   chg_voltage
    float capacity;           // 18  Ah  chg_capacity
    uint32_t duration;        // 22  s   chg_time
    float power;              // 26  W   chg_current x chg_voltage
    float cell_max_voltage;   // 30  V
    float cell_voltage_diff;  // 34  V
    uint16_t stop_reason;     // 38  low 16 bits of chg_stop_reason
    uint16_t device_state;    // 40
};

// Cycle model: cycle counters and both sides.
struct cache_dsgchg_data_t {
    uint32_t update_time;   // 0
    uint16_t work_kind;     // 4
    uint16_t cycle_mode;    // 6   1 charge-discharge, 2 discharge-charge, 3 charge-discharge-charge
    uint16_t cycle_total;   // 8
    uint16_t cycle_number;  // 10  the running cycle counted from 1
    cache_dsg_data_t dsg;   // 12
    cache_chg_data_t chg;   // 54
};

// Online models (Zephon; KWI and KWO through qbms_to_cache_dc).
struct cache_ups_data_t {
    uint32_t update_time;       // 0
    uint16_t work_kind;         // 4
    float dsg_current;          // 6   A
    float temperature;          // 10  degC
    float dsg_voltage;          // 14  V
    float dsg_capacity;         // 18  Ah
    uint32_t dsg_duration;      // 22  s   dsg_time
    float dsg_power;            // 26  W
    float cell_min_voltage;     // 30  V
    float cell_voltage_diff;    // 34  V
    float dsg_online_voltage;   // 38  V   online_voltage
    float chg_online_voltage;   // 42  V   online_voltage again, for the charge side
    float terminal_voltage;     // 46  V
    float positive_current;     // 50  A
    float negative_current;     // 54  A
    float cell_max_voltage;     // 58  V
    uint32_t chg_duration;      // 62  s   chg_time
    float positive_capacity;    // 66  Ah
    float negative_capacity;    // 70  Ah
    uint16_t dsg_stop_reason;   // 74
    uint16_t chg_stop_reason;   // 76
    uint16_t device_state;      // 78
};

// Cells: the count as the block holds it and the first min(count, 480) voltages, the rest 0.
struct cache_bat_data_t {
    uint32_t cell_count;             // 0
    float cell_voltage[480];         // 4     V live
    float cell_start_voltage[480];   // 1924  V at test start
};
#pragma pack(pop)

#define CACHE_CHECK_OFFSET(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)
static_assert(sizeof(cache_bash_data_t) == 18, "cache_bash_data_t is 18 bytes");
CACHE_CHECK_OFFSET(cache_bash_data_t, sw_year, 2);
CACHE_CHECK_OFFSET(cache_bash_data_t, sw_second, 12);
CACHE_CHECK_OFFSET(cache_bash_data_t, fan_state, 14);
CACHE_CHECK_OFFSET(cache_bash_data_t, fan_countdown, 16);
static_assert(sizeof(cache_dsg_data_t) == 42, "cache_dsg_data_t is 42 bytes");
CACHE_CHECK_OFFSET(cache_dsg_data_t, work_kind, 4);
CACHE_CHECK_OFFSET(cache_dsg_data_t, current, 6);
CACHE_CHECK_OFFSET(cache_dsg_data_t, temperature, 10);
CACHE_CHECK_OFFSET(cache_dsg_data_t, voltage, 14);
CACHE_CHECK_OFFSET(cache_dsg_data_t, capacity, 18);
CACHE_CHECK_OFFSET(cache_dsg_data_t, duration, 22);
CACHE_CHECK_OFFSET(cache_dsg_data_t, power, 26);
CACHE_CHECK_OFFSET(cache_dsg_data_t, cell_min_voltage, 30);
CACHE_CHECK_OFFSET(cache_dsg_data_t, cell_voltage_diff, 34);
CACHE_CHECK_OFFSET(cache_dsg_data_t, stop_reason, 38);
CACHE_CHECK_OFFSET(cache_dsg_data_t, device_state, 40);
static_assert(sizeof(cache_chg_data_t) == 42, "cache_chg_data_t is 42 bytes");
CACHE_CHECK_OFFSET(cache_chg_data_t, cell_max_voltage, 30);
CACHE_CHECK_OFFSET(cache_chg_data_t, stop_reason, 38);
CACHE_CHECK_OFFSET(cache_chg_data_t, device_state, 40);
static_assert(sizeof(cache_dsgchg_data_t) == 96, "cache_dsgchg_data_t is 96 bytes");
CACHE_CHECK_OFFSET(cache_dsgchg_data_t, cycle_mode, 6);
CACHE_CHECK_OFFSET(cache_dsgchg_data_t, cycle_total, 8);
CACHE_CHECK_OFFSET(cache_dsgchg_data_t, cycle_number, 10);
CACHE_CHECK_OFFSET(cache_dsgchg_data_t, dsg, 12);
CACHE_CHECK_OFFSET(cache_dsgchg_data_t, chg, 54);
static_assert(sizeof(cache_ups_data_t) == 80, "cache_ups_data_t is 80 bytes");
CACHE_CHECK_OFFSET(cache_ups_data_t, dsg_current, 6);
CACHE_CHECK_OFFSET(cache_ups_data_t, dsg_duration, 22);
CACHE_CHECK_OFFSET(cache_ups_data_t, dsg_online_voltage, 38);
CACHE_CHECK_OFFSET(cache_ups_data_t, chg_online_voltage, 42);
CACHE_CHECK_OFFSET(cache_ups_data_t, terminal_voltage, 46);
CACHE_CHECK_OFFSET(cache_ups_data_t, positive_current, 50);
CACHE_CHECK_OFFSET(cache_ups_data_t, negative_current, 54);
CACHE_CHECK_OFFSET(cache_ups_data_t, cell_max_voltage, 58);
CACHE_CHECK_OFFSET(cache_ups_data_t, chg_duration, 62);
CACHE_CHECK_OFFSET(cache_ups_data_t, positive_capacity, 66);
CACHE_CHECK_OFFSET(cache_ups_data_t, negative_capacity, 70);
CACHE_CHECK_OFFSET(cache_ups_data_t, dsg_stop_reason, 74);
CACHE_CHECK_OFFSET(cache_ups_data_t, chg_stop_reason, 76);
CACHE_CHECK_OFFSET(cache_ups_data_t, device_state, 78);
static_assert(sizeof(cache_bat_data_t) == 3844, "cache_bat_data_t is 3844 bytes");
CACHE_CHECK_OFFSET(cache_bat_data_t, cell_voltage, 4);
CACHE_CHECK_OFFSET(cache_bat_data_t, cell_start_voltage, 1924);
#undef CACHE_CHECK_OFFSET

// Converters: each does nothing when either pointer is null.
// The common part: the build version (parsed once per process) and the fan state of the block.
void qbms_to_cache_base(const QBMS_F_Data_t* data, cache_bash_data_t* out);
void qbms_to_cache_dsg(const QBMS_F_Data_t* data, cache_dsg_data_t* out);
void qbms_to_cache_chg(const QBMS_F_Data_t* data, cache_chg_data_t* out);
void qbms_to_cache_dsgchg(const QBMS_F_Data_t* data, cache_dsgchg_data_t* out);
void qbms_to_cache_ups(const QBMS_F_Data_t* data, cache_ups_data_t* out);
// The KWI and KWO models publish the online record unchanged.
void qbms_to_cache_dc(const QBMS_F_Data_t* data, cache_ups_data_t* out);
void qbms_to_cache_bat(const QBMS_F_Data_t* data, cache_bat_data_t* out);
// Fills the record the model selects (0 discharge, 1 cycle, 2 charge, 5 Zephon, 4 KWI, 11 KWO) and
// returns 0; -1 when a pointer is null or the model is none of these (the output is then untouched).
int qbms_to_cache(const QBMS_F_Data_t* data, int model, void* out);

// Parses a build version text "YYYYMMDD-hhmmss" into the version fields of a common record; marker 2
// and reserved 0 are always set. An unusable text leaves the six fields 0, logs a warning and gives false.
bool parse_so_version(const std::string& text, cache_bash_data_t* out);
// The block's 7-byte time stamp (u16 year, u8 month, day, hour, minute, second) counted as seconds since
// 1970-01-01 00:00:00 in 32-bit unsigned arithmetic, without any time-zone conversion.
uint32_t date_to_epoch_seconds(const uint8_t stamp[7]);
