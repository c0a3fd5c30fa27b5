// krv-host: the host stand-in. Loads the controller plug-in into a station folder, hands it the device
// list and the device-command service, and runs it until stopped.
//
//   krv-host --station DIR [--plugin PATH] [--board-root DIR] [--run-for SECONDS]
//   krv-host ctl --station DIR DATA_ID ACTION TEXT
//   krv-host sim --station DIR DATA_ID silent|offline|resume|fault WORD
//   krv-host sim --station DIR status
//   krv-host sim --station DIR outage|short on|off
//   krv-host display --station DIR key|input|page|read|show ...  (the simulated display)
//
// A station with a "sim.json" runs the simulated instrument of platform/sim/ behind the host: it takes
// the module commands and delivers the modules' frames to the plug-in.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>
#include <json/value.h>
#include <json/writer.h>

#include "ControlServer.h"
#include "DisplayControl.h"
#include "HostJournal.h"
#include "HostNetwork.h"
#include "HostService.h"
#include "KRV3rdController.h"
#include "ModbusRtuLink.h"
#include "Station.h"
#include "StationDb.h"
#include "platform/sim/SimConfig.h"
#include "platform/sim/SimInstrument.h"
#include "ground/BoardPath.h"

namespace {
// Shared between the signal handler and the wait loop in main, which checks it after each 100 ms
// sleep.
std::atomic<bool> g_stop{false};

// Only sets the flag; the actual stopping happens in main's normal flow, because the stop calls
// and stdio flushes do not belong inside a signal handler.
void on_signal(int) { g_stop = true; }

void usage() {
    std::fprintf(stderr,
                 "usage: krv-host --station DIR [--plugin PATH] [--board-root DIR] [--run-for SECONDS]\n"
                 "       krv-host ctl --station DIR DATA_ID ACTION TEXT\n"
                 "       krv-host sim --station DIR DATA_ID silent|offline|resume|fault WORD\n"
                 "       krv-host sim --station DIR status\n"
                 "       krv-host sim --station DIR outage|short on|off\n"
                 "       krv-host display --station DIR key VP VALUE | input VP TEXT | page | read VP N | show\n");
}

// Looks for the plug-in beside the running executable, so the default does not depend on the
// working directory. If the link cannot be read, the bare file name is returned.
std::string default_plugin() {
    char buf[4096];
    // readlink adds no terminator, so one byte of the buffer is kept back for the zero written at
    // index n.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "libcorvane.so";
    buf[n] = 0;
    return (boost::filesystem::path(buf).parent_path() / "libcorvane.so").string();
}

// Accepts a decimal number only if it uses up the whole text: "12" gives 12, while "12x" fails
// because parsing stops at the x, and "" fails because nothing was consumed. The value in out
// counts only when true is returned.
bool parse_number(const char* text, long long& out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good number.
    errno = 0;
    out = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == 0;
}

// Sends one DeviceIoControl call to the running host and prints the controller's result. Exit
// status 2 means bad arguments or a station folder that cannot be entered, 1 means the call did
// not get through. A result that did arrive gives 0 whatever its value, so scripts must read the
// printed number.
int run_ctl(int argc, char** argv) {
    std::string station;
    std::vector<std::string> rest;
    station_arguments(argc, argv, station, rest);
    long long data_id = 0, action = 0;
    if (station.empty() || rest.size() < 2 || rest.size() > 3 || !parse_number(rest[0].c_str(), data_id) ||
        !parse_number(rest[1].c_str(), action)) {
        usage();
        return 2;
    }
    // The control socket name is used relative to the station folder, as the host does after its
    // own chdir, so both sides must be in the same folder to meet.
    if (::chdir(station.c_str()) != 0) {
        std::fprintf(stderr, "krv-host ctl: cannot enter %s: %s\n", station.c_str(), std::strerror(errno));
        return 2;
    }
    int result = 0;
    std::string error;
    if (!control_call(kControlSocketName, data_id, static_cast<int>(action), rest.size() == 3 ? rest[2] : "",
                      result, error)) {
        std::fprintf(stderr, "krv-host ctl: %s\n", error.c_str());
        return 1;
    }
    std::printf("%d\n", result);
    return 0;
}
// Operator controls of the simulated instrument: a module falls silent (frames stop), goes offline
// (frames stop, commands refused), resumes, or reports a fault word (0 clears it).
int run_sim(int argc, char** argv) {
    std::string station;
    std::vector<std::string> rest;
    station_arguments(argc, argv, station, rest);
    Json::Value req(Json::objectValue);
    long long data_id = 0, word = 0;
    // The three request forms are told apart by argument count and first word: "status" alone,
    // "outage" or "short" with on/off, and otherwise a numeric data id followed by an operation.
    if (!station.empty() && rest.size() == 1 && rest[0] == "status") {
        req["op"] = "status";
    } else if (!station.empty() && rest.size() == 2 && (rest[0] == "outage" || rest[0] == "short") &&
               (rest[1] == "on" || rest[1] == "off")) {
        req["op"] = rest[0];
        // Sent as a JSON boolean, not as the text "on", because answer_sim_request refuses any
        // other type.
        req["on"] = rest[1] == "on";
    } else if (!station.empty() && rest.size() >= 2 && parse_number(rest[0].c_str(), data_id) && data_id >= 0 &&
               data_id <= 0xFFFFFFFFll) {
        const std::string& op = rest[1];
        char* end = nullptr;
        if (op == "fault" && rest.size() == 3) {
            errno = 0;
            const std::string& text = rest[2];
            // Only a 0x prefix selects base 16, and the prefix is skipped before parsing. "0x1F"
            // is read from "1F" as 31, "12" is twelve, and "1F" without the prefix is refused
            // because decimal parsing stops at the F.
            const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            word = static_cast<long long>(std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10));
            // strtoull by itself would skip leading blanks and accept a sign, turning "-1" into a
            // huge value, so texts with those characters are refused here.
            if (errno != 0 || end == text.c_str() + (hex ? 2 : 0) || *end != 0 || !std::isxdigit(text.back()) ||
                text.find_first_of("-+ ") != std::string::npos || word > 0xFFFFFFFFll) {
                usage();
                return 2;
            }
            req["word"] = static_cast<Json::UInt>(word);
        } else if (!((op == "silent" || op == "offline" || op == "resume") && rest.size() == 2)) {
            usage();
            return 2;
        }
        req["op"] = op;
        // The range check on the data id above makes this narrowing lossless; the receiving side
        // requires an unsigned integer.
        req["data_id"] = static_cast<Json::UInt>(data_id);
    } else {
        usage();
        return 2;
    }
    Json::Value reply;
    // A non-zero status from station_request ends the command with that exit status, so the code
    // below runs only with a reply in hand.
    if (const int status = station_request(station, "sim", "sim", req, reply)) return status;
    // A reply without an integer result counts as -1 and so ends as a refusal with exit status 1.
    const int result = reply["result"].isInt() ? reply["result"].asInt() : -1;
    if (req["op"].asString() == "status") {
        Json::StreamWriterBuilder wb;
        wb["indentation"] = "  ";
        std::printf("%s\n", Json::writeString(wb, reply).c_str());
    } else {
        std::printf("%d\n", result);
    }
    if (result != 0) {
        std::fprintf(stderr, "krv-host sim: %s\n", (reply["error"].isString() ? reply["error"].asString() : std::string("refused")).c_str());
        return 1;
    }
    return 0;
}

