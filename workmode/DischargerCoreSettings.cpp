// The settings of the work commands: each sync reads its JSON document into the core's settings under
// the block lock (0 parsed, 3 refused).
#include "workmode/DischargerCore.h"

#include <set>
#include <string>
#include <json/json.h>

#include "ground/cc_log.h"
#include "workmode/DischargerCoreText.h"
#include "workmode/cal_kb_data.h"

namespace {

using core_text::parse_json;
using core_text::text_of;
using core_text::text_to_int;
using core_text::text_to_real;
using core_text::truncate_real;

// Every key any settings document is read for; a document holding an array or an object under one of
// them is refused as unreadable.
const std::set<std::string>& settings_keys() {
    // Built once, on the first call, and only searched after that. SettingsDoc checks member names
    // against this set, so a key that a sync starts to read has to be added here as well; without
    // the entry, an array or object under that key would pass the check and reach the getters.
    static const std::set<std::string> keys = {
        "device_model", "battery_type", "discharge_tmp_index", "charge_tmp_index", "discharge_voltage",
        "discharge_current", "discharge_duration", "discharge_capacity", "discharge_battery_check_switch",
        "battery_number", "discharge_battery_voltage_diff", "min_battery_v", "discharge_battery_number",
        "discharge_module_type", "discharge_module_num", "discharge_module_max_current", "battery_module_num",
        "battery_series_num", "device_start_min_group_voltage", "device_start_max_group_voltage",
        "discharge_start_max_group_current", "charge_start_max_group_current", "device_voltage_protect",
        "device_current_protect", "data_save_time", "temperature_threshold", "discharge_mode_type",
        "discharge_resistor", "discharge_power", "dsg_total_capacity", "dsg_total_time", "relay_dsg_index",
        "relay_fan_index", "relay_dsg_channel", "relay_chg_index", "storage_location", "charge_ratio",
        "charge_voltage", "charge_current", "charge_duration", "charge_capacity", "charge_floating_voltage",
        "charge_work_mode", "charge_battery_check_switch", "charge_battery_voltage_diff", "max_battery_v",
        "charge_battery_number", "charge_module_num", "charge_module_max_current", "chg_total_capacity",
        "chg_total_time", "operateOrder", "transfer_interval", "repeat_set", "power_outage_flag",
        "online_threshold", "short_circuit_current", "zephon_work_mode", "reason_code"};
    return keys;
}

// A parsed settings document. `ok` is false for text that is not JSON, a top level that is not an
// object, or an array or object under a settings key.
struct SettingsDoc {
    // Left as the parser made it even when the document is refused, so it may not be an object.
    // The getters below may therefore be used only once ok has been seen true.
    Json::Value root;
    // Stays false until the constructor reaches its last statement, so each early return there
    // counts as a refusal.
    bool ok = false;

