// The controller's cost on the real frame path of a station at the full module count (bench/
// FullStation.h: 20 discharge units, 4 chargers, the relay board, two voltage/current boards and a
// cell monitor of 480 cells), each sending one frame a second from the simulated instrument, as
// krv-host runs them. The plug-in is made through `create` and started with all its threads; the
// frames go through its queue to the device-data thread at their real period; the host service
// keeps the cache, the published block and the modules' last-communication entries in memory as the
// board's host does; logging is the example station's (info level, console and rotating file).
//
// Two windows of instrument time (= wall time): standby with the frames arriving ("idle"), then a
// running discharge started through the command queue. Measured: processor time of every thread of
// the plug-in (all threads but the simulation's and the main one), plus the hand-off of each frame
// into the plug-in's queue on the simulation's thread, as a share of one core, with the share of the
// device-data thread, the tick thread and the rest. Limits: 0.3 % discharging, 0.1 % idle; the exit
// status is 1 when a window exceeds its limit.
//
// Under valgrind's callgrind the windows are marked through callgrind_control (statistics zeroed at
// the start of a window, dumped at its end as "idle" and "discharge"), so that
// bench/frame_path_callgrind.sh counts the instructions of each window and of each step, without
// the warm-up.
//
//   bench_frame_path [IDLE_SECONDS [DISCHARGE_SECONDS]]     (defaults 20 and 60)
#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>
#include <sqlite3.h>
#include <valgrind/callgrind.h>

#include "KRV3rdController.h"
#include "controller/Corvane.h"
#include "controller/iface_process.h"
#include "ground/BoardPath.h"
#include "platform/host/api/StationDb.h"
#include "workmode/Discharger.h"
#include "bench/FullDischarge.h"

// The simulated instrument and the board-root preparation belong to krv-host; their sources are
// compiled into this program.
#include "platform/host/ControlServer.cpp"
#include "platform/host/Station.cpp"
#include "platform/sim/InstrumentSources.h"

extern "C" KRV3rdController* create(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                    std::vector<boost::shared_ptr<device>>& devices);

namespace {

long gettid_now() { return static_cast<long>(::syscall(SYS_gettid)); }

uint64_t ns_of(clockid_t clock) {
    timespec ts;
    if (clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The processor time of any thread of this process, through its per-thread clock.
uint64_t thread_cpu_ns(long tid) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);  // per thread, scheduler
    return ns_of(clock);
}

std::map<long, uint64_t> all_thread_times() {
    std::map<long, uint64_t> t;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return t;
    while (dirent* e = ::readdir(d)) {
        const long tid = std::atol(e->d_name);
        if (tid > 0) t[tid] = thread_cpu_ns(tid);
    }
    ::closedir(d);
    return t;
}

// The board's host as far as the plug-in sees it: it takes every call and answers it; module commands
// go to the simulated instrument, the modules' last-communication entries are kept. What the host
// then does with a cache entry or a block (store, forward) is the host's work, not the plug-in's: it
// keeps their lengths only, so that its cost does not count as the plug-in's. It notes which threads
// call it, to name the plug-in's threads.
class CountingHost final : public bench::SimCommandHost {
public:
    explicit CountingHost(SimInstrument& sim) : SimCommandHost(sim) {}
    int PublishDeviceData(uint32_t, uint32_t, const void* data, int length, int) override {
        if (!data || length <= 0) return -1;
        published_bytes += static_cast<uint64_t>(length);
        return 0;
    }
    bool SetCache(const std::string&, const char* data, int length, int) override {
        frame_thread.store(gettid_now());
        if (!data || length < 0) return false;
        cached_bytes += static_cast<uint64_t>(length);
        return true;
    }
    bool GetCache(const std::string& key, std::string& value) override {
        if (key.find(":time") != std::string::npos) tick_thread.store(gettid_now());
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = cache_.find(key);
        if (it == cache_.end()) return false;
        value = it->second;
        return true;
    }
    void stamp(uint32_t data_id) {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_[std::to_string(data_id) + ":time"] = std::to_string(static_cast<long long>(std::time(nullptr)));
    }
    std::atomic<long> frame_thread{0};
    std::atomic<long> tick_thread{0};
    std::atomic<uint64_t> published_bytes{0};
    std::atomic<uint64_t> cached_bytes{0};

private:
    std::mutex mutex_;
    std::map<std::string, std::string> cache_;
};

struct WindowResult {
    const char* name;
    double seconds = 0;
    uint64_t total_ns = 0;
    uint64_t frame_ns = 0;    // device-data thread
    uint64_t tick_ns = 0;     // tick thread
    uint64_t handoff_ns = 0;  // SendDeviceData on the simulation's thread
    uint64_t frames = 0;
    double limit_percent = 0;
    double share() const { return seconds > 0 ? total_ns / 1e9 / seconds * 100.0 : 0; }
};

}  // namespace

