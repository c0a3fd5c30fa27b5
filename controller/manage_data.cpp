/*
 * Converts between the flat test record used by callers and the record object kept in the
 * database. On add and update, build_record reads the templates, system settings and back-end
 * limits currently in force and freezes them in the object as byte snapshots, so a stored test
 * keeps the settings it was saved with. On reading, fill_flat restores the plain columns, and the
 * list query also picks values out of the template snapshots by byte offset. The layout written by
 * build_record and the offsets read by the list query must therefore change together. A separate
 * resampling routine stands at the end.
 */
#include "controller/manage_data.h"

#include <cmath>
#include <cstring>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "ground/Capacity.h"
#include "ground/cc_log.h"
#include "controller/iface_db.h"
#include "database/Sqlite_db.h"

namespace {

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

// Both time conversions share this origin, which makes them inverses within the signed 32-bit
// range. The function-local static is built on first use, so it does not depend on initialisation
// order between source files.
const boost::posix_time::ptime& epoch() {
    static const boost::posix_time::ptime e(boost::gregorian::date(1970, 1, 1));
    return e;
}

// For these models the online template, not the discharge and charge ones, selects the back-end
// limits.
bool is_online_model(uint16_t dev_type) { return dev_type == 4 || dev_type == 5 || dev_type == 11; }

// Writes the lowest byte first by shifting, so the result depends on neither host byte order nor
// alignment of dst: 0x1234 as uint16_t becomes 34 12.
template <class T>
void put_le(unsigned char* dst, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) dst[i] = static_cast<unsigned char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

// Copying the bits through memcpy avoids the undefined behaviour of reading a float through an
// integer pointer.
void put_f32(unsigned char* dst, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    put_le<uint32_t>(dst, bits);
}

// Assembling from single bytes allows a read at an unaligned blob offset; bytes 10 27 (hex) give
// 0x2710, which is 10000.
uint16_t get_u16(const unsigned char* src) { return static_cast<uint16_t>(src[0] | (src[1] << 8)); }
uint32_t get_u32(const unsigned char* src) {
    return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) | (static_cast<uint32_t>(src[2]) << 16) |
           (static_cast<uint32_t>(src[3]) << 24);
}

// The 44-byte settings snapshot in its little-endian image.
void pack_sys(const manage_sys_data& s, unsigned char* dst) {
    // The offsets repeat the packed layout of manage_sys_data, ending at 40 + 4 = 44 bytes. A
    // field added or moved there has to be moved here as well.
    put_le<uint16_t>(dst + 0, s.data_save_time);
    dst[2] = s.single_type_from;
    dst[3] = s.single_num_seq;
    // The cast keeps the two's complement bits of a temperature below zero: -5 is stored as FB FF.
    put_le<uint16_t>(dst + 4, static_cast<uint16_t>(s.env_temp_protect));
    dst[6] = 0;
    dst[7] = 0;
    put_f32(dst + 8, s.vol_protect);
    put_f32(dst + 12, s.cur_protect);
    put_le<uint16_t>(dst + 16, s.bat_num);
    put_le<uint16_t>(dst + 18, s.bat_unit_num);
    put_le<uint32_t>(dst + 20, s.rated_dsg_voltage_min);
    put_le<uint32_t>(dst + 24, s.rated_dsg_voltage_max);
    put_le<uint32_t>(dst + 28, s.rated_chg_voltage_min);
    put_le<uint32_t>(dst + 32, s.rated_chg_voltage_max);
    put_le<uint32_t>(dst + 36, s.rated_dsg_current);
    put_le<uint32_t>(dst + 40, s.rated_chg_current);
}

