/*
 * Turns one device data record into JSON documents and stores them in the host cache, one cache id
 * per document. A full save first writes the derived fields into the caller's record, and the
 * document builders then read them from there, so the order matters. The status document is
 * assembled from ordered text pairs and keeps its members in insertion order; the cell and public
 * documents go through the JSON library, whose objects sort their keys. The cell text is
 * remembered between calls in a process-wide memo under a mutex. Failures come back as false,
 * without exceptions of this code's own.
 */
#include "services/StatusCache.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <json/writer.h>

namespace {

// A larger cell count is cut to this, both in the arrays and in the reported total, so the two
// agree.
constexpr uint32_t kMaxCells = 480;
constexpr uint32_t kFanCountdownMax = 1000;
// Taken from the voltage table but used to bound the current table as well, so both tables need
// the same length.
constexpr size_t kChannelCount = sizeof(QBMS_F_Data_t::voltage_channel) / sizeof(float);

// The voltage (or current) channel entry named by a selector; a selector outside the table names no
// channel and reads 0 rather than a neighbouring field.
float selected_voltage(const QBMS_F_Data_t& data, uint8_t selector) {
    return selector < kChannelCount ? data.voltage_channel[selector] : 0.0f;
}
float selected_current(const QBMS_F_Data_t& data, uint8_t selector) {
    return selector < kChannelCount ? data.current_channel[selector] : 0.0f;
}

// Whether a run state lies within [first, last] of E_DEVICE_RUN_STATE.
bool state_between(int32_t state, uint32_t first, uint32_t last) {
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    return state >= 0 && static_cast<uint32_t>(state) >= first && static_cast<uint32_t>(state) <= last;
}

// The cell document as text: 3 decimals, no indentation, no line feed at the end.
std::string cell_document_text(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // The decimal type makes the precision count digits after the point; as significant digits,
    // 12.346 would come out as 12.3.
    builder["precision"] = 3;
    builder["precisionType"] = "decimal";
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The cell document is by far the costliest (two arrays of up to 480 objects) and only the cell
// monitor's frames change it, so the text of the last cell record is kept and written again, byte for
// byte the same, while the record is unchanged.
struct CellDocumentMemo {
    // Guards both fields below, which are replaced together so that the text always belongs to the
    // record beside it.
    std::mutex mutex;
    std::unique_ptr<cache_bat_data_t> record;
    // Shared ownership lets a caller go on using the text after it releases the lock, even if
    // another thread installs a newer one meanwhile.
    std::shared_ptr<const std::string> text;
};
CellDocumentMemo& cell_document_memo() {
    // Built on the first call, which the language makes thread-safe, and shared by all io objects.
    static CellDocumentMemo memo;
    return memo;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Derived values

uint32_t cache_fan_countdown(boost::posix_time::ptime start, uint32_t seconds, boost::posix_time::ptime now) {
    // Gives the seconds left of a run of the given length: 300 with 100 elapsed leaves 200. A
    // start later than now counts as nothing elapsed, so a clock set back cannot lengthen the
    // wait. 1500 with 200 elapsed leaves 1300, which is cut to 1000. An unset or infinite time has
    // no usable difference and yields 0.
    if (seconds == 0 || start.is_special() || now.is_special()) return 0;
    long long elapsed = (now - start).total_seconds();
    if (elapsed < 0) elapsed = 0;
    long long left = static_cast<long long>(seconds) - elapsed;
    if (left < 0) left = 0;
    if (left > kFanCountdownMax) left = kFanCountdownMax;
    return static_cast<uint32_t>(left);
}

bool cache_device_data_sync(QBMS_F_Data_t& data, const cache_work_mode_state& mode) {
    // The ceiling is applied again because the mode state may carry a count that did not come from
    // cache_fan_countdown.
    data.fan_countdown = mode.fan_countdown < kFanCountdownMax ? mode.fan_countdown : kFanCountdownMax;

    // Selector entry 0 serves discharge and entry 1 charge, in both selector tables.
    data.dsg_voltage = selected_voltage(data, data.voltage_channel_select[0]);
    data.dsg_current = selected_current(data, data.current_channel_select[0]);
    data.chg_voltage = selected_voltage(data, data.voltage_channel_select[1]);
    data.chg_current = selected_current(data, data.current_channel_select[1]);

    // The displayed total is the saved part plus the current run, so 10 saved and 2.5 in the run
    // show 12.5. Idle and paused states show the saved part alone. Just the side named by the work
    // kind is updated; the other side keeps its former values, and an unknown kind changes
    // neither.
    switch (data.work_kind) {
        case 0:  // discharge idle
        case 2:  // discharge paused
            data.dsg_capacity = data.dsg_saved_capacity;
            data.dsg_time = data.dsg_saved_time;
            break;
        case 1:  // discharge running: the capacity shows once the run has integrated some
            // While the run capacity is exactly zero the previous total stays in place, though the
            // time below already advances.
            if (data.dsg_run_capacity != 0.0f) data.dsg_capacity = data.dsg_saved_capacity + data.dsg_run_capacity;
            data.dsg_time = data.dsg_saved_time + data.dsg_run_time;
            break;
        case 3:  // charge idle
        case 5:  // charge paused
            data.chg_capacity = data.chg_saved_capacity;
            data.chg_time = data.chg_saved_time;
            break;
        case 4:  // charge running
            if (data.chg_run_capacity != 0.0f) data.chg_capacity = data.chg_saved_capacity + data.chg_run_capacity;
            data.chg_time = data.chg_saved_time + data.chg_run_time;
            break;
        default:
            break;
    }

    data.device_state = mode.device_state;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Texts and formats

bool is_discharge_state(int32_t state) { return state_between(state, DSG_RUN, DSG_DONE); }
// Depends on the enumeration keeping the charge states together between these two bounds, as the
// discharge test does for its own.
bool is_charge_state(int32_t state) { return state_between(state, CHG_RUN, CHG_DONE); }

std::string stop_reason_text(uint32_t reason) { return stop_reason_status_text(reason); }

std::string device_state_text(int32_t state) {
    // Negative or unlisted states never reach the lookup; they read as standby.
    if (state_between(state, DSG_RUN, ALL_DONE)) return device_run_state_text(static_cast<uint32_t>(state));
    return "待机状态";
}

std::string cycle_mode_text(uint32_t mode) {
    switch (mode) {
        case 1: return "充放电";
        case 2: return "放充电";
        case 3: return "充放充";
        // An unknown mode stays visible as its number, so 7 gives "7".
        default: return std::to_string(mode);
    }
}

std::string fan_countdown_text(uint32_t countdown, int32_t state, int32_t fan_state) {
    // A running countdown takes precedence over the fan and device states. 125 gives 2 minutes 5
    // seconds, without zero padding.
    if (countdown != 0) return std::to_string(countdown / 60) + "分钟" + std::to_string(countdown % 60) + "秒";
    // The low byte alone decides, so 256 counts as 0 here.
    const uint32_t fan = static_cast<uint32_t>(fan_state) & 0xFFu;
    // This range ends at DSG_PAUSE, whereas is_discharge_state extends to DSG_DONE.
    const bool discharging = state_between(state, DSG_RUN, DSG_PAUSE);
    if (fan == 0 && discharging) return "停止";
    if (fan == 1 && discharging) return "运行中";
    return "待机";
}

std::string format_number(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f", value);
    std::string s(text);
    // Zeros may go only behind a decimal point. The test also leaves texts such as inf and nan
    // alone.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A tiny negative value such as -0.0001 prints as -0.000 and is stripped to -0, so the sign is
    // removed last.
    if (s == "-0") s = "0";
    return s;
}

std::string format_number_unit(double value, const char* unit) { return format_number(value) + unit; }

std::string format_record_time(const uint8_t stamp[7]) {
    // The year is stored low byte first: 232 and 7 give 232 + 7 * 256 = 2024. The other five bytes
    // are printed as they are, without a range check, so an all-zero stamp shows
    // 0000.00.00-00:00:00.
    const unsigned year = static_cast<unsigned>(stamp[0]) | (static_cast<unsigned>(stamp[1]) << 8);
    char text[48];
    std::snprintf(text, sizeof(text), "%04u.%02u.%02u-%02u:%02u:%02u", year, static_cast<unsigned>(stamp[2]),
                  static_cast<unsigned>(stamp[3]), static_cast<unsigned>(stamp[4]), static_cast<unsigned>(stamp[5]),
                  static_cast<unsigned>(stamp[6]));
    return text;
}

std::string format_hms(uint32_t seconds) {
    char text[32];
    // Hours are not folded into days: 100000 seconds give 27:46:40, and the field grows past two
    // digits from 360000 seconds on.
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>((seconds % 3600) / 60), static_cast<unsigned>(seconds % 60));
    return text;
}

double round3(double value) {
    // Returns a plain zero for tiny values, since rounding -0.0002 would give a negative zero
    // whose sign could show in the text.
    if (std::fabs(value) < 0.0005) return 0.0;
    return std::round(value * 1000.0) / 1000.0;
}

Json::Value cell_voltage_array(const cache_bat_data_t& cells, bool start) {
    const uint32_t n = cells.cell_count < kMaxCells ? cells.cell_count : kMaxCells;
    // The table is addressed by its byte offset and its floats are copied out one at a time, so
    // the reads do not depend on how the record aligns them.
    const char* base = reinterpret_cast<const char*>(&cells) +
                       (start ? offsetof(cache_bat_data_t, cell_start_voltage) : offsetof(cache_bat_data_t, cell_voltage));
    Json::Value array(Json::arrayValue);
    for (uint32_t i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, base + i * sizeof(float), sizeof(float));
        Json::Value cell(Json::objectValue);
        // Cells are numbered from 1, so index 0 is written as cell 1.
        cell["n"] = Json::UInt(i + 1);
        cell["v"] = round3(v);
        array.append(std::move(cell));
    }
    return array;
}

// ---------------------------------------------------------------------------------------------
// Ordered objects

std::string json_quote(const std::string& text) {
    Json::FastWriter writer;
    // The library's writer does the escaping and ends its output with a line feed, which has to go
    // because the result is placed inside a larger object.
    std::string quoted = writer.write(Json::Value(text));
    if (!quoted.empty() && quoted.back() == '\n') quoted.pop_back();
    return quoted;
}

void ordered_json_add(ordered_json& object, const std::string& key, const std::string& value) {
    // Key and value are stored already quoted, so serialising merely joins them and numbers passed
    // as text stay JSON strings. Duplicates are not looked for: a key added twice appears twice.
    object.members.emplace_back(json_quote(key), json_quote(value));
}

void ordered_json_add_object(ordered_json& object, const std::string& key, const ordered_json& value) {
    // The nested object is turned into text at this moment. Members added to it afterwards do not
    // reach the parent, so a child must be complete before it is attached.
    object.members.emplace_back(json_quote(key), ordered_json_to_string(value));
}

std::string ordered_json_to_string(const ordered_json& object) {
    // Expects member texts that are valid JSON already and adds nothing but punctuation; an object
    // without members gives {}.
    std::string text = "{";
    bool first = true;
    for (const auto& member : object.members) {
        if (!first) text += ',';
        first = false;
        text += member.first;
        text += ':';
        text += member.second;
    }
    text += '}';
    return text;
}

// ---------------------------------------------------------------------------------------------
// Parameter objects

void build_discharge_params(ordered_json& o, const cache_dsg_data_t& r, const std::string& flag) {
    // The order of these calls is the order of the members in the document. The flag is passed
    // through unchanged; the caller decides its meaning.
    ordered_json_add(o, "放电时长", format_hms(r.duration));
    ordered_json_add(o, "放电电流", format_number_unit(r.current, "A"));
    ordered_json_add(o, "整组电压", format_number_unit(r.voltage, "V"));
    ordered_json_add(o, "放出容量", format_number_unit(r.capacity, "AH"));
    ordered_json_add(o, "放电功率", format_number_unit(r.power, "W"));
    ordered_json_add(o, "电芯最小电压", format_number_unit(r.cell_min_voltage, "V"));
    ordered_json_add(o, "电芯压差", format_number_unit(r.cell_voltage_diff, "V"));
    ordered_json_add(o, "设备温度", format_number_unit(r.temperature, "℃"));
    ordered_json_add(o, "放电停止原因", stop_reason_text(r.stop_reason));
    ordered_json_add(o, "is_block", flag);
}

void build_charge_params(ordered_json& o, const cache_chg_data_t& r, const std::string& flag) {
    // Mirrors the discharge object, but reports the highest cell voltage where that one reports
    // the lowest.
    ordered_json_add(o, "充电时长", format_hms(r.duration));
    ordered_json_add(o, "充电电流", format_number_unit(r.current, "A"));
    ordered_json_add(o, "整组电压", format_number_unit(r.voltage, "V"));
    ordered_json_add(o, "充出容量", format_number_unit(r.capacity, "AH"));
    ordered_json_add(o, "充电功率", format_number_unit(r.power, "W"));
    ordered_json_add(o, "电芯最大电压", format_number_unit(r.cell_max_voltage, "V"));
    ordered_json_add(o, "电芯压差", format_number_unit(r.cell_voltage_diff, "V"));
    ordered_json_add(o, "设备温度", format_number_unit(r.temperature, "℃"));
    ordered_json_add(o, "充电停止原因", stop_reason_text(r.stop_reason));
    ordered_json_add(o, "is_block", flag);
}

void build_online_discharge_params(ordered_json& o, const cache_ups_data_t& r, const std::string& flag) {
    // Reads the discharge half of a record that holds both directions, and adds the online voltage
    // to the members of the plain discharge object.
    ordered_json_add(o, "放电时长", format_hms(r.dsg_duration));
    ordered_json_add(o, "放电电流", format_number_unit(r.dsg_current, "A"));
    ordered_json_add(o, "整组电压", format_number_unit(r.dsg_voltage, "V"));
    ordered_json_add(o, "在线电压", format_number_unit(r.dsg_online_voltage, "V"));
    ordered_json_add(o, "放出容量", format_number_unit(r.dsg_capacity, "AH"));
    ordered_json_add(o, "放电功率", format_number_unit(r.dsg_power, "W"));
    ordered_json_add(o, "电芯最小电压", format_number_unit(r.cell_min_voltage, "V"));
    ordered_json_add(o, "电芯压差", format_number_unit(r.cell_voltage_diff, "V"));
    ordered_json_add(o, "设备温度", format_number_unit(r.temperature, "℃"));
    ordered_json_add(o, "放电停止原因", stop_reason_text(r.dsg_stop_reason));
    ordered_json_add(o, "is_block", flag);
}

void build_online_charge_params(ordered_json& o, const cache_ups_data_t& r, const std::string& flag) {
    // Works on the same record as the online discharge builder. Current and capacity are given
    // separately for the positive and negative groups, and there is no power, cell difference or
    // temperature.
    ordered_json_add(o, "充电时长", format_hms(r.chg_duration));
    ordered_json_add(o, "组端电压", format_number_unit(r.terminal_voltage, "V"));
    ordered_json_add(o, "在线电压", format_number_unit(r.chg_online_voltage, "V"));
    ordered_json_add(o, "正组电流", format_number_unit(r.positive_current, "A"));
    ordered_json_add(o, "负组电流", format_number_unit(r.negative_current, "A"));
    ordered_json_add(o, "正组容量", format_number_unit(r.positive_capacity, "AH"));
    ordered_json_add(o, "负组容量", format_number_unit(r.negative_capacity, "AH"));
    ordered_json_add(o, "电芯最大电压", format_number_unit(r.cell_max_voltage, "V"));
    ordered_json_add(o, "充电停止原因", stop_reason_text(r.chg_stop_reason));
    ordered_json_add(o, "is_block", flag);
}

// ---------------------------------------------------------------------------------------------
// Host cache

bool cache_device_set(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, const char* data, int length) {
    if (!io || !data || length == 0) return false;
    // The cache key is the id in decimal text, built the same way in both getters, so a value is
    // found again under the id it was stored with.
    return io->SetCache(std::to_string(id), data, length, 0);
}

bool cache_device_get(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, void* out, uint32_t length) {
    if (!io || !out || length == 0) return false;
    std::string value;
    // The stored size must match exactly. A value of another size is refused before the copy,
    // which leaves the caller's buffer untouched.
    if (!io->GetCache(std::to_string(id), value) || value.size() != length) return false;
    std::memcpy(out, value.data(), length);
    return true;
}

bool cache_device_get_json(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, std::string& out) {
    if (!io) return false;
    // Text has no fixed length, so unlike the binary getter this one accepts a value of any size.
    return io->GetCache(std::to_string(id), out);
}

bool cache_store_ordered_json(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, const ordered_json& object) {
    // The line feed makes this text end the way the library's fast writer ends the public
    // document.
    const std::string text = ordered_json_to_string(object) + "\n";
    return cache_device_set(std::move(io), id, text.data(), static_cast<int>(text.size()));
}

bool cache_store_json_value(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, const Json::Value& value) {
    Json::FastWriter writer;
    const std::string text = writer.write(value);
    return cache_device_set(std::move(io), id, text.data(), static_cast<int>(text.size()));
}

bool cache_store_bat_json(std::shared_ptr<KRVDeviceIoControl> io, const Json::Value& value) {
    // Shares its id with cache_device_save_bat_json but bypasses the memo. The memo stays correct,
    // because it describes a record and not what the cache currently holds.
    const std::string text = cell_document_text(value);
    return cache_device_set(std::move(io), CACHE_ID_CELLS, text.data(), static_cast<int>(text.size()));
}

// ---------------------------------------------------------------------------------------------
// Documents

bool cache_device_save_json(std::shared_ptr<KRVDeviceIoControl> io, const QBMS_F_Data_t& data, int32_t state) {
    if (!io) return false;
    const std::string time_text = format_record_time(data.time_stamp);
    const std::string state_text = device_state_text(state);
    const std::string fan_text = data.fan_state == 1 ? "开启" : "关闭";
    const std::string countdown_text = fan_countdown_text(data.fan_countdown, state, data.fan_state);
    // Each flag goes to the opposite side's object. In a charge state the discharge object gets
    // "0" and the charge object "1"; outside both kinds of state, both objects get "1".
    const std::string not_charging = is_charge_state(state) ? "0" : "1";
    const std::string not_discharging = is_discharge_state(state) ? "0" : "1";

    // The fan belongs to the discharge side: its two texts close the discharge parameter object.
    auto add_fan = [&](ordered_json& params) {
        ordered_json_add(params, "风扇状态", fan_text);
        ordered_json_add(params, "风扇关闭计时", countdown_text);
    };

    ordered_json body;
    ordered_json_add(body, "数据更新时间", time_text);
    ordered_json_add(body, "设备状态", state_text);
    std::string wrapper;
    uint32_t id = 0;
    // The device model selects the record conversion, the parameter objects, the wrapper name and
    // the cache id together; a new model needs all four.
    switch (data.device_model) {
        case 0: {
            cache_dsg_data_t record;
            // Cleared first so that a field the conversion does not fill reads as zero instead of
            // stack contents. The other cases do the same.
            std::memset(static_cast<void*>(&record), 0, sizeof(record));
            qbms_to_cache_dsg(&data, &record);
            ordered_json dsg;
            build_discharge_params(dsg, record, "1");
            // Has to come before the object is attached to the body, since attaching fixes its
            // text.
            add_fan(dsg);
            ordered_json_add_object(body, "放电参数", dsg);
            wrapper = "放电仪";
            id = CACHE_ID_DISCHARGE;
            break;
        }
        case 2: {
            cache_chg_data_t record;
            std::memset(static_cast<void*>(&record), 0, sizeof(record));
            qbms_to_cache_chg(&data, &record);
            ordered_json chg;
            build_charge_params(chg, record, "1");
            ordered_json_add_object(body, "充电参数", chg);
            wrapper = "充电仪";
            id = CACHE_ID_CHARGE;
            break;
        }
        case 1: {
            cache_dsgchg_data_t record;
            std::memset(static_cast<void*>(&record), 0, sizeof(record));
            qbms_to_cache_dsgchg(&data, &record);
            cache_dsg_data_t dsg_record;
            cache_chg_data_t chg_record;
            // The two halves are copied by offset into variables of their own, which the parameter
            // builders can then take by reference.
            std::memcpy(&dsg_record, reinterpret_cast<const char*>(&record) + offsetof(cache_dsgchg_data_t, dsg),
                        sizeof(dsg_record));
            std::memcpy(&chg_record, reinterpret_cast<const char*>(&record) + offsetof(cache_dsgchg_data_t, chg),
                        sizeof(chg_record));
            ordered_json_add(body, "循环模式", cycle_mode_text(record.cycle_mode));
            ordered_json_add(body, "循环总次数", std::to_string(record.cycle_total));
            ordered_json_add(body, "当前循环次数", std::to_string(record.cycle_number));
            ordered_json dsg, chg;
            build_discharge_params(dsg, dsg_record, not_charging);
            add_fan(dsg);
            build_charge_params(chg, chg_record, not_discharging);
            ordered_json_add_object(body, "放电参数", dsg);
            ordered_json_add_object(body, "充电参数", chg);
            wrapper = "充放电仪";
            id = CACHE_ID_CYCLE;
            break;
        }
        case 5:
        case 4:
        case 11: {
            cache_ups_data_t record;
            std::memset(static_cast<void*>(&record), 0, sizeof(record));
            if (data.device_model == 5) {
                qbms_to_cache_ups(&data, &record);
                wrapper = "在线UPS";
                id = CACHE_ID_ONLINE;
            } else {
                // Models 4 and 11 share this conversion and one cache id, so the wrapper name
                // alone tells their documents apart and the later save replaces the earlier.
                qbms_to_cache_dc(&data, &record);
                wrapper = data.device_model == 4 ? "在线KWI" : "在线KWO";
                id = CACHE_ID_KWI;
            }
            ordered_json dsg, chg;
            build_online_discharge_params(dsg, record, not_charging);
            add_fan(dsg);
            build_online_charge_params(chg, record, not_discharging);
            ordered_json_add_object(body, "放电参数", dsg);
            ordered_json_add_object(body, "充电参数", chg);
            break;
        }
        default:
            // Nothing has been stored at this point, so an unknown model leaves the existing cache
            // entries as they were.
            return false;
    }
    ordered_json document;
    ordered_json_add_object(document, wrapper, body);
    return cache_store_ordered_json(std::move(io), id, document);
}

bool cache_device_save_bat_json(std::shared_ptr<KRVDeviceIoControl> io, const QBMS_F_Data_t& data) {
    if (!io) return false;
    // Held on the heap so that it can be handed to the memo later without copying the whole
    // record.
    std::unique_ptr<cache_bat_data_t> cells(new cache_bat_data_t());
    qbms_to_cache_bat(&data, cells.get());

    CellDocumentMemo& memo = cell_document_memo();
    std::shared_ptr<const std::string> text;
    {
        std::lock_guard<std::mutex> lock(memo.mutex);
        // Compares whole records byte by byte, so a change in any field, even one that is not
        // shown, leads to a new text. An empty memo never matches.
        if (memo.record && std::memcmp(memo.record.get(), cells.get(), sizeof(cache_bat_data_t)) == 0) text = memo.text;
    }
    // The text is built without the lock, which keeps other callers from waiting on it. Two
    // threads may both build one; the last to finish leaves its record and text in the memo.
    if (!text) {
        const uint32_t n = cells->cell_count < kMaxCells ? cells->cell_count : kMaxCells;
        Json::Value inner(Json::objectValue);
        inner["总节数"] = Json::UInt(n);
        inner["单体实时电压"] = cell_voltage_array(*cells, false);
        inner["单体起始电压"] = cell_voltage_array(*cells, true);
        Json::Value document(Json::objectValue);
        document["电池电压数据"] = std::move(inner);
        text = std::make_shared<const std::string>(cell_document_text(document));
        std::lock_guard<std::mutex> lock(memo.mutex);
        // The record is given away here, so it must not be read through cells afterwards.
        memo.record = std::move(cells);
        memo.text = text;
    }
    // The cache is written even when the text came from the memo; the memo saves the building, not
    // the storing.
    return cache_device_set(std::move(io), CACHE_ID_CELLS, text->data(), static_cast<int>(text->size()));
}

bool cache_device_save_public_json(std::shared_ptr<KRVDeviceIoControl> io, const QBMS_F_Data_t& data) {
    if (!io) return false;
    const std::string model = std::to_string(static_cast<unsigned>(data.device_model));
    Json::Value settings(Json::objectValue);
    settings["设备型号"] = model;
    // Any value other than 0 reads as external storage.
    settings["存储位置"] = data.storage_location == 0 ? "内部" : "外部";
    settings["保存间隔"] = std::to_string(data.save_interval) + "秒";
    Json::Value document(Json::objectValue);
    document["设备型号"] = model;
    document["系统设置"] = std::move(settings);
    return cache_store_json_value(std::move(io), CACHE_ID_PUBLIC, document);
}

bool cache_device_save(std::shared_ptr<KRVDeviceIoControl> io, QBMS_F_Data_t& data, const cache_work_mode_state& mode) {
    if (!io) return false;
    // Must run first: the documents below show the totals, selected channels and fan countdown
    // that it puts into the record.
    bool ok = cache_device_data_sync(data, mode);
    // The call stands left of && so that it runs even after an earlier failure; with ok in front,
    // one failed document would keep the following ones from being stored.
    ok = cache_device_save_json(io, data, mode.device_state) && ok;
    ok = cache_device_save_bat_json(io, data) && ok;
    ok = cache_device_save_public_json(io, data) && ok;
    return ok;
}

bool cache_device_save(std::shared_ptr<KRVDeviceIoControl> io, QBMS_F_Data_t& data) {
    // The default mode state also overwrites the fan countdown and device state the record held
    // before.
    return cache_device_save(std::move(io), data, cache_work_mode_state());
}
