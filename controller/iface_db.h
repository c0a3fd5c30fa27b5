// Settings adapters of the application interface layer: the flat settings, template, calibration
// and cycle records and the functions that read and write them through the database facade.
#pragma once
#include <cstdint>
#include <string>

#include "workmode/cal_kb_data.h"

// System settings record (the display pages hold the live copy in `set_system`). The thirteen
// 32-bit fields from `data_save_time` to `storage_location` are consecutive.
struct set_system_param {
    uint32_t id;
    uint32_t data_id;
    uint32_t data_save_time;
    uint32_t single_type_from;
    uint32_t single_num_seq;
    uint32_t single_band;
    uint32_t module_addr;
    int32_t env_temp_protect;
    uint32_t vol_protect;
    uint32_t cur_protect;
    uint32_t bat_num;
    uint32_t bat_unit_num;
    uint32_t set_band;
    uint32_t set_addr;
    uint32_t storage_location;
    uint8_t eth_enable;
    uint8_t eth_dhcp;
    uint8_t wifi_enable;
    uint8_t lte_enable;
    char wifi_ssid[32];
    char wifi_pwd[32];
    char eth_ip[32];
    char eth_mask[32];
    char eth_gw[32];
    char bak_ip[32];
    char eth_port[32];
};

// Back-end settings: device type and the five limits of the six battery-group types. Group g
// (0-5) serves the templates whose bat_group_type is g; backend_word() indexes the 30 limit words
// as group * 5 + slot (slot 0 vol_max, 1 vol_min, 2 max_chg, 3 max_dis, 4 dis_ctl).
struct set_backend_param {
    uint32_t id = 0;
    uint32_t data_id = 0;
    uint16_t dev_type = 0;
    uint16_t ch1_vol_max = 0, ch1_vol_min = 0, ch1_max_chg = 0, ch1_max_dis = 0, ch1_dis_ctl = 0;
    uint16_t ch2_vol_max = 0, ch2_vol_min = 0, ch2_max_chg = 0, ch2_max_dis = 0, ch2_dis_ctl = 0;
    uint16_t ch3_vol_max = 0, ch3_vol_min = 0, ch3_max_chg = 0, ch3_max_dis = 0, ch3_dis_ctl = 0;
    uint16_t ch4_vol_max = 0, ch4_vol_min = 0, ch4_max_chg = 0, ch4_max_dis = 0, ch4_dis_ctl = 0;
    uint16_t ch5_vol_max = 0, ch5_vol_min = 0, ch5_max_chg = 0, ch5_max_dis = 0, ch5_dis_ctl = 0;
    uint16_t ch6_vol_max = 0, ch6_vol_min = 0, ch6_max_chg = 0, ch6_max_dis = 0, ch6_dis_ctl = 0;
};

enum { BACKEND_VOL_MAX = 0, BACKEND_VOL_MIN = 1, BACKEND_MAX_CHG = 2, BACKEND_MAX_DIS = 3, BACKEND_DIS_CTL = 4 };

// The limit word `slot` (0-4) of group `group` (0-5); 0 (and no write) outside those ranges.
uint16_t backend_word(const set_backend_param& b, int group, int slot);
void backend_word_set(set_backend_param& b, int group, int slot, uint16_t value);

#pragma pack(push, 1)
// Discharge template, 42 bytes, copied byte for byte into test records and Modbus registers.
struct dsg_set_mode {
    uint32_t id;
    uint32_t data_id;
    uint16_t bat_group_id;
    uint16_t bat_group_type;
    uint16_t bat_size;
    uint16_t dis_mode;
    uint16_t pre_val;
    uint16_t pre_cur;
    uint16_t pre_pwr;
    uint16_t pre_res;
    uint16_t pre_time;
    uint16_t pre_size;
    uint16_t bat_check;
    uint16_t bat_type;
    uint16_t bat_num;
    uint16_t bat_pd;
    uint16_t bat_low;
    uint16_t bat_to_cn;
    uint16_t hour_rate;
};

// Charge template, 72 bytes.
struct chg_set_mode {
    uint32_t id;
    uint32_t data_id;
    uint32_t bat_group_id;
    uint32_t bat_group_type;
    uint32_t bat_size;
    uint32_t char_ratio;
    uint32_t cha_val;
    uint32_t cha_cur;
    uint32_t cha_time;
    uint32_t cha_size;
    uint32_t equ_cha_val;
    uint32_t work_mode;
    uint32_t bat_check;
    uint32_t bat_type;
    uint32_t bat_num;
    uint32_t bat_pd;
    uint32_t bat_high;
    uint32_t bat_to_cn;
};

// Online-mode template, 116 bytes: 25 words and the zero-terminated group name.
struct ups_set_mode {
    uint32_t id;
    uint32_t data_id;
    uint32_t bat_group_id;
    uint32_t bat_group_type;
    uint32_t bat_size;
    uint32_t dis_mode;
    uint32_t pre_val;
    uint32_t pre_cur;
    uint32_t pre_pwr;
    uint32_t pre_res;
    uint32_t pre_time;
    uint32_t pre_size;
    uint32_t bat_check;
    uint32_t bat_type;
    uint32_t bat_num;
    uint32_t bat_pd;
    uint32_t bat_low;
    uint32_t bat_to_cn;
    uint32_t hour_rate;
    uint32_t pow_out_flag;
    uint32_t online_thr;
    uint32_t short_circuit_volt;
    uint32_t charge_curr;
    uint32_t work_mode;
    uint32_t load_current;
    char bat_group_name[16];
};

