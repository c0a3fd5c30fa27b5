/*
 * Creates the two SQLite files of a station with their first settings, checks a database file, and
 * rewrites the device table. The list of CREATE TABLE statements drives creation: each statement's
 * table name is cut out of its text and two predicates decide which file gets it. Writes go
 * through a small helper that stops at the first failure, so a function can issue a whole
 * transaction and test the result once at the end. Existing files are left as they are, and the
 * device rows can be stored only after the main file exists.
 */
#include "platform/host/api/StationDb.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <sqlite3.h>

namespace {

// Both names are relative to the station directory that the public functions receive.
const char* const kMainFile = "KRVDevice.db";
const char* const kHistoryFile = "KRVDevice_history.db";

bool file_exists(const std::string& path) {
    struct stat st;
    // Any stat failure counts as missing, not just an absent file; a directory of that name counts
    // as present.
    return ::stat(path.c_str(), &st) == 0;
}

// Name of the table a CREATE TABLE statement creates.
std::string table_of(const std::string& ddl) {
    // Relies on the table name being the first quoted word. For `CREATE TABLE "qnr_cycle" (` the
    // quotes are at 13 and 23, so substr(14, 9) gives qnr_cycle. A statement without quotes would
    // break the split between the files.
    const size_t a = ddl.find('"');
    const size_t b = ddl.find('"', a + 1);
    return ddl.substr(a + 1, b - a - 1);
}

// The tables of the main file. "config" satisfies this test and the next one, so each file gets
// its own config table.
bool is_main_table(const std::string& name) { return name == "device" || name == "alert" || name == "config"; }
// Defined by exclusion: a table added to the schema lands in the history file unless it is named
// in these two tests.
bool is_history_table(const std::string& name) { return name != "device" && name != "alert"; }

// A connection that runs bound statements and remembers the first failure.
class Writer {
public:
    // Borrows the connection. Whoever opened it also closes it, after the last use of the writer.
    explicit Writer(sqlite3* db) : db_(db) {}

    bool exec(const std::string& sql) {
        // After a failure every later call is a no-op. That includes COMMIT, so a transaction with
        // a failed statement is never committed by this class.
        if (!ok_) return false;
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) fail(msg ? msg : "exec failed");
        // The message belongs to SQLite and has been copied by now. Freeing is right on success
        // too, since sqlite3_free accepts null.
        sqlite3_free(msg);
        return ok_;
    }

    // INSERT INTO table (columns...) VALUES (?...) with the values bound in order: integers,
    // reals (a NaN binds NULL), texts, blobs or NULL.
    struct Value {
        // `kind` tells which of the three following members counts; the factories below fill the
        // others with zero or an empty string.
        enum Kind { Int, Real, Text, Null } kind;
        long long i;
        double d;
        std::string s;
        static Value I(long long v) { return Value{Int, v, 0.0, std::string()}; }
        static Value R(double v) { return Value{Real, 0, v, std::string()}; }
        static Value T(const std::string& v) { return Value{Text, 0, 0.0, v}; }
        static Value N() { return Value{Null, 0, 0.0, std::string()}; }
    };

