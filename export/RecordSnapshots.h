// The template and settings snapshots that a test record keeps, decoded from their stored images.
//
// A record stores, byte for byte as the instrument held them when the test ran, the discharge
// template (42 bytes), the charge template (72), the online template (116) and the settings
// snapshot (44), all little-endian. The decoders read only those sizes; bytes a stored image lacks
// read as zero.
#pragma once
#include <cstddef>
#include <cstdint>

class qnr_data_management;

constexpr size_t kDsgSnapshotSize = 42;
constexpr size_t kChgSnapshotSize = 72;
constexpr size_t kUpsSnapshotSize = 116;
constexpr size_t kSysSnapshotSize = 44;

struct DsgSnapshot {
    uint16_t bat_group_id, bat_group_type, bat_size, dis_mode, pre_val, pre_cur, pre_pwr, pre_res, pre_time, pre_size,
        bat_check, bat_type, bat_num, bat_pd, bat_low, bat_to_cn, hour_rate;
};

struct ChgSnapshot {
    uint32_t bat_group_id, bat_group_type, bat_size, char_ratio, cha_val, cha_cur, cha_time, cha_size, equ_cha_val,
        work_mode, bat_check, bat_type, bat_num, bat_pd, bat_high, bat_to_cn;
};

struct UpsSnapshot {
    uint32_t bat_group_id, bat_group_type, bat_size, dis_mode, pre_val, pre_cur, pre_pwr, pre_res, pre_time, pre_size,
        bat_check, bat_type, bat_num, bat_pd, bat_low, bat_to_cn, hour_rate, pow_out_flag, online_thr,
        short_circuit_volt, charge_curr, work_mode, load_current;
    char bat_group_name[16];  // not necessarily terminated
};

struct SysSnapshot {
    uint16_t data_save_time;
    uint8_t single_type_from;
    uint8_t single_num_seq;
    int16_t env_temp_protect;
    float vol_protect;
    float cur_protect;
    uint16_t bat_num;
    uint16_t bat_unit_num;
    uint32_t rated_dsg_voltage_min, rated_dsg_voltage_max, rated_chg_voltage_min, rated_chg_voltage_max,
        rated_dsg_current, rated_chg_current;
};

struct RecordSnapshots {
    DsgSnapshot dsg;
    ChgSnapshot chg;
    UpsSnapshot ups;
    SysSnapshot sys;
};

void decode_dsg_snapshot(const uint8_t in[kDsgSnapshotSize], DsgSnapshot& out);
void decode_chg_snapshot(const uint8_t in[kChgSnapshotSize], ChgSnapshot& out);
void decode_ups_snapshot(const uint8_t in[kUpsSnapshotSize], UpsSnapshot& out);
void decode_sys_snapshot(const uint8_t in[kSysSnapshotSize], SysSnapshot& out);
// All four from a record's snapshot blobs.
void decode_record_snapshots(const qnr_data_management& record, RecordSnapshots& out);