    // Parses and checks in one go, and reports failure through ok alone; the caller has to test it
    // before the first getter. The object test comes before the member loop because
    // getMemberNames() is not meant for an array or a plain value.
    explicit SettingsDoc(const std::string& text) {
        if (!parse_json(text, root, true) || !root.isObject()) return;
        for (const auto& name : root.getMemberNames()) {
            const Json::Value& v = root[name];
            // Only names in the settings set are checked, and only at the top level:
            // {"battery_number":[24]} is refused, while {"extra":[24]} is accepted because no sync
            // reads "extra".
            if ((v.isArray() || v.isObject()) && settings_keys().count(name)) return;
        }
        ok = true;
    }
    // A missing key gives an empty string, so the numeric getters hand the same empty text to
    // their converters for an absent key as for an empty value. Nothing here tells the caller that
    // a key was absent.
    std::string text(const char* key) const { return root.isMember(key) ? text_of(root[key]) : std::string(); }
    // Goes through the text form instead of Json's own integer conversion, so the number rules for
    // all settings sit in text_to_int, and in text_to_real for the two getters below.
    int i(const char* key) const { return text_to_int(text(key)); }
    double r(const char* key) const { return text_to_real(text(key)); }
    // Converted as a double first and narrowed last, so f() and r() follow the same parsing rules
    // and differ only in precision.
    float f(const char* key) const { return static_cast<float>(r(key)); }
};

// The discharge-unit settings of the discharge, cycle and online syncs: the module type (which also
// picks the slot base of its units), the module count and the per-unit current.
void read_discharge_modules(DischargerCore& c, const SettingsDoc& d) {
    // Writes the packed block without taking a lock: the calling sync must already hold
    // work_data_lock, and locking that plain mutex again here would hang the thread.
    c.discharge_module_type = static_cast<uint8_t>(d.i("discharge_module_type"));
    // Only types 0 and 1 choose a slot base. With another type the base keeps what an earlier sync
    // or the initial state gave it.
    if (c.discharge_module_type == 0) c.dsg_unit_index_base = 0;
    if (c.discharge_module_type == 1) c.dsg_unit_index_base = CORE_HV_DSG_BASE;
    c.discharge_module_num = static_cast<int16_t>(d.i("discharge_module_num"));
    // The block carries its own copy of the module count for readers of snapshots, so the setting
    // and the copy are written together. The step through int32_t keeps the sign before the
    // unsigned store: 4 is stored as 4, and -1 as 4294967295.
    c.work_data.dsg_module_count = static_cast<uint32_t>(static_cast<int32_t>(c.discharge_module_num));
    c.discharge_module_max_current = static_cast<int16_t>(d.i("discharge_module_max_current"));
}

// The protection and saving settings every sync reads.
void read_protection_settings(DischargerCore& c, const SettingsDoc& d) {
    // As with the module settings, the caller must hold work_data_lock, because save_interval
    // below belongs to the shared block.
    c.device_voltage_protect = static_cast<int16_t>(d.i("device_voltage_protect"));
    c.device_current_protect = static_cast<int16_t>(d.i("device_current_protect"));
    c.data_save_time = static_cast<int16_t>(d.i("data_save_time"));
    c.work_data.save_interval = static_cast<uint32_t>(static_cast<int32_t>(c.data_save_time));
    c.temperature_threshold = d.f("temperature_threshold");
}

// The relay outputs that the discharge, charge, cycle and online syncs all read.
void read_relay_outputs(DischargerCore& c, const SettingsDoc& d) {
    // The casts keep the low 16 bits, so an int of -1 is stored as 65535. The charge sync also
    // comes through here, which means it replaces the discharge relay settings too.
    c.relay_dsg_index = static_cast<uint16_t>(d.i("relay_dsg_index"));
    c.relay_fan_index = static_cast<uint16_t>(d.i("relay_fan_index"));
    c.relay_dsg_channel = static_cast<uint16_t>(d.i("relay_dsg_channel"));
    c.relay_chg_index = static_cast<uint16_t>(d.i("relay_chg_index"));
}

}  // namespace

namespace {
// The sign is tested before the cast: -5 as an unsigned number is 4294967291 and would otherwise
// come out as CORE_MAX_CELLS instead of 0. The result is always within 0 to CORE_MAX_CELLS.
uint32_t bounded_cells(int32_t n) {
    if (n < 0) return 0;
    return static_cast<uint32_t>(n) > CORE_MAX_CELLS ? CORE_MAX_CELLS : static_cast<uint32_t>(n);
}
}  // namespace

// Runs inside a sync that holds work_data_lock. The value is cut to 8 bits before it is stored or
// compared, so 258 acts as model 2.
void DischargerCore::apply_device_model(int value) {
    device_model = static_cast<uint8_t>(value);
    work_data.device_model = device_model;
    // A differing model is only requested here; work_model itself is not changed by the sync. When
    // the models agree, a request raised earlier is left standing, as nothing here clears it.
    if (static_cast<int32_t>(device_model) != work_model) {
        model_change_requested = 1;
        requested_model = device_model;
    }
}

