#include "services/EthManage.h"

EthManage* gEthManage = nullptr;

EthManage::EthManage() {}
bool EthManage::eth_set_static_mode(const char*, const char*, const char*) { return false; }
bool EthManage::eth_set_dhcp_mode() { return false; }
bool EthManage::disableNetwork() { return false; }