// Cycle settings, 10 bytes.
struct cycle_set_mode {
    uint32_t id;
    uint16_t work_mode;
    uint16_t work_transition_time;
    uint16_t loop_count;
};
#pragma pack(pop)

static_assert(sizeof(dsg_set_mode) == 42, "dsg_set_mode is 42 bytes");
static_assert(sizeof(chg_set_mode) == 72, "chg_set_mode is 72 bytes");
static_assert(sizeof(ups_set_mode) == 116, "ups_set_mode is 116 bytes");
static_assert(sizeof(cycle_set_mode) == 10, "cycle_set_mode is 10 bytes");

// One calibration set (`cal_kb_data`) and the live table `cal_parm` belong to the calibration of the
// work modes.

// Display line adapters (the display library's send and receive hooks).
uint16_t iface_uart_send(const void* data, uint16_t length);
int iface_uart_receive(void* buffer, uint16_t* length);
void iface_uart_flush_rx();

// System settings. read: 0 read, 1 settings row missing (out unchanged). update: 0 stored, else
// the failure of the settings row write. The Ethernet port text comes from the main file's
// "eth0_port" key; a main file without it takes the settings row's text and keeps it under the key.
void iface_store_system_snapshot(const set_system_param* in);
int iface_get_system_snapshot(set_system_param* out);  // 1 copied, 0 none yet or null
int iface_db_read_system(set_system_param* out);
int iface_db_update_system(const set_system_param* in);
// The Modbus TCP port text from its one setting, the main file's "eth0_port" key that the network
// page shows and edits (a main file without it takes the settings row's text); the settings row's
// copy (`eth_port`) is made to agree. false when settings row 1 does not exist.
bool iface_db_tcp_port(std::string* port);

// Back-end settings. read: 0 read, 1 row missing (out unchanged). update: 0 stored, 1 not stored.
int iface_db_read_backend(set_backend_param* out);
int iface_db_update_backend(const set_backend_param* in);

// The discharge fields that the discharge and online templates (and their stored rows) share, from
// bat_group_id to hour_rate, each converted to the target's type (the flat discharge template keeps
// 16 bits).
template <class From, class To>
void copy_discharge_fields(const From& from, To& to) {
    to.bat_group_id = from.bat_group_id;
    to.bat_group_type = from.bat_group_type;
    to.bat_size = from.bat_size;
    to.dis_mode = from.dis_mode;
    to.pre_val = from.pre_val;
    to.pre_cur = from.pre_cur;
    to.pre_pwr = from.pre_pwr;
    to.pre_res = from.pre_res;
    to.pre_time = from.pre_time;
    to.pre_size = from.pre_size;
    to.bat_check = from.bat_check;
    to.bat_type = from.bat_type;
    to.bat_num = from.bat_num;
    to.bat_pd = from.bat_pd;
    to.bat_low = from.bat_low;
    to.bat_to_cn = from.bat_to_cn;
    to.hour_rate = from.hour_rate;
}

// Stored template rows as the records the pages and the Modbus map hold, as the reads below fill them
// (the discharge record keeps the data_id it held: the row's is not carried).
class qnr_dsg_event;
class qnr_chg_event;
class qnr_cycle;
void dsg_event_to_flat(const qnr_dsg_event& in, dsg_set_mode* out);
void chg_event_to_flat(const qnr_chg_event& in, chg_set_mode* out);
void cycle_event_to_flat(const qnr_cycle& in, cycle_set_mode* out);

// Templates 1-8. read: 0 read, 1 missing row or number out of range (out unchanged).
// update: 0 stored, 1 not stored or number out of range.
int iface_db_read_dsg_temp(uint8_t number, dsg_set_mode* out);
int iface_db_update_dsg_temp(uint8_t number, const dsg_set_mode* in);
int iface_db_read_chg_temp(uint8_t number, chg_set_mode* out);
int iface_db_update_chg_temp(uint8_t number, const chg_set_mode* in);
int iface_db_read_ups_temp(uint8_t number, ups_set_mode* out);
// A stored online template row as the flat record and back (the name: 15 bytes and its terminator).
class qnr_ups_event;
void ups_event_to_flat(const qnr_ups_event& in, ups_set_mode* out);
void ups_flat_to_event(const ups_set_mode& in, qnr_ups_event* out);
int iface_db_update_ups_temp(uint8_t number, const ups_set_mode* in);

// Calibration sets 1-16. The update copies the set into cal_parm whatever the write's outcome.
int iface_db_read_calibrate_param(uint8_t id, cal_kb_data* out);
int iface_db_update_calibrate_param(uint8_t id, const cal_kb_data* in);

// Cycle settings (row 1).
int iface_db_read_cycle(cycle_set_mode* out);
int iface_db_update_cycle(const cycle_set_mode* in);
