/*
 * Moves settings between the flat records that callers hold and the rows and main-file keys behind
 * the Sqlite_db singleton. A read fetches the row, returns early when it is missing and otherwise
 * converts it into the record; an update builds a fresh row and hands it to the facade. The system
 * record is the special case: most of its network texts live under main-file keys, its read and
 * update run under one lock, and both refresh an in-memory snapshot that is served without a
 * database access. The display line functions only forward to gDwin when it exists.
 */
#include "controller/iface_db.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "ground/cc_log.h"
#include "database/Sqlite_db.h"
#include "utilities/dwin/DwinDisplay.h"
#include "workmode/cal_kb_data.h"


namespace {

// Serialises the system record's read and update as a whole; taken before the facade's lock.
std::mutex settings_mutex;
// Guards the snapshot that the Modbus threads read.
std::mutex snapshot_mutex;
set_system_param system_snapshot;
// Stays false until the first record is stored, so the zeroed initial snapshot is not handed out
// as real settings.
bool system_snapshot_valid = false;

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

// Copies at most 31 characters of `text` into a 32-byte field, zero-padded.
void copy_text(char (&field)[32], const std::string& text) {
    // Clearing the whole field first supplies the terminator: the copy below stops at 31 bytes, so
    // byte 31 stays 0. A 40-character text keeps its first 31 characters.
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text.data(), text.size() < sizeof(field) - 1 ? text.size() : sizeof(field) - 1);
}