// Holds the block lock from start to end, so code that reads under the same lock sees either the
// old settings or the complete new set. The cycle count is cleared before the document is parsed:
// a refused document returns 3 with repeat_set and cycle_total at 0, and the other settings as
// they were.
int DischargerCore::DsgParameterSync(const std::string& json) {
    std::lock_guard<std::mutex> lock(work_data_lock);
    repeat_set = 0;
    work_data.cycle_total = 0;
    const SettingsDoc d(json);
    if (!d.ok) {
        LOG_WARN("ChgParameterSync 解析失败");
        return 3;
    }
    apply_device_model(d.i("device_model"));
    battery_type = d.i("battery_type");
    work_data.battery_type = static_cast<uint8_t>(battery_type);
    discharge_tmp_index = static_cast<int16_t>(d.i("discharge_tmp_index"));
    discharge_voltage = truncate_real<uint16_t>(d.r("discharge_voltage"));
    discharge_current = truncate_real<uint16_t>(d.r("discharge_current"));
    // Calibration works on the setting already converted to uint16_t, and its result is converted
    // once more. From here on discharge_current holds the calibrated value, not the one in the
    // document, so applying the same calibration to it again would correct it twice.
    discharge_current = truncate_real<uint16_t>(calibrate_with_set(CAL_SET_DISCHARGE_SETTING, discharge_current));
    discharge_duration = d.i("discharge_duration");
    discharge_capacity = d.f("discharge_capacity");
    discharge_battery_check_switch = d.i("discharge_battery_check_switch");
    dsg_cell_check = discharge_battery_check_switch;
    battery_number = truncate_real<int32_t>(d.r("battery_number"));
    // battery_number keeps the number as converted from the document, while the block gets the
    // bounded one: for -3 the setting stays -3 and cell_count becomes 0. HistoryStartHeader stores
    // the bounded count as bat_num.
    work_data.cell_count = bounded_cells(battery_number);
    discharge_battery_voltage_diff = d.f("discharge_battery_voltage_diff");
    min_battery_v = d.f("min_battery_v");
    work_data.cell_low_limit = min_battery_v;
    discharge_battery_number = d.i("discharge_battery_number");
    read_discharge_modules(*this, d);
    battery_module_num = static_cast<int16_t>(d.i("battery_module_num"));
    battery_series_num = static_cast<int16_t>(d.i("battery_series_num"));
    device_start_min_group_voltage = d.f("device_start_min_group_voltage");
    device_start_max_group_voltage = d.f("device_start_max_group_voltage");
    discharge_start_max_group_current = d.f("discharge_start_max_group_current");
    read_protection_settings(*this, d);
    // The mode, resistor and power settings are read by this sync and the online one. A cycle sync
    // does not touch them, so they keep their last values through it.
    discharge_mode_type = d.i("discharge_mode_type");
    discharge_resistor = d.f("discharge_resistor");
    discharge_power = d.f("discharge_power");
    dsg_total_capacity = d.f("dsg_total_capacity");
    dsg_total_time = d.i("dsg_total_time");
    read_relay_outputs(*this, d);
    work_data.storage_location = static_cast<uint8_t>(d.i("storage_location"));
    return 0;
}

// Follows the discharge sync, including the cycle count cleared ahead of parsing, but fills the
// charge side. The discharge voltage, current, duration and capacity limits keep what an earlier
// sync stored.
int DischargerCore::ChgParameterSync(const std::string& json) {
    std::lock_guard<std::mutex> lock(work_data_lock);
    repeat_set = 0;
    work_data.cycle_total = 0;
    const SettingsDoc d(json);
    if (!d.ok) {
        LOG_WARN("ChgParameterSync 解析失败");
        return 3;
    }
    apply_device_model(d.i("device_model"));
    charge_tmp_index = static_cast<int16_t>(d.i("charge_tmp_index"));
    battery_type = d.i("battery_type");
    work_data.battery_type = static_cast<uint8_t>(battery_type);
    charge_ratio = static_cast<int16_t>(d.i("charge_ratio"));
    charge_voltage = d.f("charge_voltage");
    // Unlike the discharge current, the value goes into calibration as a float and is not forced
    // to uint16_t on either side, so a fraction in the document takes part in the correction.
    charge_current = calibrate_with_set(CAL_SET_CHARGE_SETTING, d.f("charge_current"));
    charge_duration = d.i("charge_duration");
    charge_capacity = d.f("charge_capacity");
    charge_floating_voltage = d.f("charge_floating_voltage");
    charge_work_mode = d.i("charge_work_mode");
    charge_battery_check_switch = d.i("charge_battery_check_switch");
    chg_cell_check = charge_battery_check_switch;
    battery_number = truncate_real<int32_t>(d.r("battery_number"));
    work_data.cell_count = bounded_cells(battery_number);
    charge_battery_voltage_diff = d.f("charge_battery_voltage_diff");
    max_battery_v = d.f("max_battery_v");
    // Published in the block next to the setting, as the upper counterpart of the cell_low_limit
    // that the discharge sync writes.
    work_data.cell_high_limit = max_battery_v;
    charge_battery_number = d.i("charge_battery_number");
    charge_module_num = static_cast<int16_t>(d.i("charge_module_num"));
    work_data.chg_module_count = static_cast<uint32_t>(static_cast<int32_t>(charge_module_num));
    charge_module_max_current = static_cast<int16_t>(d.i("charge_module_max_current"));
    battery_module_num = static_cast<int16_t>(d.i("battery_module_num"));
    battery_series_num = static_cast<int16_t>(d.i("battery_series_num"));
    device_start_min_group_voltage = d.f("device_start_min_group_voltage");
    device_start_max_group_voltage = d.f("device_start_max_group_voltage");
    charge_start_max_group_current = d.f("charge_start_max_group_current");
    read_protection_settings(*this, d);
    chg_total_capacity = d.f("chg_total_capacity");
    chg_total_time = d.i("chg_total_time");
    read_relay_outputs(*this, d);
    work_data.storage_location = static_cast<uint8_t>(d.i("storage_location"));
    return 0;
}

