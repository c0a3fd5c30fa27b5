// Ethernet link manager.
#pragma once

class EthManage {
public:
    EthManage();
    bool eth_set_static_mode(const char* ip, const char* mask, const char* gateway);
    bool eth_set_dhcp_mode();
    bool disableNetwork();
};
extern EthManage* gEthManage;
