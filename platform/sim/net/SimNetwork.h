// The simulated network peers of a station under its board root: the board's network files and
// stand-in programs, the wpa_supplicant control socket and the AT modem. krv-host starts them for a
// station with a "network.json"; the tests start them directly.
#pragma once
#include <memory>
#include <string>

#include "SimModem.h"
#include "SimNetBoard.h"
#include "SimNetConfig.h"
#include "SimWpaSupplicant.h"

class SimNetwork {
public:
    SimNetwork(const std::string& board_root, const SimNetConfig& config);
    ~SimNetwork();
    SimNetwork(const SimNetwork&) = delete;
    SimNetwork& operator=(const SimNetwork&) = delete;

    bool start(std::string& error);
    void stop();

    SimWpaSupplicant& wifi() { return *wifi_; }
    SimModem& modem() { return *modem_; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
    SimNetConfig config_;
    std::unique_ptr<SimWpaSupplicant> wifi_;
    std::unique_ptr<SimModem> modem_;
};