// Nothing is cleared before parsing here, because the repeat count comes from the document itself.
// A refused document therefore leaves all settings unchanged, the previous repeat_set and
// cycle_total included.
int DischargerCore::CycleParameterSync(const std::string& json) {
    std::lock_guard<std::mutex> lock(work_data_lock);
    const SettingsDoc d(json);
    if (!d.ok) {
        LOG_WARN("CycleParameterSync 解析失败");
        return 3;
    }
    apply_device_model(d.i("device_model"));
    discharge_tmp_index = static_cast<int16_t>(d.i("discharge_tmp_index"));
    charge_tmp_index = static_cast<int16_t>(d.i("charge_tmp_index"));
    operateOrder = static_cast<int16_t>(d.i("operateOrder"));
    work_data.cycle_mode = operateOrder;
    // The document gives minutes and the core keeps seconds: 5 becomes 300. The product is formed
    // in 64 bits so that the multiplication cannot overflow an int, but the stored value is an
    // int16_t, which holds up to 546 minutes (32760 seconds).
    transfer_interval = static_cast<int16_t>(static_cast<int64_t>(d.i("transfer_interval")) * 60);
    work_data.cycle_rest_seconds = transfer_interval;
    // The one sync that takes a repeat count; the discharge, charge and online syncs set it to 0,
    // so a count left from a cycle test does not carry over into them.
    repeat_set = static_cast<int16_t>(d.i("repeat_set"));
    work_data.cycle_total = repeat_set;
    discharge_voltage = truncate_real<uint16_t>(d.r("discharge_voltage"));
    discharge_current = truncate_real<uint16_t>(d.r("discharge_current"));
    discharge_current = truncate_real<uint16_t>(calibrate_with_set(CAL_SET_DISCHARGE_SETTING, discharge_current));
    discharge_duration = d.i("discharge_duration");
    discharge_capacity = d.f("discharge_capacity");
    discharge_battery_check_switch = d.i("discharge_battery_check_switch");
    dsg_cell_check = discharge_battery_check_switch;
    battery_number = truncate_real<int32_t>(d.r("battery_number"));
    work_data.cell_count = bounded_cells(battery_number);
    discharge_battery_voltage_diff = d.f("discharge_battery_voltage_diff");
    min_battery_v = d.f("min_battery_v");
    work_data.cell_low_limit = min_battery_v;
    discharge_battery_number = d.i("discharge_battery_number");
    charge_ratio = static_cast<int16_t>(d.i("charge_ratio"));
    charge_voltage = d.f("charge_voltage");
    charge_current = calibrate_with_set(CAL_SET_CHARGE_SETTING, d.f("charge_current"));
    charge_duration = d.i("charge_duration");
    charge_capacity = d.f("charge_capacity");
    charge_floating_voltage = d.f("charge_floating_voltage");
    charge_work_mode = d.i("charge_work_mode");
    charge_battery_check_switch = d.i("charge_battery_check_switch");
    chg_cell_check = charge_battery_check_switch;
    // Reads the same key of the same document as above, so the cell_count derived from the first
    // read still matches.
    battery_number = truncate_real<int32_t>(d.r("battery_number"));
    charge_battery_voltage_diff = d.f("charge_battery_voltage_diff");
    max_battery_v = d.f("max_battery_v");
    charge_battery_number = d.i("charge_battery_number");
    read_discharge_modules(*this, d);
    discharge_start_max_group_current = d.f("discharge_start_max_group_current");
    dsg_total_capacity = d.f("dsg_total_capacity");
    dsg_total_time = d.i("dsg_total_time");
    charge_module_num = static_cast<int16_t>(d.i("charge_module_num"));
    work_data.chg_module_count = static_cast<uint32_t>(static_cast<int32_t>(charge_module_num));
    charge_module_max_current = static_cast<int16_t>(d.i("charge_module_max_current"));
    charge_start_max_group_current = d.f("charge_start_max_group_current");
    chg_total_capacity = d.f("chg_total_capacity");
    chg_total_time = d.i("chg_total_time");
    battery_type = d.i("battery_type");
    work_data.battery_type = static_cast<uint8_t>(battery_type);
    battery_module_num = static_cast<int16_t>(d.i("battery_module_num"));
    battery_series_num = static_cast<int16_t>(d.i("battery_series_num"));
    device_start_min_group_voltage = d.f("device_start_min_group_voltage");
    device_start_max_group_voltage = d.f("device_start_max_group_voltage");
    read_protection_settings(*this, d);
    read_relay_outputs(*this, d);
    work_data.storage_location = static_cast<uint8_t>(d.i("storage_location"));
    return 0;
}

