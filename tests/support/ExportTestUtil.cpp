/*
 * Sets up a throwaway station folder for export tests and takes the exported files apart again.
 * The folder object creates the databases and a fake board root, points the environment at that
 * root and puts the old value back at the end. Records and history rows go in through short-lived
 * SQLite connections, one per insert. On the way back, a file is read into packets of tag and
 * payload, and the small decoders turn a payload into a structure. These decoders answer a payload
 * of the wrong size with zeros or an empty result instead of failing.
 */
#include "support/ExportTestUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#include "StationDb.h"
#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "support/SqliteFile.h"

// Spaces go first, so digits pair up across gaps: "4 1 42" gives the two bytes 41 42. An odd last
// digit is dropped, and a pair such as "zz" makes std::stoi throw.
std::string unhex(const std::string& hex) {
    std::string out, digits;
    for (char c : hex)
        if (c != ' ') digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Shifting makes the result independent of the host's byte order: 0x01020304 becomes 04 03 02 01.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Each payload is copied into a string of its own. The result of readFile is not passed on, so
// packets delivered before a read stops are still returned; the caller has `error` to look at.
std::vector<FilePacket> read_packets(const std::string& path, std::string* error) {
    std::vector<FilePacket> out;
    BatteryTestFileFormat f;
    f.readFile(
        path,
        [&](const TestFilePacket& p) {
            out.push_back({p.tag, std::string(reinterpret_cast<const char*>(p.payload), p.length)});
            return true;
        },
        error);
    return out;
}

std::string tag_list(const std::vector<FilePacket>& packets) {
    std::string s;
    for (const FilePacket& p : packets) {
        uint8_t b[4];
        encode_tag(p.tag, b);
        if (!s.empty()) s += ' ';
        s.append(reinterpret_cast<const char*>(b), 4);
    }
    return s;
}

namespace {
const uint8_t* bytes(const FilePacket& p) { return reinterpret_cast<const uint8_t*>(p.payload.data()); }
}  // namespace

// A payload of another size is not decoded and leaves every field zero, so a test that expects
// zeros should check the size too.
control_work_test_info_st pack_of(const FilePacket& p) {
    control_work_test_info_st r;
    std::memset(&r, 0, sizeof(r));
    if (p.payload.size() == kPackPayloadSize) decode_pack(bytes(p), r);
    return r;
}

control_setting_param_un settings_of(const FilePacket& p) {
    control_setting_param_un r;
    std::memset(&r, 0, sizeof(r));
    if (p.payload.size() == kSettingsPayloadSize) decode_settings(bytes(p), r);
    return r;
}

head_st head_of(const FilePacket& p) {
    head_st r;
    std::memset(&r, 0, sizeof(r));
    if (p.payload.size() == kHeadPayloadSize) decode_head(bytes(p), r);
    return r;
}

uint16_t state_of(const FilePacket& p) { return u16_at(p.payload, 0); }

// `count` is what the payload claims, `cells` what it really holds, so a test can compare the two.
// A last record that is cut short is left out.
CellPacket cells_of(const FilePacket& p) {
    CellPacket c;
    if (p.payload.size() < kCellPayloadHeadSize) return c;
    c.count = u32_at(p.payload, 0);
    c.time_ms = u32_at(p.payload, 4);
    for (size_t off = kCellPayloadHeadSize; off + kCellRecordSize <= p.payload.size(); off += kCellRecordSize) {
        cell_info_st cell;
        decode_cell(bytes(p) + off, cell);
        c.cells.push_back(cell);
    }
    return c;
}

// Reads past the end give 0, which looks the same as a stored 0. In a payload of 6 bytes, offset 2
// is the last that can be read.
uint32_t u32_at(const std::string& payload, size_t offset) {
    return offset + 4 <= payload.size() ? get_u32le(reinterpret_cast<const uint8_t*>(payload.data()) + offset) : 0;
}

uint16_t u16_at(const std::string& payload, size_t offset) {
    return offset + 2 <= payload.size() ? get_u16le(reinterpret_cast<const uint8_t*>(payload.data()) + offset) : 0;
}

// Listed through Boost, which reads folders with 64-bit offsets: a 32-bit readdir() without them fails
// with EOVERFLOW on a file system that hands out 64-bit folder offsets (ext4 to a 64-bit kernel's
// caller, as for the board build under qemu-arm).
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    boost::system::error_code ec;
    // The error_code overloads keep a missing folder from throwing; it gives an empty list.
    for (boost::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- station folder ---------------------------------------------------------------------------------

ExportFolder::ExportFolder() {
    const char* root = std::getenv(kBoardRootEnv);
    had_root_ = root != nullptr;
    // Copied, because a later setenv may invalidate the pointer from getenv. The separate flag
    // tells an unset variable from an empty one.
    if (root) old_root_ = root;
    EXPECT_TRUE(ensure_station_databases(dir_.path()));
    SqliteDbHolder::Instance().Init(dir_.path());
    boost::filesystem::create_directories(local_folder());
    boost::filesystem::create_directories(board("/mnt/usbdisk"));
    boost::filesystem::create_directories(board("/proc"));
    // Needs the proc folder created just above, since it writes a file into it.
    set_mounts("");
    setenv(kBoardRootEnv, board("").c_str(), 1);
}

ExportFolder::~ExportFolder() {
    if (had_root_)
        setenv(kBoardRootEnv, old_root_.c_str(), 1);
    else
        unsetenv(kBoardRootEnv);
}

void ExportFolder::set_mounts(const std::string& text) const { write_file(board("/proc/mounts"), text); }

namespace {
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const std::string& path) {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
        // Waits up to 5 seconds for a lock held by another connection instead of failing at once
        // with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
    }
    // Statements must be finalized before this runs, or sqlite3_close refuses and the connection
    // stays open.
    ~Db() { sqlite3_close(db); }
};

// Formats in UTC whatever the time zone of the host: 0 gives "1970-01-01 00:00:00".
std::string utc_text(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}
}  // namespace

