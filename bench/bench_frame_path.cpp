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
// into the plug-in's queue on the simulation's thread, as a share of one core, and for each thread
// (by its name) its processor time and how often it was put on a processor (its wake-ups), from the
// scheduler's statistics. Each window is measured in slices of 5 s as well; the slices' median is
// judged against the limits, 0.3 % discharging and 0.1 % idle; the exit status is 1 when a window
// exceeds its limit.
//
// Under valgrind's callgrind the windows are marked through callgrind_control (statistics zeroed at
// the start of a window, dumped at its end as "idle" and "discharge"), so that
// bench/frame_path_callgrind.sh counts the instructions of each window and of each step, without
// the warm-up.
//
//   bench_frame_path [IDLE_SECONDS [DISCHARGE_SECONDS [SAVE_SECONDS]]]     (defaults 20, 60 and 1)
//
// SAVE_SECONDS is the curve rows' interval while discharging; a long one (600) leaves the rows out of
// the window, so that the difference to the default shows what a row a second costs.
#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include "plugin/Corvane.h"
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

// One thread's name, processor time and the number of times it was put on a processor (each wake-up
// and each preemption), from the scheduler's statistics.
struct ThreadSample {
    std::string name;
    uint64_t cpu_ns = 0;
    uint64_t runs = 0;
};

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::map<long, ThreadSample> all_threads() {
    std::map<long, ThreadSample> t;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return t;
    while (dirent* e = ::readdir(d)) {
        const long tid = std::atol(e->d_name);
        if (tid <= 0) continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadSample s;
        s.name = read_line(base + "/comm");
        unsigned long long cpu = 0, wait = 0, runs = 0;
        if (std::sscanf(read_line(base + "/schedstat").c_str(), "%llu %llu %llu", &cpu, &wait, &runs) == 3) {
            s.cpu_ns = cpu;
            s.runs = runs;
        }
        t[tid] = s;
    }
    ::closedir(d);
    return t;
}