// Combines the full discharge settings with a few charge ones. Like the single discharge and
// charge syncs, it clears the cycle count before parsing, so that happens for a refused document
// too.
int DischargerCore::UpsParameterSync(const std::string& json) {
    std::lock_guard<std::mutex> lock(work_data_lock);
    repeat_set = 0;
    work_data.cycle_total = 0;
    const SettingsDoc d(json);
    if (!d.ok) {
        LOG_WARN("ChgParameterSync 解析失败");
        return 3;
    }
    apply_device_model(d.i("device_model"));
    // Fixed for online work: a charge_work_mode in the document is ignored, and the value from an
    // earlier charge or cycle sync is overwritten.
    charge_work_mode = 1;
    discharge_tmp_index = static_cast<int16_t>(d.i("discharge_tmp_index"));
    charge_tmp_index = static_cast<int16_t>(d.i("charge_tmp_index"));
    discharge_voltage = truncate_real<uint16_t>(d.r("discharge_voltage"));
    discharge_current = truncate_real<uint16_t>(d.r("discharge_current"));
    discharge_current = truncate_real<uint16_t>(calibrate_with_set(CAL_SET_DISCHARGE_SETTING, discharge_current));
    discharge_duration = d.i("discharge_duration");
    discharge_capacity = d.f("discharge_capacity");
    discharge_battery_check_switch = d.i("discharge_battery_check_switch");
    dsg_cell_check = discharge_battery_check_switch;
    battery_number = truncate_real<int32_t>(d.r("battery_number"));
    work_data.cell_count = bounded_cells(battery_number);
    discharge_battery_voltage_diff = d.f("discharge_battery_voltage_diff");
    min_battery_v = d.f("min_battery_v");
    work_data.cell_low_limit = min_battery_v;
    discharge_battery_number = d.i("discharge_battery_number");
    power_outage_flag = static_cast<uint8_t>(d.i("power_outage_flag"));
    online_threshold = d.f("online_threshold");
    short_circuit_current = d.f("short_circuit_current");
    // The document's charge_current goes into a field of its own, without the calibration step of
    // the charge and cycle syncs. The charge_current member keeps its earlier value.
    online_charge_current = d.f("charge_current");
    zephon_work_mode = static_cast<uint8_t>(d.i("zephon_work_mode"));
    read_discharge_modules(*this, d);
    battery_module_num = static_cast<int16_t>(d.i("battery_module_num"));
    battery_series_num = static_cast<int16_t>(d.i("battery_series_num"));
    device_start_min_group_voltage = d.f("device_start_min_group_voltage");
    device_start_max_group_voltage = d.f("device_start_max_group_voltage");
    discharge_start_max_group_current = d.f("discharge_start_max_group_current");
    read_protection_settings(*this, d);
    discharge_mode_type = d.i("discharge_mode_type");
    discharge_resistor = d.f("discharge_resistor");
    discharge_power = d.f("discharge_power");
    dsg_total_capacity = d.f("dsg_total_capacity");
    dsg_total_time = d.i("dsg_total_time");
    battery_type = d.i("battery_type");
    work_data.battery_type = static_cast<uint8_t>(battery_type);
    read_relay_outputs(*this, d);
    charge_start_max_group_current = d.f("charge_start_max_group_current");
    charge_module_num = static_cast<int16_t>(d.i("charge_module_num"));
    // The charge cell check is switched on whatever the document says. Both the setting and
    // chg_cell_check are written, as in the other syncs, so the two stay equal.
    charge_battery_check_switch = 1;
    chg_cell_check = 1;
    work_data.storage_location = static_cast<uint8_t>(d.i("storage_location"));
    return 0;
}

// Returns the reason code itself and not the 0 or 3 status of the other syncs, so a result of 3
// here is a reason, not a refusal.
uint16_t DischargerCore::ReasonParameterSync(const std::string& json) {
    const SettingsDoc d(json);
    // ok is tested before the getter runs, since a refused root may not be an object. A refused
    // document replaces the earlier reason with 0, which the caller cannot tell from a document
    // that carries code 0.
    reason_code = d.ok ? static_cast<uint16_t>(d.i("reason_code")) : 0;
    return reason_code;
}
