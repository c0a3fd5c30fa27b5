// The realtime work-data block of the running test: one packed, little-endian 5380-byte record that
// the drivers decode frames into, the work modes keep their state in, and that is published to the
// host and copied for the Modbus server byte for byte. The layout is an exchanged format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#pragma pack(push, 1)
struct QBMS_F_Data_t {
    uint32_t block_tag;                 // 0    1000 once the work-mode core is built
    uint8_t device_model;               // 4
    uint8_t work_kind;                  // 5    0/1/2 discharge idle/running/paused, 3/4/5 charge
    uint8_t battery_type;               // 6
    uint8_t storage_location;           // 7
    uint32_t save_interval;             // 8    s
    float board_temperature;            // 12   degC
    float board_humidity;               // 16   %RH
    float cell_min_voltage;             // 20   V
    float cell_max_voltage;             // 24   V
    float cell_voltage_diff;            // 28   V
    float group_voltage[2];             // 32   V
    float group_current[2];             // 40   A
    uint32_t cell_monitor_info;         // 48
    uint32_t cell_monitor_frequency;    // 52   0.1 MHz
    uint32_t cell_count;                // 56   at most 480
    float cell_low_limit;               // 60   V
    float cell_high_limit;              // 64   V
    float cell_voltage[480];            // 68   V
    float cell_start_voltage[480];      // 1988 V
    uint8_t relay_state[8];             // 3908
    uint32_t dsg_module_count;          // 3916
    float dsg_current;                  // 3920 A
    float dsg_voltage;                  // 3924 V
    float dsg_module_voltage[20];       // 3928 V
    float dsg_module_current[20];       // 4008 A
    int16_t dsg_module_word[20];        // 4088
    uint32_t dsg_module_value1[20];     // 4128
    uint32_t dsg_module_value2[20];     // 4208
    int16_t dsg_module_words[8][20];    // 4288
    float dsg_module_capacity[20];      // 4608 Ah
    uint8_t dsg_module_status[20];      // 4688
    uint16_t dsg_start_status;          // 4708
    float dsg_run_capacity;             // 4710 Ah
    uint32_t dsg_run_time;              // 4714 s
    float dsg_saved_capacity;           // 4718 Ah
    uint32_t dsg_saved_time;            // 4722 s
    uint8_t reserved_4726[4];           // 4726
    uint32_t chg_module_count;          // 4730
    float chg_current;                  // 4734 A
    float chg_voltage;                  // 4738 V
    float chg_module_voltage[10];       // 4742 V
    float chg_module_current[10];       // 4782 A
    int16_t chg_module_word[10];        // 4822
    uint32_t chg_module_value1[10];     // 4842
    uint32_t chg_module_value2[10];     // 4882
    int16_t chg_module_words[8][10];    // 4922
    float chg_module_capacity[10];      // 5082 Ah
    uint8_t chg_module_status[10];      // 5122
    uint32_t chg_run_time;              // 5132 s
    uint16_t chg_start_status;          // 5136
    float chg_run_capacity;             // 5138 Ah
    float chg_total_capacity;           // 5142 Ah
    uint32_t chg_total_time;            // 5146 s
    float chg_saved_capacity;           // 5150 Ah
    uint32_t chg_saved_time;            // 5154 s
    uint8_t reserved_5158[4];           // 5158
    uint8_t cycle_state;                // 5162 0 idle .. 5 cycle waiting
    int16_t cycle_mode;                 // 5163 operateOrder
    int16_t cycle_rest_seconds;         // 5165
    int16_t cycle_total;                // 5167
    int16_t cycle_current;              // 5169
    int16_t cycle_next_step;            // 5171
    uint32_t online_stage;              // 5173
    float terminal_voltage;             // 5177 V
    float online_voltage;               // 5181 V
    float positive_current;             // 5185 A
    float negative_current;             // 5189 A
    uint8_t reserved_5193[4];           // 5193
    float positive_capacity;            // 5197 Ah
    float negative_capacity;            // 5201 Ah
    uint8_t time_stamp[7];              // 5205 u16 year, u8 month, day, hour, minute, second
    uint16_t cell_low_count;            // 5212
    uint16_t cell_high_count;           // 5214
    float internal_voltage;             // 5216 V
    float external_voltage;             // 5220 V
    float internal_current;             // 5224 A
    float external_current;             // 5228 A
    float voltage_channel[13];          // 5232 V
    float current_channel[13];          // 5284 A
    uint8_t voltage_channel_select[4];  // 5336
    uint8_t current_channel_select[4];  // 5340
    float dsg_capacity;                 // 5344 Ah
    float chg_capacity;                 // 5348 Ah
    uint32_t dsg_time;                  // 5352 s
    uint32_t chg_time;                  // 5356 s
    uint32_t dsg_stop_reason;           // 5360
    uint32_t chg_stop_reason;           // 5364
    int32_t fan_state;                  // 5368
    uint32_t fan_countdown;             // 5372 s
    int32_t device_state;               // 5376 E_DEVICE_RUN_STATE

