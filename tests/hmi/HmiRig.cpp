/*
 * Brings up one controller with its display thread played by the calling test, and gives tests the
 * means to drive and observe it. Start-up goes in a fixed order: station databases, seed,
 * simulated display, controller, then the display's own start-up. After that an input travels from
 * the simulated display, or straight from a post, into the display queue, and pump dispatches it
 * on the test's thread. Reads go the other way: they first wait for a display reply, then look at
 * what the simulator holds. Stored settings and rows are reached directly through the database
 * files.
 */
#include "HmiRig.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "KRV3rdController.h"
#include "SimNetBoard.h"
#include "StationDb.h"
#include "app/dwin_app_main.h"
#include "controller/UtilMsg.h"
#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "plugin/Corvane.h"
#include "services/NetTiming.h"
#include "support/ModeFolder.h"
#include "support/Process.h"
#include "support/SqliteFile.h"
#include "utilities/dwin/basic/dwin_system.h"

namespace {
HmiRig* rig = nullptr;
}  // namespace

// The controller's threads still run when the test program returns from main: the process ends here,
// before the static objects they use (the logger registry among them) are destroyed under them.
static void end_before_static_destructors() { std::_Exit(::testing::UnitTest::GetInstance()->Failed() ? 1 : 0); }

// Only the first call uses `seed` and `meanwhile`; later calls return the same rig and ignore
// both, so a test that needs other settings has to store them itself.
HmiRig& HmiRig::start(const std::string& station_kind, const std::function<void(HmiRig&)>& seed,
                      const Meanwhile& meanwhile) {
    // The pointer is set before build runs. A failed ASSERT leaves only build, so start still
    // returns the rig, and a later call does not build again.
    if (rig == nullptr) {
        // Never destroyed: the controller's threads run until the process ends.
        rig = new HmiRig();
        rig->kind_ = station_kind;
        rig->build(seed, meanwhile);
        // Registered after every static object the station made, so it runs before their destructors.
        std::atexit(end_before_static_destructors);
    } else if (rig->kind_ != station_kind) {
        // A non-fatal failure, because gtest's ASSERT macros need a function returning void and
        // this one returns a reference. The test is marked failed but goes on with the station
        // already built.
        ADD_FAILURE() << "this test needs a " << station_kind << " station, the process has a " << rig->kind_
                      << " one: run each test in a process of its own (as CTest and the program's main do)";
    }
    return *rig;
}

HmiRig& HmiRig::get() {
    if (rig == nullptr) ADD_FAILURE() << "HmiRig::start first";
    return *rig;
}

// root_ is derived from dir_, which works because the class declares dir_ first and members are
// initialised in declaration order.
HmiRig::HmiRig() : root_(dir_.path() + "/board"), host_(std::make_shared<RecordingHost>()) {}

void HmiRig::build(const std::function<void(HmiRig&)>& seed, const Meanwhile& meanwhile) {
    log_.reset(new LogCapture("hmi", 20000));
    // The station folder is the working directory, as for the host.
    ASSERT_EQ(0, ::chdir(dir_.path().c_str()));
    write_file(dir_.file("host.json"), "{\"web_base\":\"http://127.0.0.1:9\"}");
    ASSERT_TRUE(ensure_station_databases(dir_.path()));
    SqliteDbHolder::Instance().Init(dir_.path());
    ::setenv(kBoardRootEnv, root_.c_str(), 1);
    ::setenv(kNetPeriodEnv, "100", 1);
    std::string error;
    ASSERT_TRUE(prepare_board_programs(root_, error)) << error;
    write_file(root_ + "/proc/rp_gpio/beep", "0\n");
    if (seed) seed(*this);

    // The simulator has to be at this path before dwin_ui_init below opens the same one.
    ASSERT_TRUE(sim_.start(root_ + "/dev/unicomSP005", error)) << error;
    add_device(devices_, kRelayId, "qnrkd", R"({"addr":1,"param1":0,"param2":0,"param3":0})");
    add_device(devices_, kBoardId, "qnrvolcur", R"({"addr":2,"param1":1,"param2":1,"param3":0})");
    add_device(devices_, kMonitorId, "qnrmcc", R"({"addr":1,"param1":0,"param2":0,"param3":0})");
    add_device(devices_, kUnitId, "qnrchargerdsg", R"({"addr":1,"param1":50,"param2":0,"param3":0})");
    // Without the guard, run() would return as soon as no handler is waiting, and work posted to
    // the context later would never execute.
    guard_.reset(new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(ctx_.get_executor()));
    std::thread([this] { ctx_.run(); }).detach();
    corvane_ = static_cast<Corvane*>(create(host_, ctx_, devices_));
    ASSERT_NE(nullptr, corvane_);
    gDwin->dwin_ui_init("/dev/unicomSP005", 115200);
    // Start-up talks to the display, so it begins only once the port is open.
    ASSERT_TRUE(wait_until(15000, [] { return gDwin->port_is_open(); }));
    std::atomic<bool> built{false};
    std::thread other;
    if (meanwhile) other = std::thread([&] { meanwhile(built); });
    // Runs on the calling thread, while `meanwhile`, if given, runs beside it. `built` is a local
    // that the other thread holds by reference, so the join must come before this function ends;
    // the pump after it dispatches what is still queued.
    dwin_app_main();
    built = true;
    if (other.joinable()) other.join();
    pump();
}

void HmiRig::pump() { gDwin->dwin_ui_process_pending(); }

