/*
 * Unpacks the four snapshot images of a stored record into structs with named fields.
 * decode_record_snapshots runs one decoder per image, and each decoder walks a table of field
 * pointers whose order is the byte layout of the image. The static assertions tie the length of
 * each table to the image size, so a missing or extra field stops the build; two fields in the
 * wrong order would not be noticed.
 */
#include "export/RecordSnapshots.h"

#include <cstring>

#include "database/PersistentRecords.h"
#include "export/TestFileRecords.h"

// Each template image is its id and data id (two u32) followed by its fields as consecutive words
// of one width: u16 in the discharge template, u32 in the others.

void decode_dsg_snapshot(const uint8_t in[kDsgSnapshotSize], DsgSnapshot& out) {
    // Field i lies at byte 8 + 2 * i: bat_size, at index 2, is read from byte 12, and hour_rate,
    // at index 16, from byte 40. Reordering this table changes what is read.
    uint16_t* const f[] = {&out.bat_group_id, &out.bat_group_type, &out.bat_size, &out.dis_mode, &out.pre_val,
                           &out.pre_cur,      &out.pre_pwr,        &out.pre_res,  &out.pre_time, &out.pre_size,
                           &out.bat_check,    &out.bat_type,       &out.bat_num,  &out.bat_pd,   &out.bat_low,
                           &out.bat_to_cn,    &out.hour_rate};
    static_assert(8 + sizeof(f) / sizeof(f[0]) * 2 == kDsgSnapshotSize, "discharge template image size");
    for (size_t i = 0; i < sizeof(f) / sizeof(f[0]); ++i) *f[i] = get_u16le(in + 8 + 2 * i);
}

void decode_chg_snapshot(const uint8_t in[kChgSnapshotSize], ChgSnapshot& out) {
    // The same scheme with four-byte words: bat_high, at index 14, is read from byte 64.
    uint32_t* const f[] = {&out.bat_group_id, &out.bat_group_type, &out.bat_size,  &out.char_ratio,
                           &out.cha_val,      &out.cha_cur,        &out.cha_time,  &out.cha_size,
                           &out.equ_cha_val,  &out.work_mode,      &out.bat_check, &out.bat_type,
                           &out.bat_num,      &out.bat_pd,         &out.bat_high,  &out.bat_to_cn};
    static_assert(8 + sizeof(f) / sizeof(f[0]) * 4 == kChgSnapshotSize, "charge template image size");
    for (size_t i = 0; i < sizeof(f) / sizeof(f[0]); ++i) *f[i] = get_u32le(in + 8 + 4 * i);
}

void decode_ups_snapshot(const uint8_t in[kUpsSnapshotSize], UpsSnapshot& out) {
    // The 23 words take bytes 8 to 99, so charge_curr, at index 20, is read from byte 88 and the
    // group name starts at byte 100.
    uint32_t* const f[] = {&out.bat_group_id, &out.bat_group_type, &out.bat_size,    &out.dis_mode,
                           &out.pre_val,      &out.pre_cur,        &out.pre_pwr,     &out.pre_res,
                           &out.pre_time,     &out.pre_size,       &out.bat_check,   &out.bat_type,
                           &out.bat_num,      &out.bat_pd,         &out.bat_low,     &out.bat_to_cn,
                           &out.hour_rate,    &out.pow_out_flag,   &out.online_thr,  &out.short_circuit_volt,
                           &out.charge_curr,  &out.work_mode,      &out.load_current};
    constexpr size_t kWords = sizeof(f) / sizeof(f[0]);
    static_assert(8 + kWords * 4 + sizeof(out.bat_group_name) == kUpsSnapshotSize, "online template image size");
    for (size_t i = 0; i < kWords; ++i) *f[i] = get_u32le(in + 8 + 4 * i);
    // Copied as raw bytes, so a full-length name has no closing NUL and its readers must bound the
    // length themselves.
    std::memcpy(out.bat_group_name, in + 8 + kWords * 4, sizeof(out.bat_group_name));
}

void decode_sys_snapshot(const uint8_t in[kSysSnapshotSize], SysSnapshot& out) {
    // This image has no leading ids and mixes field widths, so its first part is decoded by fixed
    // offsets. Bytes 6 and 7 are not read.
    out.data_save_time = get_u16le(in);
    out.single_type_from = in[2];
    out.single_num_seq = in[3];
    // The cast restores the sign: a stored 0xFFF6 becomes -10.
    out.env_temp_protect = static_cast<int16_t>(get_u16le(in + 4));
    const uint32_t v = get_u32le(in + 8), c = get_u32le(in + 12);
    // The stored 32 bits are copied into the member unchanged; an assignment would convert the
    // integer's value instead.
    std::memcpy(&out.vol_protect, &v, sizeof(v));
    std::memcpy(&out.cur_protect, &c, sizeof(c));
    out.bat_num = get_u16le(in + 16);
    out.bat_unit_num = get_u16le(in + 18);
    uint32_t* const f[] = {&out.rated_dsg_voltage_min, &out.rated_dsg_voltage_max, &out.rated_chg_voltage_min,
                           &out.rated_chg_voltage_max, &out.rated_dsg_current,     &out.rated_chg_current};
    static_assert(20 + sizeof(f) / sizeof(f[0]) * 4 == kSysSnapshotSize, "settings snapshot image size");
    // The six ratings are plain words from byte 20 on; rated_dsg_voltage_max, at index 1, is read
    // from byte 24.
    for (size_t i = 0; i < sizeof(f) / sizeof(f[0]); ++i) *f[i] = get_u32le(in + 20 + 4 * i);
}

void decode_record_snapshots(const qnr_data_management& record, RecordSnapshots& out) {
    // The record's blob members are fixed arrays, zero where the stored blob was shorter.
    static_assert(sizeof(record.dsg_tmp) >= kDsgSnapshotSize && sizeof(record.chg_tmp) >= kChgSnapshotSize &&
                      sizeof(record.ups_tmp) >= kUpsSnapshotSize && sizeof(record.sys_tmp) >= kSysSnapshotSize,
                  "the record holds every snapshot image");
    // All four images are decoded whatever the record's kind, because the settings of one kind
    // also draw on the template of the other: a discharge export takes its high cell limit from
    // the charge template.
    decode_dsg_snapshot(record.dsg_tmp, out.dsg);
    decode_chg_snapshot(record.chg_tmp, out.chg);
    decode_ups_snapshot(record.ups_tmp, out.ups);
    decode_sys_snapshot(record.sys_tmp, out.sys);
}
