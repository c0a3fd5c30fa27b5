// The records of the test-data file and their byte images.
//
// A test-data file is the magic "ABABAABB" followed by type-length-value packets: a four-letter tag
// (stored so that a hex dump shows the letters in order), a little-endian u32 payload length and
// the payload. Every multi-byte number of a payload is little-endian. The records below are the
// in-memory forms; the encode_/decode_ functions turn them into and out of their exact byte images
// whatever the machine's byte order or the compiler's padding.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char kTestFileMagic[8] = {'A', 'B', 'A', 'B', 'A', 'A', 'B', 'B'};
constexpr size_t kTestFileMagicSize = 8;
constexpr size_t kPacketHeadSize = 8;  // tag and length

// Packet tags: the most significant byte is the first letter.
enum tlv_tag_e : uint32_t {
    TLV_TAG_HEAD = 0x48454144,
    TLV_TAG_SETT = 0x53455454,
    TLV_TAG_PACK = 0x5041434B,
    TLV_TAG_CELL = 0x43454C4C,
    TLV_TAG_STAT = 0x53544154,
    TLV_TAG_TAIL = 0x5441494C,
};

// Payload lengths of the fixed-size packets.
constexpr uint32_t kHeadPayloadSize = 32;
constexpr uint32_t kSettingsPayloadSize = 456;
constexpr uint32_t kPackPayloadSize = 36;
constexpr uint32_t kStatePayloadSize = 12;
constexpr uint32_t kCellRecordSize = 8;
constexpr uint32_t kCellPayloadHeadSize = 8;  // count and time before the cell records

// Cell counts a CELL packet may carry.
constexpr uint32_t kMinCells = 1;
constexpr uint32_t kMaxCells = 250;
constexpr uint32_t kMaxCellPayloadSize = kCellPayloadHeadSize + kCellRecordSize * kMaxCells;
// The highest cell voltage a CELL packet may carry, mV.
constexpr uint16_t kMaxCellMillivolts = 50000;

// Product types of the header (0-15).
enum product_type_e : uint8_t {
    PRODUCT_DC_ONLINE_CHG_DSG = 1,
    PRODUCT_DC_ONLINE_MONITOR_CHG_DSG = 2,
    PRODUCT_R_CHG_DSG = 3,
    PRODUCT_R_MONITOR_CHG_DSG = 4,
    PRODUCT_CHG_DSG = 5,
    PRODUCT_DSG_LOAD = 6,
    PRODUCT_MONITOR_CHG_DSG = 7,
    PRODUCT_MONITOR_DSG = 8,
    PRODUCT_MONITOR_CHG = 9,
    PRODUCT_MONITOR_RES_CHG_DSG = 10,
    PRODUCT_MONITOR_RES_DSG = 11,
    PRODUCT_CHG = 12,
    PRODUCT_ONLINE_MONITOR = 13,
    PRODUCT_ACTIVATOR = 14,
    PRODUCT_UPS = 15,
};
constexpr uint8_t kMaxProductType = 15;

// Test types of the header (0-216).
enum test_type_e : uint8_t {
    TEST_ONLINE_MONITOR = 0xC0,
    TEST_DSG_LOAD = 0xC1,
    TEST_CHG = 0xC2,
    TEST_CAPACITY = 0xC3,
    TEST_CHG_DSG = 0xC4,
    TEST_MONITOR_CHG_DSG = 0xC5,
    TEST_MONITOR_CHG = 0xD0,
    TEST_MONITOR_DSG = 0xD1,
    TEST_DC_MONITOR_CHG = 0xD2,
    TEST_RC_MONITOR_CHG_DSG = 0xD3,
    TEST_R_MONITOR_CHG = 0xD4,
    TEST_R_MONITOR_CHG_DSG = 0xD5,
    TEST_ACTIVATE_CHG = 0xD6,
    TEST_ACTIVATE_DSG = 0xD7,
    TEST_ACTIVATE_CHG_DSG = 0xD8,
};
constexpr uint8_t kMaxTestType = 216;

// HEAD payload: the two type codes as two upper-case hexadecimal digits each, then the time and
// version text ("25-06-30 14:05:09 V1.01"), NUL-padded, not terminated when it fills the field.
struct head_st {
    char product_type[2];
    char test_type[2];
    char time_version[28];
};

// The part of the settings that both layouts share (offsets 0-71).
struct setting_common_st {
    uint16_t kind;                     // 1 discharge settings, 2 charge settings
    uint16_t product_type;             // 8 or 9
    char tag[16];                      // layout tag or battery group name, NUL-padded
    uint32_t rated_voltage;            // 20: rated group voltage upper limit, 0.01 V
    uint32_t nominal_capacity;         // 24: base_info.nominal_capacity, Ah
    uint32_t duration;                 // 28: monitor.duration, ms
    uint32_t nominal_cell_voltage;     // 32: mV
    uint32_t cell_sequence;            // 36: numbering setting + 1
    uint32_t cell_check;               // 40: template cell check + 1
    uint32_t cell_check_copy;          // 44: the same
    uint32_t system_cell_count;        // 48
    uint32_t template_cell_count;      // 52
    uint32_t monomer_vol_low_limit;    // 56: mV
    uint32_t monomer_vol_high_limit;   // 60: mV
    uint32_t battery_pack_low_limit;   // 64: 0.01 V
    uint32_t battery_pack_high_limit;  // 68: 0.01 V
};