// The fields that the flat record and the record object hold alike, each converted to the
// target's type (the object's id is 32 bits).
template <class From, class To>
void copy_plain_fields(const From& from, To& to) {
    // Used in both directions, by build_record and fill_flat. Capacity and the two times are left
    // out because their units or types differ and need a conversion.
    to.id = from.id;
    to.data_id = from.data_id;
    to.dev_type = from.dev_type;
    to.temp_id = from.temp_id;
    to.data_type = from.data_type;
    to.work_id = from.work_id;
    to.current = from.current;
    to.bat_num = from.bat_num;
    to.test_time = from.test_time;
    to.stop_reason = from.stop_reason;
}

// Builds the record object of a flat record with fresh snapshots of the templates and settings.
void build_record(const char* prefix, const manage_data& in, qnr_data_management& obj) {
    LOG_DEBUG("%sread backend", prefix);
    set_backend_param backend;
    iface_db_read_backend(&backend);

    // Template numbers start at 1 while temp_id starts at 0, so temp_id 0 reads template 1. The
    // same number is used for all three template kinds, whatever the record's data_type.
    const uint8_t number = static_cast<uint8_t>(in.temp_id + 1);
    dsg_set_mode dsg;
    chg_set_mode chg;
    ups_set_mode ups;
    // Cleared beforehand so that a template read that fills nothing is stored as zeros instead of
    // stack contents.
    std::memset(&dsg, 0, sizeof(dsg));
    std::memset(&chg, 0, sizeof(chg));
    std::memset(&ups, 0, sizeof(ups));
    LOG_DEBUG("%sread dsg id:%d", prefix, in.temp_id);
    iface_db_read_dsg_temp(number, &dsg);
    LOG_DEBUG("%sread chg id:%d ", prefix, in.temp_id);
    iface_db_read_chg_temp(number, &chg);
    LOG_DEBUG("%sread ups id:%d ", prefix, in.temp_id);
    iface_db_read_ups_temp(number, &ups);
    LOG_DEBUG("%sread system", prefix);
    set_system_param sys;
    std::memset(&sys, 0, sizeof(sys));
    iface_db_read_system(&sys);

    // Groups outside 0-5 name no limits: their snapshot fields stay 0.
    int dsg_group = dsg.bat_group_type;
    // Values above 5 become 6, still outside the valid groups, before the conversion to int, so a
    // large unsigned value cannot turn into a negative index.
    int chg_group = chg.bat_group_type > 5 ? 6 : static_cast<int>(chg.bat_group_type);
    // An online model has one template for both directions, so its group supplies the charge
    // limits as well as the discharge limits.
    if (is_online_model(backend.dev_type)) {
        dsg_group = ups.bat_group_type > 5 ? 6 : static_cast<int>(ups.bat_group_type);
        chg_group = dsg_group;
    }
    manage_sys_data s;
    std::memset(&s, 0, sizeof(s));
    s.data_save_time = static_cast<uint16_t>(sys.data_save_time);
    s.single_type_from = static_cast<uint8_t>(sys.single_type_from);
    s.single_num_seq = static_cast<uint8_t>(sys.single_num_seq);
    s.env_temp_protect = static_cast<int16_t>(sys.env_temp_protect);
    s.vol_protect = static_cast<float>(sys.vol_protect);
    s.cur_protect = static_cast<float>(sys.cur_protect);
    s.bat_num = static_cast<uint16_t>(sys.bat_num);
    s.bat_unit_num = static_cast<uint16_t>(sys.bat_unit_num);
    s.rated_dsg_voltage_min = backend_word(backend, dsg_group, BACKEND_VOL_MIN);
    s.rated_dsg_voltage_max = backend_word(backend, dsg_group, BACKEND_VOL_MAX);
    s.rated_chg_voltage_min = backend_word(backend, chg_group, BACKEND_VOL_MIN);
    s.rated_chg_voltage_max = backend_word(backend, chg_group, BACKEND_VOL_MAX);
    s.rated_dsg_current = backend_word(backend, dsg_group, BACKEND_MAX_DIS);
    s.rated_chg_current = backend_word(backend, chg_group, BACKEND_MAX_CHG);
    LOG_DEBUG("%ssys_d.rated_dsg_voltage_min:%d sys_d.rated_dsg_voltage_max:%d", prefix, s.rated_dsg_voltage_min,
              s.rated_dsg_voltage_max);

    copy_plain_fields(in, obj);
    // The column holds whole milliampere-hours: 12.5 Ah is stored as 12500, and fill_flat divides
    // by 1000 to get 12.5 back.
    obj.capacity = ah_to_whole_mah(in.capacity);
    obj.begin_time = convertToPTime(static_cast<uint64_t>(in.begin_time));
    obj.over_time = convertToPTime(static_cast<uint64_t>(in.over_time));
    // The flat records are packed little-endian images (the target is little-endian).
    std::memset(obj.dsg_tmp, 0, sizeof(obj.dsg_tmp));
    // The blobs are cleared in full because a snapshot may be shorter than its blob, and the
    // remaining bytes would otherwise be indeterminate.
    std::memset(obj.chg_tmp, 0, sizeof(obj.chg_tmp));
    std::memset(obj.ups_tmp, 0, sizeof(obj.ups_tmp));
    std::memset(obj.sys_tmp, 0, sizeof(obj.sys_tmp));
    // These are raw struct images, so each blob must be at least as large as its struct, and any
    // change to a template struct's layout shifts the offsets that manage_db_read_tempid_datatype
    // reads.
    std::memcpy(obj.dsg_tmp, &dsg, sizeof(dsg));
    std::memcpy(obj.chg_tmp, &chg, sizeof(chg));
    std::memcpy(obj.ups_tmp, &ups, sizeof(ups));
    pack_sys(s, obj.sys_tmp);
}

