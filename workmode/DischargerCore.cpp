#include "workmode/DischargerCore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>
#include <json/json.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ground/cc_log.h"
#include "get_ttime.h"
#include "workmode/WorkModeHost.h"
#include "workmode/WorkModeServices.h"
#include "workmode/cal_kb_data.h"

uint8_t DischargerCore::over_temperature_count = 0;
std::atomic<uint8_t> DischargerCore::history_save_flag{1};

namespace {

// ---- JSON text forms -------------------------------------------------------------------------------

// The text form of a value: a string as it stands, a number as its decimal text, null as "",
// booleans as "true"/"false". Arrays and objects never get here (the documents holding them are refused).
std::string text_of(const Json::Value& v) {
    switch (v.type()) {
        case Json::stringValue:
            return v.asString();
        case Json::booleanValue:
            return v.asBool() ? "true" : "false";
        case Json::intValue:
            return std::to_string(v.asLargestInt());
        case Json::uintValue:
            return std::to_string(v.asLargestUInt());
        case Json::realValue: {
            char buf[40];
            std::snprintf(buf, sizeof(buf), "%.17g", v.asDouble());
            return buf;
        }
        default:
            return "";
    }
}

// Leading decimal integer of a text, saturated to int (0 when there is none), as atoi reads it.
int text_to_int(const std::string& s) {
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Leading floating-point number of a text (0 when there is none), as atof reads it.
double text_to_real(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// A real truncated toward zero into [lo, hi]; NaN gives 0.
template <typename T>
T truncate_real(double v) {
    if (!(v == v)) return 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Every key any settings document is read for; a document holding an array or an object under one of
// them is refused as unreadable.
const std::set<std::string>& settings_keys() {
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

// Parses JSON text; false for text that is not JSON (the reader's nesting limit included).
bool parse_json(const std::string& text, Json::Value& root, bool comments) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = comments;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception& e) {
        LOG_WARN("json parse refused: %s", e.what());
        return false;
    }
}

// A parsed settings document. `ok` is false for text that is not JSON, a top level that is not an
// object, or an array or object under a settings key.
struct SettingsDoc {
    Json::Value root;
    bool ok = false;

    explicit SettingsDoc(const std::string& text) {
        if (!parse_json(text, root, true) || !root.isObject()) return;
        for (const auto& name : root.getMemberNames()) {
            const Json::Value& v = root[name];
            if ((v.isArray() || v.isObject()) && settings_keys().count(name)) return;
        }
        ok = true;
    }
    std::string text(const char* key) const { return root.isMember(key) ? text_of(root[key]) : std::string(); }
    int i(const char* key) const { return text_to_int(text(key)); }
    double r(const char* key) const { return text_to_real(text(key)); }
    float f(const char* key) const { return static_cast<float>(r(key)); }
};

// The discharge-unit settings of the discharge, cycle and online syncs: the module type (which also
// picks the slot base of its units), the module count and the per-unit current.
void read_discharge_modules(DischargerCore& c, const SettingsDoc& d) {
    c.discharge_module_type = static_cast<uint8_t>(d.i("discharge_module_type"));
    if (c.discharge_module_type == 0) c.dsg_unit_index_base = 0;
    if (c.discharge_module_type == 1) c.dsg_unit_index_base = CORE_HV_DSG_BASE;
    c.discharge_module_num = static_cast<int16_t>(d.i("discharge_module_num"));
    c.work_data.dsg_module_count = static_cast<uint32_t>(static_cast<int32_t>(c.discharge_module_num));
    c.discharge_module_max_current = static_cast<int16_t>(d.i("discharge_module_max_current"));
}

// The protection and saving settings every sync reads.
void read_protection_settings(DischargerCore& c, const SettingsDoc& d) {
    c.device_voltage_protect = static_cast<int16_t>(d.i("device_voltage_protect"));
    c.device_current_protect = static_cast<int16_t>(d.i("device_current_protect"));
    c.data_save_time = static_cast<int16_t>(d.i("data_save_time"));
    c.work_data.save_interval = static_cast<uint32_t>(static_cast<int32_t>(c.data_save_time));
    c.temperature_threshold = d.f("temperature_threshold");
}

// The relay outputs that the discharge, charge, cycle and online syncs all read.
void read_relay_outputs(DischargerCore& c, const SettingsDoc& d) {
    c.relay_dsg_index = static_cast<uint16_t>(d.i("relay_dsg_index"));
    c.relay_fan_index = static_cast<uint16_t>(d.i("relay_fan_index"));
    c.relay_dsg_channel = static_cast<uint16_t>(d.i("relay_dsg_channel"));
    c.relay_chg_index = static_cast<uint16_t>(d.i("relay_chg_index"));
}

// Parses the device's extra-parameter JSON; every field 0 when it does not parse.
struct DeviceParams {
    int addr = 0, param1 = 0, param2 = 0, param3 = 0;
    explicit DeviceParams(const std::string& text) {
        Json::Value root;
        if (!parse_json(text, root, false) || !root.isObject()) return;
        auto read = [&](const char* key) {
            if (!root.isMember(key)) return 0;
            const Json::Value& v = root[key];
            if (v.isArray() || v.isObject()) return 0;
            return text_to_int(text_of(v));
        };
        addr = read("addr");
        param1 = read("param1");
        param2 = read("param2");
        param3 = read("param3");
    }
};

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Elapsed whole microseconds from a to b (negative when b is earlier).
int64_t micros_between(MonoTime a, MonoTime b) {
    return std::chrono::duration_cast<std::chrono::microseconds>(b - a).count();
}

bool board_sensor_of_host(float& temperature, float& humidity) {
    return work_mode_host().board_sensor(temperature, humidity);
}

int submit_to_host(int64_t family, int action, const std::string& text) {
    return work_mode_host().submit_command(family, action, text);
}

// Default text form of a float: up to six significant digits.
std::string float_text(float v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(v));
    return buf;
}

}  // namespace

// ====================================================================================================
// Construction and module set-up

DischargerCore::DischargerCore(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                               std::vector<boost::shared_ptr<device>>& devices)
    : rest_timer(ctx, std::chrono::seconds(60)),
      fan_stop_timer(ctx, std::chrono::seconds(60)),
      charge_start_timer(ctx, std::chrono::seconds(60)),
      realtime_current_timer(ctx, std::chrono::seconds(60)),
      charge_ready_timer(ctx, std::chrono::seconds(30)),
      device_io(std::move(io)),
      io_context(ctx),
      mono_clock([] { return MonoClock::now(); }),
      wall_clock([] { return std::time(nullptr); }),
      pause([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      board_sensor(board_sensor_of_host),
      submit_command(submit_to_host) {
    std::memset(history_area, 0, sizeof(history_area));
    lv_dsg_num = static_cast<uint8_t>(wm_services::dsg_num(0));
    hv_dsg_num = static_cast<uint8_t>(wm_services::dsg_num(1));
    single_type_from_ = wm_services::system_single_type_from();
    backend_type_ = wm_services::backend_device_type();
    lv_upper_limit_voltage = wm_services::dsg_upper_limit_voltage(0);

    for (const auto& dev : devices) {
        if (!dev) continue;
        std::cout << "device_name:" << dev->name << " data_id:" << dev->data_id << std::endl;
        register_device(*dev);
    }
    std::lock_guard<std::mutex> lock(work_data_lock);
    work_data.block_tag = 1000;
}

DischargerCore::~DischargerCore() = default;

bool DischargerCore::data_id_registered(uint32_t data_id) const {
    if (data_id == 0) return false;
    auto in = [data_id](const uint32_t* ids, int n) {
        for (int i = 0; i < n; ++i)
            if (ids[i] == data_id) return true;
        return false;
    };
    return relay_data_id == data_id || in(group_data_id, CORE_GROUP_BOARDS) || in(battery_data_id, CORE_BATTERY_IDS) ||
           in(dsg_data_id, CORE_DSG_UNITS) || in(chg_data_id, CORE_CHARGERS);
}

void DischargerCore::register_device(const device& dev) {
    const DeviceParams p(dev.params);
    LOG_INFO("addr:%d param1:%d param2:%d parm3:%d", p.addr, p.param1, p.param2, p.param3);
    const std::string& key = dev.protocol;
    // Frames and commands are routed by data id: a second module under an id already taken would have
    // its frames mixed with the first one's.
    if (data_id_registered(dev.data_id)) {
        LOG_ERROR("Duplicate data_id:%u model:%s refused: the id belongs to a module registered before", dev.data_id,
                  key.c_str());
        return;
    }

    if (key == "qnrkd") {
        relay_data_id = dev.data_id;
        if (!relay_driver) {
            try {
                relay_driver = wm_services::create_relay(key);
            } catch (const std::exception& e) {
                LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
            }
            if (relay_driver) LOG_INFO("继电器型号: %s 注册成功", key.c_str());
        }
        LOG_INFO("do_data_id_ check ok ...");
        return;
    }
    if (key == "qnrvolcur") {
        if (p.addr == 2 || p.addr == 3) {
            const int slot = p.addr - 2;
            if (group_data_id[slot] != 0) {
                LOG_ERROR("Duplicate module addr:%d model:%s data_id:%u refused", p.addr, key.c_str(), dev.data_id);
            } else {
                bool have_driver = static_cast<bool>(group_driver);
                if (!have_driver) {
                    try {
                        group_driver = wm_services::create_group(key);
                    } catch (const std::exception& e) {
                        LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
                    }
                    have_driver = static_cast<bool>(group_driver);
                    if (have_driver) LOG_INFO("电压电流模块型号: %s 注册成功", key.c_str());
                }
                if (have_driver) {
                    group_data_id[slot] = dev.data_id;
                    group_param1[slot] = p.param1;
                    group_param2[slot] = p.param2;
                }
            }
        } else {
            LOG_ERROR("Invalid addr %d for qnrvolcur (expected 2 or 3)", p.addr);
        }
        LOG_INFO("group_data_id_ check ok ...");
        return;
    }
    if ((key == "qnrmcc" && single_type_from_ != 1) || (key == "qnrmcccm02n600a0" && single_type_from_ != 0)) {
        if (!battery_driver) {
            try {
                battery_driver = wm_services::create_battery(key);
            } catch (const std::exception& e) {
                LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
                return;
            }
            if (!battery_driver) {
                LOG_ERROR("Invalid module config model:%s", key.c_str());
                return;
            }
            LOG_INFO("电池监测模块型号: %s 注册成功", key.c_str());
        }
        battery_data_id[0] = dev.data_id;
        LOG_INFO("battery_data_id_ check ok ... id:%d", dev.data_id);
        return;
    }
    if (key == "qnrmcc" || key == "qnrmcccm02n600a0") return;  // the other cell-monitor model is installed

    if (starts_with(key, "qnrcharger")) {
        if (p.addr >= 1 && p.addr <= 20 && p.param2 == 0) {
            register_dsg_unit(dev, p.addr, p.param1, p.param3);
        } else if (p.addr >= 1 && p.addr <= 4 && p.param2 == 1) {
            register_charger(dev, p.addr, p.param1);
        } else {
            LOG_ERROR("Invalid module config addr:%d type:%d model:%s", p.addr, p.param2, key.c_str());
        }
        return;
    }
    LOG_DEBUG("属于其他设备型号:%s", key.c_str());
}

void DischargerCore::register_dsg_unit(const device& dev, int addr, int param1, int param3) {
    const std::string& key = dev.protocol;
    const int i = addr - 1;
    const bool high = i >= CORE_HV_DSG_BASE;
    const char* level = high ? "高压" : "低压";
    if (dsg_data_id[i] != 0) {
        LOG_ERROR("Duplicate module addr:%d model:%s data_id:%u refused", addr, key.c_str(), dev.data_id);
        return;
    }
    std::unique_ptr<DischargerBase>& driver = high ? hv_dsg_driver : lv_dsg_driver;
    std::string& driver_key = high ? hv_key_ : dsg_key_;
    // A key that differs from the one that created the driver must still be one the factory knows.
    if (!driver || key != driver_key) {
        std::unique_ptr<DischargerBase> created;
        try {
            created = wm_services::create_discharger(key);
        } catch (const std::exception& e) {
            LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
            return;
        }
        if (!created) {
            LOG_ERROR("Invalid module config model:%s", key.c_str());
            return;
        }
        if (!driver) {
            driver = std::move(created);
            driver_key = key;
            if (!high && key == "qnrchargerdsg" && backend_type_ == 11 && !charger_driver) {
                try {
                    charger_driver = wm_services::create_charger(key);
                } catch (const std::exception& e) {
                    LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
                }
                if (charger_driver) {
                    chg_key_ = key;
                    LOG_INFO("充电仪型号: %s 注册成功", key.c_str());
                    chg_data_id[0] = dev.data_id;
                    chg_unit_count += 1;
                    chg_unit_max_current = param1;
                }
            }
            LOG_INFO("%s放电仪型号: %s 注册成功", level, key.c_str());
        }
    }
    dsg_data_id[i] = dev.data_id;
    if (param3 >= 10 && param3 <= 19) dsg_version[i] = static_cast<uint32_t>(param3 - 10);
    LOG_INFO("编号:%d %s放电仪型号: %s 版本号:%d", addr, level, key.c_str(), static_cast<int>(dsg_version[i]));
    if (high) {
        hv_dsg_unit_count += 1;
        hv_dsg_unit_max_current = param1;
    } else {
        lv_dsg_unit_count += 1;
        lv_dsg_unit_max_current = param1;
    }
}

void DischargerCore::register_charger(const device& dev, int addr, int param1) {
    const std::string& key = dev.protocol;
    const int i = addr - 1;
    LOG_INFO("编号:%d 充电仪型号: %s ", addr, key.c_str());
    if (chg_data_id[i] != 0) {
        LOG_ERROR("Duplicate module addr:%d model:%s data_id:%u refused", addr, key.c_str(), dev.data_id);
        return;
    }
    if (!charger_driver || key != chg_key_) {
        std::unique_ptr<ChargerBase> created;
        try {
            created = wm_services::create_charger(key);
        } catch (const std::exception& e) {
            LOG_ERROR("Invalid module config model:%s (%s)", key.c_str(), e.what());
            return;
        }
        if (!created) {
            LOG_ERROR("Invalid module config model:%s", key.c_str());
            return;
        }
        if (!charger_driver) {
            charger_driver = std::move(created);
            chg_key_ = key;
            LOG_INFO("充电仪型号: %s 注册成功", key.c_str());
        }
    }
    chg_data_id[i] = dev.data_id;
    chg_unit_count += 1;
    chg_unit_max_current = param1;
}

void DischargerCore::bind_drivers() {
    if (!relay_driver) {
        try {
            relay_driver = wm_services::create_relay("relay_none");
        } catch (const std::exception& e) {
            LOG_ERROR("RelayFactory::create_relay 异常: %s", e.what());
        }
    }
    if (!battery_driver) {
        try {
            battery_driver = wm_services::create_battery("qnrmcc");
        } catch (const std::exception& e) {
            LOG_ERROR("BatteryFactory::create_battery 异常: %s", e.what());
        }
    }
    if (!group_driver) {
        try {
            group_driver = wm_services::create_group("qnrvolcur");
        } catch (const std::exception& e) {
            LOG_ERROR("GroupFactory::create_group 异常: %s", e.what());
        }
    }
    bind_present_drivers();
    if (battery_driver) battery_driver->battery_set_driver(getBatteryDataId(0), device_io, &work_data);
}

void DischargerCore::bind_present_drivers() {
    QBMS_F_Data_t* block = &work_data;
    if (charger_driver) {
        charger_driver->charge_init(chg_data_id, static_cast<uint8_t>(chg_unit_count),
                                    static_cast<float>(chg_unit_max_current), device_io, block);
        chg_model = charger_driver->get_model();
    }
    if (lv_dsg_driver) {
        lv_dsg_driver->discharger_init(&dsg_data_id[0], &dsg_version[0], static_cast<uint8_t>(lv_dsg_unit_count),
                                       static_cast<float>(lv_dsg_unit_max_current), device_io, block);
        dsg_model = lv_dsg_driver->get_model();
    }
    if (hv_dsg_driver) {
        hv_dsg_driver->discharger_init(&dsg_data_id[CORE_HV_DSG_BASE], &dsg_version[CORE_HV_DSG_BASE],
                                       static_cast<uint8_t>(hv_dsg_unit_count),
                                       static_cast<float>(hv_dsg_unit_max_current), device_io, &hv_dsg_block);
    }
    if (relay_driver) {
        relay_driver->relay_init(relay_data_id, device_io, block);
        relay_model = relay_driver->get_model();
    }
    group_ready = group_driver && group_driver->group_init(group_data_id, 2);
    if (group_driver && !group_ready) LOG_ERROR("GroupBase::group_init 失败");
}

int DischargerCore::dsg_get_data(uint32_t data_id, const uint8_t* data, int length, int& slot) {
    slot = -1;
    if (data_id == 0) return -1;
    for (int i = 0; i < CORE_DSG_UNITS; ++i) {
        if (dsg_data_id[i] == data_id) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return -1;
    if (slot < CORE_HV_DSG_BASE) {
        if (!lv_dsg_driver) return -1;
        // The low-voltage table starts at slot 0, so a unit's index in it is its slot.
        return lv_dsg_driver->discharger_get_data(static_cast<uint8_t>(slot), data, length);
    }
    if (!hv_dsg_driver) return -1;
    const int i = slot - CORE_HV_DSG_BASE;
    const int result = hv_dsg_driver->discharger_get_data(static_cast<uint8_t>(i), data, length);
    if (result == -1 || result == -2 || result == -3 || result == -4) return result;  // nothing decoded
    const QBMS_F_Data_t& h = hv_dsg_block;
    QBMS_F_Data_t& b = work_data;
    b.dsg_module_voltage[slot] = h.dsg_module_voltage[i];
    b.dsg_module_current[slot] = h.dsg_module_current[i];
    b.dsg_module_word[slot] = h.dsg_module_word[i];
    b.dsg_module_value1[slot] = h.dsg_module_value1[i];
    b.dsg_module_value2[slot] = h.dsg_module_value2[i];
    for (int k = 0; k < 8; ++k) b.dsg_module_words[k][slot] = h.dsg_module_words[k][i];
    b.dsg_module_capacity[slot] = h.dsg_module_capacity[i];
    b.dsg_module_status[slot] = h.dsg_module_status[i];
    b.internal_voltage = h.internal_voltage;
    b.external_voltage = h.external_voltage;
    b.internal_current = h.internal_current;
    b.external_current = h.external_current;
    return result;
}

uint32_t DischargerCore::getBatteryDataId(uint8_t index) const {
    return index < CORE_BATTERY_IDS ? battery_data_id[index] : 0;
}

uint16_t DischargerCore::getTotalBatteryNumber() const {
    return static_cast<uint16_t>(static_cast<uint32_t>(battery_number) * static_cast<uint32_t>(battery_series_num));
}

namespace {
int clamp_count(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }
}  // namespace

int DischargerCore::bounded_discharge_module_num() const { return clamp_count(discharge_module_num, CORE_HV_DSG_BASE); }
int DischargerCore::bounded_charge_module_num() const { return clamp_count(charge_module_num, CORE_CHARGERS); }
uint16_t DischargerCore::bounded_cell_number() const {
    const uint16_t n = getTotalBatteryNumber();
    return n > CORE_MAX_CELLS ? CORE_MAX_CELLS : n;
}

float DischargerCore::selected_voltage(int side) const {
    const uint8_t sel = work_data.voltage_channel_select[side];
    return sel < 13 ? work_data.voltage_channel[sel] : 0.0f;
}

float DischargerCore::selected_current(int side) const {
    const uint8_t sel = work_data.current_channel_select[side];
    return sel < 13 ? work_data.current_channel[sel] : 0.0f;
}

DischargerBase* DischargerCore::configured_dsg_driver() const {
    if (discharge_module_type == 0) return lv_dsg_driver.get();
    if (discharge_module_type == 1) return hv_dsg_driver.get();
    return nullptr;
}

void DischargerCore::stamp_block_time() {
    static_assert(sizeof(stamp_) == sizeof(ttime_t), "the stamp is the host's time record");
    const std::time_t now = wall_clock();
    if (!stamp_made_ || now != stamp_second_) {
        // As boost's second_clock::local_time(), for the wall clock's second.
        std::tm local;
        boost::date_time::c_time::localtime(&now, &local);
        const ttime_t stamp = get_ttime(boost::posix_time::ptime_from_tm(local));
        std::memcpy(stamp_, &stamp, sizeof(stamp_));
        stamp_second_ = now;
        stamp_made_ = true;
    }
    std::memcpy(work_data.time_stamp, stamp_, sizeof(stamp_));
}

void DischargerCore::copy_work_data(QBMS_F_Data_t& out) {
    std::lock_guard<std::mutex> lock(work_data_lock);
    std::memcpy(static_cast<void*>(&out), &work_data, sizeof(QBMS_F_Data_t));
}

// ====================================================================================================
// Parameter synchronisation

namespace {
uint32_t bounded_cells(int32_t n) {
    if (n < 0) return 0;
    return static_cast<uint32_t>(n) > CORE_MAX_CELLS ? CORE_MAX_CELLS : static_cast<uint32_t>(n);
}
}  // namespace

void DischargerCore::apply_device_model(int value) {
    device_model = static_cast<uint8_t>(value);
    work_data.device_model = device_model;
    if (static_cast<int32_t>(device_model) != work_model) {
        model_change_requested = 1;
        requested_model = device_model;
    }
}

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
    read_relay_outputs(*this, d);
    work_data.storage_location = static_cast<uint8_t>(d.i("storage_location"));
    return 0;
}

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
    transfer_interval = static_cast<int16_t>(static_cast<int64_t>(d.i("transfer_interval")) * 60);
    work_data.cycle_rest_seconds = transfer_interval;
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
    charge_battery_check_switch = 1;
    chg_cell_check = 1;
    work_data.storage_location = static_cast<uint8_t>(d.i("storage_location"));
    return 0;
}

uint16_t DischargerCore::ReasonParameterSync(const std::string& json) {
    const SettingsDoc d(json);
    reason_code = d.ok ? static_cast<uint16_t>(d.i("reason_code")) : 0;
    return reason_code;
}

// ====================================================================================================
// Capacity integral and history

void DischargerCore::update_capacity_integral(MonoTime now, bool force, bool charge) {
    std::lock_guard<std::mutex> lock(work_data_lock);
    update_capacity_integral_locked(now, force, charge);
}

void DischargerCore::update_capacity_integral_locked(MonoTime now, bool force, bool charge) {
    const float current = selected_current(charge ? 1 : 0);
    // The run capacities are unaligned members of the packed block: each is written by its own member
    // access, never through a reference or pointer (a misaligned float store faults on the board).
    auto store = [this, charge](float v) {
        if (charge)
            work_data.chg_run_capacity = v;
        else
            work_data.dsg_run_capacity = v;
    };
    if (!integral_running) {
        integral_last_time = now;
        integral_last_current = current;
        integral_running = 1;
        store(integral_capacity);
        return;
    }
    const int64_t delta = micros_between(integral_last_time, now);
    if (delta <= 0) {
        integral_last_time = now;
        integral_last_current = current;
        store(integral_capacity);
        return;
    }
    if (!force && delta < 2000000) {
        store(integral_capacity);
        return;
    }
    integral_capacity +=
        (integral_last_current + current) * 0.5f * (static_cast<float>(delta) / 1000000.0f) / 3600.0f;
    integral_last_time = now;
    integral_last_current = current;
    store(integral_capacity);
}

void DischargerCore::reset_capacity_integral() {
    integral_last_time = MonoTime();
    integral_capacity = 0.0f;
    integral_last_current = 0.0f;
    integral_running = 0;
}

bool DischargerCore::ShouldLogCurrentCapacity(MonoTime now, bool charge) {
    std::lock_guard<std::mutex> lock(capacity_log_mutex);
    MonoTime& stamp = charge ? chg_capacity_log_time : dsg_capacity_log_time;
    if (!mono_is_set(stamp) || micros_between(stamp, now) >= 3000000) {
        stamp = now;
        return true;
    }
    return false;
}

namespace {
// Header arguments out of range are logged and replaced by 0.
void check_header_args(uint8_t& kind, uint8_t& tmp_index) {
    if (static_cast<int8_t>(kind) > 1) {
        LOG_ERROR("tmp_type is error :%d", kind);
        kind = 0;
    }
    if (tmp_index > 7) {
        LOG_ERROR("tmp_index is error :%d", tmp_index);
        tmp_index = 0;
    }
}

int64_t epoch_now() { return static_cast<int64_t>(std::time(nullptr)); }

// The record of the continued test, else the newest one.
bool read_current_record(wm_services::TestRecord& rec) {
    const uint32_t id = wm_services::continue_test_id();
    return id != 0 ? wm_services::record_by_work_id(id, rec) : wm_services::record_last(rec);
}
}  // namespace

int DischargerCore::HistoryStartHeader(uint8_t kind, uint8_t tmp_index, uint16_t current) {
    check_header_args(kind, tmp_index);
    wm_services::TestRecord rec;
    LOG_INFO("HistoryStartHeader tmp_type:%d tmp_index:%d tmp_current:%d", kind, tmp_index, current);
    wm_services::record_last(rec);
    QBMS_F_Data_t snap;
    copy_work_data(snap);
    rec.data_id = 2000;
    rec.work_id = rec.work_id + 1;
    rec.dev_type = snap.device_model;
    rec.temp_id = tmp_index;
    rec.data_type = kind;
    rec.current = current;
    rec.capacity = 0.0f;
    rec.bat_num = snap.cell_count;
    rec.begin_time = epoch_now();
    rec.over_time = rec.begin_time;
    rec.test_time = 0;
    rec.stop_reason = 0;
    LOG_DEBUG("当前WORK ID:%d", rec.work_id);
    wm_services::record_add(rec);
    return 1;
}

int DischargerCore::HistorySettingHeader(uint8_t kind, uint8_t tmp_index, uint16_t current) {
    check_header_args(kind, tmp_index);
    LOG_INFO("HistorySettingHeader tmp_type:%d tmp_index:%d tmp_current:%d", kind, tmp_index, current);
    wm_services::TestRecord rec;
    read_current_record(rec);
    LOG_DEBUG("当前WORK ID:%d", rec.work_id);
    QBMS_F_Data_t snap;
    copy_work_data(snap);
    rec.data_id = 2000;
    rec.dev_type = snap.device_model;
    rec.temp_id = tmp_index;
    rec.data_type = kind;
    rec.current = current;
    rec.capacity = 0.0f;
    rec.bat_num = snap.cell_count;
    rec.test_time = 0;
    rec.stop_reason = 0;
    wm_services::record_update(rec);
    return 1;
}

int DischargerCore::HistoryFinsishHeader(uint8_t kind, uint8_t tmp_index, uint16_t stop_reason) {
    check_header_args(kind, tmp_index);
    LOG_INFO("HistoryFinsishHeader tmp_type:%d tmp_index:%d stop_reason:%d", kind, tmp_index, stop_reason);
    // Another process may hold the history file for a while: the last curve row, the rows still
    // waiting and the closing record are retried until they are written or the retry time is over.
    const auto deadline = std::chrono::steady_clock::now() + history_retry_limit;
    if (kind == 0 || kind == 1) HistorySaveData(kind == 0 ? 1 : 4, wm_services::continue_test_id());
    const bool rows_written = wm_services::history_flush(deadline);
    bool written = false, held = false;
    uint32_t work_id = 0;
    for (;;) {
        // A pass that met the held file (in its record read, the snapshots or the update) did not
        // see or store what the file holds, and runs again.
        const unsigned busy_before = wm_services::busy_failures();
        wm_services::TestRecord rec;
        const bool found = read_current_record(rec);
        LOG_DEBUG("当前WORK ID:%d", rec.work_id);
        work_id = rec.work_id;
        // With no stored record there is nothing to close: no record 0 is written.
        if (!found && wm_services::busy_failures() == busy_before) {
            LOG_WARN("HistoryFinsishHeader: no stored test record to close");
            break;
        }
        QBMS_F_Data_t snap;
        copy_work_data(snap);
        rec.data_id = 2000;
        rec.dev_type = snap.device_model;
        rec.bat_num = snap.cell_count;
        rec.temp_id = tmp_index;
        rec.data_type = kind;
        rec.over_time = epoch_now();
        if (kind == 0) {
            rec.test_time = static_cast<int64_t>(snap.dsg_saved_time) + snap.dsg_run_time;
            rec.capacity = snap.dsg_saved_capacity + snap.dsg_run_capacity;
        } else if (kind == 1) {
            rec.test_time = static_cast<int64_t>(snap.chg_saved_time) + snap.chg_run_time;
            rec.capacity = snap.chg_saved_capacity + snap.chg_run_capacity;
        }
        rec.stop_reason = static_cast<uint8_t>(stop_reason & 0xFF);
        const bool updated = wm_services::record_update(rec) == 0;
        held = wm_services::busy_failures() != busy_before;
        written = updated && !held;
        if (!held || std::chrono::steady_clock::now() >= deadline) break;
    }
    wm_services::set_continue_test_id(0);
    if (!written || !rows_written) {
        LOG_ERROR("HistoryFinsishHeader: the test record of work id %u was not closed%s", work_id,
                  held || !rows_written ? ": the history file stayed held by another process" : "");
        return 0;
    }
    return 1;
}

int DischargerCore::HistorySaveData(uint8_t kind, uint32_t work_id) {
    uint8_t row[CORE_HISTORY_ROW_MAX];
    std::memset(row, 0, sizeof(row));
    // The cell count is a setting, written by the settings syncs under the block lock.
    uint32_t n = 0;

    float voltage = 0.0f, current = 0.0f, capacity = 0.0f;
    uint64_t test_time = 0;
    uint16_t start_status = 0;
    {
        std::lock_guard<std::mutex> lock(work_data_lock);
        n = bounded_cell_number();
        const QBMS_F_Data_t& b = work_data;
        if (kind == 1 || kind == 4) {
            const int dir = kind == 1 ? 0 : 1;
            const uint8_t vs = b.voltage_channel_select[dir];
            const uint8_t cs = b.current_channel_select[dir];
            voltage = vs < 13 ? b.voltage_channel[vs] : 0.0f;
            current = cs < 13 ? b.current_channel[cs] : 0.0f;
            if (kind == 1) {
                capacity = b.dsg_saved_capacity + b.dsg_run_capacity;
                test_time = static_cast<uint64_t>(b.dsg_saved_time) + b.dsg_run_time;
                start_status = b.dsg_start_status;
            } else {
                capacity = b.chg_saved_capacity + b.chg_run_capacity;
                test_time = static_cast<uint64_t>(b.chg_saved_time) + b.chg_run_time;
                start_status = b.chg_start_status;
            }
            std::memcpy(row + 0, &voltage, 4);
            std::memcpy(row + 4, &current, 4);
            std::memcpy(row + 8, &capacity, 4);
        }
        std::memcpy(row + 12, b.cell_voltage, n * 4);
    }

    wm_services::HistoryRow save;
    save.data_id = static_cast<uint32_t>(work_model);
    save.work_id = work_id;
    save.set_totals = kind == 1 || kind == 4;
    save.capacity_mah = truncate_real<uint32_t>(static_cast<double>(capacity) * 1000.0);
    save.test_time = test_time;
    save.stop_reason = static_cast<uint8_t>(start_status & 0xFF);
    save.bytes.assign(row, row + (n + 3) * 4);
    wm_services::RecordTotals rec;
    const wm_services::HistorySave saved = wm_services::history_save(save, rec);
    if (saved == wm_services::HistorySave::no_record) {
        LOG_WARN("WorkSaveHistory ManageGetLastEvent is null");
        return 0;
    }
    if (saved == wm_services::HistorySave::stored)
        LOG_DEBUG("++++++ id:%u data_id:%u work_id:%u temp_id:%u capacity:%u bat_num:%u voltage:%f current:%f "
                  "test_time:%llu ++++++",
                  rec.id, rec.data_id, rec.work_id, rec.temp_id, rec.capacity_mah, n, voltage, current,
                  static_cast<unsigned long long>(rec.test_time));
    if (saved == wm_services::HistorySave::failed) return 0;

    // A row that waits for the file is on its way: the curve page may look for it.
    const uint16_t flag = static_cast<uint16_t>(history_save_flag.fetch_xor(1) ^ 1);
    work_mode_host().post_display_record(0xF004, 0x560D, &flag, sizeof(flag));
    return saved == wm_services::HistorySave::stored ? 1 : 0;
}

int DischargerCore::WorkSaveHistory(uint16_t interval, uint8_t kind) {
    // Rows that wait for the history file are tried once a save interval, paused or not.
    if (wm_services::history_backlog_size() != 0 && kind != 1 && kind != 4) {
        const MonoTime now = mono_clock();
        if (!mono_is_set(history_save_time) ||
            std::chrono::duration_cast<std::chrono::seconds>(now - history_save_time).count() >= interval) {
            history_save_time = now;
            wm_services::history_flush(std::chrono::steady_clock::now());
        }
    }
    if (kind != 1 && kind != 4) return 1;
    const MonoTime now = mono_clock();
    if (mono_is_set(history_save_time)) {
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - history_save_time).count();
        if (elapsed < interval) return 1;
    }
    history_save_time = now;
    HistorySaveData(kind, wm_services::continue_test_id());
    LOG_INFO("WorkSaveHistory is runing save time:%d ......", interval);
    return 1;
}

// ====================================================================================================
// Switching, reports and the temperature guard

bool DischargerCore::relay_write(uint16_t output, int value) {
    if (!relay_driver) {
        LOG_ERROR("relay_set: no relay driver, output:%d", output);
        return false;
    }
    if (output > CORE_MAX_RELAY_OUTPUT) {
        LOG_ERROR("relay_set: output %d out of range 0-%d", output, CORE_MAX_RELAY_OUTPUT);
        return false;
    }
    return relay_driver->relay_set(output, value);
}

int DischargerCore::control_air_switch_power_off() {
    const bool first = relay_write(relay_dsg_index, 1);
    pause(std::chrono::milliseconds(2000));
    const bool second = relay_write(relay_dsg_index, 0);
    int result = 0;
    if (!(first && second)) {
        LOG_ERROR("relay_set air switch fail *****************");
        result = 8;
    }
    pause(std::chrono::milliseconds(1000));
    return result;
}

int DischargerCore::control_contactor_switch(int on) {
    if (relay_dsg_channel == 0) return 0;
    int result = 0;
    for (uint16_t k = 0; k < 4; ++k) {
        if (!(relay_dsg_channel & (1u << k))) continue;
        LOG_DEBUG("------------------------接触器切换充放通道:%d--------------------------", k);
        // Any failed output fails the whole sequence.
        if (!relay_write(k, on)) result = 8;
        pause(std::chrono::milliseconds(200));
    }
    return result;
}

int DischargerCore::control_fan_switch(int on) { return relay_write(relay_fan_index, on) ? 1 : 0; }

int DischargerCore::control_chg_switch(int on) { return relay_write(relay_chg_index, on) ? 1 : 0; }

int DischargerCore::send_reason_to_ui(uint16_t reason, uint16_t kind) {
    return work_mode_host().post_stop_notice(reason, kind);
}

int DischargerCore::send_offline_to_cmd(int family, int action, uint16_t reason) {
    Json::Value root(Json::objectValue);
    root["reason_code"] = static_cast<Json::Int>(reason);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, root) + "\n";
    return submit_command ? submit_command(static_cast<int64_t>(family), action, text) : 0;
}