int main(int argc, char** argv) {
    const int idle_s = argc > 1 ? std::atoi(argv[1]) : 20;
    const int discharge_s = argc > 2 ? std::atoi(argv[2]) : 60;
    namespace fs = boost::filesystem;
    std::string dir = (fs::temp_directory_path() / "corvane-bench-path-XXXXXX").string();
    if (!mkdtemp(&dir[0])) return 2;
    // The report goes to the terminal; the controller's console log goes to a file, as krv-host's.
    const int report_fd = ::dup(1);
    FILE* report = ::fdopen(report_fd, "w");
    std::fflush(stdout);
    if (!std::freopen((dir + "/console.log").c_str(), "w", stdout)) return 2;

    const std::string board = dir + "/board";
    std::string error;
    fs::create_directories(board);
    if (!prepare_board_root(board, error)) return 2;
    ::setenv(kBoardRootEnv, board.c_str(), 1);
    if (::chdir(dir.c_str()) != 0) return 2;
    {
        std::ofstream conf("corvane.conf");
        conf << "log_level=4\nlog_to_file=1\nlog_to_console=1\nlog_printf=1\n";
    }

    const std::vector<SimDeviceRow> rows = full_station_rows();
    if (!full_station_databases(".", rows)) return 2;
    {
        // Curve rows every second (the shortest save interval).
        sqlite3* db = nullptr;
        sqlite3_open("KRVDevice_history.db", &db);
        sqlite3_exec(db, "UPDATE qnr_setting SET data_save_time = 1, bat_num = 1, bat_unit_num = 480", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
    }

    SimInstrument sim(full_station_sim(), rows);
    auto host = std::make_shared<CountingHost>(sim);

    std::vector<boost::shared_ptr<device>> devices = full_station_devices(rows);
    boost::asio::io_context ctx;
    auto guard = boost::asio::make_work_guard(ctx);
    std::vector<std::thread> io_threads;
    for (int i = 0; i < 2; ++i) io_threads.emplace_back([&ctx] { ctx.run(); });

    KRV3rdController* controller = create(host, ctx, devices);
    if (!controller) return 2;
    controller->start();

    std::atomic<long> sim_thread{0};
    std::atomic<uint64_t> handoff_ns{0};
    std::atomic<uint64_t> frames{0};
    sim.start([&](uint32_t id, const std::vector<uint8_t>& frame) {
        sim_thread.store(gettid_now());
        host->stamp(id);
        const uint64_t t0 = ns_of(CLOCK_THREAD_CPUTIME_ID);
        controller->SendDeviceData(id, 2, 0, frame.data(), static_cast<int>(frame.size()));
        handoff_ns += ns_of(CLOCK_THREAD_CPUTIME_ID) - t0;
        ++frames;
    });

    const long main_thread = gettid_now();
    // Under callgrind the windows are marked for every thread at once: its client requests would mark
    // the calling thread only.
    auto callgrind = [](const std::string& args) {
        if (!RUNNING_ON_VALGRIND) return;
        const std::string command = "callgrind_control " + args + " " + std::to_string(::getpid()) + " >/dev/null";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "%s failed\n", command.c_str());
    };
    auto measure = [&](WindowResult& w, int seconds, const char* dump_name) {
        callgrind("-z");
        const std::map<long, uint64_t> before = all_thread_times();
        const uint64_t handoff0 = handoff_ns.load(), frames0 = frames.load();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const std::map<long, uint64_t> after = all_thread_times();
        w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        callgrind(std::string("-d ") + dump_name);
        w.handoff_ns = handoff_ns.load() - handoff0;
        w.frames = frames.load() - frames0;
        for (const auto& t : after) {
            if (t.first == main_thread || t.first == sim_thread.load()) continue;
            const auto b = before.find(t.first);
            const uint64_t used = t.second - (b != before.end() ? b->second : 0);
            w.total_ns += used;
            if (t.first == host->frame_thread.load()) w.frame_ns += used;
            if (t.first == host->tick_thread.load()) w.tick_ns += used;
        }
        w.total_ns += w.handoff_ns;
    };

    bool within = true;
    auto print_window = [&](const WindowResult& w) {
        const double s = w.seconds;
        std::fprintf(report, "  %s: %.0f s, %llu frames\n", w.name, s, static_cast<unsigned long long>(w.frames));
        std::fprintf(report, "    processor time of the plug-in: %.3f ms/s = %.3f %% of one core (limit %.1f %%)\n",
                     w.total_ns / 1e6 / s, w.share(), w.limit_percent);
        const uint64_t rest = w.total_ns - w.frame_ns - w.tick_ns - w.handoff_ns;
        const struct {
            const char* name;
            uint64_t ns;
        } parts[] = {{"frame hand-off (queue push)", w.handoff_ns},
                     {"device-data thread (frames)", w.frame_ns},
                     {"tick thread (supervision, status)", w.tick_ns},
                     {"other threads (sensor, timers...)", rest}};
        for (const auto& p : parts)
            std::fprintf(report, "      %-36s %8.3f ms/s  %5.1f %%\n", p.name, p.ns / 1e6 / s,
                         w.total_ns ? 100.0 * p.ns / w.total_ns : 0.0);
        std::fflush(report);
        if (w.share() > w.limit_percent) within = false;
    };
    std::fprintf(report, "frame path of a station: %zu modules at 1 frame/s\n", rows.size());

    auto run_window = [&](const char* name, double limit_percent, int seconds, const char* dump_name) {
        WindowResult w;
        w.name = name;
        w.limit_percent = limit_percent;
        measure(w, seconds, dump_name);
        print_window(w);
        return w;
    };

    // Warm-up: the plug-in's start-up, the first frames and the first supervision rounds.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const WindowResult idle = run_window("idle (standby, frames arriving)", 0.1, idle_s, "idle");

    const std::string settings = full_station_discharge(1);
    Corvane* corvane = gCorvane;
    bool started = false;
    for (int attempt = 0; attempt < 20 && !started; ++attempt) {
        if (corvane->submit_async_cmd(DATA_ID_DISCHARGE, 1, settings) == 1) {
            for (int k = 0; k < 100 && gControlDischarger->GetDeviceState() != DSG_RUN; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        started = gControlDischarger->GetDeviceState() == DSG_RUN;
        if (!started) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!started) {
        std::fprintf(report, "the discharge did not start; see %s\n", dir.c_str());
        std::fflush(report);
        std::_Exit(2);
    }
    // The start's relay delays and the first integration steps.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const WindowResult discharge =
        run_window("discharge (running, curve rows every second)", 0.3, discharge_s, "discharge");
    const bool still_running = gControlDischarger->GetDeviceState() == DSG_RUN;
    QBMS_F_Data_t block;
    gControlDischarger->copy_work_data(block);
    std::fprintf(report, "  %u cells in the block%s\n", static_cast<unsigned>(block.cell_count),
                 still_running ? "" : "; the discharge ended early");

    std::fprintf(report, "windows: idle %.3f s, discharge %.3f s\n", idle.seconds, discharge.seconds);
    std::fflush(report);

    sim.stop();
    boost::system::error_code ec;
    if (::chdir("/") == 0) fs::remove_all(dir, ec);
    // The plug-in's threads run until the process ends, as on the board.
    std::_Exit(within && still_running ? 0 : 1);
}
