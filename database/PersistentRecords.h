// The persistent record classes of the two database files and the two count views.
//
// One plain class per table; every member is a column, in declaration order, the first being the
// auto-increment id. The mapping (column types, NULL handling, the DATETIME text form) is declared
// to the ODB compiler in the block at the end of this file; the generated code lives in the build
// tree as PersistentRecords-odb.hxx/.cxx. The declaration order below is the order in which the
// schema function creates the tables, so it must not change.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <odb/core.hxx>
#include <odb/nullable.hxx>
#include <boost/shared_ptr.hpp>

// System settings (row 1), history file.
class qnr_setting {
public:
    qnr_setting() : id(0), data_id(0), EventTime(boost::posix_time::not_a_date_time) {}

    uint32_t id;
    uint32_t data_id;
    uint16_t data_save_time = 0;
    uint8_t single_type_from = 0;
    uint8_t single_num_seq = 0;
    uint32_t single_band = 0;
    uint16_t module_addr = 0;
    int16_t env_temp_protect = 0;
    float vol_protect = 0.0f;
    float cur_protect = 0.0f;
    uint16_t bat_num = 0;
    uint16_t bat_unit_num = 0;
    uint16_t set_band = 0;
    uint16_t set_addr = 0;
    uint8_t eth_enable = 0;
    uint8_t eth_dhcp = 0;
    uint8_t wifi_enable = 0;
    uint8_t lte_enable = 0;
    boost::posix_time::ptime EventTime;
    std::string wifi_ssid;
    std::string wifi_pwd;
    std::string eth_ip;
    std::string eth_mask;
    std::string eth_gw;
    std::string bak_ip;
    std::string eth_port;
    uint8_t storage_location = 0;
};

// Device type and the limits of the six battery-group types (row 1), history file.
class qnr_backend_event {
public:
    qnr_backend_event() : id(0), data_id(0) {}

    uint32_t id;
    uint32_t data_id;
    uint16_t dev_type = 0;
    uint16_t ch1_vol_max = 0, ch1_vol_min = 0, ch1_max_chg = 0, ch1_max_dis = 0, ch1_dis_ctl = 0;
    uint16_t ch2_vol_max = 0, ch2_vol_min = 0, ch2_max_chg = 0, ch2_max_dis = 0, ch2_dis_ctl = 0;
    uint16_t ch3_vol_max = 0, ch3_vol_min = 0, ch3_max_chg = 0, ch3_max_dis = 0, ch3_dis_ctl = 0;
    uint16_t ch4_vol_max = 0, ch4_vol_min = 0, ch4_max_chg = 0, ch4_max_dis = 0, ch4_dis_ctl = 0;
    uint16_t ch5_vol_max = 0, ch5_vol_min = 0, ch5_max_chg = 0, ch5_max_dis = 0, ch5_dis_ctl = 0;
    uint16_t ch6_vol_max = 0, ch6_vol_min = 0, ch6_max_chg = 0, ch6_max_dis = 0, ch6_dis_ctl = 0;
};

// Discharge template (rows 1-8), history file.
class qnr_dsg_event {
public:
    uint32_t id = 0;
    uint32_t data_id = 0;
    uint32_t bat_group_id = 0;
    uint32_t bat_group_type = 0;
    uint32_t bat_size = 0;
    uint32_t dis_mode = 0;
    uint32_t pre_val = 0;
    uint32_t pre_cur = 0;
    uint32_t pre_pwr = 0;
    uint32_t pre_res = 0;
    uint32_t pre_time = 0;
    uint32_t pre_size = 0;
    uint32_t bat_check = 0;
    uint32_t bat_type = 0;
    uint32_t bat_num = 0;
    uint32_t bat_pd = 0;
    uint32_t bat_low = 0;
    uint32_t bat_to_cn = 0;
    uint32_t hour_rate = 0;
};

// Calibration set n (rows 1-16), history file. Three segments of start, end, gain and offset.
class qnr_cal_event {
public:
    qnr_cal_event() : id(0), data_id(0) {}

