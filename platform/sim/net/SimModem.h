// A simulated LTE modem behind a pseudo-terminal: the board's port "/dev/ttyEC800M" under the board
// root is a link to the terminal's slave side. It echoes every AT command and answers ATI, AT+CGSN,
// AT+QCCID, AT+CSQ, AT+CGREG? and AT+QNETDEVCTL=1,1,1 (which brings the data link usb0 up) as its
// variant says: registered, roaming, not-registered, no-sim or silent. It answers only while its power
// node "/proc/rp_gpio/4g_pwr" holds "0"; switched off, usb0 disappears, and at the next switch-on the
// data link comes back by itself once it was set up.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimNetConfig.h"
#include "platform/sim/PtyLink.h"

class SimModem {
public:
    SimModem(const std::string& board_root, const SimModemConfig& config);
    ~SimModem();
    SimModem(const SimModem&) = delete;
    SimModem& operator=(const SimModem&) = delete;

    bool start(std::string& error);
    void stop();

    void set_variant(const std::string& variant);
    void set_csq(int csq);
    // Text between the comma and the status of the registration reply ("+CGREG: 0, 1" for " ").
    void set_cgreg_spacing(const std::string& spacing);
    // Bytes sent to the controller as they are (unsolicited lines, over-long lines).
    void send_raw(const std::string& bytes);
    // The AT commands received while powered, oldest first.
    std::vector<std::string> commands() const;
    void clear_commands();
    const std::string& slave_path() const { return pty_.device(); }

private:
    void serve();
    void handle(const std::string& command);
    bool powered() const;
    void set_data_link(bool up);
    void write_all(const std::string& bytes);

    std::string root_;
    PtyLink pty_;      // holds the slave side open while the controller's port is closed
    int master_ = -1;  // the pair's master side, while started
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    SimModemConfig config_;
    std::vector<std::string> commands_;
    bool data_link_saved_ = false;
    std::mutex write_mutex_;
};
