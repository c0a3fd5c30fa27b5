/*
 * Turns a decoded record into the settings packet, and maps its kind and stop reason to the codes
 * the file uses. build_export_settings clears the packet and hands it to fill_charge or
 * fill_discharge, which both call fill_common and then choose between the online template and the
 * ordinary ones by device model. Numbers pass through a few small helpers that saturate instead of
 * wrapping. The functions keep no state between calls, so they can be called in any order once the
 * snapshots in the source are decoded.
 */
#include "export/ExportSettings.h"

#include <cstring>

#include "drivers/DriverUtil.h"
#include "ground/QBMS_F_Data_t.h"
#include "ground/cc_log.h"

namespace {

// --- Field arithmetic -------------------------------------------------------------------------------
// "x n" on an integer field: an integer product, saturated at the u32 maximum.
uint32_t times(uint64_t value, uint64_t factor) {
    const uint64_t p = value * factor;  // both at most 32 bits: no overflow in 64
    return p > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(p);
}
// "÷ d x m": computed in double precision and truncated (23 ÷ 10 x 100 gives 229).
uint32_t scaled(uint32_t value, double divisor, double factor) {
    // The division has to come first: 23 / 10 * 100 falls just below 230 in double precision and
    // is cut to 229, whereas 23 * 100 / 10 would give 230 and change the written value.
    return saturating_cast<uint32_t>(static_cast<double>(value) / divisor * factor);
}
// "x 100.0": the double product, truncated.
uint32_t hundredfold(uint32_t value) { return saturating_cast<uint32_t>(static_cast<double>(value) * 100.0); }
uint32_t plus_one(uint32_t value) { return value == 0xFFFFFFFFu ? value : value + 1; }
// Clamps instead of keeping the low 16 bits: 65536 becomes 65535, not 0.
uint16_t low_field(uint32_t value) {
    return value > 0xFFFFu ? static_cast<uint16_t>(0xFFFF) : static_cast<uint16_t>(value);
}

// --- Battery types ----------------------------------------------------------------------------------
struct BatteryType {
    uint32_t nominal_mv;        // nominal cell voltage
    uint32_t online_high_mv;    // cell high limit of an online charge
    double online_pack_factor;  // charge voltage per cell of an online charge, V
};

// The type is an index into the table; a value past its end gets the first row, so the callers
// need no check of their own.
const BatteryType& battery_type(uint32_t bat_type) {
    static const BatteryType kTypes[] = {
        {2000, 2500, 2.25}, {6000, 7500, 6.75}, {12000, 15000, 13.5}, {3200, 3650, 3.65}, {3700, 4200, 4.2},
    };
    return bat_type < sizeof(kTypes) / sizeof(kTypes[0]) ? kTypes[bat_type] : kTypes[0];
}

// e_dsg_mode (0 constant current, 1 constant resistance, 2 constant power) as the file's mode.
uint32_t file_discharge_mode(uint32_t dis_mode) {
    // The numbering is not a plain shift: 1 and 2 change order, so template mode 1 is written as 3
    // and mode 2 stays 2. An unknown mode is written as 0.
    switch (dis_mode) {
        case 0: return 1;
        case 2: return 2;
        case 1: return 3;
        default: return 0;
    }
}

uint32_t file_charge_mode(uint32_t work_mode) {
    // Modes 0 and 1 are swapped around to 2 and 1; 0 is left for an unknown mode.
    switch (work_mode) {
        case 0: return 2;
        case 1: return 1;
        default: return 0;
    }
}

// The callers pass 15 as max_len, so the last byte of the tag stays zero and a group name that
// fills all 16 bytes loses its last one. A max_len above 16 could write past the tag.
void put_tag(char out[16], const char* text, size_t max_len) {
    std::memset(out, 0, 16);
    const size_t n = strnlen(text, max_len);
    std::memcpy(out, text, n);
}

// The fields the online template gives in place of a discharge or charge template.
struct DischargeFields {
    uint32_t bat_size, pre_time, bat_type, bat_check, bat_num, bat_low, pre_val, dis_mode, pre_cur, pre_pwr, pre_res,
        pre_size;
};

// Works for both templates because their fields share names; the narrower discharge fields widen
// to 32 bits. The values are matched by position, so their order must follow the declaration of
// DischargeFields.
template <class T>
DischargeFields discharge_fields(const T& t) {
    return {t.bat_size, t.pre_time, t.bat_type, t.bat_check, t.bat_num, t.bat_low,
            t.pre_val,  t.dis_mode, t.pre_cur,  t.pre_pwr,   t.pre_res, t.pre_size};
}

void fill_common(const ExportSource& src, setting_common_st& c) {
    const SysSnapshot& s = src.snap.sys;
    c.cell_sequence = plus_one(s.single_num_seq);
    c.system_cell_count = s.bat_num;
    // The discharge rating sets this limit for charge records too, since both layouts are filled
    // through here. A rating of 600 gives 60000.
    c.battery_pack_high_limit = scaled(s.rated_dsg_voltage_max, 10, 1000);
}

// The template fields come from the online or the discharge template through d, but some values
// are always read from other snapshots, so all of them must be decoded beforehand.
void fill_discharge(const ExportSource& src, bool online, jf_setting_st& j) {
    const RecordSnapshots& r = src.snap;
    const DischargeFields d = online ? discharge_fields(r.ups) : discharge_fields(r.dsg);
    setting_common_st& c = j.common;
    c.kind = 1;
    c.product_type = PRODUCT_MONITOR_DSG;
    if (online)
        put_tag(c.tag, r.ups.bat_group_name, 15);
    else
        put_tag(c.tag, "JF_V0.1", 15);
    fill_common(src, c);
    c.rated_voltage = times(r.sys.rated_dsg_voltage_max, 100);
    c.nominal_capacity = d.bat_size;
    // A pre_time of 90 gives 5400000. The online template's 32-bit field can exceed the range:
    // from 71583 on, the product saturates.
    c.duration = times(d.pre_time, 60000);
    c.nominal_cell_voltage = battery_type(d.bat_type).nominal_mv;
    c.cell_check = plus_one(d.bat_check);
    c.cell_check_copy = c.cell_check;
    c.template_cell_count = d.bat_num;
    c.monomer_vol_low_limit = d.bat_low;
    // Neither the discharge nor the online template has a high cell limit, so the charge template
    // supplies it.
    c.monomer_vol_high_limit = r.chg.bat_high;
    c.battery_pack_low_limit = scaled(d.pre_val, 10, 100);
    j.discharge_mode = file_discharge_mode(d.dis_mode);
    j.group_voltage = scaled(d.pre_val, 10, 100);
    // The two templates hold the hour rate on different scales, hence the different factors.
    j.hour_rate = online ? times(r.ups.hour_rate, 10) : times(r.dsg.hour_rate, 100);
    j.discharge_current = scaled(d.pre_cur, 10, 100);
    j.discharge_power = hundredfold(d.pre_pwr);
    // Dividing and multiplying by 100 is not an identity here: 29 becomes slightly less than 29 in
    // double precision and is truncated to 28.
    j.load_resistance = scaled(d.pre_res, 100, 100);
    j.discharge_capacity = d.pre_size / 10;
    j.discharge_time = times(d.pre_time, 60000);
    j.layout_word = 2;
    // The layout's field is narrower than the source's count, so larger counts are written as
    // 65535.
    j.loop_count = low_field(src.loop_count);
}

// Online models take most values from the online template and the battery type table, the others
// from the charge template. The charge mode is read from the charge template in both cases.
void fill_charge(const ExportSource& src, bool online, jc_setting_st& j) {
    const RecordSnapshots& r = src.snap;
    const ChgSnapshot& ch = r.chg;
    const UpsSnapshot& u = r.ups;
    setting_common_st& c = j.common;
    c.kind = 2;
    c.product_type = PRODUCT_MONITOR_CHG;
    if (online)
        put_tag(c.tag, u.bat_group_name, 15);
    else
        put_tag(c.tag, "JC_V0.1", 15);
    fill_common(src, c);
    c.rated_voltage = times(r.sys.rated_chg_voltage_max, 100);
    j.charge_mode = file_charge_mode(ch.work_mode);
    j.layout_word = 1;
    if (online) {
        const BatteryType& bt = battery_type(u.bat_type);
        c.nominal_capacity = u.bat_size;
        // test_time has 64 bits, but times only avoids overflow for 32-bit operands, so it is
        // clamped first. 3600 s gives 3600000; from 4294968 s on, the product saturates.
        c.duration = times(src.test_time > 0xFFFFFFFFull ? 0xFFFFFFFFull : src.test_time, 1000);
        c.nominal_cell_voltage = bt.nominal_mv;
        c.cell_check = plus_one(u.bat_check);
        c.template_cell_count = u.bat_num;
        c.monomer_vol_low_limit = u.bat_low;
        c.monomer_vol_high_limit = bt.online_high_mv;
        c.battery_pack_low_limit = scaled(u.pre_val, 10, 100);
        // 24 cells of type 0 give 24 * 2.25 * 100 = 5400.
        j.charge_voltage = saturating_cast<uint32_t>(static_cast<double>(u.bat_num) * bt.online_pack_factor * 100.0);
        j.second_charge_voltage = j.charge_voltage;
        j.charge_capacity = u.pre_size / 10;
        j.charge_current = scaled(u.charge_curr, 10, 100);
        j.charge_ratio = 10;
        j.charge_time = times(u.pre_time, 60000);
    } else {
        c.nominal_capacity = ch.bat_size;
        c.duration = times(ch.cha_time, 60000);
        c.nominal_cell_voltage = battery_type(ch.bat_type).nominal_mv;
        c.cell_check = plus_one(ch.bat_check);
        c.template_cell_count = ch.bat_num;
        // The charge template has no low cell limit, so the discharge template supplies it.
        c.monomer_vol_low_limit = r.dsg.bat_low;
        c.monomer_vol_high_limit = ch.bat_high;
        c.battery_pack_low_limit = scaled(r.sys.rated_dsg_voltage_min, 10, 1000);
        j.charge_voltage = scaled(ch.cha_val, 10, 100);
        j.second_charge_voltage = scaled(ch.equ_cha_val, 10, 100);
        j.charge_capacity = ch.cha_size / 10;
        j.charge_current = scaled(ch.cha_cur, 10, 100);
        j.charge_ratio = scaled(ch.char_ratio, 100, 100);
        j.charge_time = times(ch.cha_time, 60000);
    }
    // Must follow both branches, as each sets cell_check in its own way.
    c.cell_check_copy = c.cell_check;
    LOG_DEBUG("settings.jc.base_info.nominal_capacity:%d chg_mode.bat_size:%d", c.nominal_capacity, ch.bat_size);
    LOG_DEBUG("settings.jc.monitor.duration:%d", c.duration);
    LOG_DEBUG("settings.jc.monitor.monomer_vol_low_limit:%d", c.monomer_vol_low_limit);
    LOG_DEBUG("settings.jc.monitor.monomer_vol_high_limit:%d", c.monomer_vol_high_limit);
    LOG_DEBUG("settings.jc.monitor.battery_pack_low_limit:%d", c.battery_pack_low_limit);
    LOG_DEBUG("settings.jc.monitor.battery_pack_high_limit:%d", c.battery_pack_high_limit);
}

// Device model 10 writes no charge settings.
constexpr uint16_t kModelWithoutChargeSettings = 10;

}  // namespace