void ExportFolder::exec(const std::string& sql) const {
    std::string err;
    EXPECT_TRUE(sqlite_exec(dir_.file("KRVDevice_history.db"), sql, &err)) << err << "\n" << sql;
}

void ExportFolder::add_record(uint32_t work_id, uint8_t data_type, uint8_t dev_type, int64_t begin, uint64_t test_time,
                              uint8_t stop_reason, const std::string& dsg, const std::string& chg,
                              const std::string& ups, const std::string& sys) const {
    // Fields without a parameter here, such as temp_id, current and capacity, keep the defaults of
    // StoredRecord.
    StoredRecord r;
    r.work_id = work_id;
    r.data_type = data_type;
    r.dev_type = dev_type;
    r.begin = begin;
    r.test_time = test_time;
    r.stop_reason = stop_reason;
    r.dsg = dsg;
    r.chg = chg;
    r.ups = ups;
    r.sys = sys;
    add_record(r);
}

void ExportFolder::add_record(const StoredRecord& r) const {
    Db d(dir_.file("KRVDevice_history.db"));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(d.db,
                                 "INSERT INTO qnr_data_management (data_id, dev_type, temp_id, data_type, dsg_tmp, "
                                 "chg_tmp, ups_tmp, sys_tmp, work_id, current, capacity, bat_num, test_time, "
                                 "begin_time, over_time, stop_reason) VALUES (2000, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "24, ?, ?, ?, ?)",
                                 -1, &st, nullptr));
    // The end is derived from the start, with test_time in seconds: a start at 12:00:00 and a
    // test_time of 90 end at 12:01:30.
    const std::string when = utc_text(r.begin), over = utc_text(r.begin + static_cast<int64_t>(r.test_time));
    // Indexes count only the question marks, from 1. The literals 2000 and 24 take none, so a
    // column changed from literal to parameter shifts those after it.
    sqlite3_bind_int(st, 1, r.dev_type);
    sqlite3_bind_int(st, 2, r.temp_id);
    sqlite3_bind_int(st, 3, r.data_type);
    // Same order as the columns, filling parameters 4 to 7. An empty string is stored as a blob of
    // length zero, not as NULL.
    const std::string* blobs[] = {&r.dsg, &r.chg, &r.ups, &r.sys};
    for (int i = 0; i < 4; ++i)
        sqlite3_bind_blob(st, 4 + i, blobs[i]->data(), static_cast<int>(blobs[i]->size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 8, r.work_id);
    sqlite3_bind_int64(st, 9, r.current);
    sqlite3_bind_int64(st, 10, r.capacity);
    sqlite3_bind_int64(st, 11, static_cast<sqlite3_int64>(r.test_time));
    sqlite3_bind_text(st, 12, when.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 13, over.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 14, r.stop_reason);
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(st)) << sqlite3_errmsg(d.db);
    sqlite3_finalize(st);
}

void ExportFolder::add_row(uint32_t work_id, const std::string& blob, const std::string& stamp) const {
    Db d(dir_.file("KRVDevice_history.db"));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(d.db,
                                            "INSERT INTO qnr_device_history_vector (data_id, work_id, original_data, "
                                            "added_datetime) VALUES (0, ?, ?, ?)",
                                            -1, &st, nullptr));
    // Bound as 64 bits so that an id above 2147483647 stays positive.
    sqlite3_bind_int64(st, 1, work_id);
    sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, stamp.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(st)) << sqlite3_errmsg(d.db);
    sqlite3_finalize(st);
}

void ExportFolder::set_storage(int storage_location) const {
    // Changes the row with id 1 only; without that row the statement succeeds and changes nothing.
    exec("UPDATE qnr_setting SET storage_location = " + std::to_string(storage_location) + " WHERE id = 1");
}

// Packs the floats in host byte order, the three totals first: 24 cells make 27 floats, 108 bytes.
std::string history_row(float voltage, float current, float capacity, const std::vector<float>& cells) {
    std::vector<float> f = {voltage, current, capacity};
    f.insert(f.end(), cells.begin(), cells.end());
    std::string b(f.size() * 4, '\0');
    std::memcpy(&b[0], f.data(), b.size());
    return b;
}

// Gives the text form add_record stores, so rows can be lined up with a record: 90 gives
// "2026-01-01 12:01:30". Negative values go back before noon.
std::string stamp_after(int seconds) {
    // 2026-01-01 12:00:00 UTC
    return utc_text(1767268800 + seconds);
}