void DischargerCore::ReportStopEvent(const std::string& detail, bool charge) {
    if (!device_io) return;
    if (charge)
        device_io->ReportDeviceEvent(chg_data_id[0], "自动停止充电", detail);
    else
        device_io->ReportDeviceEvent(dsg_data_id[0], "自动停止放电", detail);
}

int DischargerCore::WorkTemperature(uint16_t interval, E_DEVICE_RUN_STATE state) {
    const MonoTime now = mono_clock();
    if (mono_is_set(temperature_check_time) &&
        std::chrono::duration_cast<std::chrono::seconds>(now - temperature_check_time).count() < interval)
        return 0;
    temperature_check_time = now;

    float temperature = 0.0f, humidity = 0.0f;
    if (!board_sensor || !board_sensor(temperature, humidity)) return 0;
    // The threshold is written by the settings sync under the block lock.
    float temperature_threshold = 0.0f;
    {
        std::lock_guard<std::mutex> lock(work_data_lock);
        work_data.board_temperature = temperature;
        work_data.board_humidity = humidity;
        temperature_threshold = this->temperature_threshold;
    }
    if (state != DSG_RUN && state != CHG_RUN) return 0;

    if (temperature > temperature_threshold) {
        if (over_temperature_count < 255) ++over_temperature_count;
        LOG_WARN("当前温度为 %f 度，超过阈值 %f 度 %d 次", temperature, temperature_threshold, over_temperature_count);
        pause(std::chrono::milliseconds(1000));
    }
    if (over_temperature_count > 5) {
        LOG_WARN("当前温度为 %f 度，超过阈值 %f 度 %d 次，停止放电！", temperature, temperature_threshold,
                 over_temperature_count);
        const std::string detail = "当前温度:" + float_text(temperature) + " 高于设置值:" +
                                   float_text(temperature_threshold) + "度" +
                                   std::to_string(over_temperature_count) + "次";
        if (device_io) device_io->ReportDeviceEvent(dsg_data_id[0], "自动停止充放电", detail);
        over_temperature_count = 0;
        return state == DSG_RUN ? 1 : 2;
    }
    return 0;
}