    QBMS_F_Data_t() { reset(); }
    // All bytes 0 except both stop reasons, which start at 255 (never stopped).
    void reset() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        dsg_stop_reason = 255;
        chg_stop_reason = 255;
    }
};
#pragma pack(pop)

#define QBMS_CHECK_OFFSET(field, off) static_assert(offsetof(QBMS_F_Data_t, field) == (off), #field)
QBMS_CHECK_OFFSET(block_tag, 0);
QBMS_CHECK_OFFSET(device_model, 4);
QBMS_CHECK_OFFSET(work_kind, 5);
QBMS_CHECK_OFFSET(battery_type, 6);
QBMS_CHECK_OFFSET(storage_location, 7);
QBMS_CHECK_OFFSET(save_interval, 8);
QBMS_CHECK_OFFSET(board_temperature, 12);
QBMS_CHECK_OFFSET(board_humidity, 16);
QBMS_CHECK_OFFSET(cell_min_voltage, 20);
QBMS_CHECK_OFFSET(cell_max_voltage, 24);
QBMS_CHECK_OFFSET(cell_voltage_diff, 28);
QBMS_CHECK_OFFSET(group_voltage, 32);
QBMS_CHECK_OFFSET(group_current, 40);
QBMS_CHECK_OFFSET(cell_monitor_info, 48);
QBMS_CHECK_OFFSET(cell_monitor_frequency, 52);
QBMS_CHECK_OFFSET(cell_count, 56);
QBMS_CHECK_OFFSET(cell_low_limit, 60);
QBMS_CHECK_OFFSET(cell_high_limit, 64);
QBMS_CHECK_OFFSET(cell_voltage, 68);
QBMS_CHECK_OFFSET(cell_start_voltage, 1988);
QBMS_CHECK_OFFSET(relay_state, 3908);
QBMS_CHECK_OFFSET(dsg_module_count, 3916);
QBMS_CHECK_OFFSET(dsg_current, 3920);
QBMS_CHECK_OFFSET(dsg_voltage, 3924);
QBMS_CHECK_OFFSET(dsg_module_voltage, 3928);
QBMS_CHECK_OFFSET(dsg_module_current, 4008);
QBMS_CHECK_OFFSET(dsg_module_word, 4088);
QBMS_CHECK_OFFSET(dsg_module_value1, 4128);
QBMS_CHECK_OFFSET(dsg_module_value2, 4208);
QBMS_CHECK_OFFSET(dsg_module_words, 4288);
QBMS_CHECK_OFFSET(dsg_module_capacity, 4608);
QBMS_CHECK_OFFSET(dsg_module_status, 4688);
QBMS_CHECK_OFFSET(dsg_start_status, 4708);
QBMS_CHECK_OFFSET(dsg_run_capacity, 4710);
QBMS_CHECK_OFFSET(dsg_run_time, 4714);
QBMS_CHECK_OFFSET(dsg_saved_capacity, 4718);
QBMS_CHECK_OFFSET(dsg_saved_time, 4722);
QBMS_CHECK_OFFSET(reserved_4726, 4726);
QBMS_CHECK_OFFSET(chg_module_count, 4730);
QBMS_CHECK_OFFSET(chg_current, 4734);
QBMS_CHECK_OFFSET(chg_voltage, 4738);
QBMS_CHECK_OFFSET(chg_module_voltage, 4742);
QBMS_CHECK_OFFSET(chg_module_current, 4782);
QBMS_CHECK_OFFSET(chg_module_word, 4822);
QBMS_CHECK_OFFSET(chg_module_value1, 4842);
QBMS_CHECK_OFFSET(chg_module_value2, 4882);
QBMS_CHECK_OFFSET(chg_module_words, 4922);
QBMS_CHECK_OFFSET(chg_module_capacity, 5082);
QBMS_CHECK_OFFSET(chg_module_status, 5122);
QBMS_CHECK_OFFSET(chg_run_time, 5132);
QBMS_CHECK_OFFSET(chg_start_status, 5136);
QBMS_CHECK_OFFSET(chg_run_capacity, 5138);
QBMS_CHECK_OFFSET(chg_total_capacity, 5142);
QBMS_CHECK_OFFSET(chg_total_time, 5146);
QBMS_CHECK_OFFSET(chg_saved_capacity, 5150);
QBMS_CHECK_OFFSET(chg_saved_time, 5154);
QBMS_CHECK_OFFSET(reserved_5158, 5158);
QBMS_CHECK_OFFSET(cycle_state, 5162);
QBMS_CHECK_OFFSET(cycle_mode, 5163);
QBMS_CHECK_OFFSET(cycle_rest_seconds, 5165);
QBMS_CHECK_OFFSET(cycle_total, 5167);
QBMS_CHECK_OFFSET(cycle_current, 5169);
QBMS_CHECK_OFFSET(cycle_next_step, 5171);
QBMS_CHECK_OFFSET(online_stage, 5173);
QBMS_CHECK_OFFSET(terminal_voltage, 5177);
QBMS_CHECK_OFFSET(online_voltage, 5181);
QBMS_CHECK_OFFSET(positive_current, 5185);
QBMS_CHECK_OFFSET(negative_current, 5189);
QBMS_CHECK_OFFSET(reserved_5193, 5193);
QBMS_CHECK_OFFSET(positive_capacity, 5197);
QBMS_CHECK_OFFSET(negative_capacity, 5201);
QBMS_CHECK_OFFSET(time_stamp, 5205);
QBMS_CHECK_OFFSET(cell_low_count, 5212);
QBMS_CHECK_OFFSET(cell_high_count, 5214);
QBMS_CHECK_OFFSET(internal_voltage, 5216);
QBMS_CHECK_OFFSET(external_voltage, 5220);
QBMS_CHECK_OFFSET(internal_current, 5224);
QBMS_CHECK_OFFSET(external_current, 5228);
QBMS_CHECK_OFFSET(voltage_channel, 5232);
QBMS_CHECK_OFFSET(current_channel, 5284);
QBMS_CHECK_OFFSET(voltage_channel_select, 5336);
QBMS_CHECK_OFFSET(current_channel_select, 5340);
QBMS_CHECK_OFFSET(dsg_capacity, 5344);
QBMS_CHECK_OFFSET(chg_capacity, 5348);
QBMS_CHECK_OFFSET(dsg_time, 5352);
QBMS_CHECK_OFFSET(chg_time, 5356);
QBMS_CHECK_OFFSET(dsg_stop_reason, 5360);
QBMS_CHECK_OFFSET(chg_stop_reason, 5364);
QBMS_CHECK_OFFSET(fan_state, 5368);
QBMS_CHECK_OFFSET(fan_countdown, 5372);
QBMS_CHECK_OFFSET(device_state, 5376);
#undef QBMS_CHECK_OFFSET
static_assert(sizeof(QBMS_F_Data_t) == 5380, "work-data block is 5380 bytes");

