/*
 * Runs a control socket on its own thread, which in each round moves a time-driven connection
 * state on and then answers at most one command. No timer drives an association: begin_association
 * notes the start time and advance derives the next state from the time elapsed since. Commands,
 * configuration and state are shared with the public methods under mutex_. The private helpers
 * that touch them expect the lock to be held already and must not take it again, as the mutex is
 * not recursive.
 */
#include "SimWpaSupplicant.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "SimNetBoard.h"

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Valid only for characters that hex_digit accepts. Setting bit 0x20 folds capitals to small
// letters: 'F' (0x46) becomes 'f' (0x66), which gives 5 + 10 = 15.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A network value as wpa_supplicant takes it: "quoted text" or an even number of hex digits.
bool parse_value(const std::string& v, std::string& out) {
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    // An empty quoted text parses here and is refused by the length rules in answer.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        out = v.substr(1, v.size() - 2);
        return true;
    }
    if (v.empty() || v.size() % 2 != 0) return false;
    out.clear();
    // Two digits make one byte, so 6162 becomes "ab". A bad digit may leave `out` partly filled,
    // so it is to be used only when the result is true.
    for (size_t i = 0; i < v.size(); i += 2) {
        if (!hex_digit(v[i]) || !hex_digit(v[i + 1])) return false;
        out.push_back(static_cast<char>(hex_value(v[i]) << 4 | hex_value(v[i + 1])));
    }
    return true;
}

bool has_control_char(const std::string& text) {
    // Read as unsigned, so the bytes of UTF-8 text from 0x80 up are not negative and do not count
    // as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The SSID as wpa_supplicant prints it: printable ASCII as it is, other bytes as \xNN.
std::string ssid_text(const std::string& ssid) {
    std::string out;
    for (unsigned char c : ssid) {
        // The backslash is escaped too, as \x5c, so that a literal backslash in a name cannot be
        // taken for the start of an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace

SimWpaSupplicant::SimWpaSupplicant(const std::string& board_root, const SimWifiConfig& config)
    : root_(board_root), socket_path_(board_root + "/var/run/wpa_supplicant/wlan0"), config_(config) {}

SimWpaSupplicant::~SimWpaSupplicant() { stop(); }

bool SimWpaSupplicant::start(std::string& error) {
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // Equality is refused as well, because strcpy also needs room for the terminating zero.
    if (socket_path_.size() >= sizeof(addr.sun_path)) {
        error = "the control socket path is too long: " + socket_path_;
        return false;
    }
    std::strcpy(addr.sun_path, socket_path_.c_str());
    ::unlink(socket_path_.c_str());
    // The path was unlinked just before because bind fails when a file already exists there, such
    // as a socket left by an earlier run.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        // The message is built before close, which may change errno.
        error = "cannot bind " + socket_path_ + ": " + std::strerror(errno);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }
    stop_ = false;
    thread_ = std::thread(&SimWpaSupplicant::serve, this);
    return true;
}

void SimWpaSupplicant::stop() {
    // The thread is joined before the descriptor is closed, so serve never polls a closed or
    // reused one. The wait is short because serve checks the flag after each poll of at most 20
    // ms. A second call finds nothing to join or close.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(socket_path_.c_str());
    }
}

void SimWpaSupplicant::serve() {
    std::vector<char> buf(8192);
    while (!stop_) {
        struct pollfd p = {fd_, POLLIN, 0};
        // The timeout lets the state move on while no command arrives, and bounds how long stop
        // has to wait.
        const int n = ::poll(&p, 1, 20);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            advance();
        }
        if (n <= 0 || !(p.revents & POLLIN)) continue;
        struct sockaddr_un from;
        socklen_t from_len = sizeof(from);
        const ssize_t len =
            ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<struct sockaddr*>(&from), &from_len);
        if (len <= 0) continue;
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The lock was released since the last step, so the state is brought up to date again
            // before the command sees it.
            advance();
            reply = answer(std::string(buf.data(), static_cast<size_t>(len)));
        }
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<struct sockaddr*>(&from), from_len);
    }
}

bool SimWpaSupplicant::interface_down() const {
    return sim_read_file(root_ + "/sys/class/net/wlan0/operstate") == "down\n";
}