    uint32_t id;
    uint32_t data_id;
    float no1_start = 0.0f, no1_end = 0.0f, no1_k = 0.0f, no1_b = 0.0f;
    float no2_start = 0.0f, no2_end = 0.0f, no2_k = 0.0f, no2_b = 0.0f;
    float no3_start = 0.0f, no3_end = 0.0f, no3_k = 0.0f, no3_b = 0.0f;
};

// Charge template (rows 1-8), history file.
class qnr_chg_event {
public:
    qnr_chg_event() : id(0), data_id(0) {}

    uint32_t id;
    uint32_t data_id;
    uint32_t bat_group_id = 0;
    uint32_t bat_group_type = 0;
    uint32_t bat_size = 0;
    uint32_t char_ratio = 0;
    uint32_t cha_val = 0;
    uint32_t cha_cur = 0;
    uint32_t cha_time = 0;
    uint32_t cha_size = 0;
    uint32_t equ_cha_val = 0;
    uint32_t work_mode = 0;
    uint32_t bat_check = 0;
    uint32_t bat_type = 0;
    uint32_t bat_num = 0;
    uint32_t bat_pd = 0;
    uint32_t bat_high = 0;
    uint32_t bat_to_cn = 0;
};

// Online-mode template (rows 1-8), history file.
class qnr_ups_event {
public:
    uint32_t id = 0;
    uint32_t data_id = 0;
    uint32_t bat_group_id = 0;
    uint32_t bat_group_type = 0;
    uint32_t bat_size = 0;
    uint32_t dis_mode = 0;
    uint32_t pre_val = 0;
    uint32_t pre_cur = 0;
    uint32_t pre_pwr = 0;
    uint32_t pre_res = 0;
    uint32_t pre_time = 0;
    uint32_t pre_size = 0;
    uint32_t bat_check = 0;
    uint32_t bat_type = 0;
    uint32_t bat_num = 0;
    uint32_t bat_pd = 0;
    uint32_t bat_low = 0;
    uint32_t bat_to_cn = 0;
    uint32_t hour_rate = 0;
    uint32_t pow_out_flag = 0;
    uint32_t online_thr = 0;
    uint32_t short_circuit_volt = 0;
    uint32_t charge_curr = 0;
    uint32_t work_mode = 0;
    uint32_t load_current = 0;
    std::string bat_group_name;
};

// Fixed-size history rows, history file (only ever cleared).
class qnr_device_history {
public:
    qnr_device_history() : added_datetime(boost::posix_time::not_a_date_time) {}

    uint32_t id = 0;
    uint32_t data_id = 0;
    uint32_t work_id = 0;
    unsigned char original_data[2048] = {};
    boost::posix_time::ptime added_datetime;
};

// One curve point of a test, history file: little-endian floats, group voltage, group current,
// capacity, then the cell voltages.
class qnr_device_history_vector {
public:
    qnr_device_history_vector() : added_datetime(boost::posix_time::not_a_date_time) {}

    uint32_t id = 0;
    uint32_t data_id = 0;
    uint32_t work_id = 0;
    std::vector<unsigned char> original_data;
    boost::posix_time::ptime added_datetime;
};

// Test record, history file. `capacity` holds whole milliampere-hours.
class qnr_data_management {
public:
    qnr_data_management() : begin_time(boost::posix_time::not_a_date_time), over_time(boost::posix_time::not_a_date_time) {}

    uint32_t id = 0;
    uint32_t data_id = 0;
    uint8_t dev_type = 0;
    uint8_t temp_id = 0;
    uint8_t data_type = 0;
    unsigned char dsg_tmp[128] = {};
    unsigned char chg_tmp[128] = {};
    unsigned char ups_tmp[128] = {};
    unsigned char sys_tmp[128] = {};
    uint32_t work_id = 0;
    uint32_t current = 0;
    uint32_t capacity = 0;
    uint32_t bat_num = 0;
    uint64_t test_time = 0;
    boost::posix_time::ptime begin_time;
    boost::posix_time::ptime over_time;
    uint8_t stop_reason = 0;
};

// The host's table of installed devices ("device", main file).
class qnr_device {
public:
    qnr_device() : id(0), data_id(0) {}

