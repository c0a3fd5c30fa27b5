// The Modbus TCP server's answers to one well-behaved client (a read of 125 registers 20 times a
// second, as a supervisory system polls) while a discharge of the full station runs, first alone,
// then beside the clients of ModbusHostiles.h: a slow sender, a flooder with exceptions in its
// requests and 50 further clients, half of them silent, half reading every 100 ms; last beside all of
// them and a flood of 6000 connections a second that never send a byte.
//
// Measured: the good client's latency percentiles and worst read in each phase, its failed reads
// and what the others got. The exit status is 1 when, beside the others (with or without the flood),
// the good client's 99th percentile is 20 ms or more or one of its reads failed.
//
// Usage: bench_modbus_clients [SECONDS per phase, default 15]
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <modbus/modbus.h>
#include <sqlite3.h>

#include "bench/BenchHelpers.h"
#include "bench/ModbusFeed.h"
#include "bench/ModbusHostiles.h"

// The simulated instrument belongs to krv-host; its sources are compiled into this program.
#include "platform/sim/InstrumentSources.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connections a second of the flood that never sends a byte.
constexpr int kFloodRate = 6000;

struct Phase {
    std::vector<double> latency_ms;
    int failures = 0;
};

// The good client: 125 registers every 50 ms for `seconds`.
Phase poll_for(modbus_t* c, int seconds) {
    Phase f;
    uint16_t regs[125];
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(c, 0x6000, 125, regs) != 125) ++f.failures;
        f.latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(50));
    }
    return f;
}

void print(const char* name, const Phase& f) {
    std::printf("  %-34s reads %5zu  p50 %7.2f ms  p99 %7.2f ms  worst %8.2f ms  failures %d\n", name,
                f.latency_ms.size(), bench_percentile(f.latency_ms, 50), bench_percentile(f.latency_ms, 99),
                bench_percentile(f.latency_ms, 100), f.failures);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    ::unsetenv("CORVANE_MODBUS_TCP_PORT");
    bench::ModbusFeed feed("modbus-clients");
    if (!feed.ok()) return 2;
    const std::vector<SimDeviceRow>& rows = feed.station().rows();
    DischargerDsg* mode = feed.station().mode();
    const int port = feed.port();
    if (!feed.start()) return 2;

    modbus_t* good = modbus_new_tcp("127.0.0.1", port);
    for (int k = 0; k < 100 && modbus_connect(good) != 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    modbus_set_response_timeout(good, 1, 0);

    const Phase alone = poll_for(good, seconds);
    ModbusHostiles hostiles(port, 50);
    hostiles.start();
    // The others connect and get going before the good client is measured again.
    for (int k = 0; k < 200 && hostiles.other_answers() < 25; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Phase beside = poll_for(good, seconds);
    const unsigned flood = hostiles.flood_answers(), others = hostiles.other_answers(), slow = hostiles.slow_closes();
    ConnectionFlood connections(port, kFloodRate);
    connections.start();
    const auto flood_start = Clock::now();
    const Phase flooded = poll_for(good, seconds);
    const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
    const unsigned connected = connections.connections();
    connections.stop();
    const unsigned others_flooded = hostiles.other_answers() - others;
    hostiles.stop();
    const bool running = mode->GetDeviceState() == DSG_RUN;
    feed.stop();

    std::printf("Modbus TCP, one client reading 125 registers every 50 ms over loopback, a discharge of %zu modules "
                "running%s (%d s a phase)\n",
                rows.size(), running ? "" : " -- the discharge ended early", seconds);
    print("alone", alone);
    print("beside a slow, a flooding and 50", beside);
    print("and a connection flood", flooded);
    std::printf("  the others: flooder %u answers, readers %u answers (%u during the connection flood), slow sender "
                "closed %u times\n",
                flood, others, others_flooded, slow);
    std::printf("  the connection flood: %u connections in %.1f s (%.0f a second)\n", connected, flood_seconds,
                connected / flood_seconds);
    const double p99 = bench_percentile(beside.latency_ms, 99);
    const double p99_flooded = bench_percentile(flooded.latency_ms, 99);
    const int failures = alone.failures + beside.failures + flooded.failures;
    std::printf("  p99 beside the others %.2f ms, and the connection flood %.2f ms (under 20 ms), failures %d (none)\n",
                p99, p99_flooded, failures);

    modbus_close(good);
    modbus_free(good);
    return p99 < 20.0 && p99_flooded < 20.0 && failures == 0 ? 0 : 1;
}
