// Start-parameter blocks of the discharge, charge and cycle tests. The operator pages fill them from a
// template, the system settings, the back-end channel limits and the installed modules; the command
// builders (controller/iface_control.h) write them as the start-parameter JSON document.
#pragma once
#include <cstdint>

struct dsg_start_parm {
    uint8_t device_model;
    uint8_t discharge_tmp_index;
    uint32_t battery_number;
    float discharge_current;  // A
    float discharge_voltage;  // V
    float min_battery_v;      // V
    uint32_t discharge_duration;
    float discharge_capacity;  // Ah
    uint32_t discharge_battery_number;
    uint8_t discharge_module_type;  // E_DSG_MODULE_LEVEL
    uint32_t discharge_module_num;
    uint32_t discharge_module_max_current;
    uint32_t battery_module_num;
    uint32_t battery_series_num;
    float device_start_min_group_voltage;
    float device_start_max_group_voltage;
    float discharge_start_max_group_current;
    int32_t discharge_battery_check_switch;
    uint16_t device_voltage_protect;
    uint16_t device_current_protect;
    uint16_t discharge_mode_type;  // e_dsg_mode
    float discharge_resistor;      // Ohm
    float discharge_power;         // kW
    float discharge_battery_voltage_diff;  // V
    float temperature_threshold;
    uint16_t data_save_time;
    float dsg_total_capacity;  // Ah carried over by a resume
    uint64_t dsg_total_time;   // s carried over by a resume
    uint32_t battery_type;
    uint32_t relay_dsg_index;    // 4
    uint32_t relay_fan_index;    // 5
    uint32_t relay_dsg_channel;  // contactor mask of relay outputs 0-3
    uint32_t relay_chg_index;    // 6
    uint32_t storage_location;
};

struct chg_start_parm {
    uint8_t device_model;
    uint8_t charge_tmp_index;
    uint16_t charge_ratio;
    float charge_voltage;  // V
    float charge_current;  // A
    uint32_t charge_duration;
    float charge_capacity;          // Ah
    float charge_floating_voltage;  // V
    uint16_t charge_work_mode;      // 1 = DC supply
    uint16_t charge_battery_check_switch;
    uint32_t battery_number;
    float charge_battery_voltage_diff;  // V
    float max_battery_v;                // V
    uint32_t charge_battery_number;
    uint32_t battery_type;
    uint32_t charge_module_num;
    uint32_t charge_module_max_current;
    uint32_t battery_module_num;
    uint32_t battery_series_num;
    float device_start_min_group_voltage;
    float device_start_max_group_voltage;
    float charge_start_max_group_current;
    uint16_t device_voltage_protect;
    uint16_t device_current_protect;
    uint16_t data_save_time;
    float temperature_threshold;
    float chg_total_capacity;
    uint64_t chg_total_time;
    uint32_t relay_dsg_index;
    uint32_t relay_fan_index;
    uint32_t relay_dsg_channel;
    uint32_t relay_chg_index;
    uint32_t storage_location;
};

struct cycle_start_parm {
    uint8_t device_model;
    uint16_t operateOrder;       // 1 charge-discharge, 2 discharge-charge, 3 charge-discharge-charge
    uint16_t transfer_interval;  // minutes of rest between the phases
    uint16_t repeat_set;
    float discharge_voltage;
    float discharge_current;
    uint32_t discharge_duration;
    float discharge_capacity;
    int32_t discharge_battery_check_switch;
    float discharge_battery_voltage_diff;
    float min_battery_v;
    uint32_t discharge_battery_number;
    uint16_t charge_ratio;
    float charge_voltage;
    float charge_current;
    uint32_t charge_duration;
    float charge_capacity;
    float charge_floating_voltage;
    uint16_t charge_work_mode;
    uint16_t charge_battery_check_switch;
    uint32_t battery_number;
    float charge_battery_voltage_diff;
    float max_battery_v;
    uint32_t charge_battery_number;
    uint32_t discharge_module_num;
    uint32_t discharge_module_max_current;
    float discharge_start_max_group_current;
    float dsg_total_capacity;
    uint64_t dsg_total_time;
    uint8_t discharge_module_type;
    uint32_t charge_module_num;
    uint32_t charge_module_max_current;
    float charge_start_max_group_current;
    float chg_total_capacity;
    uint64_t chg_total_time;
    uint32_t battery_module_num;
    uint32_t battery_series_num;
    float device_start_min_group_voltage;
    float device_start_max_group_voltage;
    uint16_t device_voltage_protect;
    uint16_t device_current_protect;
    uint16_t data_save_time;
    float temperature_threshold;
    uint32_t battery_type;
    uint32_t relay_dsg_index;
    uint32_t relay_fan_index;
    uint32_t relay_dsg_channel;
    uint32_t relay_chg_index;
    uint32_t storage_location;
};

// The blocks used by every caller that passes none (display, host and Modbus commands).
extern dsg_start_parm dsg_start_data;
extern chg_start_parm chg_start_data;
extern cycle_start_parm cycle_start_data;