    // Builds, for two columns, INSERT INTO "config" ("key","value") VALUES (?,?). Values are
    // bound, but table and column names go into the text as they are, so they must come from code
    // and not from input. `cols` and `vals` must have the same length and order: a parameter with
    // no value stays NULL, which a NOT NULL column rejects.
    bool insert(const std::string& table, const std::vector<std::string>& cols, const std::vector<Value>& vals) {
        if (!ok_) return false;
        std::string sql = "INSERT INTO \"" + table + "\" (";
        std::string marks;
        for (size_t i = 0; i < cols.size(); ++i) {
            // The quotes make SQLite read each name as an identifier, even one that is also an SQL
            // keyword, such as "key".
            sql += (i ? ",\"" : "\"") + cols[i] + "\"";
            marks += i ? ",?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            fail(sqlite3_errmsg(db_));
            return false;
        }
        for (size_t i = 0; i < vals.size(); ++i) {
            // SQLite numbers parameters from 1, while the vector starts at 0.
            const int n = static_cast<int>(i + 1);
            switch (vals[i].kind) {
                case Value::Int: sqlite3_bind_int64(st, n, vals[i].i); break;
                case Value::Real: sqlite3_bind_double(st, n, vals[i].d); break;
                // The byte length is passed, so the text is not cut at a zero byte.
                // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend
                // on how long the string lives.
                case Value::Text: sqlite3_bind_text(st, n, vals[i].s.data(), static_cast<int>(vals[i].s.size()), SQLITE_TRANSIENT); break;
                case Value::Null: sqlite3_bind_null(st, n); break;
            }
        }
        // An INSERT returns no rows, so success is SQLITE_DONE. Constraint violations, such as
        // NULL in a NOT NULL column, show up here and not at prepare. The message is read before
        // finalize, while it still belongs to this statement.
        if (sqlite3_step(st) != SQLITE_DONE) fail(sqlite3_errmsg(db_));
        sqlite3_finalize(st);
        return ok_;
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    void fail(const std::string& msg) {
        // Keeps the first message: that one names the cause, and later failures would only hide
        // it.
        if (ok_) error_ = msg;
        ok_ = false;
    }

    sqlite3* db_;
    // Goes from true to false and never back, so each transaction needs a new Writer.
    bool ok_ = true;
    std::string error_;
};

typedef Writer::Value V;

// Fills the main file's config table. Values are text even when they are numbers, as with the port
// "502". The addresses, mask, gateway and port equal those that seed_history puts into
// qnr_setting, so the two files agree at the start; change them together.
void seed_main(Writer& w) {
    const std::vector<std::string> cols = {"key", "value"};
    const char* const keys[][2] = {{"wifi_ssid", ""},           {"wifi_pwd", ""},
                                   {"eth0_ip", "192.168.1.100"}, {"eth0_mask", "255.255.255.0"},
                                   {"eth0_gw", "192.168.1.1"},   {"eth0_port", "502"},
                                   {"eth00_ip", "192.168.2.100"}};
    for (const auto& kv : keys) w.insert("config", cols, {V::T(kv[0]), V::T(kv[1])});
}

// A 48 V string of 24 lead-acid cells of 100 Ah, discharged at 0.1 C (10 A) to 1.80 V per cell,
// charged at 2.35 V per cell with a 2.25 V float.
void seed_history(Writer& w) {
    // `id` is left out because SQLite assigns it. The NOT NULL columns have no defaults in the
    // schema, so each must be listed here; EventTime allows NULL and gets it.
    w.insert("qnr_setting",
             {"data_id", "data_save_time", "single_type_from", "single_num_seq", "single_band", "module_addr",
              "env_temp_protect", "vol_protect", "cur_protect", "bat_num", "bat_unit_num", "set_band", "set_addr",
              "eth_enable", "eth_dhcp", "wifi_enable", "lte_enable", "EventTime", "wifi_ssid", "wifi_pwd", "eth_ip",
              "eth_mask", "eth_gw", "bak_ip", "eth_port", "storage_location"},
             {V::I(0), V::I(10), V::I(0), V::I(0), V::I(0), V::I(1), V::I(60), V::R(60.0), V::R(120.0), V::I(1),
              V::I(24), V::I(0), V::I(0), V::I(0), V::I(1), V::I(0), V::I(0), V::N(), V::T(""), V::T(""),
              V::T("192.168.1.100"), V::T("255.255.255.0"), V::T("192.168.1.1"), V::T("192.168.2.100"), V::T("502"),
              V::I(0)});

    // Grows to 32 columns: these two and five for each of the six group types.
    std::vector<std::string> bcols = {"data_id", "dev_type"};
    std::vector<V> bvals = {V::I(0), V::I(0)};
    // Group type 1: the 48 V string (40-60 V, 20 A charge, 50 A discharge, relay channel 1);
    // group type 2: a 110 V string; types 3-6 unused.
    const int groups[6][5] = {{60, 40, 20, 50, 1}, {130, 90, 20, 50, 2}, {0, 0, 0, 0, 0},
                              {0, 0, 0, 0, 0},     {0, 0, 0, 0, 0},      {0, 0, 0, 0, 0}};
    // Same order as the numbers inside each row of `groups`: maximum voltage comes before minimum.
    const char* const slots[5] = {"vol_max", "vol_min", "max_chg", "max_dis", "dis_ctl"};
    for (int g = 0; g < 6; ++g) {
        for (int s = 0; s < 5; ++s) {
            // Columns count from 1: g=0, s=0 gives ch1_vol_max = 60, and g=1, s=4 gives
            // ch2_dis_ctl = 2.
            bcols.push_back("ch" + std::to_string(g + 1) + "_" + slots[s]);
            bvals.push_back(V::I(groups[g][s]));
        }
    }
    w.insert("qnr_backend_event", bcols, bvals);

    const std::vector<std::string> ccols = {"data_id", "no1_start", "no1_end", "no1_k", "no1_b",
                                            "no2_start", "no2_end", "no2_k", "no2_b",
                                            "no3_start", "no3_end", "no3_k", "no3_b"};
    // Sixteen identical rows. The table has no channel column, so only `id` tells them apart; in a
    // new file they are numbered 1 to 16 in insertion order. The first range spans -100000 to
    // 100000 and the other two are empty, with start and end both 0.
    for (int n = 1; n <= 16; ++n)
        w.insert("qnr_cal_event", ccols,
                 {V::I(0), V::R(-100000.0), V::R(100000.0), V::R(1.0), V::R(0.0), V::R(0.0), V::R(0.0), V::R(1.0),
                  V::R(0.0), V::R(0.0), V::R(0.0), V::R(1.0), V::R(0.0)});

    // This list and the `dsg` values below are matched by position, and the UPS table reuses both.
    // A column added here needs its value at the same place there, and a column in both tables.
    const std::vector<std::string> dcols = {"data_id", "bat_group_id", "bat_group_type", "bat_size", "dis_mode",
                                            "pre_val", "pre_cur", "pre_pwr", "pre_res", "pre_time", "pre_size",
                                            "bat_check", "bat_type", "bat_num", "bat_pd", "bat_low", "bat_to_cn",
                                            "hour_rate"};
    const std::vector<std::string> hcols = {"data_id", "bat_group_id", "bat_group_type", "bat_size", "char_ratio",
                                            "cha_val", "cha_cur", "cha_time", "cha_size", "equ_cha_val",
                                            "work_mode", "bat_check", "bat_type", "bat_num", "bat_pd", "bat_high",
                                            "bat_to_cn"};
    // The UPS table has all the discharge columns plus seven of its own, appended in the order in
    // which `ups` receives its extra values.
    std::vector<std::string> ucols = dcols;
    for (const char* c : {"pow_out_flag", "online_thr", "short_circuit_volt", "charge_curr", "work_mode",
                          "load_current", "bat_group_name"})
        ucols.push_back(c);
    // One discharge, one charge and one UPS row for each battery group 1 to 8, alike except for
    // the group number and the UPS name, "GROUP1" to "GROUP8". Units are scaled integers: 24 cells
    // * 1.80 V = 43.2 V is stored as 432, and 24 * 2.35 V = 56.4 V as 564. 10.0 A for 600 min is
    // 100.0 Ah, stored as 1000 in pre_size and cha_size, whereas bat_size holds whole Ah, 100.
    for (int n = 1; n <= 8; ++n) {
        // 43.2 V end voltage, 10.0 A, 0.50 kW, 4.8 ohm, 600 min, 100.0 Ah, 200 mV spread, 1800 mV
        // cell floor, 10-hour rate.
        const std::vector<V> dsg = {V::I(0),   V::I(n),  V::I(0),   V::I(100), V::I(0),    V::I(432),
                                    V::I(100), V::I(50), V::I(48),  V::I(600), V::I(1000), V::I(1),
                                    V::I(0),   V::I(24), V::I(200), V::I(1800), V::I(1),   V::I(10)};
        w.insert("qnr_dsg_event", dcols, dsg);
        // 56.4 V equalising, 10.0 A, 600 min, 100.0 Ah, 54.0 V float, 2350 mV cell ceiling.
        w.insert("qnr_chg_event", hcols,
                 {V::I(0), V::I(n), V::I(0), V::I(100), V::I(10), V::I(564), V::I(100), V::I(600), V::I(1000),
                  V::I(540), V::I(0), V::I(1), V::I(0), V::I(24), V::I(200), V::I(2350), V::I(1)});
        // Starts from the discharge values so that the shared columns cannot differ between the
        // two tables.
        std::vector<V> ups = dsg;
        for (const V& v : {V::I(1), V::I(45), V::I(5), V::I(100), V::I(0), V::I(10),
                           V::T("GROUP" + std::to_string(n))})
            ups.push_back(v);
        w.insert("qnr_ups_event", ucols, ups);
    }

    // A single row for the whole station; this table has no data_id or group column.
    w.insert("qnr_cycle", {"work_mode", "work_transition_time", "loop_count"}, {V::I(2), V::I(30), V::I(1)});
    // Goes into the history file's own config table, not the one that seed_main fills.
    w.insert("config", {"key", "value"}, {V::T("beep_state"), V::T("1")});
}

// Builds one file completely or leaves none. ensure_station_databases looks only at whether a file
// exists, so a half-built one would be taken as finished on the next start.
bool create_file(const std::string& path, bool main_file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // A failed open usually still returns a handle, which holds the message and must be
        // closed. The handle is null only when SQLite could not allocate it, and closing null does
        // nothing.
        std::cerr << "station database " << path << ": " << (db ? sqlite3_errmsg(db) : "cannot open") << std::endl;
        sqlite3_close(db);
        return false;
    }
    Writer w(db);
    // One transaction for tables and rows: all of it takes effect or none, and the file is synced
    // once instead of after every statement.
    w.exec("BEGIN");
    for (const std::string& ddl : station_schema_statements()) {
        const std::string t = table_of(ddl);
        // Tables must exist before the seeding below inserts into them.
        if (main_file ? is_main_table(t) : is_history_table(t)) w.exec(ddl);
    }
    if (main_file)
        seed_main(w);
    else
        seed_history(w);
    w.exec("COMMIT");
    // Read after COMMIT, so a commit that fails, for example on a full disk, is reported as well.
    const bool ok = w.ok();
    if (!ok) std::cerr << "station database " << path << ": " << w.error() << std::endl;
    sqlite3_close(db);
    // Done after the close, when SQLite no longer holds the file, so that the next start tries
    // again from nothing.
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace

// Built once, on the first call, and returned by reference for the rest of the program. Each entry
// must be a CREATE TABLE with its name as the first quoted word, and the order here is the order
// of creation and of the table lists below. Editing a statement affects only files created
// afterwards, because existing ones are not altered. A new NOT NULL column also needs a value
// wherever this file inserts into that table.
const std::vector<std::string>& station_schema_statements() {
    // The schema function's statements, in its creation order (the mapping's catalog).
    static const std::vector<std::string> statements = {
        "CREATE TABLE \"qnr_setting\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"data_save_time\" INTEGER NOT NULL,\n"
        "  \"single_type_from\" INTEGER NOT NULL,\n"
        "  \"single_num_seq\" INTEGER NOT NULL,\n"
        "  \"single_band\" INTEGER NOT NULL,\n"
        "  \"module_addr\" INTEGER NOT NULL,\n"
        "  \"env_temp_protect\" INTEGER NOT NULL,\n"
        "  \"vol_protect\" REAL NULL,\n"
        "  \"cur_protect\" REAL NULL,\n"
        "  \"bat_num\" INTEGER NOT NULL,\n"
        "  \"bat_unit_num\" INTEGER NOT NULL,\n"
        "  \"set_band\" INTEGER NOT NULL,\n"
        "  \"set_addr\" INTEGER NOT NULL,\n"
        "  \"eth_enable\" INTEGER NOT NULL,\n"
        "  \"eth_dhcp\" INTEGER NOT NULL,\n"
        "  \"wifi_enable\" INTEGER NOT NULL,\n"
        "  \"lte_enable\" INTEGER NOT NULL,\n"
        "  \"EventTime\" DATETIME NULL,\n"
        "  \"wifi_ssid\" varchar(20) NOT NULL,\n"
        "  \"wifi_pwd\" varchar(20) NOT NULL,\n"
        "  \"eth_ip\" varchar(20) NOT NULL,\n"
        "  \"eth_mask\" varchar(20) NOT NULL,\n"
        "  \"eth_gw\" varchar(20) NOT NULL,\n"
        "  \"bak_ip\" varchar(20) NOT NULL,\n"
        "  \"eth_port\" varchar(20) NOT NULL,\n"
        "  \"storage_location\" INTEGER NOT NULL)",
        "CREATE TABLE \"qnr_backend_event\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"dev_type\" INTEGER NOT NULL,\n"
        "  \"ch1_vol_max\" INTEGER NOT NULL,\n"
        "  \"ch1_vol_min\" INTEGER NOT NULL,\n"
        "  \"ch1_max_chg\" INTEGER NOT NULL,\n"
        "  \"ch1_max_dis\" INTEGER NOT NULL,\n"
        "  \"ch1_dis_ctl\" INTEGER NOT NULL,\n"
        "  \"ch2_vol_max\" INTEGER NOT NULL,\n"
        "  \"ch2_vol_min\" INTEGER NOT NULL,\n"
        "  \"ch2_max_chg\" INTEGER NOT NULL,\n"
        "  \"ch2_max_dis\" INTEGER NOT NULL,\n"
        "  \"ch2_dis_ctl\" INTEGER NOT NULL,\n"
        "  \"ch3_vol_max\" INTEGER NOT NULL,\n"
        "  \"ch3_vol_min\" INTEGER NOT NULL,\n"
        "  \"ch3_max_chg\" INTEGER NOT NULL,\n"
        "  \"ch3_max_dis\" INTEGER NOT NULL,\n"
        "  \"ch3_dis_ctl\" INTEGER NOT NULL,\n"
        "  \"ch4_vol_max\" INTEGER NOT NULL,\n"
        "  \"ch4_vol_min\" INTEGER NOT NULL,\n"
        "  \"ch4_max_chg\" INTEGER NOT NULL,\n"
        "  \"ch4_max_dis\" INTEGER NOT NULL,\n"
        "  \"ch4_dis_ctl\" INTEGER NOT NULL,\n"
        "  \"ch5_vol_max\" INTEGER NOT NULL,\n"
        "  \"ch5_vol_min\" INTEGER NOT NULL,\n"
        "  \"ch5_max_chg\" INTEGER NOT NULL,\n"
        "  \"ch5_max_dis\" INTEGER NOT NULL,\n"
        "  \"ch5_dis_ctl\" INTEGER NOT NULL,\n"
        "  \"ch6_vol_max\" INTEGER NOT NULL,\n"
        "  \"ch6_vol_min\" INTEGER NOT NULL,\n"
        "  \"ch6_max_chg\" INTEGER NOT NULL,\n"
        "  \"ch6_max_dis\" INTEGER NOT NULL,\n"
        "  \"ch6_dis_ctl\" INTEGER NOT NULL)",
        "CREATE TABLE \"qnr_dsg_event\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"bat_group_id\" INTEGER NOT NULL,\n"
        "  \"bat_group_type\" INTEGER NOT NULL,\n"
        "  \"bat_size\" INTEGER NOT NULL,\n"
        "  \"dis_mode\" INTEGER NOT NULL,\n"
        "  \"pre_val\" INTEGER NOT NULL,\n"
        "  \"pre_cur\" INTEGER NOT NULL,\n"
        "  \"pre_pwr\" INTEGER NOT NULL,\n"
        "  \"pre_res\" INTEGER NOT NULL,\n"
        "  \"pre_time\" INTEGER NOT NULL,\n"
        "  \"pre_size\" INTEGER NOT NULL,\n"
        "  \"bat_check\" INTEGER NOT NULL,\n"
        "  \"bat_type\" INTEGER NOT NULL,\n"
        "  \"bat_num\" INTEGER NOT NULL,\n"
        "  \"bat_pd\" INTEGER NOT NULL,\n"
        "  \"bat_low\" INTEGER NOT NULL,\n"
        "  \"bat_to_cn\" INTEGER NOT NULL,\n"
        "  \"hour_rate\" INTEGER NOT NULL)",
        "CREATE TABLE \"qnr_cal_event\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"no1_start\" REAL NULL,\n"
        "  \"no1_end\" REAL NULL,\n"
        "  \"no1_k\" REAL NULL,\n"
        "  \"no1_b\" REAL NULL,\n"
        "  \"no2_start\" REAL NULL,\n"
        "  \"no2_end\" REAL NULL,\n"
        "  \"no2_k\" REAL NULL,\n"
        "  \"no2_b\" REAL NULL,\n"
        "  \"no3_start\" REAL NULL,\n"
        "  \"no3_end\" REAL NULL,\n"
        "  \"no3_k\" REAL NULL,\n"
        "  \"no3_b\" REAL NULL)",
        "CREATE TABLE \"qnr_chg_event\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"bat_group_id\" INTEGER NOT NULL,\n"
        "  \"bat_group_type\" INTEGER NOT NULL,\n"
        "  \"bat_size\" INTEGER NOT NULL,\n"
        "  \"char_ratio\" INTEGER NOT NULL,\n"
        "  \"cha_val\" INTEGER NOT NULL,\n"
        "  \"cha_cur\" INTEGER NOT NULL,\n"
        "  \"cha_time\" INTEGER NOT NULL,\n"
        "  \"cha_size\" INTEGER NOT NULL,\n"
        "  \"equ_cha_val\" INTEGER NOT NULL,\n"
        "  \"work_mode\" INTEGER NOT NULL,\n"
        "  \"bat_check\" INTEGER NOT NULL,\n"
        "  \"bat_type\" INTEGER NOT NULL,\n"
        "  \"bat_num\" INTEGER NOT NULL,\n"
        "  \"bat_pd\" INTEGER NOT NULL,\n"
        "  \"bat_high\" INTEGER NOT NULL,\n"
        "  \"bat_to_cn\" INTEGER NOT NULL)",
        "CREATE TABLE \"qnr_ups_event\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"bat_group_id\" INTEGER NOT NULL,\n"
        "  \"bat_group_type\" INTEGER NOT NULL,\n"
        "  \"bat_size\" INTEGER NOT NULL,\n"
        "  \"dis_mode\" INTEGER NOT NULL,\n"
        "  \"pre_val\" INTEGER NOT NULL,\n"
        "  \"pre_cur\" INTEGER NOT NULL,\n"
        "  \"pre_pwr\" INTEGER NOT NULL,\n"
        "  \"pre_res\" INTEGER NOT NULL,\n"
        "  \"pre_time\" INTEGER NOT NULL,\n"
        "  \"pre_size\" INTEGER NOT NULL,\n"
        "  \"bat_check\" INTEGER NOT NULL,\n"
        "  \"bat_type\" INTEGER NOT NULL,\n"
        "  \"bat_num\" INTEGER NOT NULL,\n"
        "  \"bat_pd\" INTEGER NOT NULL,\n"
        "  \"bat_low\" INTEGER NOT NULL,\n"
        "  \"bat_to_cn\" INTEGER NOT NULL,\n"
        "  \"hour_rate\" INTEGER NOT NULL,\n"
        "  \"pow_out_flag\" INTEGER NOT NULL,\n"
        "  \"online_thr\" INTEGER NOT NULL,\n"
        "  \"short_circuit_volt\" INTEGER NOT NULL,\n"
        "  \"charge_curr\" INTEGER NOT NULL,\n"
        "  \"work_mode\" INTEGER NOT NULL,\n"
        "  \"load_current\" INTEGER NOT NULL,\n"
        "  \"bat_group_name\" varchar(16) NOT NULL)",
        "CREATE TABLE \"qnr_device_history\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"work_id\" INTEGER NOT NULL,\n"
        "  \"original_data\" BLOB NOT NULL,\n"
        "  \"added_datetime\" DATETIME NULL)",
        "CREATE TABLE \"qnr_device_history_vector\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"work_id\" INTEGER NOT NULL,\n"
        "  \"original_data\" BLOB NOT NULL,\n"
        "  \"added_datetime\" DATETIME NULL)",
        "CREATE TABLE \"qnr_data_management\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"dev_type\" INTEGER NOT NULL,\n"
        "  \"temp_id\" INTEGER NOT NULL,\n"
        "  \"data_type\" INTEGER NOT NULL,\n"
        "  \"dsg_tmp\" BLOB NOT NULL,\n"
        "  \"chg_tmp\" BLOB NOT NULL,\n"
        "  \"ups_tmp\" BLOB NOT NULL,\n"
        "  \"sys_tmp\" BLOB NOT NULL,\n"
        "  \"work_id\" INTEGER NOT NULL,\n"
        "  \"current\" INTEGER NOT NULL,\n"
        "  \"capacity\" INTEGER NOT NULL,\n"
        "  \"bat_num\" INTEGER NOT NULL,\n"
        "  \"test_time\" INTEGER NOT NULL,\n"
        "  \"begin_time\" DATETIME NULL,\n"
        "  \"over_time\" DATETIME NULL,\n"
        "  \"stop_reason\" INTEGER NOT NULL)",
        "CREATE TABLE \"device\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"dev_type\" TEXT NOT NULL,\n"
        "  \"port\" INTEGER NOT NULL,\n"
        "  \"model\" varchar(30) NOT NULL,\n"
        "  \"extra_para\" varchar(500) NOT NULL,\n"
        "  \"threshold_setting\" TEXT NOT NULL,\n"
        "  \"added_by\" varchar(128) NOT NULL,\n"
        "  \"device_id\" varchar(5) NOT NULL,\n"
        "  \"rid\" varchar(20) NOT NULL,\n"
        "  \"device_vendor\" varchar(128) NOT NULL,\n"
        "  \"batch_no\" varchar(128) NOT NULL,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"device_name\" varchar(128) NOT NULL,\n"
        "  \"name\" varchar(128) NOT NULL,\n"
        "  \"is_uploadB\" INTEGER NOT NULL,\n"
        "  \"auth_password\" varchar(50) NOT NULL,\n"
        "  \"bind_door_user\" TEXT NOT NULL,\n"
        "  \"SO_OutputCapacity\" varchar(255) NOT NULL,\n"
        "  \"SO_OutputUnit\" varchar(255) NOT NULL,\n"
        "  \"SDoorAuthData\" TEXT NOT NULL,\n"
        "  \"door_config\" TEXT NOT NULL)",
        "CREATE TABLE \"qnr_cycle\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"work_mode\" INTEGER NOT NULL,\n"
        "  \"work_transition_time\" INTEGER NOT NULL,\n"
        "  \"loop_count\" INTEGER NOT NULL)",
        "CREATE TABLE \"alert\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"data_id\" INTEGER NOT NULL,\n"
        "  \"level\" INTEGER NOT NULL,\n"
        "  \"signal_name\" varchar(50) NOT NULL,\n"
        "  \"signal_id\" varchar(20) NOT NULL,\n"
        "  \"subject\" varchar(500) NOT NULL,\n"
        "  \"signal_index\" INTEGER NOT NULL,\n"
        "  \"status\" INTEGER NOT NULL,\n"
        "  \"end_status\" INTEGER NOT NULL,\n"
        "  \"added_datetime\" DATETIME NULL,\n"
        "  \"restore_datetime\" DATETIME NULL,\n"
        "  \"upload_added_datetime\" DATETIME NULL,\n"
        "  \"upload_restore_datetime\" DATETIME NULL)",
        "CREATE TABLE \"config\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"key\" varchar(30) NOT NULL,\n"
        "  \"value\" varchar(500) NOT NULL)",
        "CREATE TABLE \"qnr_multi_chg\" (\n"
        "  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
        "  \"channel_id\" INTEGER NOT NULL,\n"
        "  \"template_no\" INTEGER NOT NULL,\n"
        "  \"bat_group_id\" varchar(16) NOT NULL,\n"
        "  \"bat_group_type\" INTEGER NOT NULL,\n"
        "  \"bat_group_min_vol\" INTEGER NOT NULL,\n"
        "  \"bat_group_max_vol\" INTEGER NOT NULL,\n"
        "  \"bat_size\" INTEGER NOT NULL,\n"
        "  \"chg_mode\" INTEGER NOT NULL,\n"
        "  \"equ_cha_val\" INTEGER NOT NULL,\n"
        "  \"float_chg_val\" INTEGER NOT NULL,\n"
        "  \"chg_cur\" INTEGER NOT NULL,\n"
        "  \"chg_time\" INTEGER NOT NULL,\n"
        "  \"chg_size\" INTEGER NOT NULL,\n"
        "  \"chg_rate\" INTEGER NOT NULL,\n"
        "  \"chg_cut_rate\" INTEGER NOT NULL,\n"
        "  \"eqf_chg_ratio\" INTEGER NOT NULL,\n"
        "  \"first_chg_rate\" INTEGER NOT NULL,\n"
        "  \"update_time\" DATETIME NULL)",
    };
    return statements;
}

namespace {

// The schema's tables that `of_file` assigns to a file, in creation order.
std::vector<std::string> tables_of_file(bool (*of_file)(const std::string&)) {
    // Takes one of the two predicates that create_file uses, so the lists match what a newly
    // created file contains.
    std::vector<std::string> v;
    for (const std::string& ddl : station_schema_statements())
        if (of_file(table_of(ddl))) v.push_back(table_of(ddl));
    return v;
}

}  // namespace

// Gives device, alert and config, in that order.
std::vector<std::string> station_main_tables() { return tables_of_file(is_main_table); }

// Gives the other eleven tables and config, which therefore appears in both lists.
std::vector<std::string> station_history_tables() { return tables_of_file(is_history_table); }

bool ensure_station_databases(const std::string& dir) {
    // An empty `dir` means the working directory; adding the slash anyway would point at the file
    // system root.
    const std::string prefix = dir.empty() ? std::string() : dir + "/";
    bool ok = true;
    const std::string main_path = prefix + kMainFile;
    const std::string history_path = prefix + kHistoryFile;
    // create_file stands left of && so that it runs even if `ok` is already false. With the
    // operands swapped, a failure on the main file would keep the history file from being tried.
    if (!file_exists(main_path)) ok = create_file(main_path, true) && ok;
    if (!file_exists(history_path)) ok = create_file(history_path, false) && ok;
    // Looks at the disk once more, so true means that both files are really there, whether new or
    // old.
    return ok && file_exists(main_path) && file_exists(history_path);
}

// Returns an empty string when nothing is wrong, otherwise the reason. It opens read-only and
// without the create flag, so a check on a missing file reports an error instead of leaving an
// empty file behind.
std::string station_database_problem(const std::string& path) {
    sqlite3* db = nullptr;
    std::string why;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        why = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return why;
    }
    // Waits up to a second for another connection's lock before SQLite gives up with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* st = nullptr;
    // SQLite reads the file's content only when a statement needs it, so a file that is no
    // database passes the open and is found out by this query.
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr) != SQLITE_OK) {
        why = sqlite3_errmsg(db);
    } else {
        const int rc = sqlite3_step(st);
        // COUNT yields one row even for an empty database. A zero-byte file is a valid one to
        // SQLite, so the count of 0 is what exposes it. SQLITE_BUSY is left out of the errors,
        // since a lock says nothing against the file itself.
        if (rc == SQLITE_ROW && sqlite3_column_int(st, 0) == 0)
            why = "the file holds no tables";
        else if (rc != SQLITE_ROW && rc != SQLITE_BUSY)
            why = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return why;
}