    uint32_t id;
    std::string dev_type;
    uint32_t port = 0;
    std::string model;
    std::string extra_para;
    std::string threshold_setting;
    std::string added_by;
    std::string device_id;
    std::string rid;
    std::string device_vendor;
    std::string batch_no;
    uint32_t data_id;
    std::string device_name;
    std::string name;
    uint32_t is_uploadB = 0;
    std::string auth_password;
    std::string bind_door_user;
    std::string SO_OutputCapacity;
    std::string SO_OutputUnit;
    std::string SDoorAuthData;
    std::string door_config;
};

// Number of rows of "device" (16 bits wide, as the host reads it).
struct protocol_count {
    uint16_t count = 0;
};

// Cycle settings (row 1), history file.
class qnr_cycle {
public:
    qnr_cycle() {}

    uint32_t id = 0;
    uint8_t work_mode = 0;
    uint32_t work_transition_time = 0;
    uint32_t loop_count = 0;
};

// The host's alarm and event log ("alert", main file). Written by the host only.
class krvdevice_alert {
public:
    krvdevice_alert() : id(0), data_id(0), signal_index(1) {}

    uint32_t id;
    uint32_t data_id;
    int32_t level = 0;
    std::string signal_name;
    std::string signal_id;
    std::string subject;
    int32_t signal_index;
    int32_t status = 0;
    int32_t end_status = 0;
    odb::nullable<boost::posix_time::ptime> added_datetime;
    odb::nullable<boost::posix_time::ptime> restore_datetime;
    odb::nullable<boost::posix_time::ptime> upload_added_datetime;
    odb::nullable<boost::posix_time::ptime> upload_restore_datetime;
};

// Number of rows of "alert".
struct alert_counts {
    uint32_t count = 0;
};

// Key/value settings ("config", present in both files).
class krvdevice_config {
public:
    krvdevice_config() : id(0) {}

    uint32_t id;
    std::string key;
    std::string value;
};

// Multi-channel charge template, history file (kept by the schema, unused by the instrument).
class qnr_multi_chg {
public:
    qnr_multi_chg() : id(0), update_time(boost::posix_time::not_a_date_time) {}

    uint32_t id;
    uint32_t channel_id = 0;
    uint32_t template_no = 0;
    std::string bat_group_id;
    uint32_t bat_group_type = 0;
    uint32_t bat_group_min_vol = 0;
    uint32_t bat_group_max_vol = 0;
    uint32_t bat_size = 0;
    uint32_t chg_mode = 0;
    uint32_t equ_cha_val = 0;
    uint32_t float_chg_val = 0;
    uint32_t chg_cur = 0;
    uint32_t chg_time = 0;
    uint32_t chg_size = 0;
    uint32_t chg_rate = 0;
    uint32_t chg_cut_rate = 0;
    uint32_t eqf_chg_ratio = 0;
    uint32_t first_chg_rate = 0;
    boost::posix_time::ptime update_time;
};

#ifdef ODB_COMPILER
// DATETIME columns hold the text form "YYYY-MM-DD HH:MM:SS[.ffffff]"; not-a-date-time is NULL.
#pragma db map type("DATETIME") as("TEXT")
#pragma db value(boost::posix_time::ptime) type("DATETIME") null
#pragma db value(std::string) type("TEXT")
#pragma db value(float) null

#pragma db object(qnr_setting) pointer(boost::shared_ptr) table("qnr_setting")
#pragma db member(qnr_setting::id) id auto
#pragma db member(qnr_setting::wifi_ssid) type("varchar(20)")
#pragma db member(qnr_setting::wifi_pwd) type("varchar(20)")
#pragma db member(qnr_setting::eth_ip) type("varchar(20)")
#pragma db member(qnr_setting::eth_mask) type("varchar(20)")
#pragma db member(qnr_setting::eth_gw) type("varchar(20)")
#pragma db member(qnr_setting::bak_ip) type("varchar(20)")
#pragma db member(qnr_setting::eth_port) type("varchar(20)")

#pragma db object(qnr_backend_event) pointer(boost::shared_ptr) table("qnr_backend_event")
#pragma db member(qnr_backend_event::id) id auto

