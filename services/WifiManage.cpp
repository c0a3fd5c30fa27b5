/*
 * Drives wpa_supplicant with text commands and keeps a connection record from its replies. A
 * caller's connect and the monitor thread's reconnect both run connectToWifi, which replaces the
 * configured network, runs the DHCP client and then looks for an address in a STATUS reply.
 * sequence_mutex_ is the outer lock, held over a whole join or leave; within it ctrl_mutex_ covers
 * one request and mutex_ one copy or update, and those two are not held together. Pauses go
 * through sleep_period, so destruction cuts them short.
 */
#include "services/WifiManage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <wpa_ctrl.h>

#include "ground/BoardPath.h"
#include "services/NetPrint.h"
#include "services/WifiCredentials.h"
#include "ground/ThreadName.h"

WifiManage* gWifiManage = nullptr;

namespace {

// Replies up to a full status or scan reply; a longer one counts as a failed request.
constexpr size_t kReplyMax = 4096;

// A command as it may be printed: the value of a network's pass phrase is left out.
std::string printable(const std::string& command) {
    if (command.compare(0, 12, "SET_NETWORK ") != 0) return command;
    // The prefix has 12 characters, so this finds the space after the network id. For "SET_NETWORK
    // 0 psk ..." it is at 13, and the 17 characters kept end with "psk".
    const size_t id_end = command.find(' ', 12);
    if (id_end == std::string::npos || command.compare(id_end + 1, 4, "psk ") != 0) return command;
    return command.substr(0, id_end + 4);
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

WifiManage::WifiManage() : root_(board_root()), timing_(NetTiming::from_environment()), dhcp_(root_, "wlan0") {
    const std::string socket = board_path_in(root_, "/var/run/wpa_supplicant/wlan0");
    // Under a board root the client's own socket lives in the root's /tmp too.
    ctrl_ = root_.empty() ? wpa_ctrl_open(socket.c_str())
                          : wpa_ctrl_open2(socket.c_str(), board_path_in(root_, "/tmp").c_str());
    if (ctrl_ == nullptr) net_print_error("Failed to connect to wpa_supplicant control interface.");
}

WifiManage::~WifiManage() {
    {
        // Set under the mutex the sleeper waits with; otherwise the notification could fall
        // between its test of the flag and its wait, and be lost.
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    stop_cond_.notify_all();
    // Joined before the connection is closed, since the monitor may still be inside a request on
    // ctrl_.
    if (monitor_.joinable()) monitor_.join();
    if (ctrl_ != nullptr) wpa_ctrl_close(ctrl_);
}

void WifiManage::startMonitoring() {
    // A second call does nothing: assigning to a std::thread that is still joinable would
    // terminate the program.
    if (!monitor_.joinable()) monitor_ = std::thread(&WifiManage::checkConnectionStatus, this);
}

WifiConnectionInfo WifiManage::getConnectionInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

// Matches only at line starts, so "ssid" skips the line "bssid=aa" and finds "ssid=Home" after it.
// The first matching line wins.
std::string WifiManage::extractValue(const std::string& reply, const std::string& key) {
    const std::string prefix = key + "=";
    size_t start = 0;
    // A reply ending in a line feed brings start to exactly size(), which compare still accepts;
    // the step after that goes past it and ends the loop.
    while (start <= reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos) end = reply.size();
        if (reply.compare(start, prefix.size(), prefix) == 0 && end - start >= prefix.size())
            return reply.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return "";
}

int WifiManage::getWifiStatus(const std::string& state) {
    if (state == "DISCONNECTED") return 0;
    if (state == "SCANNING") return 1;
    if (state == "AUTHENTICATING") return 2;
    if (state == "ASSOCIATING") return 3;
    if (state == "ASSOCIATED") return 4;
    // Covers both 4WAY_HANDSHAKE and GROUP_HANDSHAKE. Unlisted states and an empty text fall
    // through to 0, and 5 is not returned.
    if (ends_with(state, "HANDSHAKE")) return 6;
    if (state == "COMPLETED") return 7;
    return 0;
}

int WifiManage::rssi_percent(int rssi) {
    if (rssi >= -30) return 100;
    if (rssi < -99) return 0;
    // Linear from -100 dBm (0) to -30 dBm (100): -65 gives 35 * 100 / 70 = 50. Multiplying first
    // keeps the integer division from dropping the fraction too early.
    return (rssi + 100) * 100 / 70;
}

// True means that a reply arrived and fitted; what the reply says is not judged here.
bool WifiManage::request(const std::string& command, std::string& reply) {
    std::lock_guard<std::mutex> lock(ctrl_mutex_);
    if (ctrl_ == nullptr) return false;
    std::vector<char> buf(kReplyMax + 2, '\0');
    // Offers one byte more than is accepted: a reply of 4096 bytes passes, while a longer one
    // fills 4097 and is refused instead of being taken cut off.
    size_t len = kReplyMax + 1;
    const int r = wpa_ctrl_request(ctrl_, command.c_str(), command.size(), buf.data(), &len, nullptr);
    if (r != 0 || len > kReplyMax) return false;
    reply.assign(buf.data(), len);
    return true;
}

void WifiManage::update_signal(const std::string& reply) {
    // Anchored to a line start so that AVG_RSSI= does not count. A reply without the field leaves
    // the last percentage standing.
    const bool has_rssi = reply.compare(0, 5, "RSSI=") == 0 || reply.find("\nRSSI=") != std::string::npos;
    if (!has_rssi) return;
    const std::string value = extractValue(reply, "RSSI");
    char* end = nullptr;
    const long rssi = std::strtol(value.c_str(), &end, 10);
    int percent = 0;
    // The whole value must be a number: "-65" passes, "-65x" does not and is stored as 0 percent.
    if (value.empty() || end == value.c_str() || *end != '\0') {
        net_print_error("Invalid RSSI value: " + value);
    } else {
        // Limited before the narrowing to int; both bounds lie beyond the sloping range, so the
        // percentage is unchanged.
        percent = rssi_percent(rssi < -1000 ? -1000 : rssi > 1000 ? 1000 : static_cast<int>(rssi));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_.signal_percent = percent;
    }
    net_print("RSSI percentage: " + std::to_string(percent) + "%");
}

// A failure is only logged, so a sequence of commands carries on with the next one.
void WifiManage::sendCommand(const std::string& command) {
    std::string reply;
    if (!request(command, reply)) {
        net_print_error("Failed to send command: " + printable(command));
        return;
    }
    update_signal(reply);
    if (command != "STATUS") return;
    const std::string ip = extractValue(reply, "ip_address");
    const std::string mac = extractValue(reply, "p2p_device_address");
    const int state = getWifiStatus(extractValue(reply, "wpa_state"));
    {
        // Fields absent from the reply are stored empty, replacing older values. The connected
        // flag is left to isConnected and connectToWifi.
        std::lock_guard<std::mutex> lock(mutex_);
        info_.ip_address = ip;
        info_.mac_address = mac;
        info_.wpa_state = state;
    }
    if (ip.empty())
        net_print_error("Failed to extract IP address.");
    else
        net_print("IP address: " + ip);
    if (mac.empty())
        net_print_error("Failed to extract p2p_device_address MAC address.");
    else
        net_print("MAC address: " + mac);
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", state);
    net_print(std::string("Wifi status: 0x") + hex);
}

bool WifiManage::set_link(const char* state) {
    return run_child(board_path_in(root_, "/sbin/ip"), {"ip", "link", "set", "wlan0", state},
                     timing_.program_limit(5000))
        .ok();
}

void WifiManage::killWlan0Processes() {
    net_print("Killing existing wlan0 processes...");
    dhcp_.end();
}

// The caller holds sequence_mutex_. Success is judged by an address in STATUS after the pause, not
// by the outcome of the single commands.
bool WifiManage::connectToWifi(const std::string& ssid, const std::string& psk) {
    if (ssid.empty() || psk.empty()) {
        net_print_error("SSID or password is empty. Cannot connect.");
        return false;
    }
    // A control character would forge a line of the log or of wpa_supplicant's saved configuration.
    if (!wifi_ssid_ok(ssid) || !wifi_passphrase_ok(psk)) {
        net_print_error("SSID or password holds a control character. Cannot connect.");
        return false;
    }
    // A disconnect took the interface down; wpa_supplicant cannot associate until it is up again.
    if (link_down_ && set_link("up")) link_down_ = false;
    sendCommand("RECONNECT");
    // With the list emptied, the network added next gets id 0, which the commands below rely on.
    sendCommand("REMOVE_NETWORK all");
    sendCommand("ADD_NETWORK");
    sendCommand("SET_NETWORK 0 ssid " + wifi_ssid_hex(ssid));
    sendCommand("SET_NETWORK 0 psk \"" + psk + "\"");
    sendCommand("ENABLE_NETWORK 0");
    sendCommand("SAVE_CONFIG");
    killWlan0Processes();
    net_print("Obtaining IP address...");
    // A failed lease does not end the attempt; the STATUS request below decides.
    if (!dhcp_.obtain_lease(timing_.program_limit(20000)).ok()) net_print_error("Failed to run udhcpc (attempt 1)");
    if (!sleep_period(timing_.scaled(5000))) return false;
    std::string reply;
    if (request("STATUS", reply)) {
        const std::string ip = extractValue(reply, "ip_address");
        if (!ip.empty()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                info_.ip_address = ip;
                info_.connected = true;
                // Only a successful join turns reconnecting on, so the monitor stays idle until
                // the first one.
                auto_reconnect_ = true;
            }
            net_print("Successfully obtained IP address.");
            return true;
        }
    }
    net_print_error("Failed to obtain IP address.");
    // auto_reconnect_ is left as it was, so after an earlier success the monitor keeps trying.
    std::lock_guard<std::mutex> lock(mutex_);
    info_.connected = false;
    return false;
}

// A failed request counts as disconnected, with state 0. An address is not required here, unlike
// in connectToWifi.
bool WifiManage::isConnected() {
    std::string reply;
    const bool ok = request("STATUS", reply);
    const std::string state = ok ? extractValue(reply, "wpa_state") : "";
    std::lock_guard<std::mutex> lock(mutex_);
    info_.connected = state == "COMPLETED";
    info_.wpa_state = getWifiStatus(state);
    return info_.connected;
}

bool WifiManage::sleep_period(int ms) {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    // The predicate keeps spurious wake-ups from shortening the pause, and makes the call return
    // at once when stopping_ is already set.
    return !stop_cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void WifiManage::checkConnectionStatus() {
    name_this_thread("krv-wifi");
    const auto reconnecting = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return auto_reconnect_;
    };
    while (sleep_period(timing_.scaled(5000))) {
        if (!reconnecting()) continue;
        if (!isConnected()) {
            net_print_error("Router might be offline. Trying to reconnect...");
            std::lock_guard<std::mutex> sequence(sequence_mutex_);
            std::string ssid, psk;
            bool tried = false;
            {
                // A disconnect clears the flag before its sequence: none is undone from here.
                std::lock_guard<std::mutex> lock(mutex_);
                tried = auto_reconnect_;
                ssid = ssid_;
                psk = psk_;
            }
            // mutex_ has been released by now: connectToWifi locks it itself, and it is not
            // recursive.
            if (tried) {
                if (connectToWifi(ssid, psk))
                    net_print("Reconnected to the Wi-Fi network.");
                else
                    net_print_error("Reconnection failed. Will try again later.");
            }
        }
        // A disconnect may have come during the reconnect; the round then ends before STATUS
        // refills the record it cleared.
        if (!reconnecting()) continue;
        sendCommand("STATUS");
        sendCommand("SIGNAL_POLL");
    }
}

bool WifiManage::manualConnect(const std::string& ssid, const std::string& password, int timeout_s) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(timing_.scaled(timeout_s > 0 ? timeout_s * 1000 : 0));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the first attempt, so a monitor that is already reconnecting picks up the
        // new credentials too.
        ssid_ = ssid;
        psk_ = password;
    }
    for (;;) {
        // Tested only before an attempt, so one under way may run past the limit. A time-out of
        // zero or less returns without trying.
        if (timeout_s <= 0 || std::chrono::steady_clock::now() - start >= limit) return false;
        {
            // Held for one attempt and released during the pause, which lets a disconnect in
            // between tries.
            std::lock_guard<std::mutex> sequence(sequence_mutex_);
            if (connectToWifi(ssid, password)) return true;
        }
        if (!sleep_period(timing_.scaled(5000))) return false;
    }
}

void WifiManage::manualDisconnect() {
    {
        // Cleared first: the monitor must not reconnect behind the disconnect.
        std::lock_guard<std::mutex> lock(mutex_);
        auto_reconnect_ = false;
    }
    std::lock_guard<std::mutex> sequence(sequence_mutex_);
    sendCommand("DISCONNECT");
    sendCommand("REMOVE_NETWORK all");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_ = WifiConnectionInfo();
        // Cleared again because a connect that was finishing while this call waited for
        // sequence_mutex_ may have set it.
        auto_reconnect_ = false;
    }
    net_print("Wi-Fi connection disconnected.");
    killWlan0Processes();
    if (set_link("down")) {
        // Tells the next connectToWifi to bring the interface up. Both places touch the flag under
        // sequence_mutex_, not mutex_.
        link_down_ = true;
        net_print("wlan0 interface has been disabled.");
    } else {
        net_print_error("Failed to disable wlan0 interface.");
    }
}