// The zero-terminated text of a fixed field (no terminator: the whole field).
template <size_t N>
std::string field_text(const char (&field)[N]) {
    // The bound is tested before the byte, so a field without a terminator is not read past its
    // end: for 32 filled bytes n stops at 32.
    size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

// A stored protection limit (REAL) as the record's unsigned integer: truncation toward zero,
// negative or not-a-number values giving 0.
uint32_t real_to_u32(float v) {
    // The negated comparison also catches not-a-number, which compares false with everything; a
    // plain v <= 0 test would let it through to the cast.
    if (!(v > 0.0f)) return 0;
    // As a float this constant rounds to 4294967296, the first value that does not fit. Such
    // values and infinity are capped here, because casting them to uint32_t has no defined result.
    if (v >= 4294967295.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

}  // namespace

namespace {

// The limit word `slot` (0-4) of group `group` (0-5) of a back-end record or row, which name their
// thirty words alike; null outside those ranges.
template <class B>
auto backend_slot(B& b, int group, int slot) -> decltype(&b.ch1_vol_max) {
    // Callers that dereference the result directly must keep their indices inside these ranges;
    // backend_word and backend_word_set test for null instead.
    if (group < 0 || group > 5 || slot < 0 || slot > 4) return nullptr;
    // Holds addresses inside b itself, so the returned pointer reads or writes the caller's object
    // and is valid only as long as that object. Rows follow the group and columns the BACKEND_
    // slot order; group 2, slot 3 gives ch3_max_dis. For a const b the element type becomes a
    // pointer to const, so one template serves reading and writing.
    decltype(&b.ch1_vol_max) w[6][5] = {
        {&b.ch1_vol_max, &b.ch1_vol_min, &b.ch1_max_chg, &b.ch1_max_dis, &b.ch1_dis_ctl},
        {&b.ch2_vol_max, &b.ch2_vol_min, &b.ch2_max_chg, &b.ch2_max_dis, &b.ch2_dis_ctl},
        {&b.ch3_vol_max, &b.ch3_vol_min, &b.ch3_max_chg, &b.ch3_max_dis, &b.ch3_dis_ctl},
        {&b.ch4_vol_max, &b.ch4_vol_min, &b.ch4_max_chg, &b.ch4_max_dis, &b.ch4_dis_ctl},
        {&b.ch5_vol_max, &b.ch5_vol_min, &b.ch5_max_chg, &b.ch5_max_dis, &b.ch5_dis_ctl},
        {&b.ch6_vol_max, &b.ch6_vol_min, &b.ch6_max_chg, &b.ch6_max_dis, &b.ch6_dis_ctl}};
    return w[group][slot];
}

}  // namespace

uint16_t backend_word(const set_backend_param& b, int group, int slot) {
    const uint16_t* w = backend_slot(b, group, slot);
    // An index out of range reads as 0, which a caller cannot tell from a stored limit of 0.
    return w ? *w : 0;
}

void backend_word_set(set_backend_param& b, int group, int slot, uint16_t value) {
    uint16_t* w = backend_slot(b, group, slot);
    if (w) *w = value;
}

// --- Display line -----------------------------------------------------------------------------

uint16_t iface_uart_send(const void* data, uint16_t length) {
    // With no display object nothing is sent and the result is 0.
    if (!gDwin) return 0;
    return static_cast<uint16_t>(gDwin->Uart_Send(static_cast<const uint8_t*>(data), length));
}

int iface_uart_receive(void* buffer, uint16_t* length) {
    // Neither the buffer nor the length is touched in this case, so a caller must check for 2
    // before using them.
    if (!gDwin) return 2;
    return gDwin->Uart_Receive(static_cast<uint8_t*>(buffer), length);
}

void iface_uart_flush_rx() {
    if (gDwin) gDwin->Uart_FlushRx();
}

// --- System settings ------------------------------------------------------------------------------

void iface_store_system_snapshot(const set_system_param* in) {
    if (!in) return;
    // Only the snapshot lock is taken here. The system read and update call this function while
    // holding settings_mutex, which is not recursive, so taking that one here would deadlock. The
    // order is settings lock first, snapshot lock second.
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    system_snapshot = *in;
    system_snapshot_valid = true;
}

int iface_get_system_snapshot(set_system_param* out) {
    if (!out) return 0;
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    // Until something has been stored the caller's record is left unchanged.
    if (!system_snapshot_valid) return 0;
    *out = system_snapshot;
    return 1;
}

namespace {
// The Ethernet port text from its one setting, the main file's "eth0_port" key; a main file that
// never held the port takes the one the settings row kept, under the key (the caller holds the
// settings lock).
std::string eth_port_setting(const qnr_setting& row) {
    std::string text = db().ConfigGetKey(ETH_PORT_KEY);
    // An empty key text counts as a port that was never kept. If both the key and the row are
    // empty, nothing is written and the empty text is returned.
    if (text.empty() && !row.eth_port.empty()) {
        text = row.eth_port;
        db().ConfigSetKey(ETH_PORT_KEY, text);
    }
    return text;
}
}  // namespace

// Builds the record in a local from two sources: row 1 gives the numbers and switches, the main
// file's keys give the texts. The caller's record and the snapshot change only at the end, so a
// missing row leaves both as they were.
int iface_db_read_system(set_system_param* out) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    set_system_param rec;
    std::memset(&rec, 0, sizeof(rec));
    boost::shared_ptr<qnr_setting> row = db().SystemGetEvent(1);
    if (!row) return 1;
    const std::string ssid = db().ConfigGetKey(WIFI_SSID_KEY);
    const std::string pwd = db().ConfigGetKey(WIFI_PWD_KEY);
    const std::string ip = db().ConfigGetKey(ETH_IP_KEY);
    const std::string mask = db().ConfigGetKey(ETH_MASK_KEY);
    const std::string gw = db().ConfigGetKey(ETH_GW_KEY);
    // This call may write the key as well as read it, which is one reason why even a read needs
    // the settings lock.
    const std::string port = eth_port_setting(*row);
    const std::string bak = db().ConfigGetKey(ETH00_IP_KEY);

    rec.id = row->id;
    rec.data_id = row->data_id;
    rec.data_save_time = row->data_save_time;
    rec.single_type_from = row->single_type_from;
    rec.single_num_seq = row->single_num_seq;
    rec.single_band = row->single_band;
    rec.module_addr = row->module_addr;
    rec.env_temp_protect = row->env_temp_protect;
    // The row holds these two limits as REAL while the record holds whole numbers, so a stored
    // 56.7 is read as 56.
    rec.vol_protect = real_to_u32(row->vol_protect);
    rec.cur_protect = real_to_u32(row->cur_protect);
    rec.bat_num = row->bat_num;
    rec.bat_unit_num = row->bat_unit_num;
    rec.set_band = row->set_band;
    rec.set_addr = row->set_addr;
    rec.storage_location = row->storage_location;
    rec.eth_enable = row->eth_enable;
    rec.eth_dhcp = row->eth_dhcp;
    rec.wifi_enable = row->wifi_enable;
    rec.lte_enable = row->lte_enable;
    copy_text(rec.wifi_ssid, ssid);
    copy_text(rec.wifi_pwd, pwd);
    copy_text(rec.eth_ip, ip);
    copy_text(rec.eth_mask, mask);
    copy_text(rec.eth_gw, gw);
    copy_text(rec.bak_ip, bak);
    copy_text(rec.eth_port, port);

    // A null out is allowed: the call then only refreshes the snapshot.
    if (out) *out = rec;
    iface_store_system_snapshot(&rec);
    return 0;
}

int iface_db_update_system(const set_system_param* in) {
    if (!in) return 1;
    std::lock_guard<std::mutex> lock(settings_mutex);
    // One private copy feeds the row, the keys and the snapshot, so a later change to the caller's
    // live record cannot make the three disagree.
    const set_system_param rec = *in;
    qnr_setting row;
    row.id = rec.id;
    row.data_id = rec.data_id;
    row.data_save_time = static_cast<uint16_t>(rec.data_save_time);
    row.single_type_from = static_cast<uint8_t>(rec.single_type_from);
    row.single_num_seq = static_cast<uint8_t>(rec.single_num_seq);
    row.single_band = rec.single_band;
    row.module_addr = static_cast<uint16_t>(rec.module_addr);
    row.env_temp_protect = static_cast<int16_t>(rec.env_temp_protect);
    // A float holds whole numbers exactly up to 16777216, so limits up to that size come back
    // unchanged from the next read.
    row.vol_protect = static_cast<float>(rec.vol_protect);
    row.cur_protect = static_cast<float>(rec.cur_protect);
    row.bat_num = static_cast<uint16_t>(rec.bat_num);
    row.bat_unit_num = static_cast<uint16_t>(rec.bat_unit_num);
    row.set_band = static_cast<uint16_t>(rec.set_band);
    row.set_addr = static_cast<uint16_t>(rec.set_addr);
    row.eth_enable = rec.eth_enable;
    row.eth_dhcp = rec.eth_dhcp;
    row.wifi_enable = rec.wifi_enable;
    row.lte_enable = rec.lte_enable;
    row.wifi_ssid = field_text(rec.wifi_ssid);
    // The pass phrase is kept only under the main file's "wifi_pwd" key, which the host reads.
    row.wifi_pwd.clear();
    row.eth_ip = field_text(rec.eth_ip);
    row.eth_mask = field_text(rec.eth_mask);
    row.eth_gw = field_text(rec.eth_gw);
    row.bak_ip = field_text(rec.bak_ip);
    row.eth_port = field_text(rec.eth_port);
    row.storage_location = static_cast<uint8_t>(rec.storage_location);

    // iface_db_read_system takes these texts from the keys and not from the row, so an edit
    // written to the row alone would vanish at the next read.
    db().ConfigSetKey(WIFI_SSID_KEY, field_text(rec.wifi_ssid));
    db().ConfigSetKey(WIFI_PWD_KEY, field_text(rec.wifi_pwd));
    db().ConfigSetKey(ETH_IP_KEY, field_text(rec.eth_ip));
    db().ConfigSetKey(ETH_MASK_KEY, field_text(rec.eth_mask));
    db().ConfigSetKey(ETH_GW_KEY, field_text(rec.eth_gw));
    db().ConfigSetKey(ETH_PORT_KEY, field_text(rec.eth_port));

    const int result = db().SystemUpdateEvent(row);
    // The snapshot moves only when the row was stored; after a failed write its readers keep
    // getting the earlier record.
    if (result == 0) iface_store_system_snapshot(&rec);
    return result & 0xFF;
}

// Brings the row's copy of the port into line with the key. With "1502" under the key and "502" in
// the row, the row is rewritten to "1502" and the caller gets "1502". When the key was empty,
// eth_port_setting has just filled it from the row, so the two already match and the row is not
// written.
bool iface_db_tcp_port(std::string* port) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    boost::shared_ptr<qnr_setting> row = db().SystemGetEvent(1);
    if (!row) return false;
    const std::string text = eth_port_setting(*row);
    if (row->eth_port != text) {
        LOG_INFO("eth_port %s of the settings row follows eth0_port %s", row->eth_port.c_str(), text.c_str());
        row->eth_port = text;
        // The fetched row is written back whole with only the port changed, so its other columns
        // keep their values. The settings lock held since the fetch keeps a system update from
        // slipping in between and being overwritten.
        db().SystemUpdateEvent(*row);
    }
    // A null port is allowed and leaves just the alignment of the row.
    if (port) *port = text;
    return true;
}