const SimAccessPoint* SimWpaSupplicant::target() const {
    // With several entries of the same name, the first one present is used. The pointer leads into
    // config_, so it is to be used only while the lock is held.
    for (const SimAccessPoint& ap : config_.access_points)
        if (has_ssid_ && ap.ssid == ssid_ && ap.present) return &ap;
    return nullptr;
}

void SimWpaSupplicant::set_state(const std::string& state) {
    const bool was_up = state_ == "COMPLETED";
    state_ = state;
    const bool up = state_ == "COMPLETED";
    // The file is written only when the link enters or leaves COMPLETED, and never over "down",
    // which would bring back an interface that was taken down on purpose.
    if (was_up != up && !interface_down())
        sim_write_file(root_ + "/sys/class/net/wlan0/operstate", up ? "up\n" : "dormant\n");
}

void SimWpaSupplicant::begin_association() {
    if (!network_added_ || !network_enabled_ || !has_ssid_) return;
    attempt_start_ = Clock::now();
    // This is the one place that clears the flag; while it is set, advance stays in SCANNING even
    // if the access point is back.
    link_lost_ = false;
    set_state(interface_down() ? "INTERFACE_DISABLED" : "SCANNING");
}

void SimWpaSupplicant::advance() {
    const bool down = interface_down();
    if (state_ == "INTERFACE_DISABLED") {
        if (!down) begin_association();
        return;
    }
    // A disconnected station stays DISCONNECTED when the interface goes down, so bringing the
    // interface up again does not start an association by itself.
    if (down && state_ != "DISCONNECTED") {
        set_state("INTERFACE_DISABLED");
        return;
    }
    const SimAccessPoint* ap = target();
    if (state_ == "COMPLETED") {
        if (ap != nullptr) return;
        // The access point went away: scanning, until a command starts a new association.
        set_state("SCANNING");
        link_lost_ = true;
        return;
    }
    if (state_ != "SCANNING" && state_ != "ASSOCIATING" && state_ != "4WAY_HANDSHAKE") return;
    // The start time moves along while there is nothing to join, so the 30 ms of scanning count
    // from the moment the access point is seen.
    if (ap == nullptr || link_lost_) {
        attempt_start_ = Clock::now();
        if (state_ != "SCANNING") set_state("SCANNING");
        return;
    }
    // Counted from the start of the attempt: SCANNING below 30 ms, ASSOCIATING from 30,
    // 4WAY_HANDSHAKE from 60 and the verdict from 90. A late call jumps straight to the step that
    // fits the time, so a step may be skipped.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - attempt_start_).count();
    if (ms < 30) return;
    if (ms < 60) {
        if (state_ != "ASSOCIATING") set_state("ASSOCIATING");
    } else if (ms < 90) {
        if (state_ != "4WAY_HANDSHAKE") set_state("4WAY_HANDSHAKE");
    } else if (has_psk_ && psk_ == ap->psk) {
        set_state("COMPLETED");
    } else {
        // The handshake failed: a wrong pass phrase. Scanning starts again.
        set_state("DISCONNECTED");
        // While the network is enabled, this follows under the same lock, so other threads see
        // SCANNING and the same pass phrase is tried again about 90 ms later.
        begin_association();
    }
}