// Host side of run_sim: turns one JSON request into a call on the instrument. Each reply carries a
// "result", where 0 means done; refusals add an "error" text that run_sim prints. Requests of the
// wrong shape are answered with -4 without calling the instrument.
Json::Value answer_sim_request(SimInstrument& sim, const Json::Value& req) {
    Json::Value reply(Json::objectValue);
    const std::string op = json_string_member(req, "op");
    if (op == "status") {
        reply = sim.status();
        // The status document needs its own result, since run_sim would read a missing one as -1.
        reply["result"] = 0;
        return reply;
    }
    std::string error;
    if (op == "outage" || op == "short") {
        const int result = req["on"].isBool() ? sim.online_control(op, req["on"].asBool(), error) : -4;
        reply["result"] = result;
        if (result != 0) reply["error"] = req["on"].isBool() ? error : "an online control needs \"on\": true or false";
        return reply;
    }
    // "word" may be absent, but if present it must be unsigned, because asUInt below throws on
    // values it cannot convert.
    if (!req["data_id"].isUInt() || (req.isMember("word") && !req["word"].isUInt())) {
        reply["result"] = -4;
        reply["error"] = "a simulation request needs a numeric data_id (and word)";
        return reply;
    }
    // Without a "word" the instrument gets 0; run_sim sends one only for "fault".
    const int result = sim.control(req["data_id"].asUInt(), op, req.get("word", 0).asUInt(), error);
    reply["result"] = result;
    if (result != 0) reply["error"] = error;
    return reply;
}
}  // namespace

