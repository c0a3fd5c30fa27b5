// Modbus TCP reads of 125 registers from one client over loopback while a discharge runs at the full
// module count (20 discharge units, 2 voltage/current boards, the relay board, a cell monitor of 480
// cells and 4 chargers, one frame each a second), against a bare libmodbus server answering the same
// requests from a table of the same size in the same run. The frame thread copies the work-data
// block into the server's snapshot after every frame, as the controller does.
//
// Measured: reads per second, the latency percentiles and the worst read of each server (and of a
// template slot, read from the database while the frame path writes its curve rows into it, or
// served as last read when a commit on the loaded disk keeps the database busy past the read's wait);
// the exit status is 1 when the controller's server reaches less than 0.8 x the bare server's rate, its
// 99th percentile is 2 ms or more, any of its reads took more than 100 ms or failed.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <modbus/modbus.h>
#include <sqlite3.h>

#include "bench/BenchHelpers.h"
#include "bench/ModbusFeed.h"
#include "remote/ModbusRegisters.h"

// The simulated instrument belongs to krv-host; its sources are compiled into this program.
#include "platform/sim/InstrumentSources.h"

namespace {

using Clock = std::chrono::steady_clock;

// libmodbus's own server pattern: one client, receive and reply, over a table of the map's size.
void bare_server(int port, std::atomic<bool>& ready, std::atomic<bool>& stop) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, MODBUS_REGISTER_COUNT, 0);
    int server = modbus_tcp_listen(ctx, 1);
    ready = true;
    if (server < 0 || modbus_tcp_accept(ctx, &server) < 0) return;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop.load()) {
        const int len = modbus_receive(ctx, query);
        if (len > 0)
            modbus_reply(ctx, query, len, map);
        else if (len < 0)
            break;
    }
    ::close(server);
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
}

struct Figures {
    double seconds = 0;
    std::vector<double> latency_us;
    int failures = 0;
};

void read_chunk(modbus_t* c, int addr, int count, Figures& f) {
    uint16_t regs[125];
    for (int k = 0; k < count; ++k) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(c, addr, 125, regs) != 125) ++f.failures;
        const auto t1 = Clock::now();
        f.latency_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        f.seconds += std::chrono::duration<double>(t1 - t0).count();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 60000;
    ::unsetenv("CORVANE_MODBUS_TCP_PORT");
    bench::ModbusFeed feed("modbus");
    if (!feed.ok()) return 2;
    const std::vector<SimDeviceRow>& rows = feed.station().rows();
    DischargerDsg* mode = feed.station().mode();
    const int port = feed.port(), bare_port = bench_free_port();
    // Frames at the instrument's rate while the clients read.
    if (!feed.start()) return 2;
    std::atomic<bool> stop{false};
    std::atomic<bool> bare_ready{false};
    std::thread bare([&] { bare_server(bare_port, bare_ready, stop); });
    while (!bare_ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    modbus_t* ours = modbus_new_tcp("127.0.0.1", port);
    modbus_t* theirs = modbus_new_tcp("127.0.0.1", bare_port);
    for (int k = 0; k < 100 && modbus_connect(ours) != 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (modbus_connect(theirs) != 0) return 2;
    for (modbus_t* c : {ours, theirs}) modbus_set_response_timeout(c, 1, 0);

    // Chunks taken in turn, so that both servers see the same load.
    Figures cells, device, slot, bare_figures;
    const int chunk = 500;
    const auto wall0 = Clock::now();
    for (int done = 0; done < reads; done += chunk) {
        read_chunk(theirs, 0x6000, chunk, bare_figures);
        read_chunk(ours, 0x6000, chunk, cells);
        read_chunk(ours, 0x1000, chunk / 5, device);
        read_chunk(ours, 0x1100, chunk / 50, slot);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const bool running = mode->GetDeviceState() == DSG_RUN;
    stop = true;
    modbus_close(theirs);
    bare.join();
    feed.stop();

    const double ours_rate = cells.latency_us.size() / cells.seconds;
    const double bare_rate = bare_figures.latency_us.size() / bare_figures.seconds;
    const double ratio = ours_rate / bare_rate;
    const double p99_ms = bench_percentile(cells.latency_us, 99) / 1000.0;
    std::printf("Modbus TCP reads of 125 registers over loopback, one client, a discharge of %zu modules running "
                "(%.1f s wall)%s\n",
                rows.size(), wall, running ? "" : " -- the discharge ended early");
    auto line = [&](const char* name, const Figures& f) {
        std::printf("  %-28s %8.0f reads/s  p50 %6.1f us  p99 %6.1f us  max %7.1f us  failures %d\n", name,
                    f.latency_us.size() / f.seconds, bench_percentile(f.latency_us, 50), bench_percentile(f.latency_us, 99),
                    bench_percentile(f.latency_us, 100), f.failures);
    };
    line("bare libmodbus server", bare_figures);
    line("controller, battery block", cells);
    line("controller, device block", device);
    line("controller, template slot", slot);
    double worst_ms = 0;
    int failures = 0;
    for (const Figures* f : {&cells, &device, &slot}) {
        worst_ms = std::max(worst_ms, bench_percentile(f->latency_us, 100) / 1000.0);
        failures += f->failures;
    }
    std::printf("  ratio %.2f (at least 0.80), p99 %.3f ms (under 2 ms), worst read %.1f ms (at most 100 ms), "
                "failures %d (none)\n",
                ratio, p99_ms, worst_ms, failures);

    modbus_close(ours);
    modbus_free(ours);
    modbus_free(theirs);
    return ratio >= 0.8 && p99_ms < 2.0 && worst_ms <= 100.0 && failures == 0 ? 0 : 1;
}