#pragma db object(qnr_dsg_event) pointer(boost::shared_ptr) table("qnr_dsg_event")
#pragma db member(qnr_dsg_event::id) id auto

#pragma db object(qnr_cal_event) pointer(boost::shared_ptr) table("qnr_cal_event")
#pragma db member(qnr_cal_event::id) id auto

#pragma db object(qnr_chg_event) pointer(boost::shared_ptr) table("qnr_chg_event")
#pragma db member(qnr_chg_event::id) id auto

#pragma db object(qnr_ups_event) pointer(boost::shared_ptr) table("qnr_ups_event")
#pragma db member(qnr_ups_event::id) id auto
#pragma db member(qnr_ups_event::bat_group_name) type("varchar(16)")

#pragma db object(qnr_device_history) pointer(boost::shared_ptr) table("qnr_device_history")
#pragma db member(qnr_device_history::id) id auto
#pragma db member(qnr_device_history::original_data) type("BLOB")

#pragma db object(qnr_device_history_vector) pointer(boost::shared_ptr) table("qnr_device_history_vector")
#pragma db member(qnr_device_history_vector::id) id auto
#pragma db member(qnr_device_history_vector::original_data) type("BLOB")

#pragma db object(qnr_data_management) pointer(boost::shared_ptr) table("qnr_data_management")
#pragma db member(qnr_data_management::id) id auto
#pragma db member(qnr_data_management::dsg_tmp) type("BLOB")
#pragma db member(qnr_data_management::chg_tmp) type("BLOB")
#pragma db member(qnr_data_management::ups_tmp) type("BLOB")
#pragma db member(qnr_data_management::sys_tmp) type("BLOB")

#pragma db object(qnr_device) pointer(boost::shared_ptr) table("device")
#pragma db member(qnr_device::id) id auto
#pragma db member(qnr_device::model) type("varchar(30)")
#pragma db member(qnr_device::extra_para) type("varchar(500)")
#pragma db member(qnr_device::added_by) type("varchar(128)")
#pragma db member(qnr_device::device_id) type("varchar(5)")
#pragma db member(qnr_device::rid) type("varchar(20)")
#pragma db member(qnr_device::device_vendor) type("varchar(128)")
#pragma db member(qnr_device::batch_no) type("varchar(128)")
#pragma db member(qnr_device::device_name) type("varchar(128)")
#pragma db member(qnr_device::name) type("varchar(128)")
#pragma db member(qnr_device::auth_password) type("varchar(50)")
#pragma db member(qnr_device::SO_OutputCapacity) type("varchar(255)")
#pragma db member(qnr_device::SO_OutputUnit) type("varchar(255)")

#pragma db view(protocol_count) object(qnr_device) pointer(boost::shared_ptr)
#pragma db member(protocol_count::count) column("count(*)")

#pragma db object(qnr_cycle) pointer(boost::shared_ptr) table("qnr_cycle")
#pragma db member(qnr_cycle::id) id auto

#pragma db object(krvdevice_alert) pointer(boost::shared_ptr) table("alert")
#pragma db member(krvdevice_alert::id) id auto
#pragma db member(krvdevice_alert::signal_name) type("varchar(50)")
#pragma db member(krvdevice_alert::signal_id) type("varchar(20)")
#pragma db member(krvdevice_alert::subject) type("varchar(500)")

#pragma db view(alert_counts) object(krvdevice_alert) pointer(boost::shared_ptr)
#pragma db member(alert_counts::count) column("count(*)")

#pragma db object(krvdevice_config) pointer(boost::shared_ptr) table("config")
#pragma db member(krvdevice_config::id) id auto
#pragma db member(krvdevice_config::key) type("varchar(30)")
#pragma db member(krvdevice_config::value) type("varchar(500)")

#pragma db object(qnr_multi_chg) pointer(boost::shared_ptr) table("qnr_multi_chg")
#pragma db member(qnr_multi_chg::id) id auto
#pragma db member(qnr_multi_chg::bat_group_id) type("varchar(16)")
#endif