// Replaces the whole device table with `rows`; an empty vector leaves it empty. There is no create
// flag, so the main file must already exist, or the call fails.
bool store_station_devices(const std::string& dir, const std::vector<StationDeviceRow>& rows) {
    const std::string path = (dir.empty() ? std::string() : dir + "/") + kMainFile;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::cerr << "station database " << path << ": " << (db ? sqlite3_errmsg(db) : "cannot open") << std::endl;
        sqlite3_close(db);
        return false;
    }
    Writer w(db);
    w.exec("BEGIN");
    // Delete and inserts share one transaction, so another reader sees the old list or the new
    // one, never a gap. Because of AUTOINCREMENT the new rows get fresh ids; refer to a module by
    // data_id, not by id.
    w.exec("DELETE FROM \"device\"");
    const std::vector<std::string> cols = {"dev_type", "port", "model", "extra_para", "threshold_setting",
                                           "added_by", "device_id", "rid", "device_vendor", "batch_no", "data_id",
                                           "device_name", "name", "is_uploadB", "auth_password", "bind_door_user",
                                           "SO_OutputCapacity", "SO_OutputUnit", "SDoorAuthData", "door_config"};
    // The protocol is stored in `model`, the parameters in `extra_para`, and the name in both name
    // columns. The rest get an empty text or 0 because they are NOT NULL. `port` returns to 0 on
    // each call, so a module's port has to be stored after this, not before.
    for (const StationDeviceRow& r : rows)
        w.insert("device", cols,
                 {V::T(""), V::I(0), V::T(r.protocol), V::T(r.params), V::T(""), V::T("krv-host"), V::T(""),
                  V::T(""), V::T(""), V::T(""), V::I(static_cast<long long>(r.data_id)), V::T(r.name), V::T(r.name),
                  V::I(0), V::T(""), V::T(""), V::T(""), V::T(""), V::T(""), V::T("")});
    w.exec("COMMIT");
    const bool ok = w.ok();
    if (!ok) std::cerr << "station database " << path << ": " << w.error() << std::endl;
    // After a failure the transaction is still open, and closing rolls it back: the former rows
    // stay. Unlike in create_file, the file is kept, since it holds more than this table.
    sqlite3_close(db);
    return ok;
}
