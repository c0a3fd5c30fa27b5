// Curve history through the database facade against bare SQLite on files of the same layout.
//
//  - one curve row of 480 cells stored through the facade vs. one prepared INSERT in its own
//    transaction: the facade may cost at most 1.5 times the bare insert;
//  - reading back a 10-hour test saved every second (36,000 rows) in pages through the facade vs.
//    one plain SELECT of the same rows: at most 3 times.
// The ratios are printed at the end; the exit status is 1 when one of them is exceeded.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <boost/filesystem.hpp>
#include <sqlite3.h>

#include "database/Sqlite_db.h"
#include "platform/host/api/StationDb.h"

namespace {

constexpr int kCells = 480;
constexpr int kRows = 36000;   // 10 hours, one row a second
constexpr int kPage = 200;     // rows per page of the curve and export readers
constexpr unsigned kWorkId = 7;

std::vector<unsigned char> curve_point() {
    std::vector<float> f(3 + kCells);
    f[0] = 50.1f;
    f[1] = 10.0f;
    f[2] = 12.5f;
    for (int i = 0; i < kCells; ++i) f[3 + i] = 2.05f + 0.0001f * static_cast<float>(i);
    std::vector<unsigned char> b(f.size() * 4);
    std::memcpy(b.data(), f.data(), b.size());
    return b;
}

std::string make_station(const char* tag) {
    std::string tmpl = (boost::filesystem::temp_directory_path() / (std::string("corvane-bench-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(&tmpl[0])) std::abort();
    if (!ensure_station_databases(tmpl)) std::abort();
    return tmpl;
}

struct Station {
    std::string dir;
    explicit Station(const char* tag) : dir(make_station(tag)) {}
    ~Station() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir, ec);
    }
    std::string history() const { return dir + "/KRVDevice_history.db"; }
};

// Mean seconds per iteration of each benchmark's last run.
std::map<std::string, double> g_seconds;

template <class F>
void timed(benchmark::State& state, const std::string& name, F f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (state.iterations() > 0) g_seconds[name] = s / static_cast<double>(state.iterations());
}

void check(sqlite3* db, int rc, int want) {
    if (rc != want) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// --- One curve row --------------------------------------------------------------------------------

// Both inserts in every iteration, one after the other on files of the same station layout in the
// same folder, so that a change of the machine's load or of the disk's speed hits both alike.
void BM_SaveRow_FacadeVsBareInsert(benchmark::State& state) {
    Station facade_st("facade");
    Station bare_st("bare");
    Sqlite_db& fdb = SqliteDbHolder::Instance();
    fdb.Init(facade_st.dir);
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(bare_st.history().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* ins = nullptr;
    check(db,
          sqlite3_prepare_v2(db,
                             "INSERT INTO \"qnr_device_history_vector\" (\"id\", \"data_id\", \"work_id\", "
                             "\"original_data\", \"added_datetime\") VALUES (?, ?, ?, ?, ?)",
                             -1, &ins, nullptr),
          SQLITE_OK);
    const std::vector<unsigned char> point = curve_point();
    double facade_s = 0, bare_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (fdb.HistoryVectorSaveData(0, kWorkId, point.data(), static_cast<unsigned>(point.size())) != 1) std::abort();
        auto t1 = std::chrono::steady_clock::now();
        check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_bind_null(ins, 1);
        sqlite3_bind_int64(ins, 2, 0);
        sqlite3_bind_int64(ins, 3, kWorkId);
        sqlite3_bind_blob(ins, 4, point.data(), static_cast<int>(point.size()), SQLITE_STATIC);
        sqlite3_bind_text(ins, 5, "2026-01-01 12:00:00", -1, SQLITE_STATIC);
        check(db, sqlite3_step(ins), SQLITE_DONE);
        sqlite3_reset(ins);
        check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        auto t2 = std::chrono::steady_clock::now();
        facade_s += std::chrono::duration<double>(t1 - t0).count();
        bare_s += std::chrono::duration<double>(t2 - t1).count();
    }
    sqlite3_finalize(ins);
    sqlite3_close(db);
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        g_seconds["save_facade"] = facade_s / n;
        g_seconds["save_bare"] = bare_s / n;
        state.counters["facade_us"] = facade_s / n * 1e6;
        state.counters["bare_us"] = bare_s / n * 1e6;
    }
}

// --- Reading a whole test back --------------------------------------------------------------------

// A history file holding one 10-hour test (and a few rows of another test around it).
struct TestHistory {
    Station st{"read"};
    TestHistory() {
        sqlite3* db = nullptr;
        check(db, sqlite3_open_v2(st.history().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_stmt* ins = nullptr;
        check(db,
              sqlite3_prepare_v2(db,
                                 "INSERT INTO qnr_device_history_vector (data_id, work_id, original_data, "
                                 "added_datetime) VALUES (0, ?, ?, '2026-01-01 12:00:00')",
                                 -1, &ins, nullptr),
              SQLITE_OK);
        const std::vector<unsigned char> point = curve_point();
        check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; i < kRows + 200; ++i) {
            const bool other = i < 100 || i >= kRows + 100;
            sqlite3_bind_int64(ins, 1, other ? kWorkId - 1 : kWorkId);
            sqlite3_bind_blob(ins, 2, point.data(), static_cast<int>(point.size()), SQLITE_STATIC);
            check(db, sqlite3_step(ins), SQLITE_DONE);
            sqlite3_reset(ins);
        }
        check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_finalize(ins);
        sqlite3_close(db);
    }
};

TestHistory& history() {
    static TestHistory h;
    return h;
}

// Reads every row of the test in pages by the last id read, as the curve and export readers do.
size_t read_facade_pages(Sqlite_db& db) {
    size_t rows = 0;
    double sum = 0;
    uint32_t last = 0;
    for (;;) {
        auto page = db.HistoryVectorGetWorkIdListAfter(static_cast<int>(kWorkId), last, kPage);
        for (const auto& r : page) {
            float v;
            std::memcpy(&v, r->original_data.data(), 4);
            sum += v;
        }
        rows += page.size();
        if (page.size() < static_cast<size_t>(kPage)) break;
        last = page.back()->id;
    }
    benchmark::DoNotOptimize(sum);
    return rows;
}

// One plain SELECT of the same rows and columns, each blob and time text copied out.
size_t read_plain_select(sqlite3* db, sqlite3_stmt* sel) {
    static std::vector<unsigned char> buf;
    static std::string when;
    sqlite3_bind_int64(sel, 1, kWorkId);
    size_t rows = 0;
    double sum = 0;
    while (sqlite3_step(sel) == SQLITE_ROW) {
        const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(sel, 3));
        buf.assign(p, p + sqlite3_column_bytes(sel, 3));
        when.assign(reinterpret_cast<const char*>(sqlite3_column_text(sel, 4)));
        float v;
        std::memcpy(&v, buf.data(), 4);
        sum += v;
        ++rows;
    }
    check(db, sqlite3_reset(sel), SQLITE_OK);
    benchmark::DoNotOptimize(sum);
    return rows;
}

void BM_ReadTest_FacadePagesVsPlainSelect(benchmark::State& state) {
    Sqlite_db& fdb = SqliteDbHolder::Instance();
    fdb.Init(history().st.dir);
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(history().st.history().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* sel = nullptr;
    check(db,
          sqlite3_prepare_v2(db,
                             "SELECT id, data_id, work_id, original_data, added_datetime FROM "
                             "qnr_device_history_vector WHERE work_id = ? ORDER BY id",
                             -1, &sel, nullptr),
          SQLITE_OK);
    double facade_s = 0, plain_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (read_facade_pages(fdb) != static_cast<size_t>(kRows)) std::abort();
        auto t1 = std::chrono::steady_clock::now();
        if (read_plain_select(db, sel) != static_cast<size_t>(kRows)) std::abort();
        auto t2 = std::chrono::steady_clock::now();
        facade_s += std::chrono::duration<double>(t1 - t0).count();
        plain_s += std::chrono::duration<double>(t2 - t1).count();
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        g_seconds["read_facade"] = facade_s / n;
        g_seconds["read_plain"] = plain_s / n;
        state.counters["facade_ms"] = facade_s / n * 1e3;
        state.counters["plain_ms"] = plain_s / n * 1e3;
    }
}

void BM_ReadTest_OffsetPages(benchmark::State& state) {
    Sqlite_db& db = SqliteDbHolder::Instance();
    db.Init(history().st.dir);
    timed(state, "read_offset", [&] {
        size_t rows = 0;
        for (int offset = 0;; offset += kPage) {
            auto page = db.HistoryVectorGetWorkIdList(static_cast<int>(kWorkId), offset, kPage);
            rows += page.size();
            if (page.size() < static_cast<size_t>(kPage)) break;
        }
        if (rows != static_cast<size_t>(kRows)) std::abort();
    });
}

}  // namespace

BENCHMARK(BM_SaveRow_FacadeVsBareInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTest_FacadePagesVsPlainSelect)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ReadTest_OffsetPages)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    int status = 0;
    auto ratio = [&](const char* what, const char* a, const char* b, double limit) {
        if (!g_seconds.count(a) || !g_seconds.count(b)) return;
        const double r = g_seconds[a] / g_seconds[b];
        std::printf("%-44s %.2fx (limit %.1fx) %s\n", what, r, limit, r <= limit ? "ok" : "EXCEEDED");
        if (r > limit) status = 1;
    };
    ratio("store one curve row: facade / bare insert", "save_facade", "save_bare", 1.5);
    ratio("read a 10-hour test: facade pages / SELECT", "read_facade", "read_plain", 3.0);
    if (g_seconds.count("read_offset") && g_seconds.count("read_plain"))
        std::printf("%-44s %.2fx (offset paging, for comparison)\n", "read a 10-hour test: offset pages / SELECT",
                    g_seconds["read_offset"] / g_seconds["read_plain"]);
    return status;
}
