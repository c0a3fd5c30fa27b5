/*
 * Builds both simulated peers from one configuration and starts them after the board files are
 * written, giving up at the first failure; stopping runs in reverse order.
 */
#include "SimNetwork.h"

SimNetwork::SimNetwork(const std::string& board_root, const SimNetConfig& config)
    : root_(board_root),
      config_(config),
      wifi_(new SimWpaSupplicant(board_root, config.wifi)),
      modem_(new SimModem(board_root, config.modem)) {}

SimNetwork::~SimNetwork() { stop(); }

bool SimNetwork::start(std::string& error) {
    return prepare_network_board(root_, config_, error) && wifi_->start(error) && modem_->start(error);
}

void SimNetwork::stop() {
    modem_->stop();
    wifi_->stop();
}