std::string SimWpaSupplicant::answer(const std::string& command) {
    // The prefix is 18 characters long. The pass phrase is masked before the command is recorded,
    // so even a refused one does not reach commands().
    const bool is_psk = command.compare(0, 18, "SET_NETWORK 0 psk ") == 0;
    commands_.push_back(is_psk ? "SET_NETWORK 0 psk [hidden]" : command);
    if (command == "PING") return "PONG\n";
    if (command == "RECONNECT") {
        begin_association();
        return "OK\n";
    }
    if (command == "REMOVE_NETWORK all" || command == "REMOVE_NETWORK 0") {
        network_added_ = network_enabled_ = has_ssid_ = has_psk_ = false;
        ssid_.clear();
        psk_.clear();
        set_state("DISCONNECTED");
        return "OK\n";
    }
    if (command == "ADD_NETWORK") {
        // There is a single network, with id 0. Adding it again clears the flags but not the old
        // texts, which is why readers of ssid_ and psk_ check has_ssid_ and has_psk_ first.
        network_added_ = true;
        network_enabled_ = has_ssid_ = has_psk_ = false;
        return "0\n";
    }
    if (command.compare(0, 14, "SET_NETWORK 0 ") == 0) {
        if (!network_added_) return "FAIL\n";
        const std::string rest = command.substr(14);
        // Splitting at the first blank keeps blanks inside the value: `ssid "my net"` gives the
        // field `ssid` and the value `my net`.
        const size_t blank = rest.find(' ');
        if (blank == std::string::npos) return "FAIL\n";
        const std::string field = rest.substr(0, blank);
        std::string value;
        if (!parse_value(rest.substr(blank + 1), value)) return "FAIL\n";
        if (field == "ssid" && !value.empty() && value.size() <= 32) {
            // This acts on a live link too: if no present access point has the new name, the next
            // advance drops COMPLETED.
            ssid_ = value;
            has_ssid_ = true;
            return "OK\n";
        }
        // As the daemon: a pass phrase of 8-63 characters without a control character.
        if (field == "psk" && value.size() >= 8 && value.size() <= 63 && !has_control_char(value)) {
            psk_ = value;
            has_psk_ = true;
            return "OK\n";
        }
        return "FAIL\n";
    }
    if (command == "ENABLE_NETWORK 0" || command == "SELECT_NETWORK 0") {
        if (!network_added_) return "FAIL\n";
        network_enabled_ = true;
        begin_association();
        return "OK\n";
    }
    if (command == "DISABLE_NETWORK 0") {
        network_enabled_ = false;
        set_state("DISCONNECTED");
        return "OK\n";
    }
    if (command == "DISCONNECT") {
        // The network stays enabled, unlike after DISABLE_NETWORK, so RECONNECT alone can start it
        // again.
        set_state("DISCONNECTED");
        return "OK\n";
    }
    if (command == "SAVE_CONFIG") return "OK\n";
    if (command == "STATUS") {
        std::string r;
        const bool completed = state_ == "COMPLETED";
        if (completed) {
            r += "bssid=02:00:00:00:01:00\nfreq=2437\nssid=" + ssid_text(ssid_) +
                 "\nid=0\nmode=station\npairwise_cipher=CCMP\ngroup_cipher=CCMP\nkey_mgmt=WPA2-PSK\n";
        }
        r += "wpa_state=" + state_ + "\n";
        if (completed) {
            const std::string lease = sim_read_file(root_ + "/run/netif/wlan0");
            const size_t at = lease.find("inet ");
            if (at != std::string::npos) r += "ip_address=" + lease.substr(at + 5, lease.find('\n', at) - at - 5) + "\n";
        }
        r += "p2p_device_address=" + config_.mac + "\naddress=" + config_.mac +
             "\nuuid=6b7d3c2e-0000-5000-8000-020000004e57\n";
        return r + status_extra_;
    }
    if (command == "SIGNAL_POLL") {
        const SimAccessPoint* ap = target();
        if (state_ != "COMPLETED" || ap == nullptr) return "FAIL\n";
        return "RSSI=" + std::to_string(ap->rssi) + "\nLINKSPEED=72\nNOISE=9999\nFREQUENCY=2437\n";
    }
    return "UNKNOWN COMMAND\n";
}

bool SimWpaSupplicant::set_present(const std::string& ssid, bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SimAccessPoint& ap : config_.access_points)
        if (ap.ssid == ssid) {
            ap.present = present;
            // Applied at once, so a caller that removes the joined access point already finds the
            // link lost when this returns.
            advance();
            return true;
        }
    return false;
}

bool SimWpaSupplicant::set_rssi(const std::string& ssid, int rssi) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SimAccessPoint& ap : config_.access_points)
        if (ap.ssid == ssid) {
            ap.rssi = rssi;
            return true;
        }
    return false;
}

void SimWpaSupplicant::set_status_extra(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_extra_ = text;
}

std::vector<std::string> SimWpaSupplicant::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void SimWpaSupplicant::clear_commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
}

std::string SimWpaSupplicant::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::string SimWpaSupplicant::configured_ssid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return has_ssid_ ? ssid_ : "";
}
