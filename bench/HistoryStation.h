// A station with two stored discharge records and their curve history, for the benchmarks that read a
// whole test back: a 10-hour test saved every second (36,000 rows of 480 cells) and a 1-hour one,
// their rows interleaved; a board root with the local data folder. Also the peak resident memory of a
// process, measured in a fresh child process of the benchmark.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>
#include <boost/filesystem.hpp>
#include <sqlite3.h>

#include "controller/iface_db.h"
#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "platform/host/api/StationDb.h"

namespace history_station {

constexpr int kCells = 480;
constexpr int kRowsLong = 36000;  // 10 hours, one row a second
constexpr int kRowsShort = 3600;  // 1 hour
constexpr unsigned kLongId = 7, kShortId = 8;
// The cells a CELL packet carries at most: the records' template names that many of the row's 480.
constexpr uint16_t kTemplateCells = 250;

inline void check(sqlite3* db, int rc, int want) {
    if (rc != want) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Row k: the group voltage falling slowly, 10 A, the capacity growing, the cells apart by 0.1 mV.
inline std::vector<unsigned char> curve_row(int k) {
    std::vector<float> f(3 + kCells);
    f[0] = 50.1f - 0.0001f * static_cast<float>(k);
    f[1] = 10.0f;
    f[2] = static_cast<float>(k) / 360.0f;
    for (int i = 0; i < kCells; ++i) f[3 + i] = 2.05f + 0.0001f * static_cast<float>(i);
    std::vector<unsigned char> b(f.size() * 4);
    std::memcpy(b.data(), f.data(), b.size());
    return b;
}

// `seconds` after 2026-01-01 12:00:00 UTC, as the history table stores its stamps.
inline std::string stamp(int seconds) {
    const time_t t = 1767268800 + seconds;
    std::tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

class HistoryStation {
public:
    explicit HistoryStation(const char* tag) {
        std::string tmpl =
            (boost::filesystem::temp_directory_path() / (std::string("corvane-bench-") + tag + "-XXXXXX")).string();
        if (!mkdtemp(&tmpl[0])) std::abort();
        dir = tmpl;
        if (!ensure_station_databases(dir)) std::abort();
        boost::filesystem::create_directories(dir + "/board/opt/data");
        setenv(kBoardRootEnv, (dir + "/board").c_str(), 1);
        fill();
        SqliteDbHolder::Instance().Init(dir);
    }
    ~HistoryStation() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir, ec);
    }
    std::string dir;

private:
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
                const std::vector<unsigned char> row = curve_row(k);
                const std::string when = stamp(k);
                sqlite3_bind_int64(ins, 1, id);
                sqlite3_bind_blob(ins, 2, row.data(), static_cast<int>(row.size()), SQLITE_TRANSIENT);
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

// Peak resident memory of this process, KiB.
inline long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Runs this program again as "PROGRAM --peak DIR WORK_ID" (a fresh process, so that nothing an earlier
// run left in the heap hides what one needs) and returns the peak it prints as "peak_kib=N".
inline long peak_in_child(const char* program, const std::string& dir, unsigned work_id) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const std::string id = std::to_string(work_id);
        execl("/proc/self/exe", program, "--peak", dir.c_str(), id.c_str(), static_cast<char*>(nullptr));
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

// The child's end: prints the peak so far.
inline void print_peak() {
    std::fflush(stdout);
    std::printf("\npeak_kib=%ld\n", peak_kib());
}

// Prints a figure against its limit ("ok" or "EXCEEDED"); true when within it.
inline bool report_ratio(const char* what, double ratio, double limit) {
    std::printf("%-58s %.2fx (limit %.1fx) %s\n", what, ratio, limit, ratio <= limit ? "ok" : "EXCEEDED");
    return ratio <= limit;
}

// Prints the peaks of the short and the long test and their difference against its limit; true when
// within it.
inline bool report_peaks(const char* what, double short_kib, double long_kib, double limit_kib) {
    const double d = long_kib - short_kib;
    std::printf("%-58s %.0f KiB (1 h) vs %.0f KiB (10 h), %+.0f KiB (limit %.0f) %s\n", what, short_kib, long_kib, d,
                limit_kib, d <= limit_kib ? "ok" : "EXCEEDED");
    return d <= limit_kib;
}

}  // namespace history_station
