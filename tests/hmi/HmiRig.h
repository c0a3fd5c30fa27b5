// The operator interface of a controller built through the plug-in entry `create`, on a station folder
// with its databases and a board root, with the simulated touch display linked at the display port over
// a real pseudo-terminal. The test's thread is the display thread: it runs the start-up, plays touches
// and records as the display and the controller's threads send them, and dispatches them. One rig per
// test program (the controller sets process-wide globals); the process thread is not started, so the
// network requests wait in its queue for the test to read and answer.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include "controller/iface_db.h"
#include "controller/iface_process.h"
#include "controller/iface_tick.h"
#include "device.h"
#include "platform/sim/SimDisplay.h"
#include "support/LogCapture.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "support/Text.h"

class Corvane;

// The modules of the rig's instrument.
constexpr uint32_t kRelayId = 101, kBoardId = 102, kMonitorId = 103, kUnitId = 111;

class HmiRig {
public:
    // Builds the rig once; `seed` runs first, on the opened station databases (stored settings,
    // templates, rows), before the controller is built. Each test runs in a process of its own (as
    // CTest runs them, and as the program's main runs them when it runs several); a test that asks for
    // another station than the one built fails at once.
    // `meanwhile` (if given) runs on a thread of its own while the display's start-up runs, until
    // `built` is set once the start-up is over: what other threads do during it.
    using Meanwhile = std::function<void(const std::atomic<bool>& built)>;
    static HmiRig& start(const std::string& station_kind, const std::function<void(HmiRig&)>& seed = nullptr,
                         const Meanwhile& meanwhile = nullptr);
    static HmiRig& get();

    const std::string& station() const { return dir_.path(); }
    const std::string& root() const { return root_; }
    SimDisplay& sim() { return sim_; }
    RecordingHost& host() { return *host_; }
    Corvane& corvane() { return *corvane_; }
    LogCapture& log() { return *log_; }

    // A touch of a key or number input at vp, dispatched as the display thread does.
    void touch(uint16_t vp, long long value);
    // A text entered at vp.
    void type(uint16_t vp, const std::string& utf8);
    // A record posted to an interface address by another thread, dispatched.
    void post(uint16_t iface, uint16_t vp, const void* record, uint16_t len);
    void post_tick(const iface_tick& tick);
    void post_reply(uint16_t key_reg, uint16_t key_val, uint16_t key_state, uint16_t fifth);
    // Dispatches whatever waits in the display queue.
    void pump();

    // What the display holds, after every frame written so far has reached it.
    std::vector<uint16_t> words(uint16_t vp, unsigned n);
    uint16_t word(uint16_t vp) { return words(vp, 1)[0]; }
    // The text from vp (at most `max_words` words), without the blanks around it.
    std::string text(uint16_t vp, unsigned max_words = 32);
    uint16_t page();
    // The message window's text, and whether it is open.
    std::string window();
    bool window_open();
    // Goes to a page as a page switch of the pages does.
    void show_page(uint16_t id);

    // The network requests handed to the process thread so far (taken from its queue).
    std::vector<msg_process_data> requests();
    // Whether a log line since `mark` holds the text.
    bool logged(const std::string& part, size_t from = 0) const { return log_->logged(part, from); }
    size_t mark() const { return log_->mark(); }
    // The board's restart and reboot calls recorded so far.
    std::vector<std::vector<std::string>> board_calls() const;
    // The rows of a query on the main / the history database.
    std::vector<std::vector<std::string>> main_rows(const std::string& sql) const;
    std::vector<std::vector<std::string>> history_rows(const std::string& sql) const;
    bool main_exec(const std::string& sql) const;
    bool history_exec(const std::string& sql) const;

    // Changes the stored system settings / back-end record (for the seeds).
    static void store_system(const std::function<void(set_system_param&)>& change);
    static void store_backend(const std::function<void(set_backend_param&)>& change);
    // Writes a file under the board root (its folders made as needed).
    void write_board_file(const std::string& path, const std::string& content) const;
    // Enters the hidden key sequence of the settings pages (page 10 shown first).
    void hidden_sequence();

private:
    HmiRig();
    static bool exec(const std::string& file, const std::string& sql);
    void build(const std::function<void(HmiRig&)>& seed, const Meanwhile& meanwhile);

    TempDir dir_;
    std::string kind_;
    std::string root_;
    std::shared_ptr<RecordingHost> host_;
    std::unique_ptr<LogCapture> log_;
    SimDisplay sim_;
    boost::asio::io_context ctx_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::vector<boost::shared_ptr<device>> devices_;
    Corvane* corvane_ = nullptr;
};

