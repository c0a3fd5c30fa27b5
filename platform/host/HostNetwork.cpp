/*
 * Starts a station's simulated network peers from its configuration file; out is assigned only
 * after a successful start, so an absent file returns true and leaves it untouched.
 */
#include "HostNetwork.h"

#include <boost/filesystem.hpp>

bool start_station_network(const std::string& config_file, const std::string& board_root,
                           std::unique_ptr<SimNetwork>& out, std::string& error) {
    if (!boost::filesystem::exists(config_file)) return true;
    SimNetConfig config;
    if (!load_sim_net_config(config_file, config, error)) return false;
    std::unique_ptr<SimNetwork> network(new SimNetwork(board_root, config));
    if (!network->start(error)) return false;
    out = std::move(network);
    return true;
}