// --- Back-end settings ----------------------------------------------------------------------------

int iface_db_read_backend(set_backend_param* out) {
    if (!out) return 1;
    // The back-end, template, calibration and cycle functions do not take settings_mutex, which
    // covers the system record only.
    boost::shared_ptr<qnr_backend_event> row = db().BackendGetEvent(1);
    if (!row) return 1;
    set_backend_param b;
    b.id = row->id;
    b.data_id = row->data_id;
    b.dev_type = row->dev_type;
    const qnr_backend_event& stored = *row;
    // One index walks all thirty words: i = 17 is group 3, slot 2, which is ch4_max_chg on both
    // sides. As i stays below 30, backend_slot cannot return null here.
    for (int i = 0; i < 30; ++i) backend_word_set(b, i / 5, i % 5, *backend_slot(stored, i / 5, i % 5));
    *out = b;
    // The first read is the controller's own at start, which chooses the work mode.
    static std::atomic<bool> first_read(true);
    // The exchange lets exactly one call log at info level, even when two threads read at once. A
    // missing row returned earlier, so a failed read does not use up the first one.
    if (first_read.exchange(false))
        LOG_INFO("iface_db_read_backend dev_type:%d", b.dev_type);
    else
        LOG_DEBUG("iface_db_read_backend dev_type:%d", b.dev_type);
    return 0;
}

