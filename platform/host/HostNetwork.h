// The simulated network peers of a station: started when the station has a "network.json", under the
// board root, before the plug-in is loaded (its Wi-Fi manager opens the control socket when it is built).
#pragma once
#include <memory>
#include <string>

#include "SimNetwork.h"

// True when there is nothing to start or the peers started; false with a message otherwise.
bool start_station_network(const std::string& config_file, const std::string& board_root,
                           std::unique_ptr<SimNetwork>& out, std::string& error);