void HmiRig::touch(uint16_t vp, long long value) {
    // Taken before the key is sent: read afterwards, the length could already include a quick
    // upload, and the wait for growth would run out its 15 s.
    const size_t before = gDwin->queue_length();
    ASSERT_TRUE(sim_.key(vp, value));
    ASSERT_TRUE(wait_until(15000, [&] { return gDwin->queue_length() > before; })) << "no upload of 0x" << std::hex << vp;
    pump();
}

void HmiRig::type(uint16_t vp, const std::string& utf8) {
    const size_t before = gDwin->queue_length();
    ASSERT_TRUE(sim_.input(vp, utf8));
    ASSERT_TRUE(wait_until(15000, [&] { return gDwin->queue_length() > before; }));
    pump();
}

// Goes straight into the display queue without crossing the pseudo-terminal, so there is no
// arrival to wait for. The pump also dispatches anything queued earlier.
void HmiRig::post(uint16_t iface, uint16_t vp, const void* record, uint16_t len) {
    ASSERT_EQ(0, gDwin->dwin_interface_send(iface, vp, record, len));
    pump();
}

void HmiRig::post_tick(const iface_tick& tick) { post(IFACE_ADDR_TICK, 0, &tick, sizeof(tick)); }

void HmiRig::post_reply(uint16_t key_reg, uint16_t key_val, uint16_t key_state, uint16_t fifth) {
    iface_process r;
    std::memset(&r, 0, sizeof(r));
    // The source is 1 only for a command result whose fifth value is not DATA_ID_AUTO_STOP; an
    // auto-stop result and every other key register give 0.
    r.source = key_reg == KEY_REG_CMD_RESULT && fifth != DATA_ID_AUTO_STOP ? 1 : 0;
    r.key_reg = key_reg;
    r.key_val = key_val;
    r.key_state = key_state;
    r.data_id = fifth;
    post(IFACE_ADDR_PROCESS, 1, &r, sizeof(r));
}

std::vector<uint16_t> HmiRig::words(uint16_t vp, unsigned n) {
    uint16_t id = 0;
    dwin_system_page(&id);  // answered after every frame written before it
    return sim_.read(vp, n);
}

std::string HmiRig::text(uint16_t vp, unsigned max_words) {
    // The word read is discarded; the call is made for its wait, so that the text is not read
    // before earlier frames have arrived. page and window_open do the same.
    words(vp, 1);
    return trimmed(sim_.text(vp, max_words));
}

uint16_t HmiRig::page() {
    words(0, 1);
    return sim_.page();
}

// Reads the text whether or not the window is open; a test that cares asks window_open first.
std::string HmiRig::window() { return text(0x7DA0, 32); }

bool HmiRig::window_open() {
    words(0, 1);
    return sim_.window_open();
}

void HmiRig::show_page(uint16_t id) { gDwin->dwin_ui_run(id); }

std::vector<msg_process_data> HmiRig::requests() {
    std::vector<msg_process_data> out;
    uint8_t buf[1024];
    uint32_t len = 0;
    // Each message taken is gone from the queue, so a second call returns only what came in
    // between.
    while (gUtilMsg->receive_message(buf, sizeof(buf), &len, 0) != 0) {
        msg_process_data m;
        std::memset(&m, 0, sizeof(m));
        // A short message leaves the rest of the record zero, and a longer one is cut to the
        // record's size.
        std::memcpy(&m, buf, len < sizeof(m) ? len : sizeof(m));
        out.push_back(m);
    }
    return out;
}

std::vector<std::vector<std::string>> HmiRig::board_calls() const { return read_board_calls(root_); }

std::vector<std::vector<std::string>> HmiRig::main_rows(const std::string& sql) const {
    return sqlite_rows(dir_.file("KRVDevice.db"), sql, "NULL");
}

std::vector<std::vector<std::string>> HmiRig::history_rows(const std::string& sql) const {
    return sqlite_rows(dir_.file("KRVDevice_history.db"), sql, "NULL");
}

bool HmiRig::main_exec(const std::string& sql) const { return exec(dir_.file("KRVDevice.db"), sql); }
bool HmiRig::history_exec(const std::string& sql) const { return exec(dir_.file("KRVDevice_history.db"), sql); }

bool HmiRig::exec(const std::string& file, const std::string& sql) {
    std::string err;
    const bool ok = sqlite_exec(file, sql, &err);
    if (!ok) ADD_FAILURE() << sql << ": " << err;
    return ok;
}

// Eight touches in a fixed order, 30, 31, three of 32 and three of 33, each dispatched before the
// next is sent.
void HmiRig::hidden_sequence() {
    show_page(10);
    touch(0x5AFF, 30);
    touch(0x5AFF, 31);
    for (int i = 0; i < 3; ++i) touch(0x5AFF, 32);
    for (int i = 0; i < 3; ++i) touch(0x5AFF, 33);
}

void HmiRig::write_board_file(const std::string& path, const std::string& content) const {
    ASSERT_TRUE(sim_write_file(root_ + path, content)) << path;
}

// Reads the stored record, lets `change` edit it and writes it back whole, so fields left alone
// keep their values. If the read fails, `change` is not called and nothing is written.
void HmiRig::store_system(const std::function<void(set_system_param&)>& change) {
    set_system_param s;
    std::memset(&s, 0, sizeof(s));
    ASSERT_EQ(0, iface_db_read_system(&s));
    change(s);
    ASSERT_EQ(0, iface_db_update_system(&s));
}

// Also usable after the start: `change` may replace the entire record, which is how a test puts
// back a copy it took earlier.
void HmiRig::store_backend(const std::function<void(set_backend_param&)>& change) {
    set_backend_param b;
    ASSERT_EQ(0, iface_db_read_backend(&b));
    change(b);
    ASSERT_EQ(0, iface_db_update_backend(&b));
}