int iface_db_update_backend(const set_backend_param* in) {
    if (!in) return 1;
    const set_backend_param& b = *in;
    qnr_backend_event row;
    // Row 1 is written whatever id the caller's record carries, because it is the row that
    // iface_db_read_backend fetches.
    row.id = 1;
    row.data_id = 0;
    row.dev_type = b.dev_type;
    for (int i = 0; i < 30; ++i) *backend_slot(row, i / 5, i % 5) = backend_word(b, i / 5, i % 5);
    return db().BackendUpdateEvent(row) == 0 ? 0 : 1;
}

// --- Templates ------------------------------------------------------------------------------------

namespace {
// Template numbers start at 1 and are used directly as row ids, so 0 is refused like 9 and no
// lookup is made for it.
bool template_number_ok(uint8_t number) { return number >= 1 && number <= 8; }

}  // namespace

// Fills the caller's record in place, so whoever passes a fresh one must set data_id beforehand.
void dsg_event_to_flat(const qnr_dsg_event& in, dsg_set_mode* out) {
    // data_id is not carried: the record keeps what it held.
    out->id = in.id;
    copy_discharge_fields(in, *out);
}

int iface_db_read_dsg_temp(uint8_t number, dsg_set_mode* out) {
    if (!out || !template_number_ok(number)) return 1;
    boost::shared_ptr<qnr_dsg_event> r = db().DSGGetEvent(number);
    if (!r) return 1;
    dsg_event_to_flat(*r, out);
    return 0;
}

int iface_db_update_dsg_temp(uint8_t number, const dsg_set_mode* in) {
    if (!in || !template_number_ok(number)) return 1;
    qnr_dsg_event r;
    // The number argument chooses the row; the id inside the caller's record is ignored. The
    // charge and online updates follow the same rule.
    r.id = number;
    r.data_id = in->data_id;
    copy_discharge_fields(*in, r);
    return db().DSGUpdateEvent(r);
}

