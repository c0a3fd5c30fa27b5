// The host status-cache publisher. After every processed module frame the work mode calls
// cache_device_save: it derives the values the work-data block carries only for publishing into the
// block itself, then stores three JSON documents in the host's key/value cache: the status document of
// the block's device model, the cell-voltage document and the public settings document.
//
// Cache keys are the decimal text of the document ids below; the values are UTF-8 JSON texts, passed
// with their length and without a terminating zero. Nothing in the controller reads them back.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "KRVDeviceIoControl.h"
#include "remote/cache_records.h"
#include "ground/QBMS_F_Data_t.h"
#include "ground/WorkModeState.h"

constexpr uint32_t CACHE_ID_PUBLIC = 0x100;
constexpr uint32_t CACHE_ID_DISCHARGE = 0x1000;
constexpr uint32_t CACHE_ID_CHARGE = 0x2000;
constexpr uint32_t CACHE_ID_CYCLE = 0x3000;
constexpr uint32_t CACHE_ID_ONLINE = 0x4000;
constexpr uint32_t CACHE_ID_KWI = 0x5000;
constexpr uint32_t CACHE_ID_CELLS = 0x6000;

// What the publisher needs of the work mode that owns the block, taken at the time of the save: its
// run state (GetDeviceState) and the seconds left of its delayed fan stop (0 when none is pending;
// cache_fan_countdown computes it from a fan-stop start and length). A default value stands for "no
// work mode": standby and no delayed fan stop. The record, cache_work_mode_state, lives in ground/.

// The entry point of the work modes, once per processed frame, after the time stamp and before the
// block is published, on the thread that handles the frames:
//     cache_work_mode_state mode;
//     mode.device_state = GetDeviceState();
//     mode.fan_countdown = <seconds left of the fan-stop delay, 0 when none runs>;
//     cache_device_save(io, work_data, mode);
// False when the service pointer is empty (nothing is done); otherwise true only when the derivation
// and all three document writes succeeded. The block is updated in every case but the empty pointer.
bool cache_device_save(std::shared_ptr<KRVDeviceIoControl> io, QBMS_F_Data_t& data,
                       const cache_work_mode_state& mode);
// The same without a work mode behind the block (run state 0, no fan-stop delay).
bool cache_device_save(std::shared_ptr<KRVDeviceIoControl> io, QBMS_F_Data_t& data);

// Writes the published values into the block: fan countdown, selected group voltages and currents,
// shown capacity and time totals, device state. Always true.
bool cache_device_data_sync(QBMS_F_Data_t& data, const cache_work_mode_state& mode = cache_work_mode_state());
// Seconds left at `now` of a fan-stop delay of `seconds` started at `start` (universal time), limited
// to 0..1000; 0 when none is pending (no length, or start not a valid time).
uint32_t cache_fan_countdown(boost::posix_time::ptime start, uint32_t seconds, boost::posix_time::ptime now);

// The three documents. The status document is chosen by the block's device_model; a model without a
// document writes nothing and gives false.
bool cache_device_save_json(std::shared_ptr<KRVDeviceIoControl> io, const QBMS_F_Data_t& data,
                            int32_t device_state);
bool cache_device_save_bat_json(std::shared_ptr<KRVDeviceIoControl> io, const QBMS_F_Data_t& data);
bool cache_device_save_public_json(std::shared_ptr<KRVDeviceIoControl> io, const QBMS_F_Data_t& data);

// Host cache access by document id.
bool cache_device_set(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, const char* data, int length);
bool cache_device_get(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, void* out, uint32_t length);
bool cache_device_get_json(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, std::string& out);

// An object whose members keep their insertion order. Keys and values are JSON texts already: the key
// a quoted string, the value a quoted string or the text of a nested object.
struct ordered_json {
    std::vector<std::pair<std::string, std::string>> members;
};
// A string as a JSON string literal, written by the JSON library's compact writer.
std::string json_quote(const std::string& text);
void ordered_json_add(ordered_json& object, const std::string& key, const std::string& value);
void ordered_json_add_object(ordered_json& object, const std::string& key, const ordered_json& value);
std::string ordered_json_to_string(const ordered_json& object);

bool cache_store_ordered_json(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, const ordered_json& object);
bool cache_store_json_value(std::shared_ptr<KRVDeviceIoControl> io, uint32_t id, const Json::Value& value);
bool cache_store_bat_json(std::shared_ptr<KRVDeviceIoControl> io, const Json::Value& value);

// Parameter objects of the status documents, appended to `object`.
void build_discharge_params(ordered_json& object, const cache_dsg_data_t& record, const std::string& flag);
void build_charge_params(ordered_json& object, const cache_chg_data_t& record, const std::string& flag);
void build_online_discharge_params(ordered_json& object, const cache_ups_data_t& record, const std::string& flag);
void build_online_charge_params(ordered_json& object, const cache_ups_data_t& record, const std::string& flag);

// Texts and formats of the status documents.
std::string stop_reason_text(uint32_t reason);
std::string device_state_text(int32_t state);
std::string cycle_mode_text(uint32_t mode);
std::string fan_countdown_text(uint32_t countdown, int32_t state, int32_t fan_state);
std::string format_number(double value);
std::string format_number_unit(double value, const char* unit);
std::string format_record_time(const uint8_t stamp[7]);
std::string format_hms(uint32_t seconds);
double round3(double value);
// The array of {"n": number from 1, "v": voltage rounded to 3 decimals} of the first min(count, 480)
// live (or, with `start`, start-of-test) voltages of a cell record.
Json::Value cell_voltage_array(const cache_bat_data_t& cells, bool start);
bool is_discharge_state(int32_t state);
bool is_charge_state(int32_t state);