// A special date-time, such as not_a_date_time, has no second count and is reported as 0, the same
// value as the epoch itself.
int64_t time_of(const boost::posix_time::ptime& t) {
    if (t.is_special()) return 0;
    return static_cast<int64_t>(ptimeToTimestamp(t));
}

// Touches only the plain columns. The template fields after stop_reason keep what the caller had
// in them, which is why the list query clears each record first.
void fill_flat(const qnr_data_management& r, manage_data& out) {
    copy_plain_fields(r, out);
    out.capacity = static_cast<float>(static_cast<double>(r.capacity) / 1000.0);
    out.begin_time = time_of(r.begin_time);
    out.over_time = time_of(r.over_time);
}

}  // namespace

boost::posix_time::ptime convertToPTime(uint64_t seconds) {
    // Only the low 32 bits count, read as signed: 0xFFFFFFFF becomes -1, one second before 1970.
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(seconds & 0xFFFFFFFFu));
    return epoch() + boost::posix_time::seconds(s);
}

int32_t ptimeToTimestamp(const boost::posix_time::ptime& t) {
    if (t.is_special()) return 0;
    return static_cast<int32_t>((t - epoch()).total_seconds());
}

int manage_db_add_data(const manage_data* in) {
    if (!in) return 1;
    qnr_data_management obj;
    build_record("manage_db_add_data:", *in, obj);
    return db().ManageAddEvent(obj) == 0 ? 0 : 1;
}

int manage_db_update_data(const manage_data* in) {
    if (!in) return 1;
    qnr_data_management obj;
    // An update takes new snapshots too, so the templates and settings stored with the record
    // become those in force at the update, not those of the original add.
    build_record("manage_db_update_data:", *in, obj);
    return db().ManageUpdateEvent(obj) == 0 ? 0 : 1;
}

int manage_db_read_data(uint8_t id, manage_data* out) {
    if (!out) return 1;
    boost::shared_ptr<qnr_data_management> r = db().ManageGetEvent(id);
    if (!r) return 1;
    fill_flat(*r, *out);
    return 0;
}

int manage_db_read_work_id(int work_id, manage_data* out) {
    if (!out) return 1;
    boost::shared_ptr<qnr_data_management> r = db().ManageGetWorkId(work_id);
    if (!r) return 1;
    fill_flat(*r, *out);
    return 0;
}

