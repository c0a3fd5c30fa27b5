// A board root with the simulated network peers for the network managers: the stand-in programs, the
// wpa_supplicant control socket and the AT modem. The managers fix their board root and their waits
// (a 100-ms period) when they are built, so a test builds them after SetUp. What the managers print
// goes to a capture file; a failing test shows it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SimNetwork.h"
#include "support/OutputCapture.h"
#include "support/TempDir.h"

class NetBoard : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the peers with this configuration; false (with a test failure) when they do not start.
    bool start_peers(const SimNetConfig& config);
    SimNetwork& net() { return *net_; }
    const std::string& root() const { return root_; }
    std::string board_file(const std::string& path) const;

    // The stand-in programs' calls, each as "name arg arg ...".
    std::vector<std::string> calls() const;
    bool called(const std::string& line) const;
    OutputCapture& out() { return *out_; }

    // A configuration with one access point.
    static SimNetConfig config_with_access_point(const std::string& ssid, const std::string& psk, int rssi = -60);

private:
    TempDir dir_;
    std::string root_;
    std::unique_ptr<SimNetwork> net_;
    std::unique_ptr<OutputCapture> out_;
};
