/*
 * Sets up a board folder in a temporary directory and points the managers at it through
 * environment variables, which must be set before a manager is built. Peers start on request under
 * the same root, where the helpers read back board files and recorded program calls. At the end
 * the peers stop before the captured output is read.
 */
#include "NetFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "ground/BoardPath.h"
#include "services/NetTiming.h"

void NetBoard::SetUp() {
    root_ = dir_.path() + "/board";
    // The modem is off until a manager switches it on.
    sim_write_file(root_ + "/proc/rp_gpio/4g_pwr", "1\n");
    sim_write_file(root_ + "/proc/rp_gpio/4g_rst", "1\n");
    ::setenv(kBoardRootEnv, root_.c_str(), 1);
    ::setenv(kNetPeriodEnv, "100", 1);
    out_.reset(new OutputCapture());
}

void NetBoard::TearDown() {
    // Null when the test never started the peers.
    if (net_) net_->stop();
    // The text is taken before the capture is released and printed after it.
    const std::string printed = out_->text();
    out_->release();
    if (HasFailure()) std::fprintf(stderr, "---- printed by the managers ----\n%s\n", printed.c_str());
    ::unsetenv(kBoardRootEnv);
    ::unsetenv(kNetPeriodEnv);
}

bool NetBoard::start_peers(const SimNetConfig& config) {
    net_.reset(new SimNetwork(root_, config));
    std::string error;
    const bool ok = net_->start(error);
    // EXPECT lets the test run on, so callers must assert the returned value.
    EXPECT_TRUE(ok) << error;
    return ok;
}

std::string NetBoard::board_file(const std::string& path) const { return read_file(root_ + path); }

std::vector<std::string> NetBoard::calls() const { return read_net_call_lines(root_); }

// Compares whole lines: a command without its last arguments does not match.
bool NetBoard::called(const std::string& line) const {
    for (const auto& c : calls())
        if (c == line) return true;
    return false;
}

SimNetConfig NetBoard::config_with_access_point(const std::string& ssid, const std::string& psk, int rssi) {
    SimNetConfig c;
    SimAccessPoint ap;
    ap.ssid = ssid;
    ap.psk = psk;
    ap.rssi = rssi;
    c.wifi.access_points.push_back(ap);
    return c;
}
