// The display link during a discharge at the full module count: 20 discharge units, 2 voltage/current
// boards, the relay board, a cell monitor of 480 cells and 4 chargers, each sending its frames at its
// real period from the simulated instrument through the host's service into the controller, whose
// display thread writes to the simulated display over a pseudo-terminal.
//
// For each of the work overview (page 2), the cell data (page 3) and the cell bar chart (page 5) open
// in turn, after a settling time: bytes per second on the link each way in steady state, and the
// longest the display thread's queue grew. The link carries 11,520 bytes a second (115200 baud,
// 8N1); the controller may use at most half of it, and its queue may never hold more records than
// there are interface addresses (14). The exit status is 1 when a page exceeds either.
//
//   bench_display_link [SECONDS_PER_PAGE]   (default 20)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "app/dwin_app_main.h"
#include "plugin/Corvane.h"
#include "controller/iface_process.h"
#include "ground/BoardPath.h"
#include "workmode/Discharger.h"
#include "bench/FullStation.h"

#include "platform/sim/SimDisplay.h"

// The host's service and the simulated instrument belong to krv-host; their sources are compiled into
// this program.
#include "platform/host/HostService.cpp"
#include "platform/sim/InstrumentSources.h"

extern "C" KRV3rdController* create(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                    std::vector<boost::shared_ptr<device>>& devices);

namespace {
constexpr double kLinkBytesPerSecond = 11520.0;
constexpr size_t kInterfaceAddresses = 14;

struct PageFigures {
    int page;
    const char* name;
    double to_display, from_display;
    size_t peak;
};
}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    namespace fs = boost::filesystem;
    std::string dir = (fs::temp_directory_path() / "corvane-bench-display-XXXXXX").string();
    if (!mkdtemp(&dir[0]) || ::chdir(dir.c_str()) != 0) return 2;
    ::setenv(kBoardRootEnv, dir.c_str(), 1);
    auto logger = spdlog::basic_logger_mt("bench", dir + "/log.log");
    logger->set_level(spdlog::level::warn);
    spdlog::set_default_logger(logger);

    const std::vector<SimDeviceRow> rows = full_station_rows();
    if (!full_station_databases(dir, rows)) return 2;
    SimInstrument sim(full_station_sim(), rows);
    SimDisplay screen;
    std::string error;
    if (!screen.start(board_path("/dev/unicomSP005"), error)) {
        std::fprintf(stderr, "no simulated display: %s\n", error.c_str());
        return 2;
    }

    auto host = std::make_shared<HostService>(dir);
    host->set_command_sink([&sim](uint32_t id, int code, const std::string& payload, int n) {
        return sim.command(id, code, payload, n);
    });
    std::vector<boost::shared_ptr<device>> devices = full_station_devices(rows);
    boost::asio::io_context ctx;
    auto guard = boost::asio::make_work_guard(ctx);
    std::thread io([&ctx] { ctx.run(); });
    Corvane* corvane = static_cast<Corvane*>(create(host, ctx, devices));
    // The controller's threads that the display link sees: display, tick, device data, commands.
    boost::thread ui(&Corvane::Thread_UI_Func, corvane);
    boost::thread tick(&Corvane::Thread_Tick_Func, corvane);
    boost::thread data(&Corvane::Thread_DeviceData_Func, corvane);
    boost::thread cmd(&Corvane::Thread_Cmd_Func, corvane);
    // The display's start-up creates the live pages' interface widgets (the records they receive are
    // written to the page's display addresses); the figures are taken once it has run.
    for (int i = 0; i < 100 && page[DWIN_PAGE_COUNT - 1] == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sim.start([&](uint32_t id, const std::vector<uint8_t>& frame) {
        host->stamp_communication(id, static_cast<long long>(std::time(nullptr)));
        corvane->SendDeviceData(id, 2, 0, frame.data(), static_cast<int>(frame.size()));
    });

    // Every module is seen, then the discharge starts through the command queue.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    corvane->submit_async_cmd(DATA_ID_DISCHARGE, 1, full_station_discharge(10));
    for (int i = 0; i < 300 && gControlDischarger->GetDeviceState() != DSG_RUN; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (gControlDischarger->GetDeviceState() != DSG_RUN) {
        std::fprintf(stderr, "the discharge did not start (log in %s)\n", dir.c_str());
        std::_Exit(2);
    }

    PageFigures pages[] = {{2, "work overview", 0, 0, 0}, {3, "cell data", 0, 0, 0}, {5, "cell bar chart", 0, 0, 0}};
    for (PageFigures& p : pages) {
        gDwin->dwin_ui_run(static_cast<uint16_t>(p.page));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const SimDisplay::LinkFigures before = screen.link();
        gDwin->reset_queue_peak();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const SimDisplay::LinkFigures after = screen.link();
        const double span = after.seconds - before.seconds;
        p.to_display = (after.to_display - before.to_display) / span;
        p.from_display = (after.from_display - before.from_display) / span;
        p.peak = gDwin->queue_peak();
    }
    const bool running = gControlDischarger->GetDeviceState() == DSG_RUN;

    bool ok = running;
    std::printf("display link, discharge at the full module count (%zu modules, 480 cells), %d s per page%s\n",
                rows.size(), seconds, running ? "" : " -- the discharge ended early");
    std::printf("  link: %.0f bytes/s each way; limit %.0f bytes/s in all (half the link)\n", kLinkBytesPerSecond,
                kLinkBytesPerSecond / 2);
    for (const PageFigures& p : pages) {
        const double total = p.to_display + p.from_display;
        const bool page_ok = total <= kLinkBytesPerSecond / 2 && p.peak <= kInterfaceAddresses;
        ok = ok && page_ok;
        std::printf("  page %d %-15s to display %7.0f B/s  from display %6.0f B/s  in all %7.0f B/s (%4.1f %% of the "
                    "link)  queue peak %zu (limit %zu)%s\n",
                    p.page, p.name, p.to_display, p.from_display, total, total / kLinkBytesPerSecond * 100.0, p.peak,
                    kInterfaceAddresses, page_ok ? "" : "  EXCEEDED");
    }
    sim.stop();
    screen.stop();
    std::fflush(stdout);
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
    // The controller's threads run until the process ends, as on the board.
    std::_Exit(ok ? 0 : 1);
}
