// Test-record management of the application interface layer: the flat test record and the
// functions that store and read it with fresh snapshots of the templates and settings in force.
#pragma once
#include <cstdint>
#include <vector>
#include <boost/date_time/posix_time/ptime.hpp>

// Flat test record. Times are seconds since 1970-01-01 00:00:00; `capacity` is in ampere-hours
// (the stored column holds whole milliampere-hours). The fields after `stop_reason` are filled
// only by manage_db_read_tempid_datatype, from the record's template snapshots.
struct manage_data {
    uint64_t id;
    uint32_t data_id;
    uint32_t work_id;
    uint8_t dev_type;
    uint8_t temp_id;
    uint8_t data_type;
    uint32_t current;
    float capacity;
    uint32_t bat_num;
    int64_t begin_time;
    int64_t over_time;
    uint64_t test_time;
    uint8_t stop_reason;
    uint16_t dsg_pre_val;
    uint16_t dsg_pre_cur;
    uint16_t dsg_pre_size;
    uint16_t dsg_bat_type;
    uint16_t chg_cha_val;
    uint16_t chg_cha_cur;
    uint16_t chg_cha_size;
    uint16_t chg_bat_type;
    uint16_t ups_pre_val;
    uint16_t ups_pre_cur;
    uint16_t ups_pre_size;
    uint16_t ups_bat_type;
    char ups_bat_group_name[16];
};

#pragma pack(push, 1)
// Settings snapshot kept in a test record's sys_tmp blob (44 bytes, little-endian).
struct manage_sys_data {
    uint16_t data_save_time;
    uint8_t single_type_from;
    uint8_t single_num_seq;
    int16_t env_temp_protect;
    uint8_t reserved[2];
    float vol_protect;
    float cur_protect;
    uint16_t bat_num;
    uint16_t bat_unit_num;
    uint32_t rated_dsg_voltage_min;
    uint32_t rated_dsg_voltage_max;
    uint32_t rated_chg_voltage_min;
    uint32_t rated_chg_voltage_max;
    uint32_t rated_dsg_current;
    uint32_t rated_chg_current;
};
#pragma pack(pop)
static_assert(sizeof(manage_sys_data) == 44, "manage_sys_data is 44 bytes");

// Data id of every test record the instrument writes (charge tests too).
constexpr uint32_t DATA_ID_DISCHARGE_RECORD = 2000;

// Store a flat record as a new record / over the record with its id. 0 stored, 1 not stored.
int manage_db_add_data(const manage_data* in);
int manage_db_update_data(const manage_data* in);
// Read one record by row id / work id / the newest. A missing record leaves `out` as it was.
// read_data and read_work_id: 0 read, 1 no such record. get_last_data: 0 when there is no record,
// else the low 8 bits of the newest record's id.
int manage_db_read_data(uint8_t id, manage_data* out);
int manage_db_read_work_id(int work_id, manage_data* out);
uint8_t manage_db_get_last_data(manage_data* out);
// Every record of one template index and test kind, with the list-only fields; the count.
uint16_t manage_db_read_tempid_datatype(uint8_t temp_id, uint8_t data_type, std::vector<manage_data>& out);

// Seconds since 1970 (low 32 bits, signed) as a date-time, and back.
boost::posix_time::ptime convertToPTime(uint64_t seconds);
int32_t ptimeToTimestamp(const boost::posix_time::ptime& t);

// Resamples n values to m points by interpolation along the local slope.
void discretize_with_volatility(const double* in, int n, double* out, int m);
