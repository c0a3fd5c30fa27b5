/*
 * Turns the work-data block into the packed records and parses the build version and time stamp
 * they carry. qbms_to_cache picks a converter by model number; the cycle converter builds its
 * record from the discharge and charge converters, which share one filling helper. The common part
 * and the cell voltages have converters of their own that the model switch does not reach. The
 * only state kept between calls is one version record, parsed on first use and copied from then
 * on.
 */
#include "remote/cache_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "controller/util.h"
#include "ground/cc_log.h"

namespace {

// Length of each voltage array in cache_bat_data_t; the clear and the copies in qbms_to_cache_bat
// depend on it, so it must change together with those arrays.
constexpr uint32_t kMaxCells = 480;

bool is_leap_year(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The version fields are parsed once per process from the plug-in's one version text (the about
// page shows the same); every common record starts from this copy.
const cache_bash_data_t& so_version_record() {
    static cache_bash_data_t record;
    static std::once_flag once;
    // call_once lets concurrent first callers wait for a single parse. A text that fails to parse
    // still counts as done, so it is not tried again and the warning is logged once.
    std::call_once(once, [] { parse_so_version(util_get_so_version(), &record); });
    return record;
}

}  // namespace

bool parse_so_version(const std::string& text, cache_bash_data_t* out) {
    if (!out) return false;
    // Clears the fan fields as well, so a caller has to fill those after the parse, not before.
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    out->base_marker = 2;
    out->base_reserved = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test (8 digits, a dash, 6 digits) is what rejects trailing text, because sscanf
    // ignores anything after the last number.
    bool ok = text.size() == 15 &&
              std::sscanf(text.c_str(), "%4u%2u%2u-%2u%2u%2u", &year, &month, &day, &hour, &minute, &second) == 6 &&
              month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 59;
    if (!ok) {
        LOG_WARN("Modbus software version format invalid: %s", text.c_str());
        return false;
    }
    out->sw_year = static_cast<uint16_t>(year % 100);
    out->sw_month = static_cast<uint16_t>(month);
    out->sw_day = static_cast<uint16_t>(day);
    out->sw_hour = static_cast<uint16_t>(hour);
    out->sw_minute = static_cast<uint16_t>(minute);
    out->sw_second = static_cast<uint16_t>(second);
    return true;
}

uint32_t date_to_epoch_seconds(const uint8_t stamp[7]) {
    static const uint32_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The year is put together byte by byte, low byte first, so the stamp needs no alignment: E8
    // 07 gives 2024.
    const uint32_t year = static_cast<uint32_t>(stamp[0]) | (static_cast<uint32_t>(stamp[1]) << 8);
    const uint32_t month = stamp[2], day = stamp[3], hour = stamp[4], minute = stamp[5], second = stamp[6];
    // The days of the years from 1970 to the year before: 365 each, and one more for each leap year
    // (counted, as the frames run through this every time, not year by year). None before 1970.
    const auto leap_years_before = [](uint32_t y) { return (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; };
    // For 2024 this is 365 * 54 + (490 - 477) = 19723 days. The guard also keeps y - 1 from
    // wrapping for year 0.
    uint32_t days = year > 1970 ? 365u * (year - 1970) + leap_years_before(year) - leap_years_before(1970) : 0u;
    // A month beyond 12 counts the whole year and no more: the table has twelve entries.
    for (uint32_t m = 1; m < month && m <= 12; ++m) {
        days += month_days[m - 1];
        // The leap day counts only once February has passed: 2024-03-01 adds 31 + 28 + 1 = 60 days
        // to 19723, giving 19783 days or 1709251200 s.
        if (m == 2 && is_leap_year(year)) days += 1;
    }
    days = days + day - 1u;  // day 0 wraps, as the unsigned 32-bit count does
    // Hour, minute and second are not range-checked; larger values simply carry over. An all-zero
    // stamp gives 4294880896, one day below the 32-bit wrap, not 0.
    return days * 86400u + hour * 3600u + minute * 60u + second;
}

void qbms_to_cache_base(const QBMS_F_Data_t* data, cache_bash_data_t* out) {
    if (!data || !out) return;
    // The copy covers the whole record, so the fan fields must be written after it or its zeros
    // would replace them.
    std::memcpy(static_cast<void*>(out), &so_version_record(), sizeof(*out));
    out->fan_state = static_cast<uint16_t>(static_cast<uint32_t>(data->fan_state) & 0xFFFFu);
    out->fan_countdown = static_cast<uint16_t>(data->fan_countdown & 0xFFFFu);
}

namespace {
// The discharge and the charge record share one layout over their direction's sources; only the
// cell voltage at offset 30 (lowest or highest) is the caller's.
template <typename Record>
void fill_direction_record(const QBMS_F_Data_t& data, float current, float voltage, float capacity, uint32_t time,
                           uint32_t stop_reason, Record* out) {
    // The float at offset 30 is not written here and nothing is cleared beforehand, so each caller
    // must set it; the local records in qbms_to_cache_dsgchg start out uninitialised.
    out->update_time = date_to_epoch_seconds(data.time_stamp);
    out->work_kind = data.work_kind;
    out->current = current;
    out->temperature = data.board_temperature;
    out->voltage = voltage;
    out->capacity = capacity;
    out->duration = time;
    out->power = current * voltage;
    out->cell_voltage_diff = data.cell_voltage_diff;
    out->stop_reason = static_cast<uint16_t>(stop_reason & 0xFFFFu);
    // Going through uint32_t keeps the low bits of a negative state: -1 is stored as 65535.
    out->device_state = static_cast<uint16_t>(static_cast<uint32_t>(data.device_state) & 0xFFFFu);
}
}  // namespace

void qbms_to_cache_dsg(const QBMS_F_Data_t* data, cache_dsg_data_t* out) {
    if (!data || !out) return;
    fill_direction_record(*data, data->dsg_current, data->dsg_voltage, data->dsg_capacity, data->dsg_time,
                          data->dsg_stop_reason, out);
    out->cell_min_voltage = data->cell_min_voltage;
}

void qbms_to_cache_chg(const QBMS_F_Data_t* data, cache_chg_data_t* out) {
    if (!data || !out) return;
    fill_direction_record(*data, data->chg_current, data->chg_voltage, data->chg_capacity, data->chg_time,
                          data->chg_stop_reason, out);
    out->cell_max_voltage = data->cell_max_voltage;
}

void qbms_to_cache_dsgchg(const QBMS_F_Data_t* data, cache_dsgchg_data_t* out) {
    if (!data || !out) return;
    out->update_time = date_to_epoch_seconds(data->time_stamp);
    out->work_kind = data->work_kind;
    out->cycle_mode = static_cast<uint16_t>(data->cycle_mode);
    out->cycle_total = static_cast<uint16_t>(data->cycle_total);
    // The block counts cycles from 0, so the first running cycle is published as 1.
    out->cycle_number = static_cast<uint16_t>(data->cycle_current + 1);
    // The embedded records are packed members: fill copies, then copy them in.
    cache_dsg_data_t dsg;
    cache_chg_data_t chg;
    qbms_to_cache_dsg(data, &dsg);
    qbms_to_cache_chg(data, &chg);
    // The two copies fill bytes 12 to 53 and 54 to 95. Each embedded record repeats the time
    // stamp, work kind and device state of the same block.
    std::memcpy(reinterpret_cast<char*>(out) + offsetof(cache_dsgchg_data_t, dsg), &dsg, sizeof(dsg));
    std::memcpy(reinterpret_cast<char*>(out) + offsetof(cache_dsgchg_data_t, chg), &chg, sizeof(chg));
}

void qbms_to_cache_ups(const QBMS_F_Data_t* data, cache_ups_data_t* out) {
    if (!data || !out) return;
    const float current = data->dsg_current, voltage = data->dsg_voltage;
    // Every field of the record is assigned below without a prior clear, so a field added to
    // cache_ups_data_t needs its own line here.
    out->update_time = date_to_epoch_seconds(data->time_stamp);
    out->work_kind = data->work_kind;
    out->dsg_current = current;
    out->temperature = data->board_temperature;
    out->dsg_voltage = voltage;
    out->dsg_capacity = data->dsg_capacity;
    out->dsg_duration = data->dsg_time;
    out->dsg_power = current * voltage;
    out->cell_min_voltage = data->cell_min_voltage;
    out->cell_voltage_diff = data->cell_voltage_diff;
    out->dsg_online_voltage = data->online_voltage;
    out->chg_online_voltage = data->online_voltage;
    out->terminal_voltage = data->terminal_voltage;
    out->positive_current = data->positive_current;
    out->negative_current = data->negative_current;
    out->cell_max_voltage = data->cell_max_voltage;
    out->chg_duration = data->chg_time;
    out->positive_capacity = data->positive_capacity;
    out->negative_capacity = data->negative_capacity;
    out->dsg_stop_reason = static_cast<uint16_t>(data->dsg_stop_reason & 0xFFFFu);
    out->chg_stop_reason = static_cast<uint16_t>(data->chg_stop_reason & 0xFFFFu);
    out->device_state = static_cast<uint16_t>(static_cast<uint32_t>(data->device_state) & 0xFFFFu);
}

// Any change to qbms_to_cache_ups therefore changes the KWI and KWO records too.
void qbms_to_cache_dc(const QBMS_F_Data_t* data, cache_ups_data_t* out) { qbms_to_cache_ups(data, out); }

void qbms_to_cache_bat(const QBMS_F_Data_t* data, cache_bat_data_t* out) {
    if (!data || !out) return;
    const uint32_t count = data->cell_count;
    const uint32_t n = count < kMaxCells ? count : kMaxCells;
    const char* src = reinterpret_cast<const char*>(data);
    char* dst = reinterpret_cast<char*>(out);
    // The count is stored unlimited: with 500 cells it reads 500 while only 480 voltages follow,
    // so readers must limit it themselves.
    out->cell_count = count;
    // One clear spans both arrays, which works because they are adjacent (4 + 480 * 4 = 1924). It
    // must come before the copies.
    std::memset(dst + offsetof(cache_bat_data_t, cell_voltage), 0, 2 * kMaxCells * sizeof(float));
    // Copies raw bytes, so the block's two voltage arrays must hold 4-byte floats and at least 480
    // of them.
    std::memcpy(dst + offsetof(cache_bat_data_t, cell_voltage), src + offsetof(QBMS_F_Data_t, cell_voltage),
                n * sizeof(float));
    std::memcpy(dst + offsetof(cache_bat_data_t, cell_start_voltage),
                src + offsetof(QBMS_F_Data_t, cell_start_voltage), n * sizeof(float));
}

// The output is untyped and its size cannot be checked: the caller must pass room for the record
// of that model, 42 bytes for 0 and 2, 96 for 1, 80 for 4, 5 and 11.
int qbms_to_cache(const QBMS_F_Data_t* data, int model, void* out) {
    if (!data || !out) return -1;
    switch (model) {
        case 0: qbms_to_cache_dsg(data, static_cast<cache_dsg_data_t*>(out)); return 0;
        case 1: qbms_to_cache_dsgchg(data, static_cast<cache_dsgchg_data_t*>(out)); return 0;
        case 2: qbms_to_cache_chg(data, static_cast<cache_chg_data_t*>(out)); return 0;
        case 5: qbms_to_cache_ups(data, static_cast<cache_ups_data_t*>(out)); return 0;
        case 4:
        case 11: qbms_to_cache_dc(data, static_cast<cache_ups_data_t*>(out)); return 0;
        default: return -1;
    }
}
