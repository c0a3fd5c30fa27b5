// The online start parameters (device models 4, 5 and 11), queued with the online action codes under
// the command family DATA_ID_ONLINE. The operator pages fill the record from an online template, the
// system settings, the back-end channel limits and the installed modules; zephon_control writes it as
// the online start-parameter JSON document that the online work modes read.
#pragma once
#include <cstdint>
#include <string>

#include "ground/WorkCommands.h"

struct ups_start_parm {
    uint8_t device_model;
    uint8_t tmp_index;  // carried as "discharge_tmp_index" and "charge_tmp_index"
    uint32_t battery_number;
    float discharge_current;  // A
    float discharge_voltage;  // V
    float min_battery_v;      // V
    uint32_t discharge_duration;
    float discharge_capacity;  // Ah
    uint32_t discharge_battery_number;
    uint8_t discharge_module_type;  // 0 low-voltage, 1 high-voltage units
    uint32_t discharge_module_num;
    uint32_t discharge_module_max_current;
    uint32_t battery_module_num;
    uint32_t battery_series_num;
    float device_start_min_group_voltage;
    float device_start_max_group_voltage;
    float discharge_start_max_group_current;
    uint32_t discharge_battery_check_switch;
    uint16_t device_voltage_protect;
    uint16_t device_current_protect;
    uint16_t discharge_mode_type;  // 0 current, 1 resistance, 2 power
    float discharge_resistor;      // Ohm
    float discharge_power;         // kW
    float discharge_battery_voltage_diff;  // V
    float temperature_threshold;
    uint16_t data_save_time;
    float dsg_total_capacity;  // Ah carried over by a resume
    uint64_t dsg_total_time;   // s carried over by a resume
    uint32_t battery_type;
    uint32_t relay_dsg_index;    // 4
    uint32_t relay_chg_index;    // 6
    uint32_t relay_fan_index;    // 5
    uint32_t relay_dsg_channel;  // contactor mask of relay outputs 0-3
    uint8_t power_outage_flag;   // 1: an online voltage below the threshold ends the discharge
    float online_threshold;      // V
    float short_circuit_current;
    float charge_current;        // A, the online charge
    uint8_t zephon_work_mode;    // 0 online mode, 1 offline mode
    float charge_start_max_group_current;
    uint32_t charge_module_num;
    uint32_t storage_location;
};

// The document queued for an action: the record's 42 members in ascending key order on one line for
// 30, 31, 33, 35 and 36, "null" for the others; a line feed ends it.
std::string zephon_control_document(uint8_t action, const ups_start_parm* parm);
// Queues the action with its document under DATA_ID_ONLINE: 0 queued, 1 refused (a command in flight).
int zephon_control(uint8_t action, const ups_start_parm* parm);
