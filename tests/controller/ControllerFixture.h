// One controller per test process (it sets process-wide globals), built through the plug-in entry
// `create` with a recording host service. Display records posted to the interface addresses are
// collected by running the display queue, as the display thread would.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include "plugin/Corvane.h"
#include "support/RecordingHost.h"

struct DisplayRecord {
    uint16_t iface = 0;
    std::vector<uint8_t> bytes;
    uint16_t word(size_t k) const { return static_cast<uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8); }
    size_t words() const { return bytes.size() / 2; }
};

class Controller {
public:
    static Controller& get();

    Corvane& corvane() { return *corvane_; }
    RecordingHost& host() { return *host_; }

    // Runs the display queue and returns (and forgets) the records of one interface collected so far.
    std::vector<DisplayRecord> take(uint16_t iface);
    // Waits up to timeout_ms for at least one record of the interface; the records collected.
    std::vector<DisplayRecord> wait_for(uint16_t iface, int timeout_ms = 15000);
    // Forgets every record collected so far (after running the queue).
    void clear();

    // Starts the command thread / the process thread once (they run until the process ends).
    void start_command_thread();
    void start_process_thread();
    // Waits until no command is queued or running; false on time-out.
    bool wait_idle(int timeout_ms = 15000);
    // Holds the command thread at the start of the next command it takes (at its first log line),
    // until released: that command stays in flight meanwhile.
    void hold_commands();
    void release_commands();

    // The log lines written since the last call (a ring buffer on the default logger).
    std::vector<std::string> take_log();

private:
    Controller();
    void pump();

    std::shared_ptr<RecordingHost> host_;
    boost::asio::io_context ctx_;
    std::vector<boost::shared_ptr<device>> devices_;
    Corvane* corvane_ = nullptr;
    std::mutex mutex_;
    std::vector<DisplayRecord> records_;
    bool cmd_started_ = false;
    bool process_started_ = false;
};
