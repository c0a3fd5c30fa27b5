/*
 * Converts the records of the test-data file to and from their byte images, using shifts for
 * numbers and plain copies for text. The settings and pack records go through tables of pointers
 * to their fields, listed in image order, so that encoding and decoding walk the same list. No
 * function here checks a buffer's length or rejects a value, so callers must pass buffers of the
 * full payload size.
 */
#include "export/TestFileRecords.h"

#include <cstring>

void put_u16le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

uint16_t get_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get_u32le(const uint8_t* p) {
    // The bytes are widened before the shift because uint8_t promotes to signed int, where a top
    // byte of 0x80 or more shifted by 24 would not fit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void encode_tag(uint32_t tag, uint8_t out[4]) {
    // Tags go most significant byte first, unlike the numbers: 0x48454144 becomes 48 45 41 44,
    // which a dump shows as HEAD.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>((tag >> (24 - 8 * i)) & 0xFF);
}

uint32_t decode_tag(const uint8_t in[4]) {
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

void encode_head(const head_st& h, uint8_t out[kHeadPayloadSize]) {
    std::memcpy(out, h.product_type, 2);
    std::memcpy(out + 2, h.test_type, 2);
    std::memcpy(out + 4, h.time_version, 28);
}

void decode_head(const uint8_t in[kHeadPayloadSize], head_st& h) {
    std::memcpy(h.product_type, in, 2);
    std::memcpy(h.test_type, in + 2, 2);
    std::memcpy(h.time_version, in + 4, 28);
}

namespace {

// The u32 fields at 20-71 (shared part), the eleven u32 fields at 72-115 and the two u16 fields at
// 116-119 of a layout, in image order: one list serves both directions.
constexpr int kCommonWords = 13;
constexpr int kLayoutWords = 11;

struct SettingFields {
    uint32_t* common[kCommonWords];
    uint32_t* words[kLayoutWords];
    uint16_t* halves[2];
};

SettingFields fields_of(control_setting_param_un& s, uint16_t kind) {
    setting_common_st& c = s.jf.common;  // shared by both layouts
    SettingFields f = {
        {&c.rated_voltage, &c.nominal_capacity, &c.duration, &c.nominal_cell_voltage, &c.cell_sequence, &c.cell_check,
         &c.cell_check_copy, &c.system_cell_count, &c.template_cell_count, &c.monomer_vol_low_limit,
         &c.monomer_vol_high_limit, &c.battery_pack_low_limit, &c.battery_pack_high_limit},
        {},
        {}};
    // The layouts place fields differently: the word at 72 + 4 * 6 = 96 is layout_word in the
    // charge list but discharge_capacity in the other, so each list must follow the image offsets.
    // An unlisted kind such as 7 takes the discharge list in both directions and so survives a
    // round trip.
    if (kind == 2) {
        jc_setting_st& j = s.jc;
        uint32_t* const w[kLayoutWords] = {&j.charge_voltage, &j.second_charge_voltage, &j.charge_capacity,
                                           &j.charge_current, &j.charge_ratio,          &j.charge_mode,
                                           &j.layout_word,    &j.charge_time,           &j.reserved_104,
                                           &j.reserved_108,   &j.reserved_112};
        std::memcpy(f.words, w, sizeof(w));
        f.halves[0] = &j.reserved_116;
        f.halves[1] = &j.reserved_118;
    } else {
        jf_setting_st& j = s.jf;
        uint32_t* const w[kLayoutWords] = {&j.discharge_mode,     &j.group_voltage,   &j.hour_rate,
                                           &j.discharge_current,  &j.discharge_power, &j.load_resistance,
                                           &j.discharge_capacity, &j.discharge_time,  &j.layout_word,
                                           &j.reserved_108,       &j.reserved_112};
        std::memcpy(f.words, w, sizeof(w));
        f.halves[0] = &j.loop_count;
        f.halves[1] = &j.reserved_118;
    }
    return f;
}

}  // namespace

void encode_settings(const control_setting_param_un& s, uint8_t out[kSettingsPayloadSize]) {
    // Clears the tail too: the fields below fill bytes 0-119, and bytes 120-455 get no other
    // write.
    std::memset(out, 0, kSettingsPayloadSize);
    // fields_of hands out writable pointers, so it gets a copy and the const source stays
    // untouched.
    control_setting_param_un copy = s;
    const setting_common_st& c = copy.jf.common;
    put_u16le(out, c.kind);
    put_u16le(out + 2, c.product_type);
    std::memcpy(out + 4, c.tag, sizeof(c.tag));
    const SettingFields f = fields_of(copy, c.kind);
    for (int i = 0; i < kCommonWords; ++i) put_u32le(out + 20 + 4 * i, *f.common[i]);
    for (int i = 0; i < kLayoutWords; ++i) put_u32le(out + 72 + 4 * i, *f.words[i]);
    put_u16le(out + 116, *f.halves[0]);
    put_u16le(out + 118, *f.halves[1]);
}

void decode_settings(const uint8_t in[kSettingsPayloadSize], control_setting_param_un& s) {
    std::memset(&s, 0, sizeof(s));
    setting_common_st& c = s.jf.common;
    c.kind = get_u16le(in);
    c.product_type = get_u16le(in + 2);
    std::memcpy(c.tag, in + 4, sizeof(c.tag));
    // kind must be decoded before this call because it selects the field list; the cleared value 0
    // would pick the discharge layout even for charge settings.
    const SettingFields f = fields_of(s, c.kind);
    for (int i = 0; i < kCommonWords; ++i) *f.common[i] = get_u32le(in + 20 + 4 * i);
    for (int i = 0; i < kLayoutWords; ++i) *f.words[i] = get_u32le(in + 72 + 4 * i);
    *f.halves[0] = get_u16le(in + 116);
    *f.halves[1] = get_u16le(in + 118);
}

namespace {
struct PackFields {
    uint32_t* f[9];
};
PackFields fields_of(control_work_test_info_st& p) {
    return {{&p.time_ms, &p.current, &p.reserved_8, &p.voltage, &p.capacity, &p.reserved_20, &p.reserved_24,
             &p.reserved_28, &p.marker}};
}
}  // namespace

void encode_pack(const control_work_test_info_st& p, uint8_t out[kPackPayloadSize]) {
    control_work_test_info_st copy = p;
    const PackFields f = fields_of(copy);
    for (int i = 0; i < 9; ++i) put_u32le(out + 4 * i, *f.f[i]);
}

// All nine words are overwritten, so p needs no clearing first; the marker is stored as read,
// without comparison to kPackMarker.
void decode_pack(const uint8_t in[kPackPayloadSize], control_work_test_info_st& p) {
    const PackFields f = fields_of(p);
    for (int i = 0; i < 9; ++i) *f.f[i] = get_u32le(in + 4 * i);
}

void encode_state(const store_state_change_info_st& s, uint8_t out[kStatePayloadSize]) {
    put_u16le(out, s.state_code);
    std::memcpy(out + 2, s.reserved, sizeof(s.reserved));
}

void decode_state(const uint8_t in[kStatePayloadSize], store_state_change_info_st& s) {
    s.state_code = get_u16le(in);
    std::memcpy(s.reserved, in + 2, sizeof(s.reserved));
}

// cells must hold count records. With count 3 the image is 8 + 8 * 3 = 32 bytes; with 0 only the
// head is written and cells is not read.
void encode_cells(uint32_t count, uint32_t time_ms, const cell_info_st* cells, uint8_t* out) {
    put_u32le(out, count);
    put_u32le(out + 4, time_ms);
    uint8_t* p = out + kCellPayloadHeadSize;
    for (uint32_t i = 0; i < count; ++i, p += kCellRecordSize) {
        put_u16le(p, cells[i].voltage);
        put_u16le(p + 2, cells[i].reserved_2);
        // The cast keeps the bit pattern of negative values: -5.5 degC is -550, stored as 0xFDDA,
        // bytes DA FD, and decode_cell casts back to int16_t to restore the sign.
        put_u16le(p + 4, static_cast<uint16_t>(cells[i].temperature));
        put_u16le(p + 6, cells[i].reserved_6);
    }
}

void decode_cell(const uint8_t in[kCellRecordSize], cell_info_st& c) {
    c.voltage = get_u16le(in);
    c.reserved_2 = get_u16le(in + 2);
    c.temperature = static_cast<int16_t>(get_u16le(in + 4));
    c.reserved_6 = get_u16le(in + 6);
}