// The board's host as far as the plug-in sees it: it takes every call and answers it; module commands
// go to the simulated instrument, the modules' last-communication entries are kept. What the host
// then does with a cache entry or a block (store, forward) is the host's work, not the plug-in's: it
// keeps their lengths only, so that its cost does not count as the plug-in's.
class CountingHost final : public bench::SimCommandHost {
public:
    explicit CountingHost(SimInstrument& sim) : SimCommandHost(sim) {}
    int PublishDeviceData(uint32_t, uint32_t, const void* data, int length, int) override {
        if (!data || length <= 0) return -1;
        published_bytes += static_cast<uint64_t>(length);
        return 0;
    }
    bool SetCache(const std::string&, const char* data, int length, int) override {
        if (!data || length < 0) return false;
        cached_bytes += static_cast<uint64_t>(length);
        return true;
    }
    bool GetCache(const std::string& key, std::string& value) override {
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
    std::atomic<uint64_t> published_bytes{0};
    std::atomic<uint64_t> cached_bytes{0};

private:
    std::mutex mutex_;
    std::map<std::string, std::string> cache_;
};

// A thread's use over a window (or the frame hand-off, which runs on the simulation's thread).
struct ThreadUse {
    std::string name;
    uint64_t cpu_ns = 0;
    uint64_t runs = 0;
};

struct WindowResult {
    const char* name;
    double seconds = 0;
    double limit_percent = 0;
    uint64_t frames = 0;
    std::vector<double> slice_percent;  // the plug-in's share of one core in each slice of the window
    std::vector<ThreadUse> threads;     // over the whole window, the hand-off first
    uint64_t total_ns = 0;
    double share() const { return seconds > 0 ? total_ns / 1e9 / seconds * 100.0 : 0; }
    double median() const {
        std::vector<double> v = slice_percent;
        if (v.empty()) return share();
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int idle_s = argc > 1 ? std::atoi(argv[1]) : 20;
    const int discharge_s = argc > 2 ? std::atoi(argv[2]) : 60;
    const int save_s = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : 1;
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
        // Curve rows every second (the shortest save interval) unless asked otherwise.
        sqlite3* db = nullptr;
        sqlite3_open("KRVDevice_history.db", &db);
        const std::string update = "UPDATE qnr_setting SET data_save_time = " + std::to_string(save_s);
        sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    SimInstrument sim(full_station_sim(), rows);
    auto host = std::make_shared<CountingHost>(sim);

    std::vector<boost::shared_ptr<device>> devices = full_station_devices(rows);
    boost::asio::io_context ctx;
    auto guard = boost::asio::make_work_guard(ctx);
    std::vector<std::thread> io_threads;
    for (int i = 0; i < 2; ++i)
        io_threads.emplace_back([&ctx] {
            ::pthread_setname_np(::pthread_self(), "host-io");  // the plug-in's timers and serial reads
            ctx.run();
        });

    KRV3rdController* controller = create(host, ctx, devices);
    if (!controller) return 2;
    controller->start();

    std::atomic<long> sim_thread{0};
    std::atomic<uint64_t> handoff_ns{0};
    std::atomic<uint64_t> frames{0};
    sim.start([&](uint32_t id, const std::vector<uint8_t>& frame) {
        static thread_local const long tid = gettid_now();
        sim_thread.store(tid);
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
    // The plug-in's use between two samples: every thread but the main one and the simulation's,
    // plus the hand-off on the simulation's thread; by thread name (threads of one name summed).
    auto plugin_use = [&](const std::map<long, ThreadSample>& before, const std::map<long, ThreadSample>& after,
                          uint64_t handoff, uint64_t handoff_frames) {
        std::vector<ThreadUse> use;
        use.push_back({"frame hand-off", handoff, handoff_frames});
        std::map<std::string, size_t> at;
        for (const auto& t : after) {
            if (t.first == main_thread || t.first == sim_thread.load()) continue;
            const auto b = before.find(t.first);
            ThreadUse u;
            u.name = t.second.name;
            u.cpu_ns = t.second.cpu_ns - (b != before.end() ? b->second.cpu_ns : 0);
            u.runs = t.second.runs - (b != before.end() ? b->second.runs : 0);
            auto it = at.find(u.name);
            if (it == at.end()) {
                at[u.name] = use.size();
                use.push_back(u);
            } else {
                use[it->second].cpu_ns += u.cpu_ns;
                use[it->second].runs += u.runs;
            }
        }
        return use;
    };
    auto total_of = [](const std::vector<ThreadUse>& use) {
        uint64_t ns = 0;
        for (const ThreadUse& u : use) ns += u.cpu_ns;
        return ns;
    };
    // A window is measured whole and in slices of `slice_s` seconds: the slices' median is judged
    // against the limit, so that a burst of another process's load on the machine weighs less.
    const int slice_s = 5;
    auto measure = [&](WindowResult& w, int seconds, const char* dump_name) {
        callgrind("-z");
        const std::map<long, ThreadSample> first = all_threads();
        const uint64_t handoff0 = handoff_ns.load(), frames0 = frames.load();
        const auto wall0 = std::chrono::steady_clock::now();
        std::map<long, ThreadSample> before = first;
        uint64_t slice_handoff = handoff0, slice_frames = frames0;
        auto slice_start = wall0;
        for (int done = 0; done < seconds;) {
            const int step = std::min(slice_s, seconds - done);
            done += step;
            std::this_thread::sleep_until(wall0 + std::chrono::seconds(done));
            const std::map<long, ThreadSample> now = all_threads();
            const auto wall = std::chrono::steady_clock::now();
            const uint64_t h = handoff_ns.load(), f = frames.load();
            const double s = std::chrono::duration<double>(wall - slice_start).count();
            if (step == slice_s || done == step)
                w.slice_percent.push_back(total_of(plugin_use(before, now, h - slice_handoff, f - slice_frames)) /
                                          1e9 / s * 100.0);
            before = now;
            slice_handoff = h;
            slice_frames = f;
            slice_start = wall;
        }
        w.seconds = std::chrono::duration<double>(slice_start - wall0).count();
        callgrind(std::string("-d ") + dump_name);
        w.frames = frames.load() - frames0;
        w.threads = plugin_use(first, before, handoff_ns.load() - handoff0, w.frames);
        w.total_ns = total_of(w.threads);
    };

    bool within = true;
    auto print_window = [&](const WindowResult& w) {
        const double s = w.seconds;
        std::fprintf(report, "  %s: %.0f s, %llu frames\n", w.name, s, static_cast<unsigned long long>(w.frames));
        std::vector<double> sorted = w.slice_percent;
        std::sort(sorted.begin(), sorted.end());
        std::fprintf(report,
                     "    processor time of the plug-in: median of %zu slices of %d s %.3f %% of one core "
                     "(limit %.1f %%; slices %.3f .. %.3f %%); whole window %.3f ms/s = %.3f %%\n",
                     sorted.size(), slice_s, w.median(), w.limit_percent, sorted.empty() ? 0.0 : sorted.front(),
                     sorted.empty() ? 0.0 : sorted.back(), w.total_ns / 1e6 / s, w.share());
        std::fprintf(report, "      %-20s %9s %7s %10s %10s\n", "thread", "ms/s", "share", "runs/s", "us/run");
        std::vector<ThreadUse> shown = w.threads;
        std::stable_sort(shown.begin() + 1, shown.end(),
                         [](const ThreadUse& a, const ThreadUse& b) { return a.cpu_ns > b.cpu_ns; });
        for (const ThreadUse& u : shown) {
            if (u.cpu_ns == 0 && u.runs == 0) continue;
            std::fprintf(report, "      %-20s %9.3f %6.1f%% %10.1f %10.1f\n", u.name.c_str(), u.cpu_ns / 1e6 / s,
                         w.total_ns ? 100.0 * u.cpu_ns / w.total_ns : 0.0, u.runs / s,
                         u.runs ? u.cpu_ns / 1e3 / u.runs : 0.0);
        }
        std::fprintf(report, "      (the hand-off's runs are frames; host-io runs the plug-in's timers and serial "
                             "reads; the thread without a name of its own is the logger's flusher)\n");
        std::fflush(report);
        if (w.median() > w.limit_percent) within = false;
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

    const std::string settings = full_station_discharge(save_s);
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
    const std::string discharge_name =
        "discharge (running, curve rows every " + (save_s == 1 ? std::string("second") : std::to_string(save_s) + " s") + ")";
    const WindowResult discharge = run_window(discharge_name.c_str(), 0.3, discharge_s, "discharge");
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