void chg_event_to_flat(const qnr_chg_event& r, chg_set_mode* out) {
    // The list must keep the exact member order of chg_set_mode, because it is copied over the
    // record as raw bytes: 18 words of 4 bytes are its full 72. A member moved or added in the
    // struct must be moved or added here too.
    const uint32_t words[18] = {r.id,        r.data_id,   r.bat_group_id, r.bat_group_type, r.bat_size,
                                r.char_ratio, r.cha_val,  r.cha_cur,      r.cha_time,       r.cha_size,
                                r.equ_cha_val, r.work_mode, r.bat_check,  r.bat_type,       r.bat_num,
                                r.bat_pd,    r.bat_high,  r.bat_to_cn};
    std::memcpy(out, words, sizeof(words));
}

int iface_db_read_chg_temp(uint8_t number, chg_set_mode* out) {
    if (!out || !template_number_ok(number)) return 1;
    boost::shared_ptr<qnr_chg_event> r = db().CHGGetEvent(number);
    if (!r) return 1;
    chg_event_to_flat(*r, out);
    return 0;
}

int iface_db_update_chg_temp(uint8_t number, const chg_set_mode* in) {
    if (!in || !template_number_ok(number)) return 1;
    qnr_chg_event r;
    r.id = number;
    r.data_id = in->data_id;
    r.bat_group_id = in->bat_group_id;
    r.bat_group_type = in->bat_group_type;
    r.bat_size = in->bat_size;
    r.char_ratio = in->char_ratio;
    r.cha_val = in->cha_val;
    r.cha_cur = in->cha_cur;
    r.cha_time = in->cha_time;
    r.cha_size = in->cha_size;
    r.equ_cha_val = in->equ_cha_val;
    r.work_mode = in->work_mode;
    r.bat_check = in->bat_check;
    r.bat_type = in->bat_type;
    r.bat_num = in->bat_num;
    r.bat_pd = in->bat_pd;
    r.bat_high = in->bat_high;
    r.bat_to_cn = in->bat_to_cn;
    return db().CHGUpdateEvent(r);
}

void ups_event_to_flat(const qnr_ups_event& r, ups_set_mode* out) {
    // Same technique as for the charge record, but the 25 words cover only the first 100 of the
    // 116 bytes; the name fills the remaining 16 and is written separately.
    const uint32_t words[25] = {r.id,        r.data_id,    r.bat_group_id, r.bat_group_type,
                                r.bat_size,  r.dis_mode,   r.pre_val,      r.pre_cur,
                                r.pre_pwr,   r.pre_res,    r.pre_time,     r.pre_size,
                                r.bat_check, r.bat_type,   r.bat_num,      r.bat_pd,
                                r.bat_low,   r.bat_to_cn,  r.hour_rate,    r.pow_out_flag,
                                r.online_thr, r.short_circuit_volt, r.charge_curr, r.work_mode,
                                r.load_current};
    std::memcpy(out, words, sizeof(words));
    // The name is cleared and then given at most 15 bytes, so its last byte stays 0 and no remains
    // of a longer earlier name follow a shorter one.
    std::memset(out->bat_group_name, 0, sizeof(out->bat_group_name));
    const size_t n = r.bat_group_name.size() < 15 ? r.bat_group_name.size() : 15;
    std::memcpy(out->bat_group_name, r.bat_group_name.data(), n);
}

void ups_flat_to_event(const ups_set_mode& in, qnr_ups_event* r) {
    r->id = in.id;
    r->data_id = in.data_id;
    // Copies the seventeen fields from bat_group_id to hour_rate that the discharge template has
    // as well; the assignments below add what only the online template holds.
    copy_discharge_fields(in, *r);
    r->pow_out_flag = in.pow_out_flag;
    r->online_thr = in.online_thr;
    r->short_circuit_volt = in.short_circuit_volt;
    r->charge_curr = in.charge_curr;
    r->work_mode = in.work_mode;
    r->load_current = in.load_current;
    // The name is 15 bytes and its terminator everywhere, also when the block fills all 16 bytes.
    r->bat_group_name = field_text(in.bat_group_name).substr(0, sizeof(in.bat_group_name) - 1);
}

