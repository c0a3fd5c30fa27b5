/*
 * Runs one thread that polls the terminal's master side, cuts the bytes into lines and answers
 * each from the current settings. The setters may be called from other threads: mutex_ guards the
 * settings, the command record and the saved data link, and a change counts from the next command
 * handled. Writing has its own lock, so bytes from send_raw never land inside a reply.
 */
#include "SimModem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "SimNetBoard.h"

SimModem::SimModem(const std::string& board_root, const SimModemConfig& config) : root_(board_root), config_(config) {}

SimModem::~SimModem() { stop(); }

// The thread starts last because it uses master_ from its first round. A second start needs a stop
// before it, since assigning over a running std::thread terminates the process.
bool SimModem::start(std::string& error) {
    if (!pty_.open(root_ + "/dev/ttyEC800M", error)) return false;
    master_ = pty_.master();
    stop_ = false;
    thread_ = std::thread(&SimModem::serve, this);
    return true;
}

// The thread is joined before the terminal closes, so it never polls a closed descriptor. Calling
// it again is harmless.
void SimModem::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    master_ = -1;
    pty_.close();
}

// Looks at the first character alone, so "0\n" means on. A missing node reads as empty and means
// off.
bool SimModem::powered() const { return sim_read_file(root_ + "/proc/rp_gpio/4g_pwr").compare(0, 1, "0") == 0; }

// Callers hold mutex_. Down removes the whole directory, so the interface vanishes instead of
// showing as down.
void SimModem::set_data_link(bool up) {
    namespace fs = boost::filesystem;
    const std::string dir = root_ + "/sys/class/net/usb0";
    boost::system::error_code ec;
    if (up) {
        sim_write_file(dir + "/operstate", "up\n");
        sim_write_file(dir + "/carrier", "1\n");
    } else {
        fs::remove_all(dir, ec);
    }
}

// Repeats after partial writes and interrupts; on another error the rest of the bytes is dropped
// without a report.
void SimModem::write_all(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    size_t done = 0;
    while (done < bytes.size() && master_ >= 0) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void SimModem::send_raw(const std::string& bytes) { write_all(bytes); }

void SimModem::serve() {
    std::string line;
    // The power state found at start is taken as it is; usb0 is touched on a later change.
    bool was_powered = powered();
    char buf[512];
    while (!stop_) {
        struct pollfd p = {master_, POLLIN, 0};
        // The timeout lets an idle loop notice a stop or a power change within about 20 ms.
        const int n = ::poll(&p, 1, 20);
        const bool on = powered();
        if (on != was_powered) {
            // Switched off, the modem's USB device (and its usb0) goes away; switched on, a data link
            // that was set up comes back by itself.
            std::lock_guard<std::mutex> lock(mutex_);
            set_data_link(on && data_link_saved_);
            was_powered = on;
            // Half a command from before the switch must not join the first one after it.
            line.clear();
        }
        if (n <= 0 || !(p.revents & POLLIN)) continue;
        const ssize_t len = ::read(master_, buf, sizeof(buf));
        if (len <= 0) continue;
        // Tested after the read, so bytes sent while the power is off are drained and not answered
        // later.
        if (!on) continue;
        for (ssize_t i = 0; i < len; ++i) {
            const char c = buf[i];
            if (c == '\r' || c == '\n') {
                // "\r\n" ends a line once: the second character finds it empty. A line over 256
                // characters is handled as its first 256.
                if (!line.empty()) handle(line);
                line.clear();
            } else if (line.size() < 256) {
                line.push_back(c);
            }
        }
    }
}

void SimModem::handle(const std::string& command) {
    std::string variant;
    SimModemConfig cfg;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
        // The copy gives the whole reply one set of settings and frees the lock, which the
        // data-link branch takes again. Commands are recorded even when the variant is silent.
        cfg = config_;
    }
    variant = cfg.variant;
    if (variant == "silent") return;
    // Registration status as in +CGREG: 1 home network, 5 roaming, 2 searching, 0 for no-sim and
    // other names.
    const int stat = variant == "registered" ? 1 : variant == "roaming" ? 5 : variant == "not-registered" ? 2 : 0;
    std::string body;
    bool ok = true;
    if (command == "AT") {
    } else if (command == "ATI") {
        body = "LTE Module\r\nEC800M\r\nRevision: " + cfg.revision + "\r\n";
    } else if (command == "AT+CGSN") {
        body = cfg.imei + "\r\n";
    } else if (command == "AT+QCCID") {
        if (variant == "no-sim") {
            body = "+CME ERROR: 10\r\n";
            ok = false;
        } else {
            body = "+QCCID: " + cfg.iccid + "\r\n";
        }
    } else if (command == "AT+CSQ") {
        body = "+CSQ: " + std::to_string(cfg.csq) + ",99\r\n";
    } else if (command == "AT+CGREG?") {
        body = "+CGREG: 0," + cfg.cgreg_spacing + std::to_string(stat) + "\r\n";
    } else if (command == "AT+QNETDEVCTL=1,1,1") {
        if (stat == 1 || stat == 5) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Nothing here clears this again, so serve restores usb0 after each power cycle,
            // whatever the variant is by then.
            data_link_saved_ = true;
            set_data_link(true);
        } else {
            body = "ERROR\r\n";
            ok = false;
        }
    } else {
        body = "ERROR\r\n";
        ok = false;
    }
    // The echo of the command, then the reply framed as the modem frames it.
    std::string out = command + "\r\r\n";
    if (!body.empty()) out += body;
    // Error bodies already carry their final result, so OK is left out. With csq 20, AT+CSQ yields
    // "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n".
    if (ok) out += "\r\nOK\r\n";
    write_all(out);
}

// A link that is already up stays up; the variant affects replies, not usb0.
void SimModem::set_variant(const std::string& variant) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.variant = variant;
}

void SimModem::set_csq(int csq) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.csq = csq;
}

void SimModem::set_cgreg_spacing(const std::string& spacing) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.cgreg_spacing = spacing;
}

std::vector<std::string> SimModem::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void SimModem::clear_commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
}
