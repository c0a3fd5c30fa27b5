#include "remote/StatusCache.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <json/writer.h>

#include "services/StatusText.h"

namespace {

constexpr uint32_t kMaxCells = 480;
constexpr uint32_t kFanCountdownMax = 1000;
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
    return state >= 0 && static_cast<uint32_t>(state) >= first && static_cast<uint32_t>(state) <= last;
}

// The cell document as text: 3 decimals, no indentation, no line feed at the end.
std::string cell_document_text(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["precision"] = 3;
    builder["precisionType"] = "decimal";
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Derived values

uint32_t cache_fan_countdown(boost::posix_time::ptime start, uint32_t seconds, boost::posix_time::ptime now) {
    if (seconds == 0 || start.is_special() || now.is_special()) return 0;
    long long elapsed = (now - start).total_seconds();
    if (elapsed < 0) elapsed = 0;
    long long left = static_cast<long long>(seconds) - elapsed;
    if (left < 0) left = 0;
    if (left > kFanCountdownMax) left = kFanCountdownMax;
    return static_cast<uint32_t>(left);
}

bool cache_device_data_sync(QBMS_F_Data_t& data, const cache_work_mode_state& mode) {
    data.fan_countdown = mode.fan_countdown < kFanCountdownMax ? mode.fan_countdown : kFanCountdownMax;

    data.dsg_voltage = selected_voltage(data, data.voltage_channel_select[0]);
    data.dsg_current = selected_current(data, data.current_channel_select[0]);
    data.chg_voltage = selected_voltage(data, data.voltage_channel_select[1]);
    data.chg_current = selected_current(data, data.current_channel_select[1]);

    switch (data.work_kind) {
        case 0:  // discharge idle
        case 2:  // discharge paused
            data.dsg_capacity = data.dsg_saved_capacity;
            data.dsg_time = data.dsg_saved_time;
            break;
        case 1:  // discharge running: the capacity shows once the run has integrated some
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
bool is_charge_state(int32_t state) { return state_between(state, CHG_RUN, CHG_DONE); }

std::string stop_reason_text(uint32_t reason) { return stop_reason_status_text(reason); }

std::string device_state_text(int32_t state) {
    if (state_between(state, DSG_RUN, ALL_DONE)) return device_run_state_text(static_cast<uint32_t>(state));
    return "待机状态";
}

std::string cycle_mode_text(uint32_t mode) {
    switch (mode) {
        case 1: return "充放电";
        case 2: return "放充电";
        case 3: return "充放充";
        default: return std::to_string(mode);
    }
}

std::string fan_countdown_text(uint32_t countdown, int32_t state, int32_t fan_state) {
    if (countdown != 0) return std::to_string(countdown / 60) + "分钟" + std::to_string(countdown % 60) + "秒";
    const uint32_t fan = static_cast<uint32_t>(fan_state) & 0xFFu;
    const bool discharging = state_between(state, DSG_RUN, DSG_PAUSE);
    if (fan == 0 && discharging) return "停止";
    if (fan == 1 && discharging) return "运行中";
    return "待机";
}

std::string format_number(double value) {
    char text[kNumberTextMax];
    return std::string(text, number_text_write(text, value));
}

std::string format_number_unit(double value, const char* unit) { return format_number(value) + unit; }

std::string format_record_time(const uint8_t stamp[7]) {
    const unsigned year = static_cast<unsigned>(stamp[0]) | (static_cast<unsigned>(stamp[1]) << 8);
    char text[48];
    std::snprintf(text, sizeof(text), "%04u.%02u.%02u-%02u:%02u:%02u", year, static_cast<unsigned>(stamp[2]),
                  static_cast<unsigned>(stamp[3]), static_cast<unsigned>(stamp[4]), static_cast<unsigned>(stamp[5]),
                  static_cast<unsigned>(stamp[6]));
    return text;
}

std::string format_hms(uint32_t seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>((seconds % 3600) / 60), static_cast<unsigned>(seconds % 60));
    return text;
}

double round3(double value) {
    if (std::fabs(value) < 0.0005) return 0.0;
    return std::round(value * 1000.0) / 1000.0;
}

Json::Value cell_voltage_array(const cache_bat_data_t& cells, bool start) {
    const uint32_t n = cells.cell_count < kMaxCells ? cells.cell_count : kMaxCells;
    const char* base = reinterpret_cast<const char*>(&cells) +
                       (start ? offsetof(cache_bat_data_t, cell_start_voltage) : offsetof(cache_bat_data_t, cell_voltage));
    Json::Value array(Json::arrayValue);
    for (uint32_t i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, base + i * sizeof(float), sizeof(float));
        Json::Value cell(Json::objectValue);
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
    std::string quoted = writer.write(Json::Value(text));
    if (!quoted.empty() && quoted.back() == '\n') quoted.pop_back();
    return quoted;
}

void ordered_json_add(ordered_json& object, const std::string& key, const std::string& value) {
    object.members.emplace_back(json_quote(key), json_quote(value));
}

void ordered_json_add_object(ordered_json& object, const std::string& key, const ordered_json& value) {
    object.members.emplace_back(json_quote(key), ordered_json_to_string(value));
}

std::string ordered_json_to_string(const ordered_json& object) {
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
//
// Each parameter object is written once, as a template over where it goes: the ordered objects of
// the builders below, or the text buffer of the documents (json_text_sink).

namespace {

// The builders' target: an ordered object, every value formatted into its own string.
struct ordered_sink {
    ordered_json& object;
    void text(const char* key, const std::string& value) { ordered_json_add(object, key, value); }
    void number(const char* key, double value, const char* unit) {
        ordered_json_add(object, key, format_number_unit(value, unit));
    }
    void hms(const char* key, uint32_t seconds) { ordered_json_add(object, key, format_hms(seconds)); }
};

// The keys of one side's parameter object (discharge or charge); the two objects are alike but for
// their keys and for the cell voltage they show (the lowest when discharging, the highest when charging).
struct side_keys {
    const char* duration;
    const char* current;
    const char* capacity;
    const char* power;
    const char* cell;
    const char* reason;
};
const side_keys kDischargeKeys = {"放电时长", "放电电流", "放出容量", "放电功率", "电芯最小电压", "放电停止原因"};
const side_keys kChargeKeys = {"充电时长", "充电电流", "充出容量", "充电功率", "电芯最大电压", "充电停止原因"};

template <class Sink, class Record>
void side_params(Sink& o, const side_keys& k, const Record& r, float cell_voltage, const std::string& flag) {
    o.hms(k.duration, r.duration);
    o.number(k.current, r.current, "A");
    o.number("整组电压", r.voltage, "V");
    o.number(k.capacity, r.capacity, "AH");
    o.number(k.power, r.power, "W");
    o.number(k.cell, cell_voltage, "V");
    o.number("电芯压差", r.cell_voltage_diff, "V");
    o.number("设备温度", r.temperature, "℃");
    o.text(k.reason, stop_reason_text(r.stop_reason));
    o.text("is_block", flag);
}

template <class Sink>
void discharge_params(Sink& o, const cache_dsg_data_t& r, const std::string& flag) {
    side_params(o, kDischargeKeys, r, r.cell_min_voltage, flag);
}

template <class Sink>
void charge_params(Sink& o, const cache_chg_data_t& r, const std::string& flag) {
    side_params(o, kChargeKeys, r, r.cell_max_voltage, flag);
}

// The online records carry both sides in one record: each side's object is its duration, a list of
// numbers with their units and its stop reason, read from the record by offset (its fields are packed).
struct online_number {
    const char* key;
    size_t offset;
    const char* unit;
};
struct online_side {
    const char* duration_key;
    size_t duration;
    const online_number* numbers;
    size_t count;
    const char* reason_key;
    size_t reason;
};
const online_number kOnlineDischargeNumbers[] = {
    {"放电电流", offsetof(cache_ups_data_t, dsg_current), "A"},
    {"整组电压", offsetof(cache_ups_data_t, dsg_voltage), "V"},
    {"在线电压", offsetof(cache_ups_data_t, dsg_online_voltage), "V"},
    {"放出容量", offsetof(cache_ups_data_t, dsg_capacity), "AH"},
    {"放电功率", offsetof(cache_ups_data_t, dsg_power), "W"},
    {"电芯最小电压", offsetof(cache_ups_data_t, cell_min_voltage), "V"},
    {"电芯压差", offsetof(cache_ups_data_t, cell_voltage_diff), "V"},
    {"设备温度", offsetof(cache_ups_data_t, temperature), "℃"},
};
const online_number kOnlineChargeNumbers[] = {
    {"组端电压", offsetof(cache_ups_data_t, terminal_voltage), "V"},
    {"在线电压", offsetof(cache_ups_data_t, chg_online_voltage), "V"},
    {"正组电流", offsetof(cache_ups_data_t, positive_current), "A"},
    {"负组电流", offsetof(cache_ups_data_t, negative_current), "A"},
    {"正组容量", offsetof(cache_ups_data_t, positive_capacity), "AH"},
    {"负组容量", offsetof(cache_ups_data_t, negative_capacity), "AH"},
    {"电芯最大电压", offsetof(cache_ups_data_t, cell_max_voltage), "V"},
};
const online_side kOnlineDischarge = {"放电时长", offsetof(cache_ups_data_t, dsg_duration), kOnlineDischargeNumbers,
                                      sizeof(kOnlineDischargeNumbers) / sizeof(kOnlineDischargeNumbers[0]),
                                      "放电停止原因", offsetof(cache_ups_data_t, dsg_stop_reason)};
const online_side kOnlineCharge = {"充电时长", offsetof(cache_ups_data_t, chg_duration), kOnlineChargeNumbers,
                                   sizeof(kOnlineChargeNumbers) / sizeof(kOnlineChargeNumbers[0]),
                                   "充电停止原因", offsetof(cache_ups_data_t, chg_stop_reason)};

template <class T>
T field_at(const cache_ups_data_t& r, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&r) + offset, sizeof(v));
    return v;
}

template <class Sink>
void online_params(Sink& o, const online_side& side, const cache_ups_data_t& r, const std::string& flag) {
    o.hms(side.duration_key, field_at<uint32_t>(r, side.duration));
    for (size_t k = 0; k < side.count; ++k)
        o.number(side.numbers[k].key, field_at<float>(r, side.numbers[k].offset), side.numbers[k].unit);
    o.text(side.reason_key, stop_reason_text(field_at<uint16_t>(r, side.reason)));
    o.text("is_block", flag);
}

template <class Sink>
void online_discharge_params(Sink& o, const cache_ups_data_t& r, const std::string& flag) {
    online_params(o, kOnlineDischarge, r, flag);
}

template <class Sink>
void online_charge_params(Sink& o, const cache_ups_data_t& r, const std::string& flag) {
    online_params(o, kOnlineCharge, r, flag);
}

}  // namespace

void build_discharge_params(ordered_json& o, const cache_dsg_data_t& r, const std::string& flag) {
    ordered_sink sink{o};
    discharge_params(sink, r, flag);
}

void build_charge_params(ordered_json& o, const cache_chg_data_t& r, const std::string& flag) {
    ordered_sink sink{o};
    charge_params(sink, r, flag);
}

void build_online_discharge_params(ordered_json& o, const cache_ups_data_t& r, const std::string& flag) {
    ordered_sink sink{o};
    online_discharge_params(sink, r, flag);
}

void build_online_charge_params(ordered_json& o, const cache_ups_data_t& r, const std::string& flag) {
    ordered_sink sink{o};
    online_charge_params(sink, r, flag);
}

// ---------------------------------------------------------------------------------------------
// Host cache

bool cache_device_set(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, const char* data, int length) {
    if (!io || !data || length == 0) return false;
    return io->SetCache(std::to_string(id), data, length, 0);
}

bool cache_device_get(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, void* out, uint32_t length) {
    if (!io || !out || length == 0) return false;
    std::string value;
    if (!io->GetCache(std::to_string(id), value) || value.size() != length) return false;
    std::memcpy(out, value.data(), length);
    return true;
}

bool cache_device_get_json(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, std::string& out) {
    if (!io) return false;
    return io->GetCache(std::to_string(id), out);
}

bool cache_store_ordered_json(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, const ordered_json& object) {
    const std::string text = ordered_json_to_string(object) + "\n";
    return cache_device_set(std::move(io), id, text.data(), static_cast<int>(text.size()));
}

bool cache_store_json_value(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, const Json::Value& value) {
    Json::FastWriter writer;
    const std::string text = writer.write(value);
    return cache_device_set(std::move(io), id, text.data(), static_cast<int>(text.size()));
}

bool cache_store_bat_json(std::shared_ptr<KRVDeviceIoControl> io, const Json::Value& value) {
    const std::string text = cell_document_text(value);
    return cache_device_set(std::move(io), CACHE_ID_CELLS, text.data(), static_cast<int>(text.size()));
}

// ---------------------------------------------------------------------------------------------
// Documents
//
// A document is written again only when what it shows has changed: each keeps the inputs its text
// was made from and its text, and a save whose inputs are the same hands the host the same bytes.
// The memory is per thread (the documents of one block are saved on one thread), so saves on other
// threads, of other blocks, never wait for each other.

namespace {

struct DocumentMemo {
    std::vector<unsigned char> inputs;  // what the text shows, as bytes
    std::string text;
    bool valid = false;

    // True when `image` differs from the inputs of the kept text (which is then to be rewritten,
    // with the new inputs already kept).
    bool changed(const void* image, size_t size) {
        if (valid && inputs.size() == size && std::memcmp(inputs.data(), image, size) == 0) return false;
        const unsigned char* bytes = static_cast<const unsigned char*>(image);
        inputs.assign(bytes, bytes + size);
        valid = true;
        text.clear();
        return true;
    }
};

// A text written in place into room kept from document to document: unlike a string's resize, making
// room fills nothing (every character of the room used is written, and only those are kept).
class TextBuffer {
public:
    // Room for `n` more characters after the text.
    char* room(size_t n) {
        if (n > capacity_ - length_) grow(length_ + n);
        return data_.get() + length_;
    }
    // The text now ends at `end`, within the room.
    void end_at(const char* end) { length_ = static_cast<size_t>(end - data_.get()); }
    void append(const char* text, size_t n) {
        std::memcpy(room(n), text, n);
        length_ += n;
    }
    void append(const std::string& text) { append(text.data(), text.size()); }
    void append(const TextBuffer& text) { append(text.data(), text.size()); }
    void clear() { length_ = 0; }
    const char* data() const { return data_.get(); }
    size_t size() const { return length_; }

private:
    void grow(size_t need) {
        const size_t capacity = need > 2 * capacity_ ? need : 2 * capacity_;
        std::unique_ptr<char[]> bigger(new char[capacity]);
        if (length_ != 0) std::memcpy(bigger.get(), data_.get(), length_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> data_;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

// The cell document's memory: its inputs (the count, the live and the start voltages), its text, and
// the start voltages' array text, which a start sets and the live voltages' changes leave alone.
struct CellDocumentMemo {
    std::vector<unsigned char> inputs;
    TextBuffer text;
    TextBuffer start_array;
    bool valid = false;
};

struct DocumentMemos {
    DocumentMemo status;
    CellDocumentMemo cells;
    DocumentMemo settings;
};

DocumentMemos& memos() {
    static thread_local DocumentMemos m;
    return m;
}

// Everything the status document of a block shows: the model, the time stamp, the run state, the fan
// and the model's record. Padding and unused record bytes are zero, so equal inputs compare equal.
struct StatusInputs {
    unsigned char record[sizeof(cache_dsgchg_data_t) > sizeof(cache_ups_data_t) ? sizeof(cache_dsgchg_data_t)
                                                                                 : sizeof(cache_ups_data_t)];
    int32_t state;
    int32_t fan_state;
    uint32_t fan_countdown;
    uint8_t stamp[7];
    uint8_t model;
};

// Fills the record of the block's model; false for a model without a status document.
bool fill_status_inputs(const QBMS_F_Data_t& data, int32_t state, StatusInputs& in) {
    std::memset(&in, 0, sizeof(in));
    in.state = state;
    in.fan_state = data.fan_state;
    in.fan_countdown = data.fan_countdown;
    std::memcpy(in.stamp, data.time_stamp, sizeof(in.stamp));
    in.model = data.device_model;
    switch (data.device_model) {
        case 0: qbms_to_cache_dsg(&data, reinterpret_cast<cache_dsg_data_t*>(in.record)); return true;
        case 2: qbms_to_cache_chg(&data, reinterpret_cast<cache_chg_data_t*>(in.record)); return true;
        case 1: qbms_to_cache_dsgchg(&data, reinterpret_cast<cache_dsgchg_data_t*>(in.record)); return true;
        case 5: qbms_to_cache_ups(&data, reinterpret_cast<cache_ups_data_t*>(in.record)); return true;
        case 4:
        case 11: qbms_to_cache_dc(&data, reinterpret_cast<cache_ups_data_t*>(in.record)); return true;
        default: return false;
    }
}

template <class Record>
Record record_at(const unsigned char* bytes) {
    Record r;
    std::memcpy(&r, bytes, sizeof(r));
    return r;
}

// The status document of the inputs, followed by a line feed; returns its cache id.
uint32_t write_status_document(const StatusInputs& in, std::string& out) {
    const int32_t state = in.state;
    const std::string time_text = format_record_time(in.stamp);
    const std::string state_text = device_state_text(state);
    const char* fan_text = in.fan_state == 1 ? "开启" : "关闭";
    const std::string countdown_text = fan_countdown_text(in.fan_countdown, state, in.fan_state);
    const std::string not_charging = is_charge_state(state) ? "0" : "1";
    const std::string not_discharging = is_discharge_state(state) ? "0" : "1";

    json_text_sink doc(out);
    // The fan belongs to the discharge side: its two texts close the discharge parameter object.
    auto add_fan = [&] {
        doc.text("风扇状态", fan_text);
        doc.text("风扇关闭计时", countdown_text);
    };
    uint32_t id = 0;
    const char* wrapper = "";
    switch (in.model) {
        case 0: wrapper = "放电仪", id = CACHE_ID_DISCHARGE; break;
        case 2: wrapper = "充电仪", id = CACHE_ID_CHARGE; break;
        case 1: wrapper = "充放电仪", id = CACHE_ID_CYCLE; break;
        case 5: wrapper = "在线UPS", id = CACHE_ID_ONLINE; break;
        case 4: wrapper = "在线KWI", id = CACHE_ID_KWI; break;
        default: wrapper = "在线KWO", id = CACHE_ID_KWI; break;
    }
    doc.open();
    doc.open(wrapper);
    doc.text("数据更新时间", time_text);
    doc.text("设备状态", state_text);
    switch (in.model) {
        case 0:
            doc.open("放电参数");
            discharge_params(doc, record_at<cache_dsg_data_t>(in.record), "1");
            add_fan();
            doc.close();
            break;
        case 2:
            doc.open("充电参数");
            charge_params(doc, record_at<cache_chg_data_t>(in.record), "1");
            doc.close();
            break;
        case 1: {
            const cache_dsgchg_data_t r = record_at<cache_dsgchg_data_t>(in.record);
            doc.text("循环模式", cycle_mode_text(r.cycle_mode));
            doc.count("循环总次数", r.cycle_total);
            doc.count("当前循环次数", r.cycle_number);
            doc.open("放电参数");
            discharge_params(doc, record_at<cache_dsg_data_t>(in.record + offsetof(cache_dsgchg_data_t, dsg)),
                             not_charging);
            add_fan();
            doc.close();
            doc.open("充电参数");
            charge_params(doc, record_at<cache_chg_data_t>(in.record + offsetof(cache_dsgchg_data_t, chg)),
                          not_discharging);
            doc.close();
            break;
        }
        default: {
            const cache_ups_data_t r = record_at<cache_ups_data_t>(in.record);
            doc.open("放电参数");
            online_discharge_params(doc, r, not_charging);
            add_fan();
            doc.close();
            doc.open("充电参数");
            online_charge_params(doc, r, not_discharging);
            doc.close();
            break;
        }
    }
    doc.close();
    doc.close();
    out += '\n';
    return id;
}

// The opening of each entry of a cell array, {"n":1,"v": to {"n":480,"v":, one slot of a fixed size
// each: made once, copied slot by slot.
struct CellEntryHeads {
    static constexpr size_t kSlot = 16;
    char text[kMaxCells][kSlot];
    uint8_t length[kMaxCells];
    CellEntryHeads() {
        for (uint32_t i = 0; i < kMaxCells; ++i) {
            char* p = text[i];
            std::memcpy(p, "{\"n\":", 5);
            p += 5;
            p += json_uint_write(p, i + 1);
            std::memcpy(p, ",\"v\":", 5);
            p += 5;
            length[i] = static_cast<uint8_t>(p - text[i]);
        }
    }
};

// One array of the cell document, the first n (at most kMaxCells) voltages of the block from `offset`
// as [{"n":1,"v":2.05},...], appended to `out`.
void write_cell_array(const QBMS_F_Data_t& data, size_t offset, uint32_t n, TextBuffer& out) {
    static const CellEntryHeads heads;
    const unsigned char* block = reinterpret_cast<const unsigned char*>(&data);
    // Room for the longest form of each entry (a whole slot of its opening); the text ends where its
    // last entry did.
    char* const start = out.room(2 + n * (1 + CellEntryHeads::kSlot + kRound3TextMax + 1));
    char* p = start;
    *p++ = '[';
    for (uint32_t i = 0; i < n; ++i) {
        if (i) *p++ = ',';
        std::memcpy(p, heads.text[i], CellEntryHeads::kSlot);
        p += heads.length[i];
        float v;
        std::memcpy(&v, block + offset + i * sizeof(float), sizeof(v));
        p += json_round3_write(p, v);
        *p++ = '}';
    }
    *p++ = ']';
    out.end_at(p);
}

// The cell document of the first n live and start voltages: members in the library's key order,
// 3 decimals, no white space and no line feed. The start voltages' array is written when
// `start_changed`, else taken as kept.
void write_cell_document(const QBMS_F_Data_t& data, uint32_t n, bool start_changed, CellDocumentMemo& memo) {
    static const std::string head = [] {
        std::string h = "{";
        json_quote_append(h, std::string("电池电压数据"));
        h += ":{";
        return h;
    }();
    auto quoted_key = [](const char* key) {
        std::string k;
        json_quote_append(k, key, std::strlen(key));
        return k + ":";
    };
    static const std::string live_key = quoted_key("单体实时电压");
    static const std::string start_key = quoted_key("单体起始电压");
    static const std::string count_key = quoted_key("总节数");
    if (start_changed) {
        memo.start_array.clear();
        write_cell_array(data, offsetof(QBMS_F_Data_t, cell_start_voltage), n, memo.start_array);
    }
    TextBuffer& out = memo.text;
    out.clear();
    out.append(head);
    out.append(live_key);
    write_cell_array(data, offsetof(QBMS_F_Data_t, cell_voltage), n, out);
    out.append(",", 1);
    out.append(start_key);
    out.append(memo.start_array);
    out.append(",", 1);
    out.append(count_key);
    char count[10];
    out.append(count, json_uint_write(count, n));
    out.append("}}", 2);
}

bool store_text(const std::shared_ptr<KRVDeviceIoControl>& io, uint32_t id, const std::string& text) {
    return cache_device_set(io, id, text.data(), static_cast<int>(text.size()));
}

}  // namespace

bool cache_device_save_json(std::shared_ptr<KRVDeviceIoControl> io, const QBMS_F_Data_t& data, int32_t state) {
    if (!io) return false;
    StatusInputs in;
    if (!fill_status_inputs(data, state, in)) return false;
    DocumentMemo& memo = memos().status;
    if (memo.changed(&in, sizeof(in))) write_status_document(in, memo.text);
    uint32_t id = CACHE_ID_KWI;
    switch (in.model) {
        case 0: id = CACHE_ID_DISCHARGE; break;
        case 2: id = CACHE_ID_CHARGE; break;
        case 1: id = CACHE_ID_CYCLE; break;
        case 5: id = CACHE_ID_ONLINE; break;
        default: break;
    }
    return store_text(io, id, memo.text);
}

bool cache_device_save_bat_json(std::shared_ptr<KRVDeviceIoControl> io, const QBMS_F_Data_t& data) {
    if (!io) return false;
    const uint32_t n = data.cell_count < kMaxCells ? data.cell_count : kMaxCells;
    // The inputs: the count, then the n live and n start voltages, compared where they lie.
    const unsigned char* block = reinterpret_cast<const unsigned char*>(&data);
    const unsigned char* live = block + offsetof(QBMS_F_Data_t, cell_voltage);
    const unsigned char* start = block + offsetof(QBMS_F_Data_t, cell_start_voltage);
    const size_t bytes = n * sizeof(float);
    CellDocumentMemo& memo = memos().cells;
    std::vector<unsigned char>& kept = memo.inputs;
    const bool same_count =
        memo.valid && kept.size() == sizeof(n) + 2 * bytes && std::memcmp(kept.data(), &n, sizeof(n)) == 0;
    const bool same_live = same_count && std::memcmp(kept.data() + sizeof(n), live, bytes) == 0;
    const bool same_start = same_count && std::memcmp(kept.data() + sizeof(n) + bytes, start, bytes) == 0;
    if (!same_live || !same_start) {
        kept.resize(sizeof(n) + 2 * bytes);
        std::memcpy(kept.data(), &n, sizeof(n));
        std::memcpy(kept.data() + sizeof(n), live, bytes);
        std::memcpy(kept.data() + sizeof(n) + bytes, start, bytes);
        memo.valid = true;
        write_cell_document(data, n, !same_start, memo);
    }
    return cache_device_set(io, CACHE_ID_CELLS, memo.text.data(), static_cast<int>(memo.text.size()));
}

bool cache_device_save_public_json(std::shared_ptr<KRVDeviceIoControl> io, const QBMS_F_Data_t& data) {
    if (!io) return false;
    struct SettingsInputs {
        uint32_t save_interval;
        uint8_t model;
        uint8_t storage_location;
        uint8_t pad[2];
    } in;
    std::memset(&in, 0, sizeof(in));
    in.save_interval = data.save_interval;
    in.model = data.device_model;
    in.storage_location = data.storage_location;
    DocumentMemo& memo = memos().settings;
    if (memo.changed(&in, sizeof(in))) {
        const std::string model = std::to_string(static_cast<unsigned>(data.device_model));
        Json::Value settings(Json::objectValue);
        settings["设备型号"] = model;
        settings["存储位置"] = data.storage_location == 0 ? "内部" : "外部";
        settings["保存间隔"] = std::to_string(data.save_interval) + "秒";
        Json::Value document(Json::objectValue);
        document["设备型号"] = model;
        document["系统设置"] = std::move(settings);
        Json::FastWriter writer;
        memo.text = writer.write(document);
    }
    return store_text(io, CACHE_ID_PUBLIC, memo.text);
}

bool cache_device_save(std::shared_ptr<KRVDeviceIoControl> io, QBMS_F_Data_t& data, const cache_work_mode_state& mode) {
    if (!io) return false;
    bool ok = cache_device_data_sync(data, mode);
    ok = cache_device_save_json(io, data, mode.device_state) && ok;
    ok = cache_device_save_bat_json(io, data) && ok;
    ok = cache_device_save_public_json(io, data) && ok;
    return ok;
}

bool cache_device_save(std::shared_ptr<KRVDeviceIoControl> io, QBMS_F_Data_t& data) {
    return cache_device_save(std::move(io), data, cache_work_mode_state());
}