// The block's own data ids and length on the host's publication channel.
constexpr uint32_t QBMS_DATA_ID = 5220;
constexpr uint32_t QBMS_DATA_SUB_ID = 5221;
constexpr int QBMS_DATA_LEN = 5380;

// Run state of the work mode.
enum E_DEVICE_RUN_STATE : uint32_t {
    STANDBY = 0,
    DSG_RUN = 1,
    DSG_PAUSE = 2,
    DSG_FAULT = 3,
    DSG_DONE = 4,
    WAIT = 5,
    CHG_RUN = 6,
    CHG_PAUSE = 7,
    CHG_FAULT = 8,
    CHG_DONE = 9,
    ALL_DONE = 10,
};
// "待机" ... "循环完成"; "未知" for any other value.
const char* device_run_state_text(uint32_t state);

// Stop reasons of a test.
enum E_STOP_REASON : uint32_t {
    STOP_REASON_MANUAL_EXIT = 0,
    STOP_REASON_MANUAL_STOP = 1,
    STOP_REASON_GROUP_VOLTAGE_LOW = 2,
    STOP_REASON_CAPACITY = 3,
    STOP_REASON_TIME = 4,
    STOP_REASON_POWER = 5,
    STOP_REASON_CELL_LOW = 6,
    STOP_REASON_CELL_DIFF = 7,
    STOP_REASON_TEMPERATURE = 8,
    STOP_REASON_ONLINE_LOW = 9,
    STOP_REASON_SHORT_CURRENT = 10,
    STOP_REASON_SHORT_VOLTAGE = 11,
    STOP_REASON_OVER_VOLTAGE = 12,
    STOP_REASON_OVER_CURRENT = 13,
    STOP_REASON_DSG_MODULE = 14,
    STOP_REASON_CHG_MODULE = 15,
    STOP_REASON_GROUP_MODULE = 16,
    STOP_REASON_RELAY_MODULE = 17,
    STOP_REASON_CELL_COMM = 18,
    STOP_REASON_MODULE_MAX = 19,
    STOP_REASON_NEVER = 255,
    STOP_REASON_NONE = 256,
};
// Text of a stop reason in the status documents; codes without a text give their decimal number.
std::string stop_reason_status_text(uint32_t reason);
// Record-page text (UTF-8) of a stop reason; nullptr for codes the record pages never show.
const char* stop_reason_record_text(uint32_t reason);
// How a stop reason ends a run: 0 standby, 1 paused, 2 fault, 3 completed.
enum E_STOP_CLASS { STOP_CLASS_STANDBY = 0, STOP_CLASS_PAUSED = 1, STOP_CLASS_FAULT = 2, STOP_CLASS_DONE = 3 };
E_STOP_CLASS stop_reason_class(uint32_t reason);