// Discharge settings ("JF_V0.1").
struct jf_setting_st {
    setting_common_st common;
    uint32_t discharge_mode;      // 72: 1 constant current, 2 constant power, 3 constant resistance
    uint32_t group_voltage;       // 76: 0.01 V
    uint32_t hour_rate;           // 80
    uint32_t discharge_current;   // 84: 0.01 A
    uint32_t discharge_power;     // 88
    uint32_t load_resistance;     // 92: 0.1 ohm
    uint32_t discharge_capacity;  // 96: Ah
    uint32_t discharge_time;      // 100: ms
    uint32_t layout_word;         // 104: 2
    uint32_t reserved_108;
    uint32_t reserved_112;
    uint16_t loop_count;  // 116
    uint16_t reserved_118;
};

// Charge settings ("JC_V0.1").
struct jc_setting_st {
    setting_common_st common;
    uint32_t charge_voltage;         // 72: 0.01 V
    uint32_t second_charge_voltage;  // 76: 0.01 V
    uint32_t charge_capacity;        // 80: Ah
    uint32_t charge_current;         // 84: 0.01 A
    uint32_t charge_ratio;           // 88
    uint32_t charge_mode;            // 92: 2, 1 or 0
    uint32_t layout_word;            // 96: 1
    uint32_t charge_time;            // 100: ms
    uint32_t reserved_104;
    uint32_t reserved_108;
    uint32_t reserved_112;
    uint16_t reserved_116;
    uint16_t reserved_118;
};

// SETT payload: one of the two layouts, chosen by `common.kind` (2 the charge layout, else the
// discharge layout). Bytes 120-455 of the image are always zero.
union control_setting_param_un {
    jf_setting_st jf;
    jc_setting_st jc;
};

// PACK payload: one history sample of the whole group.
struct control_work_test_info_st {
    uint32_t time_ms;  // since the first sample of the test
    uint32_t current;  // 0.01 A
    uint32_t reserved_8;
    uint32_t voltage;   // 0.01 V
    uint32_t capacity;  // 0.001 Ah
    uint32_t reserved_20;
    uint32_t reserved_24;
    uint32_t reserved_28;
    uint32_t marker;  // 39650
};
constexpr uint32_t kPackMarker = 39650;

// One cell of a CELL packet.
struct cell_info_st {
    uint16_t voltage;  // mV
    uint16_t reserved_2;
    int16_t temperature;  // 0.01 degC
    uint16_t reserved_6;
};

// The source of a CELL packet: `count` cell records owned by the record (see the cell-record
// helpers of BatteryTestFileFormat).
struct monomer_info_st {
    uint32_t count;
    uint32_t time_ms;
    cell_info_st* cells;
};

// STAT payload: the stop code and ten zero bytes.
struct store_state_change_info_st {
    uint16_t state_code;
    uint8_t reserved[10];
};

// Byte images. Each encode_ writes exactly the payload size into `out`; each decode_ reads it.
void encode_head(const head_st& h, uint8_t out[kHeadPayloadSize]);
void decode_head(const uint8_t in[kHeadPayloadSize], head_st& h);
void encode_settings(const control_setting_param_un& s, uint8_t out[kSettingsPayloadSize]);
void decode_settings(const uint8_t in[kSettingsPayloadSize], control_setting_param_un& s);
void encode_pack(const control_work_test_info_st& p, uint8_t out[kPackPayloadSize]);
void decode_pack(const uint8_t in[kPackPayloadSize], control_work_test_info_st& p);
void encode_state(const store_state_change_info_st& s, uint8_t out[kStatePayloadSize]);
void decode_state(const uint8_t in[kStatePayloadSize], store_state_change_info_st& s);
// A CELL payload of `count` records (8 + 8 x count bytes); `out` must hold that many.
void encode_cells(uint32_t count, uint32_t time_ms, const cell_info_st* cells, uint8_t* out);
void decode_cell(const uint8_t in[kCellRecordSize], cell_info_st& c);

// The four tag letters in file order.
void encode_tag(uint32_t tag, uint8_t out[4]);
uint32_t decode_tag(const uint8_t in[4]);

// Little-endian fields.
void put_u16le(uint8_t* p, uint16_t v);
void put_u32le(uint8_t* p, uint32_t v);
uint16_t get_u16le(const uint8_t* p);
uint32_t get_u32le(const uint8_t* p);