bool export_online_model(uint16_t device_model) { return device_model == 4 || device_model == 5 || device_model == 11; }

uint8_t export_product_type(uint8_t data_type) { return data_type == 1 ? PRODUCT_MONITOR_CHG : PRODUCT_MONITOR_DSG; }

uint8_t export_test_type(uint8_t data_type) { return data_type == 0 ? TEST_MONITOR_DSG : TEST_MONITOR_CHG; }

void build_export_settings(const ExportSource& src, control_setting_param_un& out) {
    // Clearing the whole union first gives zero to every field the chosen layout leaves unset, and
    // is all that happens to a charge record on device model 10.
    std::memset(&out, 0, sizeof(out));
    const bool online = export_online_model(src.device_model);
    if (online) LOG_INFO("当前设备为Zephon KWI");
    // The choice follows the product type, so a record that is neither discharge nor charge gets
    // the discharge layout.
    if (export_product_type(src.data_type) == PRODUCT_MONITOR_CHG) {
        if (src.device_model != kModelWithoutChargeSettings) fill_charge(src, online, out.jc);
    } else {
        fill_discharge(src, online, out.jf);
    }
}

uint16_t export_stop_code(uint32_t stop_reason, bool charge_record) {
    // Indexed by stop reason, so the order must match the enumeration. A reason added to the
    // enumeration without a code here would silently read as 0.
    static const uint16_t kCodes[STOP_REASON_MODULE_MAX] = {
        0x500, 0x501, 1, 0x200, 0x102, 0x505, 4, 4, 0x508, 0x104, 0, 0, 0x300, 0x301, 0x50D, 0x50E, 0x50F, 0x510, 3,
    };
    if (stop_reason >= STOP_REASON_MODULE_MAX) return 0x512;
    // A time stop has its own code for charge records, so it is caught before the table is read.
    if (stop_reason == STOP_REASON_TIME && charge_record) return 0x201;
    return kCodes[stop_reason];
}

int64_t export_template_cells(const ExportSource& src) {
    const RecordSnapshots& r = src.snap;
    // The order of the tests matters: the device model decides before the record's kind, so on
    // model 1 even a charge record uses the discharge template's count. The 64-bit result keeps -1
    // apart from any 32-bit count.
    if (export_online_model(src.device_model)) return r.ups.bat_num;
    if (src.device_model == 1) return r.dsg.bat_num;
    if (src.data_type == 0) return r.dsg.bat_num;
    if (src.data_type == 1) return r.chg.bat_num;
    return -1;
}