uint8_t manage_db_get_last_data(manage_data* out) {
    if (!out) return 0;
    boost::shared_ptr<qnr_data_management> r = db().ManageGetLastEvent();
    if (!r) return 0;
    fill_flat(*r, *out);
    return static_cast<uint8_t>(r->id & 0xFF);
}

uint16_t manage_db_read_tempid_datatype(uint8_t temp_id, uint8_t data_type, std::vector<manage_data>& out) {
    std::vector<boost::shared_ptr<qnr_data_management>> rows = db().ManageGetTempIdAndDataTyoe(temp_id, data_type);
    // The result replaces the previous contents of out, which is empty when nothing matches. Null
    // rows are skipped, so the returned count refers to the entries actually delivered.
    out.clear();
    out.reserve(rows.size());
    for (const auto& r : rows) {
        if (!r) continue;
        manage_data m;
        std::memset(&m, 0, sizeof(m));
        fill_flat(*r, m);
        // Byte positions inside the template images saved by build_record. The discharge values
        // are 16 bits wide there; the charge and online ones are 32 bits wide, and their low 16
        // bits are kept.
        m.dsg_pre_val = get_u16(r->dsg_tmp + 16);
        m.dsg_pre_cur = get_u16(r->dsg_tmp + 18);
        m.dsg_pre_size = get_u16(r->dsg_tmp + 26);
        m.dsg_bat_type = get_u16(r->dsg_tmp + 30);
        m.chg_cha_val = static_cast<uint16_t>(get_u32(r->chg_tmp + 24));
        m.chg_cha_cur = static_cast<uint16_t>(get_u32(r->chg_tmp + 28));
        m.chg_cha_size = static_cast<uint16_t>(get_u32(r->chg_tmp + 36));
        m.chg_bat_type = static_cast<uint16_t>(get_u32(r->chg_tmp + 52));
        m.ups_pre_val = static_cast<uint16_t>(get_u32(r->ups_tmp + 24));
        m.ups_pre_cur = static_cast<uint16_t>(get_u32(r->ups_tmp + 28));
        m.ups_pre_size = static_cast<uint16_t>(get_u32(r->ups_tmp + 44));
        m.ups_bat_type = static_cast<uint16_t>(get_u32(r->ups_tmp + 52));
        // Copies exactly 16 bytes and adds no terminator, so users of the name must limit it to
        // the field size.
        std::memcpy(m.ups_bat_group_name, r->ups_tmp + 100, sizeof(m.ups_bat_group_name));
        out.push_back(m);
    }
    return static_cast<uint16_t>(out.size());
}

// Output points are spread evenly from the first to the last input. With in = {0, 10, 40} and m =
// 5, x runs 0, 0.5, 1, 1.5, 2 and the output is 0, 5, 10, 20, 40. The buffers must not overlap,
// since inputs are still read after outputs have been written.
void discretize_with_volatility(const double* in, int n, double* out, int m) {
    if (!in || !out || n <= 0 || m <= 0) return;
    for (int i = 0; i < m; ++i) {
        // A single output point takes the first input value.
        const double x = m > 1 ? static_cast<double>(i) * (n - 1) / (m - 1) : 0.0;
        const int k = static_cast<int>(x);
        const double f = x - k;
        // The last input has no right neighbour and is copied as it is; this also covers n = 1,
        // where in[1] does not exist.
        if (k + 1 < n) {
            // Inside the series the slope is the mean over both neighbours, (40 - 0) / 2 = 20 at k
            // = 1 above, so the line need not meet the next input value. The first point has no
            // left neighbour and uses the plain difference.
            const double slope = k == 0 ? in[1] - in[0] : (in[k + 1] - in[k - 1]) / 2.0;
            out[i] = in[k] + f * slope;
        } else {
            out[i] = in[k];
        }
    }
}
