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
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "HistoryStation.h"
#include "controller/manage_data.h"
#include "export/ExportData.h"

namespace {

using namespace history_station;

HistoryStation& station() {
    static HistoryStation s("export");
    return s;
}

std::map<std::string, double> g_figures;

long export_peak_in_child(unsigned work_id) { return peak_in_child("bench_export", station().dir, work_id); }

// The child's side: export one record of the station and print the peak.
int run_peak_child(const char* dir, const char* work_id) {
    setenv(kBoardRootEnv, (std::string(dir) + "/board").c_str(), 1);
    SqliteDbHolder::Instance().Init(dir);
    ExportData exporter;
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    const int rc = exporter.export_record(static_cast<uint32_t>(std::atol(work_id)));
    print_peak();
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
        if (!report_ratio("export a 10-hour test / one buffered write, synced",
                          g_figures["export_s"] / g_figures["write_synced_s"], 2.0))
            status = 1;
        std::printf("%-58s %.2fx (for comparison)\n", "export a 10-hour test / one buffered write, unsynced",
                    g_figures["export_s"] / g_figures["write_plain_s"]);
    }
    if (g_figures.count("peak_long_kib") && g_figures.count("peak_short_kib") &&
        !report_peaks("peak memory of a process exporting one test", g_figures["peak_short_kib"],
                      g_figures["peak_long_kib"], 4096))
        status = 1;
    return status;
}
