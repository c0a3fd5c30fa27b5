// A simulated wpa_supplicant for "wlan0": a Unix datagram control socket at
// "/var/run/wpa_supplicant/wlan0" under the board root, answering the control commands a client sends
// (PING, RECONNECT, ADD_NETWORK, REMOVE_NETWORK, SET_NETWORK ssid/psk, ENABLE_NETWORK, SELECT_NETWORK,
// DISABLE_NETWORK, DISCONNECT, SAVE_CONFIG, STATUS, SIGNAL_POLL). Joining an access point passes through
// SCANNING, ASSOCIATING and 4WAY_HANDSHAKE to COMPLETED in a few tens of milliseconds when the access
// point is present and the pass phrase is its own; a wrong pass phrase falls back to DISCONNECTED and
// scanning. Association starts on a command; after the joined access point went away it keeps scanning
// until the next command (RECONNECT, ENABLE_NETWORK, SELECT_NETWORK) starts a new association. The link
// state shows in "/sys/class/net/wlan0/operstate" ("up" while completed), and an interface taken down
// there ("down") cannot associate.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimNetConfig.h"

class SimWpaSupplicant {
public:
    SimWpaSupplicant(const std::string& board_root, const SimWifiConfig& config);
    ~SimWpaSupplicant();
    SimWpaSupplicant(const SimWpaSupplicant&) = delete;
    SimWpaSupplicant& operator=(const SimWpaSupplicant&) = delete;

    bool start(std::string& error);
    void stop();

    // Operator controls: an access point disappears or comes back, its signal changes.
    bool set_present(const std::string& ssid, bool present);
    bool set_rssi(const std::string& ssid, int rssi);
    // Text added at the end of every STATUS reply (a long reply, a hostile field).
    void set_status_extra(const std::string& text);

    // The commands received, oldest first (a pass phrase shows as "[hidden]").
    std::vector<std::string> commands() const;
    void clear_commands();
    std::string state() const;
    // The bytes of the SSID last set ("" when none).
    std::string configured_ssid() const;

private:
    using Clock = std::chrono::steady_clock;
    void serve();
    std::string answer(const std::string& command);
    void advance();
    void begin_association();
    void set_state(const std::string& state);
    bool interface_down() const;
    const SimAccessPoint* target() const;

    std::string root_;
    std::string socket_path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    SimWifiConfig config_;
    std::vector<std::string> commands_;
    std::string status_extra_;
    bool network_added_ = false;
    bool network_enabled_ = false;
    bool has_ssid_ = false;
    bool has_psk_ = false;
    std::string ssid_;
    std::string psk_;
    std::string state_ = "DISCONNECTED";
    bool link_lost_ = false;  // the joined access point went away: no new association without a command
    Clock::time_point attempt_start_;
};
