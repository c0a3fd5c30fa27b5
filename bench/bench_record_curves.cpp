// The curves of a long test record as the curve pages draw them.
//
//  - a redraw of page 6 with its five cell curves on a 10-hour test saved every second (36,000 rows of
//    480 cells): the history read once, page by page by row id, for all five curves, against reading
//    the same rows once without drawing anything: the redraw may take at most 1.5 times the read;
//  - the same five curves drawn one after another, each reading the history on its own (for
//    comparison: what one read per curve costs);
//  - the peak memory of a process that draws the five curves of the 10-hour test and of one that draws
//    those of a 1-hour test: it grows only by the curves' samples (at most 86,400 floats a curve,
//    whatever the test's length; limit 2 MiB apart), never by the rows read.
// No display is attached, so the figures are the reading and the reduction alone. The figures are
// printed at the end; the exit status is 1 when a limit is exceeded.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "HistoryStation.h"
#include "app/records/app_manage_curve.h"
#include "app/records/app_manage_curve_math.h"

namespace {

using namespace history_station;

HistoryStation& station() {
    static HistoryStation s("curves");
    return s;
}

std::map<std::string, double> g_figures;

// The five cell curves of page 6 (cells 1-5 on channels 3-7), read in one pass.
float draw_five(uint32_t work_id) {
    std::vector<std::vector<float>> samples(5, std::vector<float>(CURVE_POINTS, 0.0f));
    CurveRead reads[5];
    for (int k = 0; k < 5; ++k) {
        reads[k].ch_curve = static_cast<uint8_t>(k + 3);
        reads[k].ch_bat = static_cast<uint8_t>(k + 1);
        reads[k].out = samples[static_cast<size_t>(k)].data();
        reads[k].out_size = CURVE_POINTS;
    }
    history_calculate_curve(work_id, reads, 5);
    if (reads[0].total != static_cast<uint32_t>(work_id == kLongId ? kRowsLong : kRowsShort)) std::abort();
    return samples[4][0];
}

float draw_each(uint32_t work_id) {
    float sum = 0.0f;
    for (int k = 0; k < 5; ++k) {
        std::vector<float> samples(CURVE_POINTS, 0.0f);
        CurveRead read;
        read.ch_curve = static_cast<uint8_t>(k + 3);
        read.ch_bat = static_cast<uint8_t>(k + 1);
        read.out = samples.data();
        read.out_size = CURVE_POINTS;
        history_calculate_curve(work_id, &read, 1);
        sum += samples[0];
    }
    return sum;
}

// Every row of the test read once, page by page by row id, each value touched and nothing kept.
float read_once(uint32_t work_id) {
    Sqlite_db& db = SqliteDbHolder::Instance();
    uint32_t after = 0;
    float sum = 0.0f;
    for (;;) {
        const int got = db.HistoryVectorScanAfter(static_cast<int>(work_id), after, 500, [&](const HistoryRowView& row) {
            after = row.id;
            float v;
            std::memcpy(&v, row.data + 16, sizeof(v));
            sum += v;
        });
        if (got < 500) break;
    }
    return sum;
}

double seconds_of(float (*work)(uint32_t), uint32_t id) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work(id));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration reads the test once bare, redraws the five curves in one pass and then one by one,
// so that a change of the machine's load hits all alike.
void BM_FiveCellCurves(benchmark::State& state) {
    station();
    double bare = 0, one_pass = 0, each = 0;
    for (auto _ : state) {
        bare += seconds_of(read_once, kLongId);
        one_pass += seconds_of(draw_five, kLongId);
        each += seconds_of(draw_each, kLongId);
    }
    const double n = static_cast<double>(state.iterations());
    g_figures["read_s"] = bare / n;
    g_figures["five_s"] = one_pass / n;
    g_figures["each_s"] = each / n;
    state.counters["read_ms"] = bare / n * 1e3;
    state.counters["five_one_pass_ms"] = one_pass / n * 1e3;
    state.counters["five_one_by_one_ms"] = each / n * 1e3;
}

void BM_PeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        g_figures["peak_short_kib"] = static_cast<double>(peak_in_child("bench_record_curves", station().dir, kShortId));
        g_figures["peak_long_kib"] = static_cast<double>(peak_in_child("bench_record_curves", station().dir, kLongId));
    }
    state.counters["peak_1h_KiB"] = g_figures["peak_short_kib"];
    state.counters["peak_10h_KiB"] = g_figures["peak_long_kib"];
}

}  // namespace

BENCHMARK(BM_FiveCellCurves)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak") {
        SqliteDbHolder::Instance().Init(argv[2]);
        draw_five(static_cast<uint32_t>(std::atol(argv[3])));
        print_peak();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    int status = 0;
    if (g_figures.count("five_s") && g_figures.count("read_s")) {
        if (!report_ratio("five cell curves of a 10-hour test / one bare read", g_figures["five_s"] / g_figures["read_s"],
                          1.5))
            status = 1;
        std::printf("%-58s %.2fx (for comparison)\n", "five curves read one by one / one bare read",
                    g_figures["each_s"] / g_figures["read_s"]);
    }
    if (g_figures.count("peak_long_kib") && g_figures.count("peak_short_kib") &&
        !report_peaks("peak memory of a process drawing five curves", g_figures["peak_short_kib"],
                      g_figures["peak_long_kib"], 2048))
        status = 1;
    return status;
}
