// Export of a long test into a test-data file against writing the same bytes in one go.
//
//  - a 10-hour test saved every second (36,000 curve rows of 480 cells; its template names 250 cells,
//    the most a CELL packet carries) exported through ExportData (history read page by page, every
//    packet written, the file synced and renamed) vs. writing the same bytes from memory with one
//    buffered write (synced too, and without the sync for comparison), both in every iteration: the
//    export may take at most 2 times the synced write;
//  - the peak memory of a process that exports the 10-hour test and of one that exports a 1-hour
//    test: it must not grow with the test's length (at most 4 MiB apart).
// The figures are printed at the end; the exit status is 1 when a limit is exceeded.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <boost/filesystem.hpp>
#include <sqlite3.h>

#include "controller/iface_db.h"
#include "controller/manage_data.h"
#include "database/Sqlite_db.h"
#include "export/ExportData.h"
#include "ground/BoardPath.h"
#include "platform/host/api/StationDb.h"

namespace {

constexpr int kCells = 480;
constexpr int kRowsLong = 36000;  // 10 hours, one row a second
constexpr int kRowsShort = 3600;  // 1 hour
constexpr unsigned kLongId = 7, kShortId = 8;
// The cells a CELL packet carries at most: the template names that many of the row's 480.
constexpr uint16_t kTemplateCells = 250;

void check(sqlite3* db, int rc, int want) {
    if (rc != want) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

std::vector<unsigned char> curve_point(int k) {
    std::vector<float> f(3 + kCells);
    f[0] = 50.1f - 0.0001f * static_cast<float>(k);
    f[1] = 10.0f;
    f[2] = static_cast<float>(k) / 360.0f;
    for (int i = 0; i < kCells; ++i) f[3 + i] = 2.05f + 0.0001f * static_cast<float>(i);
    std::vector<unsigned char> b(f.size() * 4);
    std::memcpy(b.data(), f.data(), b.size());
    return b;
}

std::string stamp(int seconds) {
    const time_t t = 1767268800 + seconds;  // 2026-01-01 12:00:00 UTC
    std::tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// A station with the two test records, their curve rows and a board root.
struct Station {
    std::string dir;
    Station() {
        std::string tmpl = (boost::filesystem::temp_directory_path() / "corvane-bench-export-XXXXXX").string();
        if (!mkdtemp(&tmpl[0])) std::abort();
        dir = tmpl;
        if (!ensure_station_databases(dir)) std::abort();
        boost::filesystem::create_directories(dir + "/board/opt/data");
        setenv(kBoardRootEnv, (dir + "/board").c_str(), 1);
        fill();
        SqliteDbHolder::Instance().Init(dir);
    }
    ~Station() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir, ec);
    }
    void fill() {
        sqlite3* db = nullptr;
        check(db, sqlite3_open_v2((dir + "/KRVDevice_history.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
        dsg_set_mode d;
        std::memset(&d, 0, sizeof(d));
        d.bat_size = 100;
        d.pre_time = 600;
        d.bat_num = kTemplateCells;
        sqlite3_stmt* rec = nullptr;
        check(db,
              sqlite3_prepare_v2(db,
                                 "INSERT INTO qnr_data_management (data_id, dev_type, temp_id, data_type, dsg_tmp, "
                                 "chg_tmp, ups_tmp, sys_tmp, work_id, current, capacity, bat_num, test_time, "
                                 "begin_time, over_time, stop_reason) VALUES (2000, 0, 0, 0, ?, x'00', x'00', x'00', "
                                 "?, 10, 0, 480, ?, '2026-01-01 12:00:00', '2026-01-01 22:00:00', 2)",
                                 -1, &rec, nullptr),
              SQLITE_OK);
        for (unsigned id : {kLongId, kShortId}) {
            sqlite3_bind_blob(rec, 1, &d, sizeof(d), SQLITE_TRANSIENT);
            sqlite3_bind_int64(rec, 2, id);
            sqlite3_bind_int64(rec, 3, id == kLongId ? kRowsLong : kRowsShort);
            check(db, sqlite3_step(rec), SQLITE_DONE);
            sqlite3_reset(rec);
        }
        sqlite3_finalize(rec);
        sqlite3_stmt* ins = nullptr;
        check(db,
              sqlite3_prepare_v2(db,
                                 "INSERT INTO qnr_device_history_vector (data_id, work_id, original_data, "
                                 "added_datetime) VALUES (0, ?, ?, ?)",
                                 -1, &ins, nullptr),
              SQLITE_OK);
        check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int k = 0; k < kRowsLong; ++k) {
            // The short test's rows interleave with the long one's, as rows of two tests never do
            // on one instrument but may in a file carried between instruments.
            for (unsigned id : {kLongId, kShortId}) {
                if (id == kShortId && k >= kRowsShort) continue;
                const std::vector<unsigned char> point = curve_point(k);
                const std::string when = stamp(k);
                sqlite3_bind_int64(ins, 1, id);
                sqlite3_bind_blob(ins, 2, point.data(), static_cast<int>(point.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(ins, 3, when.c_str(), -1, SQLITE_TRANSIENT);
                check(db, sqlite3_step(ins), SQLITE_DONE);
                sqlite3_reset(ins);
            }
        }
        check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_finalize(ins);
        sqlite3_close(db);
    }
};

Station& station() {
    static Station s;
    return s;
}

std::map<std::string, double> g_figures;

// Peak resident memory of the process, KiB.
long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// In a fresh process of this program (so that nothing an earlier export left in the heap hides
// what this one needs): the peak resident memory of one export, KiB.
long export_peak_in_child(unsigned work_id) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const std::string id = std::to_string(work_id);
        execl("/proc/self/exe", "bench_export", "--peak", station().dir.c_str(), id.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    const size_t at = out.rfind("peak_kib=");
    if (at == std::string::npos) std::abort();
    return std::atol(out.c_str() + at + 9);
}

// The child's side: export one record of the station and print the peak.
int run_peak_child(const char* dir, const char* work_id) {
    setenv(kBoardRootEnv, (std::string(dir) + "/board").c_str(), 1);
    SqliteDbHolder::Instance().Init(dir);
    ExportData exporter;
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    const int rc = exporter.export_record(static_cast<uint32_t>(std::atol(work_id)));
    std::fflush(stdout);
    std::printf("\npeak_kib=%ld\n", peak_kib());
    return rc == EXPORT_DONE ? 0 : 1;
}

// The same bytes, from memory, in one buffered write to a new file in the same folder.
double write_once(const std::string& bytes, const std::string& path, bool sync) {
    const auto t0 = std::chrono::steady_clock::now();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) std::abort();
    }
    if (sync) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0 || ::fsync(fd) != 0) std::abort();
        ::close(fd);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::unlink(path.c_str());
    return s;
}

// Each iteration exports the test and then writes its bytes in one go, synced and not, every timed
// part starting with nothing left to write back, so that a change of the machine's load or of the
// disk's speed hits both alike.
void BM_ExportVsOneBufferedWrite(benchmark::State& state) {
    station();
    ExportData exporter;
    std::string bytes;
    double exported = 0, synced = 0, plain = 0;
    for (auto _ : state) {
        ::sync();
        const auto t0 = std::chrono::steady_clock::now();
        if (exporter.export_record(kLongId) != EXPORT_DONE) std::abort();
        exported += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (bytes.empty()) {
            std::ifstream in(exporter.path, std::ios::binary);
            bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        const std::string copy = exporter.path + ".copy";
        ::sync();
        synced += write_once(bytes, copy, true);
        ::sync();
        plain += write_once(bytes, copy, false);
    }
    const double n = static_cast<double>(state.iterations());
    g_figures["export_s"] = exported / n;
    g_figures["write_synced_s"] = synced / n;
    g_figures["write_plain_s"] = plain / n;
    state.counters["export_ms"] = exported / n * 1e3;
    state.counters["synced_ms"] = synced / n * 1e3;
    state.counters["plain_ms"] = plain / n * 1e3;
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_PeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        g_figures["peak_short_kib"] = static_cast<double>(export_peak_in_child(kShortId));
        g_figures["peak_long_kib"] = static_cast<double>(export_peak_in_child(kLongId));
    }
    state.counters["peak_1h_KiB"] = g_figures["peak_short_kib"];
    state.counters["peak_10h_KiB"] = g_figures["peak_long_kib"];
}

}  // namespace

BENCHMARK(BM_ExportVsOneBufferedWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak") return run_peak_child(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    int status = 0;
    if (g_figures.count("export_s") && g_figures.count("write_synced_s")) {
        const double r = g_figures["export_s"] / g_figures["write_synced_s"];
        std::printf("%-52s %.2fx (limit 2.0x) %s\n", "export a 10-hour test / one buffered write, synced", r,
                    r <= 2.0 ? "ok" : "EXCEEDED");
        std::printf("%-52s %.2fx (for comparison)\n", "export a 10-hour test / one buffered write, unsynced",
                    g_figures["export_s"] / g_figures["write_plain_s"]);
        if (r > 2.0) status = 1;
    }
    if (g_figures.count("peak_long_kib") && g_figures.count("peak_short_kib")) {
        const double d = g_figures["peak_long_kib"] - g_figures["peak_short_kib"];
        std::printf("%-52s %.0f KiB (1 h) vs %.0f KiB (10 h), %+.0f KiB (limit 4096) %s\n",
                    "peak memory of a process exporting one test", g_figures["peak_short_kib"],
                    g_figures["peak_long_kib"], d, d <= 4096 ? "ok" : "EXCEEDED");
        if (d > 4096) status = 1;
    }
    return status;
}