int iface_db_read_ups_temp(uint8_t number, ups_set_mode* out) {
    if (!out || !template_number_ok(number)) return 1;
    boost::shared_ptr<qnr_ups_event> r = db().UPSGetEvent(number);
    if (!r) return 1;
    ups_event_to_flat(*r, out);
    return 0;
}

int iface_db_update_ups_temp(uint8_t number, const ups_set_mode* in) {
    if (!in || !template_number_ok(number)) return 1;
    qnr_ups_event r;
    ups_flat_to_event(*in, &r);
    // Must come after the conversion, which sets the id from the caller's record; in the other
    // order the record's id would pick the row to overwrite.
    r.id = number;
    return db().UPSUpdateEvent(r);
}

// --- Calibration ----------------------------------------------------------------------------------

int iface_db_read_calibrate_param(uint8_t id, cal_kb_data* out) {
    // Calibration ids run from 1 to 16, while the three segments inside a set are indexed from 0:
    // the row's no1_ columns go to index 0 and no3_ to index 2.
    if (!out || id < 1 || id > 16) return 1;
    boost::shared_ptr<qnr_cal_event> r = db().CalGetEvent(id);
    if (!r) return 1;
    out->start[0] = r->no1_start;
    out->end[0] = r->no1_end;
    out->k[0] = r->no1_k;
    out->b[0] = r->no1_b;
    out->start[1] = r->no2_start;
    out->end[1] = r->no2_end;
    out->k[1] = r->no2_k;
    out->b[1] = r->no2_b;
    out->start[2] = r->no3_start;
    out->end[2] = r->no3_end;
    out->k[2] = r->no3_k;
    out->b[2] = r->no3_b;
    return 0;
}

// Writes the row first and then the live table. The range check protects both, since id - 1
// becomes the table index: id 1 goes to index 0 and id 16 to index 15.
int iface_db_update_calibrate_param(uint8_t id, const cal_kb_data* in) {
    if (!in || id < 1 || id > 16) return 1;
    qnr_cal_event r;
    r.id = id;
    r.data_id = 0;
    r.no1_start = in->start[0];
    r.no1_end = in->end[0];
    r.no1_k = in->k[0];
    r.no1_b = in->b[0];
    r.no2_start = in->start[1];
    r.no2_end = in->end[1];
    r.no2_k = in->k[1];
    r.no2_b = in->b[1];
    r.no3_start = in->start[2];
    r.no3_end = in->end[2];
    r.no3_k = in->k[2];
    r.no3_b = in->b[2];
    const int result = db().CalUpdateEvent(r);
    // The live table follows the edit at once, stored or not, under the table's lock: a work mode
    // applying the set on another thread never sees half of it replaced.
    cal_parm_store(id - 1, *in);
    // A 1 here concerns the row alone: the live table already holds the new set, while a later
    // read of the database does not return it.
    return result == 0 ? 0 : 1;
}

// --- Cycle settings -------------------------------------------------------------------------------

void cycle_event_to_flat(const qnr_cycle& r, cycle_set_mode* out) {
    out->id = r.id;
    out->work_mode = r.work_mode;
    // The record has 16 bits for each of these two values, so only numbers up to 65535 come
    // through unchanged.
    out->work_transition_time = static_cast<uint16_t>(r.work_transition_time);
    out->loop_count = static_cast<uint16_t>(r.loop_count);
}

int iface_db_read_cycle(cycle_set_mode* out) {
    if (!out) return 1;
    boost::shared_ptr<qnr_cycle> r = db().CycleGetEvent(1);
    if (!r) return 1;
    cycle_event_to_flat(*r, out);
    return 0;
}

int iface_db_update_cycle(const cycle_set_mode* in) {
    if (!in) return 1;
    qnr_cycle r;
    // The cycle settings are a single row, so the id in the caller's record is ignored and row 1
    // is written, the one the read fetches.
    r.id = 1;
    r.work_mode = static_cast<uint8_t>(in->work_mode);
    r.work_transition_time = in->work_transition_time;
    r.loop_count = in->loop_count;
    return db().CycleUpdateEvent(r) == 0 ? 0 : 1;
}