void DischargerCore::TransferStateTo(DischargerCore& t) {
    if (&t == this) return;
    t.head_word = head_word;
    t.offline_mask.store(offline_mask.load());
    t.comm_exit_dispatched.store(comm_exit_dispatched.load());
    t.offline_repeat_count = offline_repeat_count;
    t.cell_monitor_info_word = cell_monitor_info_word;
    t.cell_monitor_frequency_word = cell_monitor_frequency_word;
    {
        QBMS_F_Data_t snap;
        copy_work_data(snap);
        std::lock_guard<std::mutex> lock(t.work_data_lock);
        std::memcpy(static_cast<void*>(&t.work_data), &snap, sizeof(snap));
    }
    t.integral_last_time = integral_last_time;
    t.integral_capacity = integral_capacity;
    t.integral_last_current = integral_last_current;
    t.integral_running = integral_running;
    std::memcpy(t.dsg_data_id, dsg_data_id, sizeof(dsg_data_id));
    std::memcpy(t.chg_data_id, chg_data_id, sizeof(chg_data_id));
    t.relay_data_id = relay_data_id;
    std::memcpy(t.battery_data_id, battery_data_id, sizeof(battery_data_id));
    std::memcpy(t.group_data_id, group_data_id, sizeof(group_data_id));
    std::memcpy(t.dsg_unit_flags, dsg_unit_flags, sizeof(dsg_unit_flags));
    std::memcpy(t.chg_unit_flags, chg_unit_flags, sizeof(chg_unit_flags));
    t.dsg_cell_check = dsg_cell_check;
    t.chg_cell_check = chg_cell_check;
    t.lv_dsg_num = lv_dsg_num;
    t.hv_dsg_num = hv_dsg_num;
    t.lv_upper_limit_voltage = lv_upper_limit_voltage;
    t.chg_phase = chg_phase.load();
    t.last_command = last_command;
    t.mode_byte = mode_byte;
    t.work_model = work_model;
    t.chg_unit_count = chg_unit_count;
    t.chg_unit_max_current = chg_unit_max_current;
    t.lv_dsg_unit_count = lv_dsg_unit_count;
    t.lv_dsg_unit_max_current = lv_dsg_unit_max_current;
    t.hv_dsg_unit_count = hv_dsg_unit_count;
    t.hv_dsg_unit_max_current = hv_dsg_unit_max_current;
    t.history_save_time = history_save_time;
    t.history_retry_limit = history_retry_limit;
#define DISCHARGER_CORE_COPY(type, name) t.name = name;
    DISCHARGER_CORE_SETTINGS(DISCHARGER_CORE_COPY)
#undef DISCHARGER_CORE_COPY
    t.dsg_unit_index_base = dsg_unit_index_base;
    std::memcpy(t.group_param1, group_param1, sizeof(group_param1));
    std::memcpy(t.group_param2, group_param2, sizeof(group_param2));
    t.mode_time_stamp = mode_time_stamp;
    t.mode_word = mode_word;
    t.float_check_enabled = float_check_enabled;
    t.online_mode_flag = online_mode_flag;
    t.mode_time_stamps[0] = mode_time_stamps[0];
    t.mode_time_stamps[1] = mode_time_stamps[1];
    t.charger_driver = std::move(charger_driver);
    t.lv_dsg_driver = std::move(lv_dsg_driver);
    t.hv_dsg_driver = std::move(hv_dsg_driver);
    t.relay_driver = std::move(relay_driver);
    t.group_driver = std::move(group_driver);
    group_ready = false;
    // The moved drivers still point at this core's tables and block: bind them to the target's.
    t.bind_present_drivers();
}
