/*
 * Sets up what each work mode test runs in: a recording host, station databases in the test's own
 * directory, and a logger that keeps its lines in memory. Tests fill the device list through the
 * add helpers, build a core or mode from it, and then look at the history database and the
 * captured log. State that outlives a single test is reset on construction, and the former default
 * logger is put back on destruction.
 */
#include "WorkmodeFixture.h"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include "StationDb.h"
#include "database/Sqlite_db.h"
#include "app/records/app_manage_continue.h"

WorkmodeTest::WorkmodeTest() : host(std::make_shared<RecordingHost>()) {
    // The ring keeps the latest 4096 lines; in a longer run the oldest are lost to the log checks.
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    // Only the message text is kept, without time or level, so tests can match it directly.
    sink->set_pattern("%v");
    previous_logger = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("workmode_test", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    // The databases have to exist before the shared holder is pointed at the directory.
    EXPECT_TRUE(ensure_station_databases(dir.path()));
    SqliteDbHolder::Instance().Init(dir.path());
    manage_set_continue_test_id(0);
    // A static counter, so without this a count left by one test would carry into the next.
    DischargerCore::over_temperature_count = 0;
}

WorkmodeTest::~WorkmodeTest() { spdlog::set_default_logger(previous_logger); }

void WorkmodeTest::add(uint32_t data_id, const std::string& protocol, const std::string& params) {
    boost::shared_ptr<device> d(new device);
    d->data_id = data_id;
    d->name = protocol + "-" + std::to_string(data_id);
    d->protocol = protocol;
    d->params = params;
    devices.push_back(d);
}

// The argument order differs from the JSON: type goes into param2, between param1 and param3.
void WorkmodeTest::add_unit(uint32_t data_id, const std::string& protocol, int addr, int type, int param1,
                            int param3) {
    add(data_id, protocol,
        "{\"addr\":" + std::to_string(addr) + ",\"param1\":" + std::to_string(param1) +
            ",\"param2\":" + std::to_string(type) + ",\"param3\":" + std::to_string(param3) + "}");
}

std::unique_ptr<DischargerCore> WorkmodeTest::make_core() {
    return std::unique_ptr<DischargerCore>(new DischargerCore(host, ctx, devices));
}

namespace {
struct Db {
    sqlite3* db = nullptr;
    // Opened without the create flag, so a wrong path gives an error instead of a new empty
    // database.
    explicit Db(const std::string& path) { sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr); }
    ~Db() { sqlite3_close(db); }
};
// Runs f once on the first row at most; f is also called when there is no row, with its flag
// false. If the SQL does not compile, a test failure is recorded and f is not called, so callers
// return their preset value.
template <class F>
void query(const std::string& path, const std::string& sql, F f) {
    Db d(path);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(d.db);
        return;
    }
    // f must copy what it needs, because column pointers end with the finalize below, which in
    // turn must precede the close in Db's destructor.
    f(st, sqlite3_step(st) == SQLITE_ROW);
    sqlite3_finalize(st);
}
}  // namespace

void WorkmodeTest::history_sql(const std::string& sql) {
    Db d(dir.file("KRVDevice_history.db"));
    char* msg = nullptr;
    if (sqlite3_exec(d.db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) ADD_FAILURE() << sql << ": " << msg;
    // SQLite allocates the message, so it has to be released with its own function; null is
    // accepted.
    sqlite3_free(msg);
}

std::string WorkmodeTest::history_text(const std::string& sql) {
    std::string out = "<none>";
    query(dir.file("KRVDevice_history.db"), sql, [&](sqlite3_stmt* st, bool row) {
        if (row && sqlite3_column_type(st, 0) != SQLITE_NULL)
            out.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    });
    return out;
}

long long WorkmodeTest::history_int(const std::string& sql) {
    long long v = -1;
    query(dir.file("KRVDevice_history.db"), sql, [&](sqlite3_stmt* st, bool row) {
        // No row gives -1, while a NULL column reads as 0.
        if (row) v = sqlite3_column_int64(st, 0);
    });
    return v;
}

std::string WorkmodeTest::history_blob(const std::string& sql) {
    std::string out;
    query(dir.file("KRVDevice_history.db"), sql, [&](sqlite3_stmt* st, bool row) {
        // A missing row and an empty blob both come back as an empty string.
        if (!row) return;
        const void* p = sqlite3_column_blob(st, 0);
        out.assign(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    });
    return out;
}

std::vector<std::string> WorkmodeTest::log_lines() const { return sink->last_formatted(); }

bool WorkmodeTest::logged(const std::string& needle) const { return count_logged(needle) > 0; }

// Counts matching lines, so a line that contains the text twice counts once.
int WorkmodeTest::count_logged(const std::string& needle) const {
    int n = 0;
    for (const auto& line : log_lines())
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

void WorkmodeTest::clear_log() {
    // A fresh sink and logger replace the old pair; previous_logger is left alone, so the
    // destructor still restores the right one.
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("workmode_test", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}