// Runs a client subcommand, or else the host itself. The start order matters: paths are fixed
// before the folder change, station files and databases are prepared before the plug-in loads, the
// controller is started before simulated frames flow, and the control server opens last.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "ctl") == 0) return run_ctl(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "sim") == 0) return run_sim(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "display") == 0) return run_display(argc, argv);

    std::string station, plugin = default_plugin(), board_root_dir;
    double run_for = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given as the last argument without its value fails each of these tests and
        // ends in the usage text.
        if (a == "--station" && i + 1 < argc) {
            station = argv[++i];
        } else if (a == "--plugin" && i + 1 < argc) {
            plugin = argv[++i];
        } else if (a == "--board-root" && i + 1 < argc) {
            board_root_dir = argv[++i];
        } else if (a == "--run-for" && i + 1 < argc) {
            run_for = std::atof(argv[++i]);
        } else {
            usage();
            return 2;
        }
    }
    if (station.empty()) {
        usage();
        return 2;
    }
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    // Made absolute before the chdir below, otherwise a relative --plugin path would be looked up
    // inside the station folder. A path with a slash also keeps dlopen from searching the library
    // directories.
    plugin = fs::absolute(plugin).string();
    // Every board path goes through a board root: without one named, the station's own "board" folder.
    if (board_root_dir.empty() && fs::is_directory(station))
        board_root_dir = (fs::absolute(station) / "board").string();
    // Still empty only when no root was named and the station is not a directory; the chdir below
    // then reports the problem.
    if (!board_root_dir.empty()) {
        fs::create_directories(board_root_dir, ec);
        // canonical needs an existing path, hence the creation first. It also overwrites ec, so a
        // folder that could not be created shows up as the error of this call.
        board_root_dir = fs::canonical(board_root_dir, ec).string();
        std::string error;
        if (ec || !prepare_board_root(board_root_dir, error)) {
            std::fprintf(stderr, "krv-host: board root %s: %s\n", board_root_dir.c_str(),
                         ec ? ec.message().c_str() : error.c_str());
            return 1;
        }
        ::setenv(kBoardRootEnv, board_root_dir.c_str(), 1);
    }
    // From here on the relative names, such as devices.json, sim.json, the databases and the
    // control socket, refer to the station folder.
    if (::chdir(station.c_str()) != 0) {
        std::fprintf(stderr, "krv-host: cannot enter station %s: %s\n", station.c_str(), std::strerror(errno));
        return 1;
    }

    // The controller base class keeps a reference to this vector, not a copy, so it must stay in
    // place for as long as the controller can run.
    std::vector<boost::shared_ptr<device>> devices;
    std::string error;
    if (!load_devices("devices.json", devices, error)) {
        std::fprintf(stderr, "krv-host: %s\n", error.c_str());
        return 1;
    }
    host_journal_open("host-journal.jsonl");
    std::unique_ptr<SimNetwork> network;
    if (!start_station_network("network.json", board_root_dir, network, error)) {
        std::fprintf(stderr, "krv-host: network.json: %s\n", error.c_str());
        return 1;
    }

    // The simulated instrument, when the station describes one.
    std::unique_ptr<SimInstrument> sim;
    // Declared outside the block because the display, the frame journal and the USB disk setting
    // are read from it; without a sim.json the later uses are skipped by testing sim first.
    SimConfig sim_config;
    if (fs::exists("sim.json")) {
        if (!load_sim_config("sim.json", sim_config, error)) {
            std::fprintf(stderr, "krv-host: %s\n", error.c_str());
            return 1;
        }
        // The instrument gets the same ids, names, protocols and parameters as the controller, so
        // both sides agree on which module a data id means.
        std::vector<SimDeviceRow> rows;
        for (const auto& d : devices) rows.push_back(SimDeviceRow{d->data_id, d->name, d->protocol, d->params});
        sim.reset(new SimInstrument(sim_config, rows));
        for (const auto& note : sim->notes()) std::fprintf(stderr, "krv-host: sim: %s\n", note.c_str());
        if (sim_config.usb_disk && !board_root_dir.empty() && !mount_usb_disk(board_root_dir, error))
            std::fprintf(stderr, "krv-host: sim: %s\n", error.c_str());
    }
    // The simulated display is linked at the display port before the plug-in opens it.
    std::unique_ptr<SimDisplay> display;
    if (sim && sim_config.display) display = start_sim_display(board_root_dir);

    // The host owns the station's two databases: a new station gets them before the plug-in opens them.
    if (!ensure_station_databases(".")) {
        std::fprintf(stderr, "krv-host: cannot create the station databases in %s\n", station.c_str());
        return 1;
    }
    // A database file that is there but unusable is said once here; the controller says it once too
    // and runs without it.
    bool main_usable = true;
    for (const char* file : {"KRVDevice.db", "KRVDevice_history.db"}) {
        const std::string why = station_database_problem(file);
        if (why.empty()) continue;
        std::fprintf(stderr, "krv-host: %s is not a usable database (%s); the station runs without it\n", file,
                     why.c_str());
        // Only the main database holds the "device" table, so a broken history file does not
        // prevent storing the module list.
        if (std::string(file) == "KRVDevice.db") main_usable = false;
    }
    if (main_usable) {
        // The host's module list, as the controller reads it back from the database.
        std::vector<StationDeviceRow> rows;
        for (const auto& d : devices) rows.push_back(StationDeviceRow{d->data_id, d->name, d->protocol, d->params});
        if (!store_station_devices(".", rows))
            std::fprintf(stderr, "krv-host: cannot store the module list in the station database\n");
    }
    // The serial line of a configured Modbus RTU slave, before the controller opens its port.
    ModbusRtuLinks rtu_links;
    // A failed link is reported but does not end the host; the station goes on without it.
    if (!rtu_links.start(".", board_root_dir, error)) std::fprintf(stderr, "krv-host: %s\n", error.c_str());
    for (const auto& note : rtu_links.notes()) std::fprintf(stderr, "krv-host: %s\n", note.c_str());

    // RTLD_NOW resolves the plug-in's symbols at load, so a missing one is reported here and not
    // at some later call. RTLD_LOCAL keeps its symbols from being used to resolve libraries loaded
    // afterwards.
    void* handle = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "krv-host: cannot load %s: %s\n", plugin.c_str(), ::dlerror());
        return 1;
    }
    // The name can be looked up unmangled because the entry point is declared extern "C". The cast
    // is not checked against the plug-in, so krv_create_fn and the plug-in's signature must change
    // together.
    auto create_fn = reinterpret_cast<krv_create_fn>(::dlsym(handle, "create"));
    if (!create_fn) {
        std::fprintf(stderr, "krv-host: %s has no entry 'create'\n", plugin.c_str());
        return 1;
    }

    boost::asio::io_context ctx;
    // Keeps ctx.run() from returning while nothing is queued; without it both threads could end
    // before the controller posts its first work.
    auto guard = boost::asio::make_work_guard(ctx);
    std::vector<std::thread> io_threads;
    // With two threads in run(), handlers posted to the context can execute at the same time
    // unless their owner serialises them, for example with a strand.
    for (int i = 0; i < 2; ++i) io_threads.emplace_back([&ctx] { ctx.run(); });

    auto service = std::make_shared<HostService>(".");
    if (sim) {
        SimInstrument* instrument = sim.get();
        // Installed before the controller is created, so that even its first module commands reach
        // the instrument. The raw pointer holds because sim keeps the instrument until the process
        // exits.
        service->set_command_sink([instrument](uint32_t id, int code, const std::string& payload, int n) {
            return instrument->command(id, code, payload, n);
        });
    }
    KRV3rdController* controller = create_fn(service, ctx, devices);
    if (!controller) {
        std::fprintf(stderr, "krv-host: create returned no controller\n");
        return 1;
    }
    controller->start();

    if (sim) {
        HostService* host = service.get();
        const bool journal_frames = sim_config.journal_frames;
        // Frames start only after controller->start(). For each one the module's communication
        // time is stamped first, then the bytes go to the controller as kind 2 with extra 0. The
        // controller's result is not acted on; it is only recorded when frame journalling is on.
        sim->start([controller, host, journal_frames](uint32_t id, const std::vector<uint8_t>& frame) {
            host->stamp_communication(id, static_cast<long long>(std::time(nullptr)));
            const int result = controller->SendDeviceData(id, 2, 0, frame.data(), static_cast<int>(frame.size()));
            if (journal_frames) {
                Json::Value rec;
                rec["call"] = "SendDeviceData";
                rec["data_id"] = id;
                rec["kind"] = 2;
                rec["length"] = static_cast<int>(frame.size());
                rec["result"] = result;
                host_journal_append(rec);
            }
        });
    }

    ControlServer control;
    // Both handlers are set before the server starts, so no request can arrive ahead of them. They
    // are set only when the station has the simulated part they answer for.
    if (sim) {
        SimInstrument* instrument = sim.get();
        control.set_sim_handler([instrument](const Json::Value& req) { return answer_sim_request(*instrument, req); });
    }
    if (display) {
        SimDisplay* screen = display.get();
        control.set_display_handler([screen](const Json::Value& req) { return answer_display_request(*screen, req); });
    }
    // Control requests go straight to the controller's DeviceIoControl, and its return value is
    // what the ctl command prints. If the server cannot start, the station still runs, only
    // without these commands.
    if (!control.start(kControlSocketName,
                       [controller](int64_t id, int action, const std::string& text) {
                           return controller->DeviceIoControl(id, action, text);
                       },
                       error))
        std::fprintf(stderr, "krv-host: %s\n", error.c_str());

    ::signal(SIGINT, on_signal);
    ::signal(SIGTERM, on_signal);
    // The steady clock is used so that setting the system time neither shortens nor lengthens a
    // timed run.
    const auto started = std::chrono::steady_clock::now();
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A limit of 0 or less means run until a signal; atof also gives 0 for text it cannot
        // read. The limit is tested after each sleep, so --run-for 0.25 ends at about 0.3 seconds,
        // on the third wake-up.
        if (run_for > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >= run_for)
            break;
    }
    // The frame source stops first, then the display, the serial links and the control server. The
    // service is flushed after them, so that what they caused up to their stop is included. The
    // objects themselves stay alive, which keeps the raw pointers in the handlers valid.
    if (sim) sim->stop();
    if (display) display->stop();
    rtu_links.stop();
    control.stop();
    service->flush();
    // _Exit does not flush stdio buffers, so output still waiting there would be lost without
    // these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // The plug-in's worker threads run until the process ends: leave without unwinding under them.
    std::_Exit(0);
}
